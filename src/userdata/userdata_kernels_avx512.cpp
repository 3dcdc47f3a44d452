// AVX-512 element loops: integer division and modulo, shifts, f64 modulo.
// Every lane computes what the scalar rule of userdata_kernels.inc gives for
// the same operands; userdata_ops.cpp picks these loops at run time.
#include "userdata/userdata_kernels_avx512.h"

#ifdef FW_UD_AVX512

#include <immintrin.h>

#include <algorithm>
#include <cmath>

// Standard headers come first: only the code below is built for AVX-512.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")
// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr __mmask64 ODD_BYTES = 0xAAAAAAAAAAAAAAAAull;

template <class T> inline __m512i splat(T s) {
    if constexpr (std::is_same_v<T, double>) return _mm512_castpd_si512(_mm512_set1_pd(s));
    else if constexpr (sizeof(T) == 1) return _mm512_set1_epi8((char)s);
    else if constexpr (sizeof(T) == 2) return _mm512_set1_epi16((short)s);
    else if constexpr (sizeof(T) == 4) return _mm512_set1_epi32((int)s);
    else return _mm512_set1_epi64((long long)s);
}

// The first n elements (n below a full vector); the rest read as zero.
template <class T> inline __m512i load_first(const T* p, int64_t n) {
    const uint64_t m = (1ull << n) - 1;
    if constexpr (sizeof(T) == 1) return _mm512_maskz_loadu_epi8((__mmask64)m, p);
    else if constexpr (sizeof(T) == 2) return _mm512_maskz_loadu_epi16((__mmask32)m, p);
    else if constexpr (sizeof(T) == 4) return _mm512_maskz_loadu_epi32((__mmask16)m, p);
    else return _mm512_maskz_loadu_epi64((__mmask8)m, p);
}
template <class T> inline void store_first(T* p, __m512i v, int64_t n) {
    const uint64_t m = (1ull << n) - 1;
    if constexpr (sizeof(T) == 1) _mm512_mask_storeu_epi8(p, (__mmask64)m, v);
    else if constexpr (sizeof(T) == 2) _mm512_mask_storeu_epi16(p, (__mmask32)m, v);
    else if constexpr (sizeof(T) == 4) _mm512_mask_storeu_epi32(p, (__mmask16)m, v);
    else _mm512_mask_storeu_epi64(p, (__mmask8)m, v);
}

// One loop per operand shape; the kernel maps (x, y) vectors to results.
// A partial first vector brings the destination to a 64-byte boundary
// (stores across cache lines cost more than the extra step), a partial
// last one ends the span.
template <int SH, class T, class K>
inline void drive_part(T* d, const T* a, const T* b, __m512i sv, int64_t m, const K& k) {
    __m512i av = load_first(a, m), r;
    if constexpr (SH == UD_ARRAY_ARRAY) r = k(av, load_first(b, m));
    else if constexpr (SH == UD_ARRAY_NUMBER) r = k(av, sv);
    else r = k(sv, av);
    store_first(d, r, m);
}

template <int SH, class T, class K>
void drive(T* d, const T* a, const T* b, __m512i sv, int64_t n, const K& k) {
    constexpr int64_t L = 64 / sizeof(T);
    int64_t i = std::min<int64_t>(n, (int64_t)((64 - ((uintptr_t)d & 63)) & 63) / (int64_t)sizeof(T));
    if (i > 0) drive_part<SH>(d, a, b, sv, i, k);
    for (; i + L <= n; i += L) {
        __m512i av = _mm512_loadu_si512(a + i), r;
        if constexpr (SH == UD_ARRAY_ARRAY) r = k(av, _mm512_loadu_si512(b + i));
        else if constexpr (SH == UD_ARRAY_NUMBER) r = k(av, sv);
        else r = k(sv, av);
        _mm512_storeu_si512(d + i, r);
    }
    if (i < n) drive_part<SH>(d + i, a + i, SH == UD_ARRAY_ARRAY ? b + i : b, sv, n - i, k);
}

