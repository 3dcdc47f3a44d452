// Oscillators and line buffers: the pitch-to-step conversion, wavetable
// oscillators (plain, AVX2 and AVX-512 loops) and the combines of a child's
// line into its parent's (add, multiply, xor, or; split over two sides).
// The loops are written to be vectorised.
#pragma GCC optimize("O3")
#include <algorithm>

#include <immintrin.h>

#include "audio/sono_internal.h"

// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// A wavetable row that runs past the end of the image is gathered here.
// (padded: the vector loop reads one sample past a row's end)
alignas(64) int16_t wave_scratch[SONO_NODE_BUFFER_SAMPLES + 16];

constexpr int64_t sono_note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 985, 1046};

// (sono_note_dx[note] << sh) / 44100 for every note and shift the pitch
// conversion can ask for, so a tick's pitches need no divisions.
struct note_dx_rows {
    int64_t v[13][49];
};
constexpr note_dx_rows make_note_dx_table() {
    note_dx_rows t{};
    for (int n = 0; n < 13; n++)
        for (int sh = 0; sh <= 48; sh++) t.v[n][sh] = (sono_note_dx[n] << sh) / 44100;
    return t;
}
constexpr note_dx_rows note_dx_table = make_note_dx_table();

inline int16_t ld16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

}  // namespace

int64_t sono_get_dx_for_note(int64_t pitch, int64_t tune) {
    int64_t s = pitch - (pitch & 0xFFFF);
    int64_t f = ((pitch & 0xFFFF) << 8) + tune;
    // carry whole semitones between the fraction and the pitch
    int64_t carry = f >= 0 ? f >> 24 : -((-f + 0xFFFFFF) >> 24);
    s += carry * 65536;
    f -= carry * (1 << 24);
    int64_t frac = f >> 8;
    int64_t S = s / 65536;
    int64_t octave = S >= 0 ? S / 12 : -((-S + 11) / 12);
    int64_t note = S - 12 * octave;
    int64_t sh = octave + 21;
    if (sh < 0) return 0;   // below anything audible
    if (sh > 48) sh = 48;   // keeps the products below inside 64 bits
    int64_t d0 = note_dx_table.v[note][sh];
    int64_t d1 = note_dx_table.v[note + 1][sh];
    return (d0 * (65536 - frac) + d1 * frac) >> 16;
}

void render_node_tick(sono_node* node, int n) {
    if ((node->flags & NODE_FLAG_MUTED) || node->kind == NODE_KIND_NONE) {
        memset(node->output, 0, (size_t)n * sizeof(int16_t));
        return;
    }
    if (node->kind == NODE_KIND_OSC) render_node_tick_osc(node, n);
}

template <bool MOD>
static void osc_loop(const int16_t* wave, int16_t* out, const int16_t* mod, int n, int64_t p, int64_t mask,
                     int64_t dx, int32_t a, int s, int64_t* p_out) {
    for (int i = 0; i < n; i++) {
        int64_t q = p & mask;
        int32_t s0 = wave[q >> 16];
        int32_t s1 = wave[((q + 65536) & mask) >> 16];
        int32_t y = s0 + (int32_t)(((int64_t)(s1 - s0) * (q & 0xFFFF)) >> 16);
        out[i] = (int16_t)((y * a) >> 14);
        if (MOD)
            p = q + dx + (int64_t)mod[i] * ((int64_t)1 << s);
        else
            p = q + dx;
    }
    *p_out = p;
}

// The same loop eight samples at a time, for AVX2 and for AVX2 with the
// 256-bit AVX-512 forms (both fall back to osc_loop for the last samples).
#define OSC_LOOP_NAME osc_loop_avx2
#define OSC_LOOP_TARGET "avx2"
#define OSC_LOOP_VL 0
#include "audio/sono_osc_loop.inc"
#undef OSC_LOOP_NAME
#undef OSC_LOOP_TARGET
#undef OSC_LOOP_VL
#define OSC_LOOP_NAME osc_loop_avx512vl
#define OSC_LOOP_TARGET "avx2,avx512f,avx512vl"
#define OSC_LOOP_VL 1
#include "audio/sono_osc_loop.inc"
#undef OSC_LOOP_NAME
#undef OSC_LOOP_TARGET
#undef OSC_LOOP_VL

