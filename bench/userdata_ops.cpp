// Element-wise members on 1M-element arrays of each type against a plain
// memcpy of the same bytes, and matrix products against a naive triple loop.
// The argument after the case name is the kernel level (0 baseline, 1 AVX2,
// 2 AVX-512); a level the processor lacks runs the best one it has, and the
// label says which ran.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "userdata/userdata.h"
#include "userdata/userdata_ops.h"

namespace {

// Keeps the header and the elements in 64-bit words, so both start 8-byte aligned, with the header
// at the front.
struct block {
    std::vector<uint64_t> words;
    userdata_header* h() { return (userdata_header*)words.data(); }
};

// Allocates 2 header words plus the element bytes rounded up to whole words. For u8 with w=1<<20
// that is 2 + 131072 words. Every byte is filled with 0x01, so a u8 element is 1 and an i16
// element is 257. The header assignment then overwrites the front, with 2 dimensions when h > 1
// and 1 otherwise.
block make(uint8_t type, uint32_t w, uint32_t h = 1) {
    block b;
    b.words.assign(2 + ((size_t)utype_elem_bytes(type) * w * h + 7) / 8, 0x0101010101010101ull);
    *b.h() = {type, (uint8_t)(h > 1 ? 2 : 1), w, h, 1};
    return b;
}

constexpr uint32_t N = 1 << 20;

// Forces the level taken from the benchmark argument and labels the run with the level that
// ud_force_kernel_level returns.
void use_level(benchmark::State& st) {
    int got = ud_force_kernel_level((int)st.range(0));
    st.SetLabel("level " + std::to_string(got));
}

void bm_op(benchmark::State& st, ud_member m, uint8_t type) {
    block a = make(type, N), b = make(type, N), d = make(type, N);
    ud_spans sp{0, 0, 0x1000000, 1, 1, 1};
    use_level(st);
    for (auto _ : st) {
        // Both operands are arrays, so the scalar is left zeroed.
        ud_run_spans(m, d.h(), a.h(), b.h(), {0, 0}, UD_ARRAY_ARRAY, sp, true);
        benchmark::DoNotOptimize(d.words.data());
    }
    // This counts one array's worth of elements, not the three arrays read and written.
    st.SetBytesProcessed((int64_t)st.iterations() * N * utype_elem_bytes(type));
    ud_force_kernel_level(-1);
}

// The same with a number operand (the divisor or shift count).
void bm_op_num(benchmark::State& st, ud_member m, uint8_t type, int64_t n) {
    block a = make(type, N), d = make(type, N);
    ud_spans sp{0, 0, 0x1000000, 1, 1, 1};
    // Builds the operand from n, both as a double and as an integer.
    ud_scalar s = ud_make_scalar(type, (double)n, true, n);
    use_level(st);
    for (auto _ : st) {
        // The second array is null because the right-hand operand is the number s.
        ud_run_spans(m, d.h(), a.h(), nullptr, s, UD_ARRAY_NUMBER, sp, true);
        benchmark::DoNotOptimize(d.words.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * N * utype_elem_bytes(type));
    ud_force_kernel_level(-1);
}

// Two arrays of random elements: integers over the whole type range (shift
// counts mostly inside it), f64 values of mixed size and sign. The constant
// fill above keeps every element on one path; this one spreads them.
void bm_op_random(benchmark::State& st, ud_member m, uint8_t type) {
    block a = make(type, N), b = make(type, N), d = make(type, N);
    std::mt19937_64 g(7);
    uint8_t* pa = userdata_data(a.h());
    uint8_t* pb = userdata_data(b.h());
    const bool shift = m == UD_SHL || m == UD_SHR;
    const uint32_t bits = 8 * utype_elem_bytes(type);
    for (uint32_t i = 0; i < N; i++) {
        if (type == UTYPE_F64) {
            // Dividends range over ±1e6 and divisors over ±100, so some divisors fall near zero.
            std::uniform_real_distribution<double> u(-1e6, 1e6), v(-100, 100);
            double x = u(g), y = v(g);
            memcpy(pa + 8 * i, &x, 8);
            memcpy(pb + 8 * i, &y, 8);
            continue;
        }
        uint64_t x = g(), y = g();
        // Shift counts become 0 to bits+1. For u8 that is 0 to 9, so the counts 8 and 9 fall at or
        // past the element width.
        if (shift) y %= bits + 2;
        // Element i starts at byte i * bits/8, and only the first bits/8 bytes of the 64-bit draw
        // are copied.
        memcpy(pa + (size_t)i * bits / 8, &x, bits / 8);
        memcpy(pb + (size_t)i * bits / 8, &y, bits / 8);
    }
    ud_spans sp{0, 0, 0x1000000, 1, 1, 1};
    use_level(st);
    for (auto _ : st) {
        ud_run_spans(m, d.h(), a.h(), b.h(), {0, 0}, UD_ARRAY_ARRAY, sp, true);
        benchmark::DoNotOptimize(d.words.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * N * utype_elem_bytes(type));
    ud_force_kernel_level(-1);
}

// The baseline copies the same N * element-size bytes that one operation's output covers.
void bm_memcpy(benchmark::State& st, uint8_t type) {
    size_t bytes = (size_t)N * utype_elem_bytes(type);
    std::vector<uint8_t> a(bytes, 1), d(bytes);
    for (auto _ : st) {
        memcpy(d.data(), a.data(), bytes);
        benchmark::DoNotOptimize(d.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * bytes);
}

// Multiplies row-major n x n matrices, o = a * b, using n^3 multiply-adds.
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
    // With constant fills, every output element is n * 1.25 * 0.5. For n=256 that is 160.
    std::vector<double> a(n * n, 1.25), b(n * n, 0.5), o(n * n);
    for (auto _ : st) {
        // The three sizes are passed as n, n, n for the square case.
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

// Registers each case with arguments 0, 1 and 2, which use_level reads as range(0).
#define FW_LEVELS DenseRange(0, 2)
BENCHMARK_CAPTURE(bm_op, add_u8, UD_ADD, UTYPE_U8)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, add_i16, UD_ADD, UTYPE_I16)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, add_i32, UD_ADD, UTYPE_I32)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, add_i64, UD_ADD, UTYPE_I64)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, add_f64, UD_ADD, UTYPE_F64)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mul_u8, UD_MUL, UTYPE_U8)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mul_i16, UD_MUL, UTYPE_I16)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mul_i32, UD_MUL, UTYPE_I32)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mul_i64, UD_MUL, UTYPE_I64)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mul_f64, UD_MUL, UTYPE_F64)->FW_LEVELS;
// Expands to the u8, i16, i32 and i64 cases of one operation. Any f64 case is registered on its
// own.
#define FW_FAMILY(bm, name, member)                                         \
    BENCHMARK_CAPTURE(bm, name##_u8, member, UTYPE_U8)->FW_LEVELS;          \
    BENCHMARK_CAPTURE(bm, name##_i16, member, UTYPE_I16)->FW_LEVELS;        \
    BENCHMARK_CAPTURE(bm, name##_i32, member, UTYPE_I32)->FW_LEVELS;        \
    BENCHMARK_CAPTURE(bm, name##_i64, member, UTYPE_I64)->FW_LEVELS;
FW_FAMILY(bm_op, div, UD_DIV)
FW_FAMILY(bm_op, idiv, UD_IDIV)
FW_FAMILY(bm_op, mod, UD_MOD)
FW_FAMILY(bm_op, shl, UD_SHL)
FW_FAMILY(bm_op, shr, UD_SHR)
BENCHMARK_CAPTURE(bm_op, div_f64, UD_DIV, UTYPE_F64)->FW_LEVELS;
// idiv and mod also run on f64 through the same member codes.
BENCHMARK_CAPTURE(bm_op, idiv_f64, UD_IDIV, UTYPE_F64)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op, mod_f64, UD_MOD, UTYPE_F64)->FW_LEVELS;
// The random-operand cases cover div, mod, shl and shr on integers; idiv only gets an f64 case
// here.
FW_FAMILY(bm_op_random, div, UD_DIV)
FW_FAMILY(bm_op_random, mod, UD_MOD)
FW_FAMILY(bm_op_random, shl, UD_SHL)
FW_FAMILY(bm_op_random, shr, UD_SHR)
BENCHMARK_CAPTURE(bm_op_random, idiv_f64, UD_IDIV, UTYPE_F64)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_random, mod_f64, UD_MOD, UTYPE_F64)->FW_LEVELS;
// Divides by the constant 7 through the array-and-number path.
BENCHMARK_CAPTURE(bm_op_num, div_u8_by_7, UD_DIV, UTYPE_U8, 7)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, div_i16_by_7, UD_DIV, UTYPE_I16, 7)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, div_i32_by_7, UD_DIV, UTYPE_I32, 7)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, mod_i64_by_7, UD_MOD, UTYPE_I64, 7)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, shl_u8_by_3, UD_SHL, UTYPE_U8, 3)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, shl_i32_by_3, UD_SHL, UTYPE_I32, 3)->FW_LEVELS;
BENCHMARK_CAPTURE(bm_op_num, shr_i64_by_3, UD_SHR, UTYPE_I64, 3)->FW_LEVELS;
// The memcpy baselines take no level argument, so each one runs once.
BENCHMARK_CAPTURE(bm_memcpy, u8, UTYPE_U8);
BENCHMARK_CAPTURE(bm_memcpy, i16, UTYPE_I16);
BENCHMARK_CAPTURE(bm_memcpy, i32, UTYPE_I32);
// i64 and f64 share one baseline, since both are 8 bytes wide.
BENCHMARK_CAPTURE(bm_memcpy, i64_f64, UTYPE_I64);
// Matrix sizes 256 and 1024 are reported in milliseconds, matching the naive loop below.
BENCHMARK(bm_matmul)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_matmul_naive)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