// ---- shifts ----
// The variable shifts of every width already give 0 (left, and logical
// right) or the sign fill (arithmetic right) for counts past the width,
// which is the rule of the scalar loops. u8 has no byte shifts: even and
// odd bytes shift as 16-bit words with their own counts.
template <ud_member M, class T> struct k_shift {
    __m512i operator()(__m512i x, __m512i y) const {
        constexpr bool left = M == UD_SHL;
        if constexpr (sizeof(T) == 8) return left ? _mm512_sllv_epi64(x, y) : _mm512_srav_epi64(x, y);
        else if constexpr (sizeof(T) == 4) return left ? _mm512_sllv_epi32(x, y) : _mm512_srav_epi32(x, y);
        else if constexpr (sizeof(T) == 2) return left ? _mm512_sllv_epi16(x, y) : _mm512_srav_epi16(x, y);
        else {
            const __m512i lo = _mm512_set1_epi16(0x00FF), hi = _mm512_set1_epi16((short)0xFF00);
            const __m512i ce = _mm512_and_si512(y, lo), co = _mm512_srli_epi16(y, 8);
            __m512i even, odd;
            if constexpr (left) {
                even = _mm512_sllv_epi16(x, ce);                        // low byte is the result
                odd = _mm512_sllv_epi16(_mm512_and_si512(x, hi), co);   // high byte is the result
            } else {
                even = _mm512_srlv_epi16(_mm512_and_si512(x, lo), ce);
                odd = _mm512_srlv_epi16(x, co);
            }
            return _mm512_mask_blend_epi8(ODD_BYTES, even, odd);
        }
    }
};

// ---- u8 division ----
// q = (x * m) >> 16 with m = ceil(65536 / d) is exact for x, d below 256,
// and ((x * m) mod 65536 * d) >> 16 is x mod d. m for d = 0 and 1 is 0
// (that gives the right remainders; quotients for them are patched). The
// 16-bit m is looked up per byte, low and high halves from 256-byte tables.
struct u8_recip_table {
    alignas(64) uint8_t lo[256];
    alignas(64) uint8_t hi[256];
};
constexpr u8_recip_table make_u8_recip() {
    u8_recip_table t{};
    for (uint32_t d = 2; d < 256; d++) {
        uint32_t m = (65536 + d - 1) / d;
        t.lo[d] = (uint8_t)m;
        t.hi[d] = (uint8_t)(m >> 8);
    }
    return t;
}
constexpr u8_recip_table u8_recip = make_u8_recip();

template <ud_member M> struct k_divmod_u8 {
    __m512i lo[4], hi[4];
    k_divmod_u8() {
        for (int i = 0; i < 4; i++) {
            lo[i] = _mm512_load_si512(u8_recip.lo + 64 * i);
            hi[i] = _mm512_load_si512(u8_recip.hi + 64 * i);
        }
    }
    __m512i operator()(__m512i x, __m512i d) const {
        const __mmask64 top = _mm512_movepi8_mask(d);
        const __m512i mlo = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(lo[0], d, lo[1]),
                                                   _mm512_permutex2var_epi8(lo[2], d, lo[3]));
        const __m512i mhi = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(hi[0], d, hi[1]),
                                                   _mm512_permutex2var_epi8(hi[2], d, hi[3]));
        // Bytes widen to words in two halves by unpacking (bytes 0-7 and
        // 8-15 of each 128-bit lane); the saturating pack puts the results
        // back in place (they are below 256).
        const __m512i zero = _mm512_setzero_si512();
        const __m512i ml = _mm512_unpacklo_epi8(mlo, mhi), mh = _mm512_unpackhi_epi8(mlo, mhi);
        const __m512i xl = _mm512_unpacklo_epi8(x, zero), xh = _mm512_unpackhi_epi8(x, zero);
        if constexpr (M == UD_MOD) {
            const __m512i rl = _mm512_mulhi_epu16(_mm512_mullo_epi16(xl, ml), _mm512_unpacklo_epi8(d, zero));
            const __m512i rh = _mm512_mulhi_epu16(_mm512_mullo_epi16(xh, mh), _mm512_unpackhi_epi8(d, zero));
            return _mm512_packus_epi16(rl, rh);
        } else {
            __m512i q = _mm512_packus_epi16(_mm512_mulhi_epu16(xl, ml), _mm512_mulhi_epu16(xh, mh));
            q = _mm512_mask_mov_epi8(q, _mm512_cmpeq_epi8_mask(d, _mm512_set1_epi8(1)), x);
            return _mm512_mask_mov_epi8(q, _mm512_testn_epi8_mask(d, d), _mm512_set1_epi8(-1));
        }
    }
};