void render_node_tick_osc(sono_node* node, int n) {
    if (node->wt_width <= 0) {
        memset(node->output, 0, (size_t)n * sizeof(int16_t));
        return;
    }
    int log2w = node->wt_log2w;
    int width = node->wt_width;
    int sel = (node->val[4] >> 16) & 0xFF;
    int row = (sel * node->wt_height) >> 8;
    uint32_t row_addr = ((uint32_t)node->wt_addr + (uint32_t)row * (uint32_t)width * 2u) & SONO_RAM_MASK;
    const int16_t* wave;
    if (row_addr + (uint32_t)width * 2u <= SONO_RAM_SIZE) {
        // rows start at even addresses, so this view is aligned
        wave = reinterpret_cast<const int16_t*>(mixer.ram + row_addr);
    } else {
        for (int i = 0; i < width; i++) wave_scratch[i] = ld16(mixer.ram + ((row_addr + 2u * i) & SONO_RAM_MASK));
        wave = wave_scratch;
    }
    int64_t mask = ((int64_t)1 << (log2w + 16)) - 1;
    int32_t a = (int16_t)(uint16_t)((uint32_t)node->val[0] >> 8);
    int64_t P = (int16_t)(uint16_t)((uint32_t)node->val[5] >> 16);
    int64_t off = (P + 128) * ((int64_t)1 << (log2w + 8));
    int64_t p = (node->phase & mask) - off;
    int64_t end;
    if (node->mod_input) {
        int s = (node->mod_shift < -4 ? -4 : node->mod_shift) + 6;
        if (s > 12) s = 12;
        if (sono_use_avx512)
            osc_loop_avx512vl<true>(wave, node->output, node->mod_input, n, p, mask, node->dx, a, s, &end);
        else if (sono_use_avx2)
            osc_loop_avx2<true>(wave, node->output, node->mod_input, n, p, mask, node->dx, a, s, &end);
        else
            osc_loop<true>(wave, node->output, node->mod_input, n, p, mask, node->dx, a, s, &end);
    } else if (sono_use_avx512) {
        osc_loop_avx512vl<false>(wave, node->output, nullptr, n, p, mask, node->dx, a, 0, &end);
    } else if (sono_use_avx2) {
        osc_loop_avx2<false>(wave, node->output, nullptr, n, p, mask, node->dx, a, 0, &end);
    } else {
        osc_loop<false>(wave, node->output, nullptr, n, p, mask, node->dx, a, 0, &end);
    }
    node->phase = (end + off) & mask;
}

// Saturating 16-bit adds clamp to -32768..32767; the max then gives the
// plain loop's -32767..32767.
__attribute__((target("avx2"))) static int add_buffer_avx2(int16_t* dst, const int16_t* src, int n) {
    const __m256i lo = _mm256_set1_epi16(-32767);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_max_epi16(_mm256_adds_epi16(a, b), lo));
    }
    return i;
}

// dst[i] + src[i] * g / 4096 (truncated), clamped; |src * g| < 2^28.
__attribute__((target("avx2"))) static int add_scaled_avx2(int16_t* dst, const int16_t* src, int n, int g) {
    const __m256i vg = _mm256_set1_epi32(g), bias = _mm256_set1_epi32(4095);
    const __m128i lo = _mm_set1_epi16(-32767);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        __m256i p = _mm256_mullo_epi32(x, vg);
        p = _mm256_srai_epi32(_mm256_add_epi32(p, _mm256_and_si256(_mm256_srai_epi32(p, 31), bias)), 12);
        __m256i d = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)));
        __m256i t = _mm256_add_epi32(d, p);
        __m128i pk = _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epi16(pk, lo));
    }
    return i;
}

// x * g / 4096 truncated for 0 <= g <= 4096 in 16-bit lanes: |x| * g >> 12
// from the product's halves, then the sign of x (-32768 only for x = -32768
// and g = 4096, where the negation wraps to the right value).
__attribute__((target("avx2"), always_inline)) static inline __m256i scaled16(__m256i x, __m256i vg) {
    __m256i a = _mm256_abs_epi16(x);
    __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(a, vg), 4),
                                _mm256_srli_epi16(_mm256_mullo_epi16(a, vg), 12));
    return _mm256_sign_epi16(q, x);
}

// add_scaled_avx2 for 0 <= g <= 4096, sixteen values a step.
__attribute__((target("avx2"))) static int add_scaled16_avx2(int16_t* dst, const int16_t* src, int n, int g) {
    const __m256i vg = _mm256_set1_epi16((int16_t)g), lo = _mm256_set1_epi16(-32767);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i t = _mm256_adds_epi16(d, scaled16(x, vg));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_max_epi16(t, lo));
    }
    return i;
}

