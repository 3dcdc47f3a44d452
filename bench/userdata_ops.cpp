// Element-wise add and mul on 1M-element arrays of each type against a plain
// memcpy of the same bytes, and matrix products against a naive triple loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "userdata/userdata.h"
#include "userdata/userdata_ops.h"

namespace {

struct block {
    std::vector<uint64_t> words;
    userdata_header* h() { return (userdata_header*)words.data(); }
};

block make(uint8_t type, uint32_t w, uint32_t h = 1) {
    block b;
    b.words.assign(2 + ((size_t)utype_elem_bytes(type) * w * h + 7) / 8, 0x0101010101010101ull);
    *b.h() = {type, (uint8_t)(h > 1 ? 2 : 1), w, h, 1};
    return b;
}

constexpr uint32_t N = 1 << 20;

void bm_op(benchmark::State& st, ud_member m, uint8_t type) {
    block a = make(type, N), b = make(type, N), d = make(type, N);
    ud_spans sp{0, 0, 0x1000000, 1, 1, 1};
    for (auto _ : st) {
        ud_run_spans(m, d.h(), a.h(), b.h(), {0, 0}, UD_ARRAY_ARRAY, sp, true);
        benchmark::DoNotOptimize(d.words.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * N * utype_elem_bytes(type));
}

// The same with a number operand (the divisor or shift count).
void bm_op_num(benchmark::State& st, ud_member m, uint8_t type, int64_t n) {
    block a = make(type, N), d = make(type, N);
    ud_spans sp{0, 0, 0x1000000, 1, 1, 1};
    ud_scalar s = ud_make_scalar(type, (double)n, true, n);
    for (auto _ : st) {
        ud_run_spans(m, d.h(), a.h(), nullptr, s, UD_ARRAY_NUMBER, sp, true);
        benchmark::DoNotOptimize(d.words.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * N * utype_elem_bytes(type));
}

void bm_memcpy(benchmark::State& st, uint8_t type) {
    size_t bytes = (size_t)N * utype_elem_bytes(type);
    std::vector<uint8_t> a(bytes, 1), d(bytes);
    for (auto _ : st) {
        memcpy(d.data(), a.data(), bytes);
        benchmark::DoNotOptimize(d.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * bytes);
}

void naive_matmul(double* o, const double* a, const double* b, size_t n) {
    for (size_t r = 0; r < n; r++)
        for (size_t c = 0; c < n; c++) {
            double s = 0.0;
            for (size_t k = 0; k < n; k++) s += a[r * n + k] * b[k * n + c];
            o[r * n + c] = s;
        }
}

void bm_matmul(benchmark::State& st) {
    size_t n = (size_t)st.range(0);
    std::vector<double> a(n * n, 1.25), b(n * n, 0.5), o(n * n);
    for (auto _ : st) {
        ud_matmul_f64(o.data(), a.data(), b.data(), n, n, n);
        benchmark::DoNotOptimize(o.data());
    }
}

void bm_matmul_naive(benchmark::State& st) {
    size_t n = (size_t)st.range(0);
    std::vector<double> a(n * n, 1.25), b(n * n, 0.5), o(n * n);
    for (auto _ : st) {
        naive_matmul(o.data(), a.data(), b.data(), n);
        benchmark::DoNotOptimize(o.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(bm_op, add_u8, UD_ADD, UTYPE_U8);
BENCHMARK_CAPTURE(bm_op, add_i16, UD_ADD, UTYPE_I16);
BENCHMARK_CAPTURE(bm_op, add_i32, UD_ADD, UTYPE_I32);
BENCHMARK_CAPTURE(bm_op, add_i64, UD_ADD, UTYPE_I64);
BENCHMARK_CAPTURE(bm_op, add_f64, UD_ADD, UTYPE_F64);
BENCHMARK_CAPTURE(bm_op, mul_u8, UD_MUL, UTYPE_U8);
BENCHMARK_CAPTURE(bm_op, mul_i16, UD_MUL, UTYPE_I16);
BENCHMARK_CAPTURE(bm_op, mul_i32, UD_MUL, UTYPE_I32);
BENCHMARK_CAPTURE(bm_op, mul_i64, UD_MUL, UTYPE_I64);
BENCHMARK_CAPTURE(bm_op, mul_f64, UD_MUL, UTYPE_F64);
#define FW_FAMILY(name, member)                                   \
    BENCHMARK_CAPTURE(bm_op, name##_u8, member, UTYPE_U8);        \
    BENCHMARK_CAPTURE(bm_op, name##_i16, member, UTYPE_I16);      \
    BENCHMARK_CAPTURE(bm_op, name##_i32, member, UTYPE_I32);      \
    BENCHMARK_CAPTURE(bm_op, name##_i64, member, UTYPE_I64);
FW_FAMILY(div, UD_DIV)
FW_FAMILY(idiv, UD_IDIV)
FW_FAMILY(mod, UD_MOD)
FW_FAMILY(shl, UD_SHL)
FW_FAMILY(shr, UD_SHR)
BENCHMARK_CAPTURE(bm_op, idiv_f64, UD_IDIV, UTYPE_F64);
BENCHMARK_CAPTURE(bm_op, mod_f64, UD_MOD, UTYPE_F64);
BENCHMARK_CAPTURE(bm_op_num, div_i32_by_7, UD_DIV, UTYPE_I32, 7);
BENCHMARK_CAPTURE(bm_op_num, mod_i64_by_7, UD_MOD, UTYPE_I64, 7);
BENCHMARK_CAPTURE(bm_op_num, shl_i32_by_3, UD_SHL, UTYPE_I32, 3);
BENCHMARK_CAPTURE(bm_op_num, shr_i64_by_3, UD_SHR, UTYPE_I64, 3);
BENCHMARK_CAPTURE(bm_memcpy, u8, UTYPE_U8);
BENCHMARK_CAPTURE(bm_memcpy, i16, UTYPE_I16);
BENCHMARK_CAPTURE(bm_memcpy, i32, UTYPE_I32);
BENCHMARK_CAPTURE(bm_memcpy, i64_f64, UTYPE_I64);
BENCHMARK(bm_matmul)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_matmul_naive)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
