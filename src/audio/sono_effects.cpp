// Effect nodes: echo (delay line with feedback) and gain (soft knee), each
// with plain and vector loops, and the dispatch over the effect kinds (the
// filter is in sono_filter.cpp).
// The loops are written to be vectorised.
#pragma GCC optimize("O3")
#include <immintrin.h>

#include "audio/sono_internal.h"

// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

static void ring_put(int16_t* ring, int w, const int16_t* src, int n) {
    int first = n < 32768 - w ? n : 32768 - w;
    memcpy(ring + w, src, (size_t)first * 2);
    if (n > first) memcpy(ring, src + first, (size_t)(n - first) * 2);
}

static void ring_get(int16_t* dst, const int16_t* ring, int w, int n) {
    int first = n < 32768 - w ? n : 32768 - w;
    memcpy(dst, ring + w, (size_t)first * 2);
    if (n > first) memcpy(dst + first, ring, (size_t)(n - first) * 2);
}

// line[k] += src[k] * (g + k * step) / 2^24, clamped, and the result also
// stored at ring[k] (the delay line's write position; it may be line
// itself). src never overlaps ring or line within a call's reach unless it
// is the same place, read before it is written. The products stay below
// 2^41, so doubles hold them exactly and truncation matches the integer
// division.
__attribute__((target("avx2"))) static int echo_mix_avx2(int16_t* line, int16_t* ring, const int16_t* src, int n,
                                                        int64_t g, int64_t step) {
    const __m256d scale = _mm256_set1_pd(1.0 / 16777216.0);
    const __m128i lo = _mm_set1_epi32(-32767), hi = _mm_set1_epi32(32767);
    __m256d vg = _mm256_add_pd(_mm256_set1_pd((double)g),
                               _mm256_mul_pd(_mm256_setr_pd(0, 1, 2, 3), _mm256_set1_pd((double)step)));
    const __m256d vstep = _mm256_set1_pd((double)(step * 4));
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i sv = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)));
        __m128i dv = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k)));
        __m256d prod = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sv), vg), scale);
        __m128i t = _mm_add_epi32(dv, _mm256_cvttpd_epi32(prod));
        t = _mm_min_epi32(_mm_max_epi32(t, lo), hi);
        t = _mm_packs_epi32(t, t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ring + k), t);
        vg = _mm256_add_pd(vg, vstep);
    }
    return k;
}

// The same in exact 64-bit lanes, eight samples at a time: the gain
// g + k * step stays within the two feedback values (below 2^24), so one
// signed 32-bit multiply gives the product.
__attribute__((target("avx512f,avx512dq"))) static int echo_mix_avx512(int16_t* line, int16_t* ring,
                                                                      const int16_t* src, int n, int64_t g,
                                                                      int64_t step) {
    const __m512i bias = _mm512_set1_epi64((1 << 24) - 1), lo = _mm512_set1_epi64(-32767);
    __m512i vg = _mm512_add_epi64(_mm512_set1_epi64(g),
                                  _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(step)));
    const __m512i vstep = _mm512_set1_epi64(step * 8);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m512i sv = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        __m512i dv = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k)));
        __m512i p = _mm512_mul_epi32(sv, vg);
        p = _mm512_srai_epi64(_mm512_mask_add_epi64(p, _mm512_movepi64_mask(p), p, bias), 24);
        __m128i t = _mm512_cvtsepi64_epi16(_mm512_max_epi64(_mm512_add_epi64(dv, p), lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + k), t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ring + k), t);
        vg = _mm512_add_epi64(vg, vstep);
    }
    return k;
}

// A held gain whose low eight bits are clear, sixteen samples a step in
// 16-bit lanes: |src| * g / 2^24 = |src| * (g / 256) / 2^16 is the high
// half of an unsigned 16-bit product (|-32768| reads as 32768), below
// 2^15; the sign of src goes back on, and the saturating add then the
// max give the clamp.
__attribute__((target("avx2"))) static int echo_mix16_avx2(int16_t* line, int16_t* ring, const int16_t* src, int n,
                                                          int64_t g) {
    const __m256i vg = _mm256_set1_epi16((int16_t)(uint16_t)(g >> 8)), lo = _mm256_set1_epi16(-32767);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        __m256i q = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(x), vg), x);
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + k));
        __m256i t = _mm256_max_epi16(_mm256_adds_epi16(d, q), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + k), t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + k), t);
    }
    return k;
}