// ---- i16 and i32 division ----
// The quotient of operands of 16 (32) bits is exact in float (double)
// division. A zero divisor divides by 1 and takes its own rule after. So
// does -1 for i32 (INT32_MIN / -1 leaves the int32 range); for i16 the
// float quotient -x is exact, and its low 16 bits wrap -32768 back to itself.
template <ud_member M> struct k_divmod_i16 {
    __m512i even_words;
    k_divmod_i16() {
        alignas(64) int16_t idx[32];
        for (int i = 0; i < 32; i++) idx[i] = (int16_t)(2 * i);
        even_words = _mm512_load_si512(idx);
    }
    static __m512 half(__m256i v) { return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(v)); }
    __m512i operator()(__m512i x, __m512i d) const {
        const __mmask32 z = _mm512_testn_epi16_mask(d, d);
        const __m512i ds = _mm512_mask_mov_epi16(d, z, _mm512_set1_epi16(1));
        const __m512i ql = _mm512_cvttps_epi32(
            _mm512_div_ps(half(_mm512_castsi512_si256(x)), half(_mm512_castsi512_si256(ds))));
        const __m512i qh = _mm512_cvttps_epi32(
            _mm512_div_ps(half(_mm512_extracti64x4_epi64(x, 1)), half(_mm512_extracti64x4_epi64(ds, 1))));
        const __m512i q = _mm512_permutex2var_epi16(ql, even_words, qh);
        if constexpr (M == UD_MOD) {
            const __m512i r = _mm512_sub_epi16(x, _mm512_mullo_epi16(q, ds));
            const __mmask32 fix = _mm512_test_epi16_mask(r, r) & _mm512_movepi16_mask(_mm512_xor_si512(r, ds));
            return _mm512_mask_add_epi16(r, fix, r, ds);  // divisor 0 left r = x - x * 1 = 0
        } else {
            const __m512i lim = _mm512_mask_blend_epi16(_mm512_movepi16_mask(x), _mm512_set1_epi16(32767),
                                                        _mm512_set1_epi16(-32767));
            return _mm512_mask_mov_epi16(q, z, lim);
        }
    }
};

struct k_div_i32 {
    __m512i operator()(__m512i x, __m512i d) const {
        const __mmask16 z = _mm512_testn_epi32_mask(d, d);
        const __mmask16 m1 = _mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(-1));
        const __m512i ds = _mm512_mask_mov_epi32(d, z | m1, _mm512_set1_epi32(1));
        const __m256i ql = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(x)),
                                                             _mm512_cvtepi32_pd(_mm512_castsi512_si256(ds))));
        const __m256i qh = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1)),
                                                             _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(ds, 1))));
        const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(ql), qh, 1);
        const __m512i lim = _mm512_mask_blend_epi32(_mm512_movepi32_mask(x), _mm512_set1_epi32(2147483647),
                                                    _mm512_set1_epi32(-2147483647));
        const __m512i r = _mm512_mask_sub_epi32(q, m1, _mm512_setzero_si512(), x);
        return _mm512_mask_mov_epi32(r, z, lim);
    }
};