void add_buffer(int16_t* __restrict dst, const int16_t* __restrict src, int n) {
    int i0 = sono_use_avx2 ? add_buffer_avx2(dst, src, n) : 0;
    for (int i = i0; i < n; i++) {
        int32_t v = dst[i] + src[i];
        v = v < -32767 ? -32767 : v > 32767 ? 32767 : v;
        dst[i] = (int16_t)v;
    }
}

// add_buffer into a silent line: the source clamped to -32767..32767.
__attribute__((target("avx2"))) static int copy_clamped_avx2(int16_t* dst, const int16_t* src, int n) {
    const __m256i lo = _mm256_set1_epi16(-32767);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_max_epi16(b, lo));
    }
    return i;
}

void copy_clamped(int16_t* __restrict dst, const int16_t* __restrict src, int n) {
    int i0 = sono_use_avx2 ? copy_clamped_avx2(dst, src, n) : 0;
    for (int i = i0; i < n; i++) dst[i] = src[i] < -32767 ? (int16_t)-32767 : src[i];
}

static inline int clamp_shift(int shift) {
    int r = 15 - shift;
    return r < 0 ? 0 : r > 31 ? 31 : r;
}

void mul_buffer(int16_t* dst, const int16_t* src, int n, int shift) {
    int r = clamp_shift(shift);
    for (int i = 0; i < n; i++) dst[i] = (int16_t)sono_clamp16(((int64_t)dst[i] * src[i]) >> r);
}

void xor_buffer(int16_t* __restrict dst, const int16_t* __restrict src, int n) {
    for (int i = 0; i < n; i++) dst[i] = (int16_t)(dst[i] ^ src[i]);
}

void or_buffer(int16_t* __restrict dst, const int16_t* __restrict src, int n) {
    for (int i = 0; i < n; i++) dst[i] = (int16_t)(dst[i] | src[i]);
}

void add_buffer_split(int16_t* __restrict dst0, int16_t* __restrict dst1, int g0, int g1,
                      const int16_t* __restrict src, int n) {
    int a0 = 0, a1 = 0;
    if (sono_use_avx2 && g0 >= -4096 && g0 <= 4096 && g1 >= -4096 && g1 <= 4096) {
        a0 = g0 >= 0 ? add_scaled16_avx2(dst0, src, n, g0) : add_scaled_avx2(dst0, src, n, g0);
        a1 = g1 >= 0 ? add_scaled16_avx2(dst1, src, n, g1) : add_scaled_avx2(dst1, src, n, g1);
    }
    for (int i = a0; i < n; i++) dst0[i] = (int16_t)sono_clamp16(dst0[i] + src[i] * g0 / 4096);
    for (int i = a1; i < n; i++) dst1[i] = (int16_t)sono_clamp16(dst1[i] + src[i] * g1 / 4096);
}

void mul_buffer_split(int16_t* dst0, int16_t* dst1, int g0, int g1, const int16_t* src, int n, int shift) {
    int r = clamp_shift(shift);
    for (int i = 0; i < n; i++) dst0[i] = (int16_t)sono_clamp16(((int64_t)(src[i] * g0 / 4096) * dst0[i]) >> r);
    for (int i = 0; i < n; i++) dst1[i] = (int16_t)sono_clamp16(((int64_t)(src[i] * g1 / 4096) * dst1[i]) >> r);
}

// add_buffer_split into two silent lines: each side gets the source
// scaled by its gain (scaled16, 0 <= g <= 4096), clamped (only -32768
// needs it).
__attribute__((target("avx2"))) static int scale_line16_avx2(int16_t* dst, const int16_t* src, int n, int g) {
    const __m256i vg = _mm256_set1_epi16((int16_t)g), lo = _mm256_set1_epi16(-32767);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_max_epi16(scaled16(x, vg), lo));
    }
    return i;
}

void scale_split(int16_t* __restrict dst0, int16_t* __restrict dst1, int g0, int g1,
                 const int16_t* __restrict src, int n) {
    int a0 = 0, a1 = 0;
    if (sono_use_avx2) {
        if (g0 >= 0 && g0 <= 4096) a0 = scale_line16_avx2(dst0, src, n, g0);
        if (g1 >= 0 && g1 <= 4096) a1 = scale_line16_avx2(dst1, src, n, g1);
    }
    for (int i = a0; i < n; i++) dst0[i] = (int16_t)sono_clamp16(src[i] * g0 / 4096);
    for (int i = a1; i < n; i++) dst1[i] = (int16_t)sono_clamp16(src[i] * g1 / 4096);
}