static void echo_mix(int16_t* line, int16_t* ring, const int16_t* src, int n, int64_t g, int64_t step) {
    int k = 0;
    if (step == 0 && (g & 255) == 0)
        k = echo_mix16_avx2(line, ring, src, n, g);
    else if (sono_use_avx512)
        k = echo_mix_avx512(line, ring, src, n, g, step);
    else
        k = echo_mix_avx2(line, ring, src, n, g, step);
    for (; k < n; k++) {
        int16_t v = (int16_t)sono_clamp16(line[k] + src[k] * (g + k * step) / (1 << 24));
        line[k] = v;
        ring[k] = v;
    }
}

// Asks for the cache lines of an echo line that the next tick's n samples
// will read and write (both were last touched many ticks ago), and of the
// same write run in its snapshot's line, which the snapshot copy fills.
void sono_prefetch_echo(const sono_node* fx, const sono_node* snap_fx, int n) {
    int64_t start = (fx->echo_prev_delay < 0 ? (int64_t)fx->val[0] : fx->echo_prev_delay) * 126;
    int w = fx->echo_pos & 32767;
    int r = (int)((((int64_t)w * 65536 - start) & 0x7FFFFFFF) >> 16);
    if (!fx->output) return;
    for (int i = 0; i < n; i += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(fx->output + ((r + i) & 32767)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(fx->output + ((w + i) & 32767)), _MM_HINT_T0);
        if (snap_fx && snap_fx->output) _mm_prefetch(reinterpret_cast<const char*>(snap_fx->output + ((w + i) & 32767)), _MM_HINT_T0);
    }
}

void apply_fx_echo(sono_node* target, sono_node* fx, int n) {
    int16_t* ring = fx->output;
    int64_t D = fx->val[0];
    int64_t F = (uint32_t)fx->val[1] & 0xFFFFFF;
    int64_t start, inc, g, step;
    if (fx->echo_prev_delay < 0) {
        fx->echo_prev_delay = D;
        start = D * 126;
        inc = 65536;
    } else {
        start = fx->echo_prev_delay * 126;
        inc = 65536 - (D * 126 - start) / n;
    }
    if (fx->echo_prev_fb < 0) {
        fx->echo_prev_fb = F;
        g = F;
        step = 0;
    } else {
        g = fx->echo_prev_fb;
        step = (F - fx->echo_prev_fb) / n;
    }
    int w = fx->echo_pos & 32767;
    ptrdiff_t buf = ring - mixer.node_output[0];
    if (buf >= 0 && buf < 32 * SONO_MAX_CHANNEL_NODES * (ptrdiff_t)SONO_NODE_BUFFER_SAMPLES) {
        // where this tick wrote the line (-2: more than once), for the snapshot copy
        int32_t* at = &mixer.echo_write_pos[buf / SONO_NODE_BUFFER_SAMPLES / SONO_MAX_CHANNEL_NODES]
                                           [buf / SONO_NODE_BUFFER_SAMPLES % SONO_MAX_CHANNEL_NODES];
        *at = *at == -1 ? w : -2;
    }
    int16_t* line = target->output;
    int64_t rd = ((int64_t)w * 65536 - start) & 0x7FFFFFFF;
    int r = (int)(rd >> 16);
    int d = (w - r) & 32767;
    if (inc == 65536 && sono_use_avx2) {
        // A fixed delay reads a run of the line d samples behind the writes;
        // runs of up to d samples read nothing written in the same run. The
        // mixed samples go to the line and the delay line in one pass when
        // every read falls before this call's writes or on a sample already
        // mixed; otherwise (no delay, or a delay that reaches round into the
        // samples still to come) the input goes into the line first.
        int chunk = d == 0 ? n : d;
        const bool fused = d != 0 && n + d <= 32768;
        // Both runs of the delay line were last touched many ticks ago; asking
        // for all their cache lines at once overlaps the misses (the mixer
        // asks once more at the tick's start, see sono_prefetch_echo).
        for (int i = 0; i < n; i += 32) {
            _mm_prefetch(reinterpret_cast<const char*>(ring + ((r + i) & 32767)), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ring + ((w + i) & 32767)), _MM_HINT_T0);
        }
        if (!fused) ring_put(ring, w, line, n);
        for (int i = 0; i < n;) {
            int len = n - i < chunk ? n - i : chunk;
            int pw = (w + i) & 32767, pr = (r + i) & 32767;
            int done = 0;
            while (done < len) {
                int a = (pw + done) & 32767, b = (pr + done) & 32767;
                int seg = len - done;
                if (32768 - a < seg) seg = 32768 - a;
                if (32768 - b < seg) seg = 32768 - b;
                echo_mix(fused ? line + i + done : ring + a, ring + a, ring + b, seg,
                         g + (int64_t)(i + done) * step, step);
                done += seg;
            }
            i += len;
        }
        if (!fused) ring_get(line, ring, w, n);
    } else {
        ring_put(ring, w, line, n);
        for (int i = 0; i < n; i++) {
            int p = (w + i) & 32767;
            ring[p] = (int16_t)sono_clamp16(ring[p] + ring[rd >> 16] * g / (1 << 24));
            rd = (rd + inc) & 0x7FFFFFFF;
            g += step;
        }
        ring_get(line, ring, w, n);
    }
    fx->echo_pos = (w + n) & 32767;
    fx->echo_prev_delay = D;
    fx->echo_prev_fb = F;
}

