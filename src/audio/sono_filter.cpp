// The state-variable filter: one chain, a chain and its stereo twin, and
// batches of independent chains (every filtered line of a mixer tick).
// One chain is a serial recurrence, so throughput comes from running many
// chains side by side: two interleaved in plain code, or eight 64-bit
// lanes a vector with AVX-512, two to four vectors at once. Every lane does
// the plain step's arithmetic exactly (two's complement, wrapping).
#pragma GCC optimize("O3")
#include <algorithm>

#include <immintrin.h>

#include "audio/sono_internal.h"

namespace {

struct filter_coefs {
    int64_t f, a, k;
};

filter_coefs filter_coefs_of(const sono_node* fx) {
    int64_t c = ((uint32_t)fx->val[0] >> 8) & 0xFFFF;
    int64_t h = ((uint32_t)fx->val[1] >> 8) & 0xFFFF;
    int64_t q = fx->val[2] >> 8;
    if (q < 0) q = 0;   // the damping term must stay positive
    filter_coefs r;
    r.f = ((65536 - c) * (65536 - c)) >> 16;
    r.a = 65536 - ((h * h) >> 16);
    r.k = ((int64_t)1 << 32) / (((q * q / 65536 + q) / 2 + 512) * 128);
    return r;
}

inline int64_t wrap_add(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

// v + p / 65536 with the quotient truncated toward zero, where p has the
// sign of s (p = s * c with c >= 0): the rounding bias comes from s, which
// is known before the product, and v rides in the upper bits of the same
// sum, so only a multiply, an add and a shift sit on the recurrence.
inline int64_t add_trunc16(int64_t v, int64_t p, int64_t s) {
    uint64_t pre = (uint64_t)v * 65536u + ((uint64_t)(s >> 63) & 0xFFFF);
    asm("" : "+r"(pre));   // keep the sum of the early terms in one register
    return (int64_t)(pre + (uint64_t)p) >> 16;
}

// The state wraps modulo 2^64 like the machine arithmetic; a stable filter
// never comes near that, but every input has a defined result.
struct filter_state {
    int64_t low, band, high;
    inline int16_t step(int64_t x, const filter_coefs& cf) {
        int64_t xb = wrap_sub(x, band);   // band is ready before low
        asm("" : "+r"(xb));
        int64_t d = wrap_sub(xb, low);
        band = add_trunc16(band, wrap_mul(d, cf.k), d);
        int64_t old = (int32_t)(uint32_t)(uint64_t)low;
        low = add_trunc16(low, wrap_mul(cf.f, band), band);
        high = wrap_mul(wrap_sub(wrap_add(high, low), old), cf.a) / 65536;
        return (int16_t)sono_clamp16(high);
    }
};

filter_state state_of(const sono_node* fx) { return filter_state{fx->flt_low, fx->flt_band, fx->flt_high}; }

void store_state(sono_node* fx, const filter_state& s) {
    fx->flt_low = s.low;
    fx->flt_band = s.band;
    fx->flt_high = s.high;
}

// W chains interleaved over samples [from, to) of each line.
template <int W>
void run_interleaved(int16_t* const* lines, filter_state* s, const filter_coefs* cf, int from, int to) {
    int16_t* o[W];
    filter_state st[W];
    for (int w = 0; w < W; w++) {
        o[w] = lines[w];
        st[w] = s[w];
    }
    for (int i = from; i < to; i++)
        for (int w = 0; w < W; w++) o[w][i] = st[w].step(o[w][i], cf[w]);
    for (int w = 0; w < W; w++) s[w] = st[w];
}

// One batch chain: its line, length, coefficients and running state.
struct chain {
    int16_t* line;
    sono_node* fx;
    int n;
    filter_coefs cf;
    filter_state st;
};

// Plain batch: two chains at a time up to the shorter length, then each
// chain's rest alone. (Three or four side by side run no faster here: the
// plain step is bound by its multiplies, not by its latency.)
void batch_plain(chain* ch, int count) {
    int c = 0;
    for (; c + 2 <= count; c += 2) {
        int16_t* lines[2] = {ch[c].line, ch[c + 1].line};
        filter_state s[2] = {ch[c].st, ch[c + 1].st};
        filter_coefs cf[2] = {ch[c].cf, ch[c + 1].cf};
        int common = std::min(ch[c].n, ch[c + 1].n);
        run_interleaved<2>(lines, s, cf, 0, common);
        for (int w = 0; w < 2; w++) {
            ch[c + w].st = s[w];
            run_interleaved<1>(&ch[c + w].line, &ch[c + w].st, &ch[c + w].cf, common, ch[c + w].n);
        }
    }
    for (; c < count; c++) run_interleaved<1>(&ch[c].line, &ch[c].st, &ch[c].cf, 0, ch[c].n);
}

}  // namespace

// ------------------------------------------------------------ AVX-512 lanes

// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define SONO_AVX512 __attribute__((target("avx512f,avx512dq")))

namespace {

constexpr int LANE_CHUNK = 256;   // samples per transposed block (fits L1)
alignas(64) int16_t lane_rows[4][LANE_CHUNK][8];
// Lines of the unused lanes of a vector: read and written, never looked at.
alignas(64) int16_t pad_line[SONO_NODE_BUFFER_SAMPLES];

// 8x8 transpose of 16-bit values: r[j] holds eight samples of chain j on
// entry and sample t of the eight chains in r[t] on return.
inline void transpose8(__m128i* r) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The same on two 8x8 blocks at once, one in each 128-bit half.
SONO_AVX512 inline void transpose8x2(__m256i* r) {
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Samples [i0, i0 + len) of eight lines into rows[t][lane]: sixteen
// samples a step, then eight, then one at a time.
SONO_AVX512 void rows_in(int16_t (*rows)[8], int16_t* const* lines, int i0, int len) {
    int t = 0;
    for (; t + 16 <= len; t += 16) {
        __m256i r[8];
        for (int j = 0; j < 8; j++) r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[j] + i0 + t));
        transpose8x2(r);
        for (int j = 0; j < 8; j++) {
            _mm_store_si128(reinterpret_cast<__m128i*>(rows[t + j]), _mm256_castsi256_si128(r[j]));
            _mm_store_si128(reinterpret_cast<__m128i*>(rows[t + 8 + j]), _mm256_extracti128_si256(r[j], 1));
        }
    }
    for (; t + 8 <= len; t += 8) {
        __m128i r[8];
        for (int j = 0; j < 8; j++) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[j] + i0 + t));
        transpose8(r);
        for (int j = 0; j < 8; j++) _mm_store_si128(reinterpret_cast<__m128i*>(rows[t + j]), r[j]);
    }
    for (; t < len; t++)
        for (int j = 0; j < 8; j++) rows[t][j] = lines[j][i0 + t];
}