// i32 modulo measures faster the way i64 works, with a float reciprocal in
// place of the double one: one division per 16 lanes instead of two. On
// magnitudes (|INT32_MIN| = 2^31 as unsigned), an estimate below 2^20 is
// within one of the quotient; larger ones take a second estimate from the
// remainder they leave. Divisors above 2^30 leave quotients of 0 to 2.
struct k_mod_i32 {
    __m512i operator()(__m512i x, __m512i d) const {
        const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
        const __mmask16 z = _mm512_testn_epi32_mask(d, d);
        const __m512i ax = _mm512_abs_epi32(x), ad = _mm512_abs_epi32(_mm512_mask_mov_epi32(d, z, one));
        const __m512 rc = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_cvtepu32_ps(ad));
        const __m512i q = _mm512_cvttps_epu32(_mm512_mul_ps(_mm512_cvtepu32_ps(ax), rc));
        __m512i r = _mm512_sub_epi32(ax, _mm512_mullo_epi32(q, ad));
        if (_mm512_cmpge_epu32_mask(q, _mm512_set1_epi32(1 << 20))) {
            const __m512i c = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(r), rc));
            r = _mm512_sub_epi32(r, _mm512_mullo_epi32(c, ad));
        }
        // as for i64 below; divisor 0 took |d| = 1, leaving 0
        r = _mm512_min_epu32(r, _mm512_add_epi32(r, ad));
        r = _mm512_min_epu32(r, _mm512_sub_epi32(r, ad));
        const __mmask16 away = _mm512_test_epi32_mask(r, r) & _mm512_movepi32_mask(_mm512_xor_si512(x, d));
        r = _mm512_mask_sub_epi32(r, away, r, ad);
        return _mm512_mask_sub_epi32(r, _mm512_movepi32_mask(x), zero, r);
    }
};

// ---- i64 division ----
// Operands below 2^53 divide exactly in double, like the narrow types.
// Larger ones work on magnitudes (|INT64_MIN| = 2^63 as unsigned): a
// quotient estimate from a double reciprocal is off by at most q * 2^-51 + 1.
// Below 2^50 that is one step, settled by the sign and size of the
// remainder it leaves (exact in 64-bit wrapping arithmetic, and within the
// signed range). Larger estimates first take a second one from that
// remainder, which brings them within one as well. Divisors above 2^62
// leave quotients of 0 to 2, whose remainders stay in range too. d = -1
// needs no rule of its own: |d| = 1 gives q = |x|, and the sign step wraps
// 2^63 to INT64_MIN.
template <ud_member M> struct k_divmod_i64 {
    __m512i operator()(__m512i x, __m512i d) const {
        const __m512i one = _mm512_set1_epi64(1), zero = _mm512_setzero_si512();
        const __mmask8 z = _mm512_testn_epi64_mask(d, d);
        const __m512i ds = _mm512_mask_mov_epi64(d, z, one);
        const __m512i ax = _mm512_abs_epi64(x), ad = _mm512_abs_epi64(ds);
        __m512i q, rt;  // quotient and remainder of truncating division
        if (!_mm512_test_epi64_mask(_mm512_or_si512(ax, ad), _mm512_set1_epi64(-(1ll << 53)))) {
            q = _mm512_cvttpd_epi64(_mm512_div_pd(_mm512_cvtepi64_pd(x), _mm512_cvtepi64_pd(ds)));
            rt = _mm512_sub_epi64(x, _mm512_mullo_epi64(q, ds));
        } else {
            const __m512d rc = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepu64_pd(ad));
            __m512i qm = _mm512_cvttpd_epu64(_mm512_mul_pd(_mm512_cvtepu64_pd(ax), rc));
            __m512i r = _mm512_sub_epi64(ax, _mm512_mullo_epi64(qm, ad));
            if (_mm512_cmpge_epu64_mask(qm, _mm512_set1_epi64(1ll << 50))) {
                const __m512i c = _mm512_cvttpd_epi64(_mm512_mul_pd(_mm512_cvtepi64_pd(r), rc));
                qm = _mm512_add_epi64(qm, c);
                r = _mm512_sub_epi64(r, _mm512_mullo_epi64(c, ad));
            }
            if constexpr (M == UD_MOD) {
                // From (-|d|, 2|d|) to [0, |d|): as unsigned, the wrong one of
                // r and r -/+ |d| is always the larger. Then a nonzero
                // remainder of operands of different signs becomes r - |d|,
                // and the result takes the sign of x.
                r = _mm512_min_epu64(r, _mm512_add_epi64(r, ad));
                r = _mm512_min_epu64(r, _mm512_sub_epi64(r, ad));
                const __mmask8 away = _mm512_test_epi64_mask(r, r) & _mm512_movepi64_mask(_mm512_xor_si512(x, d));
                r = _mm512_mask_sub_epi64(r, away, r, ad);
                return _mm512_mask_sub_epi64(r, _mm512_movepi64_mask(x), zero, r);
            }
            // one step down for a negative remainder, up for one of |d| or more
            const __mmask8 under = _mm512_cmplt_epi64_mask(r, zero);
            const __mmask8 over = _mm512_mask_cmpge_epu64_mask((__mmask8)~under, r, ad);
            qm = _mm512_mask_sub_epi64(qm, under, qm, one);
            qm = _mm512_mask_add_epi64(qm, over, qm, one);
            q = _mm512_mask_sub_epi64(qm, _mm512_movepi64_mask(_mm512_xor_si512(x, d)), zero, qm);
            rt = zero;
        }
        if constexpr (M == UD_MOD) {
            // toward the sign of d; divisor 0 divided by 1, leaving rt = 0
            const __mmask8 fix = _mm512_test_epi64_mask(rt, rt) & _mm512_movepi64_mask(_mm512_xor_si512(rt, d));
            return _mm512_mask_add_epi64(rt, fix, rt, d);
        } else {
            const __m512i lim = _mm512_mask_blend_epi64(_mm512_movepi64_mask(x), _mm512_set1_epi64(140737488355327ll),
                                                        _mm512_set1_epi64(-140737488355327ll));
            return _mm512_mask_mov_epi64(q, z, lim);
        }
    }
};