// The soft-knee shape of apply_fx_gain in doubles: u < 2^17, A < 2^27,
// |slope| < 2^34 and |L| < 2^26, so every product is an exact integer
// below 2^53 and floor() gives what the integer shifts give. Returns how
// many samples it did (a multiple of four).
__attribute__((target("avx2"))) static int gain_shape_avx2(int16_t* out, int n, int64_t A, int64_t T, int64_t C,
                                                           int64_t slope, int64_t L) {
    // The factors come pre-scaled by 2^-16: scaling by a power of two is
    // exact, so each single product rounds to the same exact value.
    const __m256d vA = _mm256_set1_pd((double)A / 65536.0), vT = _mm256_set1_pd((double)T);
    const __m256d vC = _mm256_set1_pd((double)C);
    const __m256d vS = _mm256_set1_pd((double)slope / 65536.0), vL = _mm256_set1_pd((double)L / 65536.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(65536.0), sat = _mm256_set1_pd(32767.0);
    const __m256d lo = _mm256_set1_pd(-32767.0), sign = _mm256_set1_pd(-0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i x32 = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)));
        __m256d neg = _mm256_and_pd(_mm256_cvtepi32_pd(x32), sign);
        __m256d u = _mm256_cvtepi32_pd(_mm_slli_epi32(_mm_abs_epi32(x32), 1));
        __m256d y1 = _mm256_floor_pd(_mm256_mul_pd(u, vA));
        __m256d y2 = _mm256_add_pd(_mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(u, vT), vS)), vC);
        __m256d y = _mm256_blendv_pd(y2, y1, _mm256_cmp_pd(u, vT, _CMP_LT_OQ));
        __m256d out_of = _mm256_or_pd(_mm256_cmp_pd(y, zero, _CMP_LT_OQ), _mm256_cmp_pd(y, top, _CMP_GE_OQ));
        __m256d v = _mm256_blendv_pd(_mm256_floor_pd(_mm256_mul_pd(y, half)), sat, out_of);
        v = _mm256_xor_pd(v, neg);   // v >= 0: the sign bit of x makes it -v
        __m256d r = _mm256_floor_pd(_mm256_mul_pd(v, vL));
        r = _mm256_min_pd(_mm256_max_pd(r, lo), sat);
        __m128i r32 = _mm256_cvttpd_epi32(r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(r32, r32));
    }
    return i;
}