// Rows of outputs saturated to 16 bits back into the lines, with the
// lower bound raised to -32767 on the way.
SONO_AVX512 void rows_out(const int16_t (*rows)[8], int16_t* const* lines, int i0, int len) {
    const __m256i floor16 = _mm256_set1_epi16(-32767);
    int t = 0;
    for (; t + 16 <= len; t += 16) {
        __m256i r[8];
        for (int j = 0; j < 8; j++)
            r[j] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rows[t + j]))),
                _mm_load_si128(reinterpret_cast<const __m128i*>(rows[t + 8 + j])), 1);
        for (int j = 0; j < 8; j++) r[j] = _mm256_max_epi16(r[j], floor16);
        transpose8x2(r);
        for (int j = 0; j < 8; j++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lines[j] + i0 + t), r[j]);
    }
    for (; t + 8 <= len; t += 8) {
        __m128i r[8];
        for (int j = 0; j < 8; j++)
            r[j] = _mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(rows[t + j])),
                                 _mm256_castsi256_si128(floor16));
        transpose8(r);
        for (int j = 0; j < 8; j++) _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[j] + i0 + t), r[j]);
    }
    for (; t < len; t++)
        for (int j = 0; j < 8; j++) lines[j][i0 + t] = std::max(rows[t][j], (int16_t)-32767);
}