// ---- f64 modulo ----
// fmod(x, d) = x - trunc(x / d) * d, computed exactly by one fused
// multiply-add while |x / d| < 2^52: the rounded quotient is then the true
// one or one step further from zero, and in that case the remainder came
// out one |d| past, exactly, and is moved back. NaN, infinite operands and
// larger quotients go to the library per lane.
inline double mod_f64_scalar(double x, double d) {
    if (d == 0) return 0.0;
    double r = std::fmod(x, d);
    if ((r > 0 && d < 0) || (r < 0 && d > 0)) r += d;
    return r;
}

struct k_mod_f64 {
    __m512i operator()(__m512i xi, __m512i di) const {
        const __m512d x = _mm512_castsi512_pd(xi), d = _mm512_castsi512_pd(di), zero = _mm512_setzero_pd();
        const __m512i sign = _mm512_set1_epi64((long long)0x8000000000000000ull);
        const __mmask8 z = _mm512_cmp_pd_mask(d, zero, _CMP_EQ_OQ);
        const __m512d q = _mm512_roundscale_pd(_mm512_div_pd(x, d), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __mmask8 fast = _mm512_cmp_pd_mask(_mm512_abs_pd(q), _mm512_set1_pd(0x1p52), _CMP_LT_OQ) &
                              _mm512_cmp_pd_mask(_mm512_abs_pd(d), _mm512_set1_pd(INFINITY), _CMP_LT_OQ);
        __m512d r = _mm512_fnmadd_pd(q, d, x);
        const __mmask8 past = _mm512_cmp_pd_mask(r, zero, _CMP_NEQ_OQ) &
                              _mm512_movepi64_mask(_mm512_xor_si512(_mm512_castpd_si512(r), xi));
        // |d| carrying the sign of x
        const __m512i dx = _mm512_or_si512(_mm512_andnot_si512(sign, di), _mm512_and_si512(sign, xi));
        r = _mm512_mask_add_pd(r, past, r, _mm512_castsi512_pd(dx));
        // the remainder (zero included) has the sign of x
        r = _mm512_castsi512_pd(
            _mm512_or_si512(_mm512_andnot_si512(sign, _mm512_castpd_si512(r)), _mm512_and_si512(sign, xi)));
        // r now has the sign of x; where that differs from d's, step toward d
        // (lanes of a zero d are overwritten next)
        const __mmask8 toward_d = _mm512_cmp_pd_mask(r, zero, _CMP_NEQ_OQ) &
                                  _mm512_movepi64_mask(_mm512_xor_si512(xi, di));
        r = _mm512_mask_add_pd(r, toward_d, r, d);
        r = _mm512_mask_mov_pd(r, z, zero);
        const __mmask8 slow = (__mmask8)~(fast | z);
        if (slow) [[unlikely]] {
            alignas(64) double xs[8], ds[8], rs[8];
            _mm512_store_pd(xs, x);
            _mm512_store_pd(ds, d);
            _mm512_store_pd(rs, r);
            for (int i = 0; i < 8; i++)
                if (slow >> i & 1) rs[i] = mod_f64_scalar(xs[i], ds[i]);
            r = _mm512_load_pd(rs);
        }
        return _mm512_castpd_si512(r);
    }
};

template <ud_member M, class T> auto kernel_for() {
    constexpr ud_member D = M == UD_IDIV ? UD_DIV : M;
    if constexpr (M == UD_SHL || M == UD_SHR) return k_shift<M, T>{};
    else if constexpr (std::is_same_v<T, double>) return k_mod_f64{};
    else if constexpr (sizeof(T) == 1) return k_divmod_u8<D>{};
    else if constexpr (sizeof(T) == 2) return k_divmod_i16<D>{};
    else if constexpr (sizeof(T) == 4 && D == UD_MOD) return k_mod_i32{};
    else if constexpr (sizeof(T) == 4) return k_div_i32{};
    else return k_divmod_i64<D>{};
}

} // namespace