// The soft-knee shape in exact 64-bit integers, eight samples a vector:
// the same products and shifts as the plain loop (u * A < 2^43, the knee
// product as wide as the plain one's), for any slope below the table
// shape. Returns how many samples it did (a multiple of eight).
__attribute__((target("avx512f,avx512dq"))) static int gain_shape_avx512(int16_t* out, int n, int64_t A, int64_t T,
                                                                         int64_t C, int64_t slope, int64_t L) {
    const __m512i vA = _mm512_set1_epi64(A), vT = _mm512_set1_epi64(T), vC = _mm512_set1_epi64(C);
    const __m512i vS = _mm512_set1_epi64(slope), vL = _mm512_set1_epi64(L);
    const __m512i top = _mm512_set1_epi64(65536), sat = _mm512_set1_epi64(32767);
    const __m512i lo = _mm512_set1_epi64(-32767), zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m512i x = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)));
        __m512i u = _mm512_slli_epi64(_mm512_abs_epi64(x), 1);
        __m512i y1 = _mm512_srli_epi64(_mm512_mul_epu32(u, vA), 16);   // u < 2^17, A < 2^27
        __m512i y2 = _mm512_add_epi64(_mm512_srai_epi64(_mm512_mullo_epi64(_mm512_sub_epi64(u, vT), vS), 16), vC);
        __m512i y = _mm512_mask_mov_epi64(y2, _mm512_cmplt_epi64_mask(u, vT), y1);
        // y < 0 or y >= 65536 reads as one unsigned test
        __m512i v = _mm512_mask_mov_epi64(_mm512_srai_epi64(y, 1), _mm512_cmpge_epu64_mask(y, top), sat);
        v = _mm512_mask_sub_epi64(v, _mm512_movepi64_mask(x), zero, v);   // s * v
        __m512i r = _mm512_srai_epi64(_mm512_mul_epi32(v, vL), 16);       // |v| < 2^15, |L| < 2^26
        r = _mm512_min_epi64(_mm512_max_epi64(r, lo), sat);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi64_epi16(r));
    }
    return i;
}

void apply_fx_gain(sono_node* target, sono_node* fx, int n) {
    int64_t v0 = fx->val[0] < 0 ? 0 : fx->val[0];
    int64_t A = 65536 + v0 * 7 / 255;
    int64_t B = fx->val[1] / 255;
    if (B < 0) B = 0;
    int64_t C = 65536 - (int64_t)fx->val[2] / 255;
    C = C < 0 ? 0 : C > 65536 ? 65536 : C;
    int64_t L = fx->val[3] / 64;
    int64_t T = C * 65536 / A;
    int64_t slope = 0;
    if (T != 65536) {
        int64_t S1 = (65536 - C) * 65536 / (65536 - T);
        if (B <= 32767) {
            int64_t S2 = (A - C) * 65536 / (65536 - T);
            slope = (2 * B * S1 + S2 * (65536 - 2 * B)) >> 16;
        } else {
            slope = ((131072 - 2 * B) * S1) >> 16;
        }
    }
    int16_t* out = target->output;
    int i = 0;
    // Below the table shape, and with the slope small enough that every
    // product stays exact in a double, eight samples go at a time.
    if (B <= 65535 && sono_use_avx512)
        i = gain_shape_avx512(out, n, A, T, C, slope, L);
    else if (B <= 65535 && slope > -((int64_t)1 << 34) && slope < ((int64_t)1 << 34) && sono_use_avx2)
        i = gain_shape_avx2(out, n, A, T, C, slope, L);
    for (; i < n; i++) {
        int64_t x = out[i];
        int64_t s = x < 0 ? -1 : 1;
        int64_t u = 2 * (x < 0 ? -x : x);
        int64_t y;
        if (u < T)
            y = (u * A) >> 16;
        else if (B <= 65535)
            y = (((u - T) * slope) >> 16) + C;
        else
            y = ((int64_t)gain_tri[((((u * A) >> 16) - C) * (B - 65536) >> 17) & 16383] * 2 * C) >> 16;
        int64_t v = (y < 0 || y >= 65536) ? 32767 : y >> 1;
        out[i] = (int16_t)sono_clamp16((s * v * L) >> 16);
    }
}

void apply_fx_node(sono_node* target, sono_node* fx, int n) {
    switch (fx->kind) {
    case NODE_KIND_ECHO: apply_fx_echo(target, fx, n); break;
    case NODE_KIND_GAIN: apply_fx_gain(target, fx, n); break;
    case NODE_KIND_FILTER: apply_fx_filter(target, fx, n); break;
    default: break;
    }
}