// Eight chains in the 64-bit lanes of one vector.
struct lane_vec {
    int16_t* lines[8];
    __m512i low, band, high, k, f, a;
};

// The plain step in lanes. add_trunc16's bias (0xFFFF where the sign
// source is negative) is a masked add; the final division truncates the
// same way. The narrowing saturates; rows_out then raises -32768 to -32767
// (together: sono_clamp16).
template <int G>
SONO_AVX512 void run_lanes(lane_vec* v, int len) {
    const __m512i bias = _mm512_set1_epi64(0xFFFF), one = _mm512_set1_epi64(1);
    __m512i low[G], band[G], high[G], k[G], f[G], a[G];
    for (int g = 0; g < G; g++) {
        low[g] = v[g].low;
        band[g] = v[g].band;
        high[g] = v[g].high;
        k[g] = v[g].k;
        f[g] = v[g].f;
        a[g] = v[g].a;
    }
    for (int i = 0; i < len; i++) {
        for (int g = 0; g < G; g++) {
            __m512i x = _mm512_cvtepi16_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(lane_rows[g][i])));
            __m512i d = _mm512_sub_epi64(_mm512_sub_epi64(x, band[g]), low[g]);
            __m512i pre = _mm512_slli_epi64(band[g], 16);
            pre = _mm512_mask_add_epi64(pre, _mm512_movepi64_mask(d), pre, bias);
            band[g] = _mm512_srai_epi64(_mm512_add_epi64(pre, _mm512_mullo_epi64(d, k[g])), 16);
            __m512i old = _mm512_mul_epi32(low[g], one);   // the low 32 bits, sign-extended
            __m512i pre2 = _mm512_slli_epi64(low[g], 16);
            pre2 = _mm512_mask_add_epi64(pre2, _mm512_movepi64_mask(band[g]), pre2, bias);
            low[g] = _mm512_srai_epi64(_mm512_add_epi64(pre2, _mm512_mullo_epi64(f[g], band[g])), 16);
            __m512i t = _mm512_mullo_epi64(_mm512_sub_epi64(_mm512_add_epi64(high[g], low[g]), old), a[g]);
            t = _mm512_mask_add_epi64(t, _mm512_movepi64_mask(t), t, bias);
            high[g] = _mm512_srai_epi64(t, 16);
            __m128i y = _mm512_cvtsepi64_epi16(high[g]);   // (rows_out raises -32768)
            _mm_store_si128(reinterpret_cast<__m128i*>(lane_rows[g][i]), y);
        }
    }
    for (int g = 0; g < G; g++) {
        v[g].low = low[g];
        v[g].band = band[g];
        v[g].high = high[g];
    }
}

// Samples [0, len) of G vectors of chains.
SONO_AVX512 void run_vectors(lane_vec* v, int G, int len) {
    for (int i0 = 0; i0 < len; i0 += LANE_CHUNK) {
        int m = std::min(LANE_CHUNK, len - i0);
        for (int g = 0; g < G; g++) rows_in(lane_rows[g], v[g].lines, i0, m);
        switch (G) {
        case 1: run_lanes<1>(v, m); break;
        case 2: run_lanes<2>(v, m); break;
        case 3: run_lanes<3>(v, m); break;
        default: run_lanes<4>(v, m); break;
        }
        for (int g = 0; g < G; g++) rows_out(lane_rows[g], v[g].lines, i0, m);
    }
}