template <ud_member M, class T>
void ud512_span(T* d, const T* a, const T* b, T s, ud_shape shape, int64_t n) {
    static_assert(ud512_has<M, T>);
    const auto k = kernel_for<M, T>();
    const __m512i sv = splat<T>(s);
    switch (shape) {
    case UD_ARRAY_ARRAY: drive<UD_ARRAY_ARRAY>(d, a, b, sv, n, k); break;
    case UD_ARRAY_NUMBER: drive<UD_ARRAY_NUMBER>(d, a, b, sv, n, k); break;
    case UD_NUMBER_ARRAY: drive<UD_NUMBER_ARRAY>(d, a, b, sv, n, k); break;
    }
}

#define FW_UD512_INT(M)                                                                                  \
    template void ud512_span<M, uint8_t>(uint8_t*, const uint8_t*, const uint8_t*, uint8_t, ud_shape, int64_t); \
    template void ud512_span<M, int16_t>(int16_t*, const int16_t*, const int16_t*, int16_t, ud_shape, int64_t); \
    template void ud512_span<M, int32_t>(int32_t*, const int32_t*, const int32_t*, int32_t, ud_shape, int64_t); \
    template void ud512_span<M, int64_t>(int64_t*, const int64_t*, const int64_t*, int64_t, ud_shape, int64_t);
FW_UD512_INT(UD_DIV)
FW_UD512_INT(UD_IDIV)
FW_UD512_INT(UD_MOD)
FW_UD512_INT(UD_SHL)
FW_UD512_INT(UD_SHR)
#undef FW_UD512_INT
template void ud512_span<UD_MOD, double>(double*, const double*, const double*, double, ud_shape, int64_t);

#pragma GCC pop_options

bool ud512_supported() {
    __builtin_cpu_init();
    // the members without loops here run the AVX2 ones
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

#else

bool ud512_supported() { return false; }

#endif