// Chains (sorted by length) eight to a vector, up to four vectors at once
// up to their shortest length; what is left of longer chains runs plain.
SONO_AVX512 void batch_avx512(chain* ch, int count) {
    for (int c0 = 0; c0 < count; c0 += 32) {
        int cn = std::min(32, count - c0);
        int G = (cn + 7) / 8;
        lane_vec v[4];
        int common = INT32_MAX;
        for (int g = 0; g < G; g++) {
            alignas(64) int64_t lo[8], ba[8], hi[8], kk[8], ff[8], aa[8];
            for (int j = 0; j < 8; j++) {
                int c = g * 8 + j;
                if (c < cn) {
                    const chain& q = ch[c0 + c];
                    v[g].lines[j] = q.line;
                    lo[j] = q.st.low;
                    ba[j] = q.st.band;
                    hi[j] = q.st.high;
                    kk[j] = q.cf.k;
                    ff[j] = q.cf.f;
                    aa[j] = q.cf.a;
                    common = std::min(common, q.n);
                } else {
                    v[g].lines[j] = pad_line;
                    lo[j] = ba[j] = hi[j] = kk[j] = ff[j] = aa[j] = 0;
                }
            }
            v[g].low = _mm512_load_si512(lo);
            v[g].band = _mm512_load_si512(ba);
            v[g].high = _mm512_load_si512(hi);
            v[g].k = _mm512_load_si512(kk);
            v[g].f = _mm512_load_si512(ff);
            v[g].a = _mm512_load_si512(aa);
        }
        run_vectors(v, G, common);
        for (int g = 0; g < G; g++) {
            alignas(64) int64_t lo[8], ba[8], hi[8];
            _mm512_store_si512(lo, v[g].low);
            _mm512_store_si512(ba, v[g].band);
            _mm512_store_si512(hi, v[g].high);
            for (int j = 0; j < 8 && g * 8 + j < cn; j++) {
                chain& q = ch[c0 + g * 8 + j];
                q.st = filter_state{lo[j], ba[j], hi[j]};
                run_interleaved<1>(&q.line, &q.st, &q.cf, common, q.n);
            }
        }
    }
}

}  // namespace

#undef SONO_AVX512

// ------------------------------------------------------------------ entries

void apply_fx_filter(sono_node* target, sono_node* fx, int n) {
    filter_coefs cf = filter_coefs_of(fx);
    filter_state s = state_of(fx);
    run_interleaved<1>(&target->output, &s, &cf, 0, n);
    store_state(fx, s);
}

// A filter and its stereo twin in one pass: the two recurrences are
// independent, so interleaving them lets both run at once.
void apply_fx_filter_pair(sono_node* t0, sono_node* fx0, sono_node* t1, sono_node* fx1, int n) {
    filter_coefs cf[2] = {filter_coefs_of(fx0), filter_coefs_of(fx1)};
    filter_state s[2] = {state_of(fx0), state_of(fx1)};
    int16_t* lines[2] = {t0->output, t1->output};
    run_interleaved<2>(lines, s, cf, 0, n);
    store_state(fx0, s[0]);
    store_state(fx1, s[1]);
}

void sono_filter_batch(const sono_filter_job* jobs, int count) {
    chain ch[SONO_MAX_FILTER_JOBS];
    for (int c0 = 0; c0 < count; c0 += SONO_MAX_FILTER_JOBS) {
        int cn = std::min(SONO_MAX_FILTER_JOBS, count - c0);
        for (int c = 0; c < cn; c++) {
            const sono_filter_job& j = jobs[c0 + c];
            ch[c] = chain{j.line, j.fx, j.n, filter_coefs_of(j.fx), state_of(j.fx)};
        }
        // equal lengths side by side: a vector runs to its shortest chain
        // (an insertion sort: a library stable sort may allocate)
        for (int c = 1; c < cn; c++) {
            chain t = ch[c];
            int d = c;
            for (; d > 0 && ch[d - 1].n < t.n; d--) ch[d] = ch[d - 1];
            ch[d] = t;
        }
        if (sono_use_avx512)
            batch_avx512(ch, cn);
        else
            batch_plain(ch, cn);
        for (int c = 0; c < cn; c++) store_state(ch[c].fx, ch[c].st);
    }
}
