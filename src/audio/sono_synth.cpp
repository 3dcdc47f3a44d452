// Synthesiser: node trees, oscillators, envelopes, modulated values,
// effects, per-tick parameter evaluation and tick rendering.
// The mixing loops are written to be vectorised.
#pragma GCC optimize("O3")
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <immintrin.h>

#include "audio/sono_internal.h"
#include "base/fwc_num.h"

// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

bool sono_use_avx2 = __builtin_cpu_supports("avx2");
bool sono_use_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                       __builtin_cpu_supports("avx512vl");

namespace {

sono_node root_node;
alignas(64) int16_t node_ramp_buf[SONO_NODE_BUFFER_SAMPLES];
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

// Signed-byte flags of the seven values, by node kind & 3 (kinds 0..4).
const uint8_t mval_signed_dat[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

inline int16_t ld16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

inline uint32_t env_addr(const sono_channel* chan, int e) {
    return (uint32_t)chan->base_addr + 0x10000u + (uint32_t)chan->inst * 512u + 256u + 24u * (uint32_t)e;
}

inline int32_t sat_inc(int32_t v) { return v == INT32_MAX ? v : v + 1; }

// Keeps a frequency ratio small enough that its products cannot overflow.
void reduce_ratio(int64_t* num, int64_t* den) {
    const int64_t lim = (int64_t)1 << 30;
    if (*num <= lim && *den <= lim) return;
    int64_t a = *num, b = *den;
    while (b) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        *num /= a;
        *den /= a;
    }
    while (*num > lim || *den > lim) {
        *num >>= 1;
        *den >>= 1;
    }
    if (*num < 1) *num = 1;
    if (*den < 1) *den = 1;
}

[[noreturn]] void sono_assert_failed(const char* expr, int line, const char* func) {
    printf("\n** ASSERT failed: %s :: %s:%d in %s()\n\n", expr, "sono", line, func);
    fflush(stdout);
    abort();
}

}  // namespace

// (kept out of line so that the size stays unknown to the compiler)
__attribute__((noinline)) void sono_copy_record(void* dst, const void* src, size_t n) { memcpy(dst, src, n); }
__attribute__((noinline)) void sono_clear_record(void* dst, size_t n) { memset(dst, 0, n); }

// ---------------------------------------------------------------- node tree

void grab_node_tree(sono_channel* chan) {
    chan->max_depth = 0;
    if (chan->inst == 255) {
        for (int n = 0; n < 8; n++) chan->node_state[n].kind = NODE_KIND_NONE;
        return;
    }
    uint32_t a = (uint32_t)chan->base_addr + 0x10000u + (uint32_t)chan->inst * 512u;
    chan->inst_flags = sono_rd8(a + 479);
    chan->stereo = chan->inst_flags & 2;
    for (int n = 0; n < 8; n++) {
        sono_node* nd = &chan->node_state[n];
        uint32_t d = a + 32u * (uint32_t)n;
        uint8_t b0 = sono_rd8(d), b1 = sono_rd8(d + 1);
        nd->def_addr = (int32_t)(d & SONO_RAM_MASK);
        nd->parent = b0 & 15;
        nd->op = b0 >> 4;
        nd->kind = b1 & 15;
        nd->wt_slot = b1 >> 4;
        nd->flags = sono_rd8(d + 2);
        nd->aux = sono_rd8(d + 3);
        nd->is_twin = 0;
        nd->twin = -1;
        nd->depth = nd->parent < n ? chan->node_state[nd->parent].depth + 1 : 0;
        if (nd->depth > chan->max_depth) chan->max_depth = nd->depth;
        if (nd->kind == NODE_KIND_OSC) {
            uint32_t desc = a + 480u + 4u * (nd->wt_slot & 3u);
            nd->wt_addr = (int32_t)(sono_rd16(desc) * 256u);
            nd->wt_log2w = sono_rd8(desc + 2);
            // widths above 2^15 are not playable; such a node renders silence
            nd->wt_width = nd->wt_log2w <= 15 ? 1 << nd->wt_log2w : 0;
            uint8_t h = sono_rd8(desc + 3);
            nd->wt_height = h ? h : 256;
        }
    }
    sono_node* st = &chan->node_state[STEREO_NODE_INDEX];
    sono_clear_record(st, sizeof *st);
    st->output = mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES + STEREO_NODE_INDEX];
    if (!chan->stereo) return;
    for (int j = 0; j < 7; j++) {
        sono_node* src = &chan->node_state[j];
        if (src->depth != 1 || src->kind < 8 || src->is_twin) continue;
        for (int k = j + 1; k < 8; k++) {
            sono_node* dst = &chan->node_state[k];
            if (dst->kind != NODE_KIND_NONE) continue;
            memcpy((void*)dst, (const void*)src, SONO_NODE_TWIN_COPY_BYTES);
            dst->is_twin = 1;
            dst->parent = STEREO_NODE_INDEX;
            src->twin = (int8_t)k;
            break;
        }
    }
}

void prepare_nodes_for_new_instrument(sono_channel* chan) {
    for (int n = 0; n < SONO_MAX_CHANNEL_NODES; n++) {
        sono_node* nd = &chan->node_state[n];
        nd->echo_prev_delay = -1;
        nd->echo_prev_fb = -1;
        nd->echo_pos = 0;
        if (nd->kind == NODE_KIND_ECHO)
            memset(mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES + n], 0,
                   sizeof mixer.node_output[0]);
    }
    if (chan->index >= 0 && chan->index < SONO_NUM_CHANNELS)
        memset(mixer.snap_ring_synced[chan->index], 0, sizeof mixer.snap_ring_synced[0]);
}

void reset_channel_state(sono_channel* chan) {
    chan->inst = 255;
    chan->inst_arg = 255;
    chan->pan = 0;
    chan->pitch = 48;
    chan->extra = 0;
    chan->note_on = 0;
    chan->cur_pitch = 0x300000;
    chan->cur_vol = 0;
}

void retrigger_mval_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr) {
    uint32_t env = env_addr(chan, sono_rd8(mval_addr + 3) & 15);
    uint8_t eflags = sono_rd8(env + 1);
    if (!(eflags & 16) && (sono_rd8(env) & 15) != 2) {
        node->env_tick[m] = 0;
        return;
    }
    int64_t d = get_spd(sono_rd8(env + 2), chan);
    int64_t b5 = sono_rd8(env + 5);
    int64_t counter = b5 * d;
    if ((eflags & 8) && b5) counter = (int64_t)(sono_random() % (uint64_t)(b5 * d));
    int64_t ls = sono_rd8(env + 3), le = sono_rd8(env + 4);
    if (le > ls && counter >= le * d) counter = ls * d + (counter - ls * d) % ((le - ls) * d);
    node->env_tick[m] = (int32_t)counter;
}

// ------------------------------------------------------- oscillator, buffers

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

static void copy_clamped(int16_t* __restrict dst, const int16_t* __restrict src, int n) {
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

// -------------------------------------------------- envelopes and values

int get_env_duration(int v) {
    // codes are bytes; a wider effect parameter is held to the byte range
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    if (v <= 15) return v;
    if (v <= 31) return 2 * v - 16;
    if (v <= 63) return 4 * v - 80;
    if (v <= 127) return 8 * v - 336;
    return 16 * (v - 85);
}

int get_channel_spd(const sono_channel* chan) {
    if (chan->playing_track) return chan->speed > 0 ? chan->speed : 1;
    return 16;
}

int get_spd(int v, const sono_channel* chan) {
    int d = get_env_duration(v);
    return d ? d : get_channel_spd(chan);
}

static int64_t evaluate_envelope_adsr(uint32_t addr, int64_t t, const sono_channel* chan, int64_t release_from) {
    int64_t A = get_env_duration(sono_rd8(addr + 8));
    int64_t D = get_env_duration(sono_rd8(addr + 9));
    int64_t S = sono_rd8(addr + 10);
    int64_t R = get_env_duration(sono_rd8(addr + 11));
    if (!chan->note_on) {
        if (R == 0) return 0;
        int64_t left = R - chan->ticks_off;
        if (left < 0) left = 0;
        return left * release_from / (R + 1);
    }
    if (t < A) return (t + 1) * 65280 / (A + 1);
    int64_t u = t - A;
    if (u > D) return S * 256;
    return S * 256 + (D + 1 - u) * (65280 - S * 256) / (D + 1);
}

static int64_t evaluate_envelope_lfo(uint32_t addr, int64_t t, const sono_channel* chan) {
    int b12 = sono_rd8(addr + 12);
    double T = b12 >= 16 ? get_env_duration(b12) : b12 >= 1 ? b12 : get_channel_spd(chan);
    double x = sin(2.0 * ((double)t * 3.141562) / T + sono_rd8(addr + 14) * 0.00390625 * 6.283124) * 32640.0;
    int64_t xi = fwc_double_to_i64(x);
    if (xi < -32640) return 0;
    return (xi > 32640 ? 32640 : xi) + 32640;
}

static int64_t evaluate_envelope_data(uint32_t addr, int64_t t, const sono_channel* chan) {
    int64_t step = get_spd(sono_rd8(addr + 2), chan);
    if (t < 0) t = 0;
    int64_t i = t / step, r = t % step;
    int64_t a = i <= 15 ? sono_rd8(addr + 8 + (uint32_t)i) : 0;
    if (!(sono_rd8(addr + 1) & 1)) return a * 256;
    int64_t j = i + 1;
    int64_t ls = sono_rd8(addr + 3), le = sono_rd8(addr + 4);
    if (le == i + 1 && ls < le) j = ls;
    int64_t b = j <= 15 ? sono_rd8(addr + 8 + (uint32_t)j) : 0;
    return a * 256 + (r * 256 / step) * (b - a);
}

int64_t evaluate_envelope(uint32_t addr, int64_t t, const sono_channel* chan, int64_t release_from) {
    switch (sono_rd8(addr)) {
    case 0: return evaluate_envelope_adsr(addr, t, chan, release_from);
    case 1: return evaluate_envelope_lfo(addr, t, chan);
    case 2: return evaluate_envelope_data(addr, t, chan);
    default: return 0;   // map and unknown types
    }
}

int is_mval_signed(int kind, int m) {
    if (kind > 4 || kind < 0 || m < 0 || m > 7) return 0;
    return mval_signed_dat[kind & 3][m];
}

// The last LFO level a parameter pass computed. Within one pass the image
// and the channel's speed stay as they are, so an LFO at the same position
// has the same level (a stereo twin reads its source's envelopes at the
// source's positions).
struct lfo_memo {
    int32_t e;   // envelope index, -1 for none yet
    int64_t t, level;
};

// Step 2 of a value's evaluation: envelope point, random point or plain value.
static int64_t mval_base(sono_channel* chan, sono_node* node, int m, uint8_t flags, uint8_t b3, int64_t v1,
                         int64_t v2, lfo_memo* memo = nullptr) {
    if (flags & 4) {
        const int e = b3 & 15;
        const uint32_t addr = env_addr(chan, e);
        const int64_t t = node->env_tick[m];
        int64_t L;
        if (memo && sono_rd8(addr) == 1) {
            if (memo->e != e || memo->t != t) {
                memo->e = e;
                memo->t = t;
                memo->level = evaluate_envelope(addr, t, chan, node->env_level[m]);
            }
            L = memo->level;
        } else {
            L = evaluate_envelope(addr, t, chan, node->env_level[m]);
        }
        if (chan->note_on) node->env_level[m] = L;
        return (v2 * (65280 - L) + v1 * L) * 256 / 255;
    }
    if (flags & 16) {
        int64_t r = node->rnd_level[m];
        return (v2 * (65280 - r) + v1 * r) * 256 / 255;
    }
    return v1 * 65536;
}

// Step 3 of a value's evaluation: the parent's value added or multiplied
// in, then the fraction dropped where the flags ask.
static inline __attribute__((always_inline)) int32_t combine_with_parent(int64_t x, uint8_t flags, int32_t parent_value) {
    int64_t r;
    switch (flags & 3) {
    case 1: r = x + parent_value; break;
    case 2: r = (int64_t)(parent_value >> 11) * (x >> 11); break;
    default: r = x; break;
    }
    if (flags & 0x20) r &= ~(int64_t)0xFFFF;
    return (int32_t)r;
}

static inline __attribute__((always_inline)) int32_t eval_mval_inl(sono_channel* chan, sono_node* node, int m,
                                                                   uint32_t mval_addr, int32_t parent_value) {
    uint8_t flags = sono_rd8(mval_addr);
    uint8_t b3 = sono_rd8(mval_addr + 3);
    int64_t v1, v2;
    if (is_mval_signed(node->kind, m)) {
        v1 = sono_rd8s(mval_addr + 1);
        v2 = sono_rd8s(mval_addr + 2);
    } else {
        v1 = sono_rd8(mval_addr + 1);
        v2 = sono_rd8(mval_addr + 2);
    }
    int64_t x = mval_base(chan, node, m, flags, b3, v1, v2);
    int k = 2 * ((b3 >> 6) & 3);
    if (b3 & 0x20) k = -k;
    if (node->kind == NODE_KIND_OSC && m == 0 && (node->op == NODE_OP_FM || node->op == NODE_OP_MUL))
        node->mod_shift = k;
    else if (k > 0)
        x *= (int64_t)1 << k;
    else if (k < 0)
        x /= (int64_t)1 << -k;
    return combine_with_parent(x, flags, parent_value);
}

int32_t eval_mval(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int32_t parent_value) {
    return eval_mval_inl(chan, node, m, mval_addr, parent_value);
}

int64_t evaluate_mval2(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int low, int high) {
    return mval_base(chan, node, m, sono_rd8(mval_addr), sono_rd8(mval_addr + 3), high, low);
}

static inline __attribute__((always_inline)) void advance_env_tick_inl(sono_channel* chan, sono_node* node, int m,
                                                                       uint32_t mval_addr) {
    node->env_tick[m] = sat_inc(node->env_tick[m]);
    if (!chan->note_on) return;
    uint32_t env = env_addr(chan, sono_rd8(mval_addr + 3) & 15);
    int64_t ls = sono_rd8(env + 3), le = sono_rd8(env + 4);
    if (le <= ls) return;
    if (!(sono_rd8(env + 1) & 16) && (sono_rd8(env) & 15) != 2) return;
    int64_t step = get_spd(sono_rd8(env + 2), chan);
    int64_t t = node->env_tick[m];
    if (t >= le * step) t = ls * step + (t - ls * step) % ((le - ls) * step);
    node->env_tick[m] = (int32_t)t;
}

void advance_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr) {
    advance_env_tick_inl(chan, node, m, mval_addr);
}

// ----------------------------------------------------------------- effects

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

// ------------------------------------------------------ parameter evaluation

const int32_t vib_mag[16] = {16, 20, 24, 28, 32, 36, 40, 44, 48, 56, 64, 80, 96, 128, 192, 256};
const int32_t trem_mag[16] = {16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256};
const int32_t vib_spd[16] = {0, 1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 32, 48, 64};
const int32_t fade_spd[16] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 48, 64};

int get_stereo_contributions(int pan, int* first, int* second) {
    if (pan < -127) {
        *first = 4095;
        *second = 0;
        return 0;
    }
    int p = pan > 127 ? 127 : pan;
    *first = stereo_contrib[128 + p];
    *second = stereo_contrib[128 - p];
    return *second;
}

static void evaluate_effects(sono_channel* chan) {
    int eff = chan->effect;
    int param = chan->param;
    int speed = chan->speed > 0 ? chan->speed : 1;
    if (eff == 'v' || eff == 't' || eff == 'w') {
        int d = param & 15, e = (param >> 4) & 15;
        if (param == 0) {
            d = 6;
            e = 10;
        }
        double ph = (double)chan->vib_phase;
        int64_t s = fwc_double_to_i32(sin(2.0 * (ph * 3.141562) * (1.0 / 65536.0)) * 65536.0);
        if (eff != 't') root_node.val[3] = (int32_t)(root_node.val[3] + (int64_t)vib_mag[d] * s * 2);
        if (eff != 'v')
            root_node.val[0] =
                (int32_t)(chan->cur_vol + ((s >> 8) * trem_mag[d] * (int64_t)(chan->cur_vol >> 8)) / 256);
        int32_t inc = e ? vib_spd[e] * 256 : chan->playing_track ? 65536 / speed : 4096;
        chan->vib_phase = (int32_t)((uint32_t)chan->vib_phase + (uint32_t)inc);
    }
    if (chan->playing_track && (eff == '<' || eff == '>')) {
        int64_t V = (int64_t)chan->vol * 65536;
        int64_t h = (param >> 4) & 15;
        int64_t edge = h * V / 16;   // start of a fade in, end of a fade out
        int64_t step = (param & 15) ? (int64_t)chan->vol * fade_spd[param & 15] * 256 : (V - edge) / speed;
        int64_t level;
        if (eff == '<') {
            level = step * chan->tick_in_row + edge;
            if (level > V) level = V;
        } else {
            level = V - step * chan->tick_in_row;
            if (level < edge) level = edge;
        }
        root_node.val[0] = (int32_t)level;
        if (chan->tick_in_row == speed - 1) {
            chan->cur_vol = (int32_t)level;
            chan->vol = (int32_t)(level >> 16);
        }
    }
    if (chan->playing_track && (eff == 'a' || eff == 'b')) {
        int N = eff == 'a' ? (speed < 9 ? 2 : 4) : (speed < 9 ? 4 : 8);
        if (param) {
            int32_t base = chan->cur_pitch & 0xFF0000;
            if (chan->arp_step == 1)
                root_node.val[2] = base + (((param >> 4) & 15) << 16);
            else if (chan->arp_step == 2)
                root_node.val[2] = base + ((param & 15) << 16);
            if (++chan->arp_tick >= N) {
                chan->arp_tick = 0;
                chan->arp_step = (chan->arp_step + 1) % 3;
            }
        } else {
            int i = (chan->ticks_played / N) & 3;
            uint32_t at = (uint32_t)chan->track_addr + 8u + (uint32_t)(chan->row & ~3) + (uint32_t)i;
            int p = sono_rd8(at);
            if (p == 255) {
                root_node.val[0] = 0;
                root_node.val[2] = 0;
            } else {
                root_node.val[2] = p << 16;
            }
        }
    } else {
        chan->arp_step = 0;
        chan->arp_tick = 0;
    }
}

// A frequency-ratio value r (the evaluated value's whole part) multiplies
// the node's ratio by (r & 15) + 1 over (r >> 4) + 1, one side scaled by
// the value's shift.
static void apply_ratio_value(sono_node* nd, int64_t r, uint8_t b3) {
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    int64_t b = (r & 15) + 1, t = (r >> 4) + 1;
    int sc = (b3 >> 6) & 3;
    if (sc) {
        if (b3 & 0x20)
            t <<= 2 * sc;
        else
            b <<= 2 * sc;
    }
    nd->ratio_num *= b;
    nd->ratio_den *= t;
    reduce_ratio(&nd->ratio_num, &nd->ratio_den);
}

// A node's phase step: the note's step times the frequency ratio, held at
// 2^46.
static int64_t phase_step(int32_t pitch, int32_t tune, int64_t num, int64_t den) {
    const int64_t dmax = (int64_t)1 << 46;
    if (num == 1 && den == 1) {
        const int64_t d = sono_get_dx_for_note(pitch, tune);
        return d > dmax ? dmax : d;
    }
    __int128 d = (__int128)sono_get_dx_for_note(pitch, tune) * num;
    if (den != 1) {
        // both divisions truncate; the 64-bit one is much the cheaper
        if (d >= INT64_MIN && d <= INT64_MAX)
            d = (int64_t)d / den;
        else
            d /= den;
    }
    return d > dmax ? dmax : (int64_t)d;
}

// The node pass reading every byte where it lies, value by value: the
// reference for the decoded pass below (tests compare the two).
static void evaluate_nodes_plain(sono_channel* chan) {
    for (int k = 0; k < 8; k++) {
        sono_node* nd = &chan->node_state[k];
        if (nd->kind == NODE_KIND_NONE) continue;
        nd->mod_input = nullptr;
        const sono_node* R = nd->parent < k ? &chan->node_state[nd->parent] : &root_node;
        bool pitched = nd->kind == NODE_KIND_MIX || nd->kind == NODE_KIND_OSC;
        if (pitched) {
            nd->ratio_num = R->ratio_num ? R->ratio_num : 1;
            nd->ratio_den = R->ratio_den ? R->ratio_den : 1;
        }
        for (int m = 0; m < 7; m++) {
            uint32_t mv = (uint32_t)nd->def_addr + 4u + 4u * (uint32_t)m;
            int32_t P = R->val[m];
            if (nd->kind == NODE_KIND_FILTER && m == 2) P = nd->val[0];
            if (nd->kind == NODE_KIND_GAIN && m == 3) P = chan->node_state[0].val[0];
            if (pitched && m == 2 && (sono_rd8(mv) & 2)) {
                nd->val[2] = P;
                int64_t r = evaluate_mval2(chan, nd, 2, mv, sono_rd8(mv + 2), sono_rd8(mv + 1)) >> 16;
                apply_ratio_value(nd, r, sono_rd8(mv + 3));
            } else {
                nd->val[m] = eval_mval_inl(chan, nd, m, mv, P);
            }
            advance_env_tick_inl(chan, nd, m, mv);
        }
        if (pitched) nd->dx = phase_step(nd->val[2], nd->val[3], nd->ratio_num, nd->ratio_den);
    }
}

namespace {

// One envelope's loop in ticks, for counters that fold back into it.
struct env_loop_info {
    int32_t lo, hi, len;
};

// The envelope loops of a channel's instrument as one pass sees them, read
// from the image the first time a value names an envelope. Built afresh in
// every pass (the image does not change while a pass runs), never kept
// across passes.
struct env_table {
    uint32_t known;   // envelopes read so far
    uint32_t loops;   // of those, the ones whose held counters fold
    uint32_t base;
    env_loop_info e[16];
};

__attribute__((noinline)) void env_table_read(env_table* tb, const sono_channel* chan, int e) {
    tb->known |= 1u << e;
    uint32_t a = tb->base + 24u * (uint32_t)e;
    int32_t ls = sono_rd8(a + 3), le = sono_rd8(a + 4);
    if (le <= ls || (!(sono_rd8(a + 1) & 16) && (sono_rd8(a) & 15) != 2)) return;
    tb->loops |= 1u << e;
    int32_t step = get_spd(sono_rd8(a + 2), chan);
    tb->e[e].lo = ls * step;
    tb->e[e].hi = le * step;
    tb->e[e].len = (le - ls) * step;
}

// The seven value words (flags, value1, value2, scale byte) of a node.
inline void load_mval_words(int32_t def_addr, uint32_t w[7]) {
    uint32_t a = ((uint32_t)def_addr + 4u) & SONO_RAM_MASK;
    if (a + 28u <= SONO_RAM_SIZE) {
        memcpy(w, &mixer.ram[a], 28);
        return;
    }
    for (int m = 0; m < 7; m++) {
        uint32_t b = a + 4u * (uint32_t)m;
        w[m] = sono_rd8(b) | (uint32_t)sono_rd8(b + 1) << 8 | (uint32_t)sono_rd8(b + 2) << 16 |
               (uint32_t)sono_rd8(b + 3) << 24;
    }
}

// x / 2^n truncated toward zero, for 0 < n < 63.
inline int64_t div_pow2(int64_t x, int n) { return (x + ((x >> 63) & (((int64_t)1 << n) - 1))) >> n; }

// eval_mval on a value word. sgn: value1 and value2 are signed bytes;
// shift_only: the scale goes to mod_shift (volume of an FM or multiply
// oscillator).
inline __attribute__((always_inline)) int32_t eval_word(sono_channel* chan, sono_node* node, int m, uint32_t w,
                                                       bool sgn, bool shift_only, int32_t parent_value,
                                                       lfo_memo* memo) {
    uint8_t flags = (uint8_t)w;
    uint8_t b3 = (uint8_t)(w >> 24);
    int64_t v1 = sgn ? (int8_t)(w >> 8) : (uint8_t)(w >> 8);
    int64_t x;
    if (flags & 0x14) {
        int64_t v2 = sgn ? (int8_t)(w >> 16) : (uint8_t)(w >> 16);
        x = mval_base(chan, node, m, flags, b3, v1, v2, memo);
    } else {
        x = v1 * 65536;
    }
    int n = 2 * ((b3 >> 6) & 3);
    if (shift_only)
        node->mod_shift = (b3 & 0x20) ? -n : n;
    else if (n)
        x = (b3 & 0x20) ? div_pow2(x, n) : x * ((int64_t)1 << n);
    return combine_with_parent(x, flags, parent_value);
}

}  // namespace

// env_tick[m] + 1 for m = 0..6, held at INT32_MAX: four counters in one
// step, then three.
static inline void advance_counters(int32_t* t) {
    const __m128i max = _mm_set1_epi32(INT32_MAX), one = _mm_set1_epi32(1);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    // where a counter is at the limit the compare gives -1, which the add
    // of one then cancels (the lanes wrap, they do not trap)
    a = _mm_add_epi32(_mm_add_epi32(a, one), _mm_cmpeq_epi32(a, max));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), a);
    for (int m = 4; m < 7; m++) t[m] = sat_inc(t[m]);
}

// A node's phase step from its pitch, tune and ratio. The step is a pure
// function of these four, so each node slot keeps its last inputs and step
// and skips the work when they repeat (a held note without vibrato): a
// remembered step is only ever used for exactly the inputs it came from.
struct step_memo {
    int32_t pitch, tune;
    int64_t num, den, dx;
    bool valid;
};
static step_memo step_memos[32][8];

static int64_t node_step(int index, int k, int32_t pitch, int32_t tune, int64_t num, int64_t den) {
    step_memo& me = step_memos[index & 31][k];
    if (me.valid && me.pitch == pitch && me.tune == tune && me.num == num && me.den == den) return me.dx;
    const int64_t dx = phase_step(pitch, tune, num, den);
    me.pitch = pitch;
    me.tune = tune;
    me.num = num;
    me.den = den;
    me.dx = dx;
    me.valid = true;
    return dx;
}

// The node pass on decoded value words and envelope loops: the same
// values, counters and steps as evaluate_nodes_plain.
static void evaluate_nodes_decoded(sono_channel* chan) {
    env_table tb;
    tb.known = tb.loops = 0;
    tb.base = env_addr(chan, 0);
    lfo_memo memo;
    memo.e = -1;
    memo.t = memo.level = 0;
    const bool held = chan->note_on != 0;
    for (int k = 0; k < 8; k++) {
        sono_node* nd = &chan->node_state[k];
        const int kind = nd->kind;
        if (kind == NODE_KIND_NONE) continue;
        nd->mod_input = nullptr;
        const sono_node* R = nd->parent < k ? &chan->node_state[nd->parent] : &root_node;
        const bool pitched = kind == NODE_KIND_MIX || kind == NODE_KIND_OSC;
        if (pitched) {
            nd->ratio_num = R->ratio_num ? R->ratio_num : 1;
            nd->ratio_den = R->ratio_den ? R->ratio_den : 1;
        }
        uint32_t w[7];
        load_mval_words(nd->def_addr, w);
        // signed value bytes by m (the table of is_mval_signed)
        const unsigned sgn = kind == NODE_KIND_MIX ? 0x0Eu : kind == NODE_KIND_OSC ? 0x2Eu : 0u;
        const bool shift0 = kind == NODE_KIND_OSC && (nd->op == NODE_OP_FM || nd->op == NODE_OP_MUL);
        for (int m = 0; m < 7; m++) {
            const uint32_t v = w[m];
            if (v == 0) {
                // flags 0, value 0, no scale: 0 whatever the parent
                nd->val[m] = 0;
                if (shift0 && m == 0) nd->mod_shift = 0;
                continue;
            }
            int32_t P = R->val[m];
            if (kind == NODE_KIND_FILTER && m == 2) P = nd->val[0];
            if (kind == NODE_KIND_GAIN && m == 3) P = chan->node_state[0].val[0];
            if (pitched && m == 2 && (v & 2)) {
                nd->val[2] = P;
                int64_t r = mval_base(chan, nd, 2, (uint8_t)v, (uint8_t)(v >> 24), (uint8_t)(v >> 8),
                                      (uint8_t)(v >> 16), &memo) >>
                            16;
                apply_ratio_value(nd, r, (uint8_t)(v >> 24));
            } else {
                nd->val[m] = eval_word(chan, nd, m, v, (sgn >> m) & 1, shift0 && m == 0, P, &memo);
            }
        }
        // The counters advance after the node's values: a value reads only
        // its own counter, before its own advance.
        advance_counters(nd->env_tick);
        if (held) {
            uint32_t used = 0;
            for (int m = 0; m < 7; m++) used |= 1u << (w[m] >> 24 & 15);
            for (uint32_t u = used & ~tb.known; u; u &= u - 1) env_table_read(&tb, chan, __builtin_ctz(u));
            if (tb.loops & used) {
                for (int m = 0; m < 7; m++) {
                    const int e = (int)(w[m] >> 24) & 15;
                    if (!(tb.loops & (1u << e))) continue;
                    const env_loop_info& L = tb.e[e];
                    int32_t t = nd->env_tick[m];
                    // t >= hi > lo >= 0 here, so the remainder is of positive numbers
                    if (t >= L.hi) nd->env_tick[m] = L.lo + (int32_t)((uint32_t)(t - L.lo) % (uint32_t)L.len);
                }
            }
        }
        if (pitched) nd->dx = node_step(chan->index, k, nd->val[2], nd->val[3], nd->ratio_num, nd->ratio_den);
    }
}

bool sono_param_reference = false;

void evaluate_channel_node_parameters(sono_channel* chan) {
    // only the values and the ratio of the root are ever read or written;
    // the rest of the record stays zero from the start
    root_node.val[0] = chan->cur_vol;
    root_node.val[1] = sono_shl16(chan->pan);
    root_node.val[2] = chan->cur_pitch & 0xFF0000;
    root_node.val[3] = (chan->cur_pitch & 0xFFFF) * 256;
    root_node.val[4] = root_node.val[5] = root_node.val[6] = 0;
    root_node.ratio_num = root_node.ratio_den = 1;
    evaluate_effects(chan);

    if (sono_param_reference)
        evaluate_nodes_plain(chan);
    else
        evaluate_nodes_decoded(chan);
}

// ----------------------------------------------------------- tick rendering

namespace {

// Weight pairs (64 - i, i) for blend64_avx2, in the order the 16-bit
// unpacks leave samples: per 16-sample block, the low unpack holds samples
// 0-3 and 8-11, the high one 4-7 and 12-15.
struct blend_weights {
    alignas(32) int16_t w[4][2][16];
};
constexpr blend_weights make_blend_weights() {
    blend_weights t{};
    for (int b = 0; b < 4; b++)
        for (int h = 0; h < 2; h++)
            for (int e = 0; e < 8; e++) {
                int i = 16 * b + (e < 4 ? e : e + 4) + 4 * h;
                t.w[b][h][2 * e] = (int16_t)(64 - i);
                t.w[b][h][2 * e + 1] = (int16_t)i;
            }
    return t;
}
constexpr blend_weights blend_w = make_blend_weights();

// from x (64 - i) + out x i as one multiply-add of 16-bit pairs: both
// products and the sum fit 32 bits exactly, and the result after >> 6 lies
// in the 16-bit range, so the saturating pack changes nothing.
__attribute__((target("avx2"))) int blend64_avx2(int16_t* out, const int16_t* from, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i* w = reinterpret_cast<const __m256i*>(blend_w.w[i / 16]);
        __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, a), _mm256_load_si256(w)), 6);
        __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, a), _mm256_load_si256(w + 1)), 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packs_epi32(lo, hi));
    }
    return i;
}

}  // namespace

void sono_blend64(int16_t* out, const int16_t* from, int n) {
    if (n > 64) n = 64;
    int i = sono_use_avx2 ? blend64_avx2(out, from, n) : 0;
    for (; i < n; i++) out[i] = (int16_t)((from[i] * (64 - i) + out[i] * i) >> 6);
}

// fast_snapshot: the record is a snapshot whose prev_node_state equals its
// node_state (both were copied from the channel after its last tick), so
// every parameter ramp would blend a signal with itself and the previous
// records need no update; both steps are skipped.
static inline bool keeps_output(const sono_node* nd) {
    return !(nd->flags & NODE_FLAG_MUTED) && nd->kind != NODE_KIND_NONE && nd->kind != NODE_KIND_OSC;
}

// True when an oscillator's previous record would render the same first
// samples as the node itself this tick (the ramp's blend is then the
// identity): same start phase, step, amplitude, row, phase offset and
// table. The modulation input is the node's own in both renders.
static bool osc_ramp_is_identity(const sono_node* nd, const sono_node* prev) {
    return !sono_snapshot_reference && nd->kind == NODE_KIND_OSC && prev->kind == NODE_KIND_OSC &&
           !((nd->flags | prev->flags) & NODE_FLAG_MUTED) && nd->phase == prev->phase && nd->dx == prev->dx &&
           nd->val[0] == prev->val[0] && nd->val[4] == prev->val[4] && nd->val[5] == prev->val[5] &&
           nd->mod_shift == prev->mod_shift && nd->wt_addr == prev->wt_addr && nd->wt_log2w == prev->wt_log2w &&
           nd->wt_width == prev->wt_width && nd->wt_height == prev->wt_height;
}

// Whether a child changes its parent's line (or its twin the right side).
static inline bool combines(const sono_node* nodes, const sono_node* ch) {
    auto acts = [](int kind) { return kind == NODE_KIND_OSC || (kind >= NODE_KIND_FILTER && kind <= NODE_KIND_GAIN); };
    if (acts(ch->kind)) return true;
    return ch->kind > NODE_KIND_GAIN && ch->twin >= 0 && ch->twin < 8 && acts(nodes[(int)ch->twin].kind);
}

void render_tree_begin(sono_channel* chan, int n, bool fast_snapshot, sono_render_cursor* cur) {
    sono_node* nodes = chan->node_state;
    sono_node* st = &nodes[STEREO_NODE_INDEX];
    if (st->output != mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES + STEREO_NODE_INDEX])
        sono_assert_failed(
            "chan->node_state[STEREO_NODE_INDEX].output == mixer.node_output[chan->index * "
            "SONO_MAX_CHANNEL_NODES + STEREO_NODE_INDEX]",
            1774, "render_channel_tick");
    // The walk: deepest nodes first, lower indices first within a depth;
    // after each node's own render its unmuted children in index order.
    // Children always have higher indices than their parent; twins (parent
    // 8) are nobody's children here.
    // Left out (except in the reference mode, which walks every step):
    // children that combine nothing (kinds other than oscillator, filter,
    // echo and gain, with no such twin), and the own render of an empty
    // node whose line is still clear when no ramp can run. Either step
    // would leave every line as it is: node 0's deferred clear is done by
    // the next child or at the end all the same.
    uint32_t echo_mask = 0;
    for (int k = 0; k < 8; k++) echo_mask |= (uint32_t)(nodes[k].kind == NODE_KIND_ECHO) << k;
    const int has_echo = echo_mask != 0;
    const bool shortcuts = !sono_snapshot_reference;
    const bool may_ramp = has_echo && !fast_snapshot;
    const int32_t* zero_len = mixer.zero_len[chan->index];
    // bit (7 - depth) x 8 + k: ascending bits give the walk's node order
    uint64_t order = 0;
    uint32_t kids[8] = {}, idle = 0;
    for (int k = 0; k < 8; k++) {
        const sono_node* nd = &nodes[k];
        if (shortcuts && k > 0 && nd->kind == NODE_KIND_NONE && !may_ramp && n <= zero_len[k]) idle |= 1u << k;
        if ((uint32_t)nd->depth < 8) order |= 1ull << ((7 - nd->depth) * 8 + k);
        if (nd->parent < k && !(nd->flags & NODE_FLAG_MUTED) && (!shortcuts || combines(nodes, nd)))
            kids[nd->parent] |= 1u << k;
    }
    int count = 0;
    for (uint64_t m = order; m; m &= m - 1) {
        // (opaque to the optimiser, which would otherwise count the loop's
        // turns up front with a bit-count library call)
        __asm__("" : "+r"(m));
        int k = __builtin_ctzll(m) & 7;
        if (!(idle >> k & 1)) {
            cur->step_k[count] = (uint8_t)k;
            cur->step_j[count++] = SONO_STEP_OWN;
        }
        for (uint32_t c = kids[k]; c; c &= c - 1) {
            __asm__("" : "+r"(c));
            cur->step_k[count] = (uint8_t)k;
            cur->step_j[count++] = (uint8_t)__builtin_ctz(c);
        }
    }
    cur->n = n;
    cur->pos = 0;
    cur->count = count;
    cur->has_echo = has_echo;
    cur->fast_snapshot = fast_snapshot;
    // Node 0 starts silent. Its clearing waits until node 0's turn, so that a
    // first added oscillator can be copied in instead of added to zeros.
    cur->clear0 = true;
    cur->prev_to_snapshot = false;
    // The right-side line (read only by stereo instruments) starts silent
    // too, and is cleared as late: see ready_right_side.
    cur->clear_st = chan->stereo != 0;
    cur->echo_mask = (uint16_t)echo_mask;
    cur->head_mask = 0;
}

// Notes that node k's line start may have been written this render; only
// echo lines need it (see take_snapshot), recorded when the render ends.
static inline void mark_head_written(sono_render_cursor* cur, int k) { cur->head_mask |= (uint16_t)(1u << k); }

// Node k's own render: its line, ramped from the previous record's when
// the parameters moved.
static void render_tree_node(sono_channel* chan, sono_render_cursor* cur, int k) {
    sono_node* nodes = chan->node_state;
    sono_node* nd = &nodes[k];
    const int n = cur->n;
    const int ramp_n = n < 64 ? n : 64;
    const sono_node* prev = &chan->prev_node_state[k];
    if (chan->index < SONO_NUM_CHANNELS && mixer.prev_in_snapshot[chan->index])
        prev = &mixer.channel[chan->index + SONO_NUM_CHANNELS].node_state[k];
    int ramp = cur->has_echo && !cur->fast_snapshot && prev->def_addr == nd->def_addr;
    // A node that neither renders nor clears, ramping from a previous
    // state that did neither, would blend its output with itself.
    if (ramp && keeps_output(nd) && keeps_output(prev)) ramp = 0;
    if (ramp && osc_ramp_is_identity(nd, prev)) ramp = 0;
    if (k == 0 && (ramp || nd->kind != NODE_KIND_MIX || (nd->flags & NODE_FLAG_MUTED))) {
        memset(nd->output, 0, (size_t)n * sizeof(int16_t));
        cur->clear0 = false;
    }
    // The ramp starts from the line as it was, unless the previous record
    // renders its own start (an oscillator) or silence.
    // (The previous record is read only when ramping: it often sits in a
    // snapshot record that nothing else touches this tick.)
    bool prev_silent = ramp && ((prev->flags & NODE_FLAG_MUTED) || prev->kind == NODE_KIND_NONE);
    if (ramp && !prev_silent && prev->kind != NODE_KIND_OSC)
        memcpy(node_ramp_buf, nd->output, (size_t)ramp_n * sizeof(int16_t));
    // A silent node only clears its line; when no ramp, child or
    // effect wrote to it since the last clear, it is still clear.
    int32_t* zero_len = k > 0 ? &mixer.zero_len[chan->index][k] : nullptr;
    bool quiet = (nd->flags & NODE_FLAG_MUTED) || nd->kind == NODE_KIND_NONE;
    if (!(zero_len && quiet && !ramp && n <= *zero_len)) render_node_tick(nd, n);
    if (zero_len) *zero_len = quiet && !ramp ? std::max(*zero_len, n) : 0;
    if (ramp) {
        if (prev_silent) {
            memset(node_ramp_buf, 0, 64 * sizeof(int16_t));
        } else if (prev->kind == NODE_KIND_OSC) {
            // the previous record continues on a scratch copy: it is only read
            sono_node pr;
            sono_copy_record(&pr, prev, sizeof pr);
            pr.mod_input = nd->mod_input;
            pr.output = node_ramp_buf;
            render_node_tick_osc(&pr, 64);
        }
        sono_blend64(nd->output, node_ramp_buf, ramp_n);
    }
    if (k == 0 || ramp || quiet || nd->kind == NODE_KIND_OSC) mark_head_written(cur, k);
    if (nd->kind == NODE_KIND_OSC && nd->op == NODE_OP_FM && nd->parent < k) {
        nodes[nd->parent].mod_input = nd->output;
        nodes[nd->parent].mod_shift = nd->mod_shift;
    }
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

static void scale_split(int16_t* __restrict dst0, int16_t* __restrict dst1, int g0, int g1,
                        const int16_t* __restrict src, int n) {
    int a0 = 0, a1 = 0;
    if (sono_use_avx2) {
        if (g0 >= 0 && g0 <= 4096) a0 = scale_line16_avx2(dst0, src, n, g0);
        if (g1 >= 0 && g1 <= 4096) a1 = scale_line16_avx2(dst1, src, n, g1);
    }
    for (int i = a0; i < n; i++) dst0[i] = (int16_t)sono_clamp16(src[i] * g0 / 4096);
    for (int i = a1; i < n; i++) dst1[i] = (int16_t)sono_clamp16(src[i] * g1 / 4096);
}

// Clears the right-side line before its first write (or at the render's
// end when nothing wrote it).
static inline void ready_right_side(sono_node* st, sono_render_cursor* cur) {
    if (!cur->clear_st) return;
    cur->clear_st = false;
    memset(st->output, 0, (size_t)cur->n * sizeof(int16_t));
}

// Child j combined into node k's line. With a queue, node 0 stops at a
// filter child (and its filter twin): the filter runs are queued and false
// comes back.
static bool render_tree_child(sono_channel* chan, sono_render_cursor* cur, int k, int j, sono_filter_queue* q) {
    sono_node* nodes = chan->node_state;
    sono_node* nd = &nodes[k];
    sono_node* st = &nodes[STEREO_NODE_INDEX];
    sono_node* ch = &nodes[j];
    const int n = cur->n;
    if (k > 0) mixer.zero_len[chan->index][k] = 0;
    mark_head_written(cur, k);
    if (k == 0 && cur->clear0) {
        cur->clear0 = false;
        // a first added oscillator goes into the silent lines as it is
        if (ch->kind == NODE_KIND_OSC && ch->op == NODE_OP_ADD && !chan->stereo) {
            copy_clamped(nd->output, ch->output, n);
            return true;
        }
        if (ch->kind == NODE_KIND_OSC && ch->op == NODE_OP_ADD && cur->clear_st) {
            cur->clear_st = false;
            int p = ch->val[1] / 65536;
            p = p < -127 ? -127 : p > 127 ? 127 : p;
            scale_split(nd->output, st->output, stereo_contrib[128 + p], stereo_contrib[128 - p], ch->output, n);
            return true;
        }
        memset(nd->output, 0, (size_t)n * sizeof(int16_t));
    }
    if (ch->kind == NODE_KIND_OSC) {
        if (k == 0 && chan->stereo) {
            int p = ch->val[1] / 65536;
            p = p < -127 ? -127 : p > 127 ? 127 : p;
            int g0 = stereo_contrib[128 + p], g1 = stereo_contrib[128 - p];
            ready_right_side(st, cur);
            if (ch->op == NODE_OP_ADD)
                add_buffer_split(nd->output, st->output, g0, g1, ch->output, n);
            else if (ch->op == NODE_OP_MUL)
                mul_buffer_split(nd->output, st->output, g0, g1, ch->output, n, ch->mod_shift);
        } else {
            switch (ch->op) {
            case NODE_OP_ADD: add_buffer(nd->output, ch->output, n); break;
            case NODE_OP_MUL: mul_buffer(nd->output, ch->output, n, ch->mod_shift); break;
            case NODE_OP_XOR: xor_buffer(nd->output, ch->output, n); break;
            case NODE_OP_OR: or_buffer(nd->output, ch->output, n); break;
            default: break;
            }
        }
    } else if (ch->kind >= NODE_KIND_FILTER) {
        sono_node* tw = ch->twin >= 0 && ch->twin < 8 ? &nodes[(int)ch->twin] : nullptr;
        bool twin_filter = tw && tw->kind == NODE_KIND_FILTER;
        if (tw) ready_right_side(st, cur);
        if (q && k == 0 && ch->kind == NODE_KIND_FILTER && (!tw || twin_filter) &&
            q->count + 2 <= SONO_MAX_FILTER_JOBS) {
            q->job[q->count++] = sono_filter_job{nd->output, ch, n};
            if (tw) q->job[q->count++] = sono_filter_job{st->output, tw, n};
            return false;
        }
        if (twin_filter && ch->kind == NODE_KIND_FILTER && nd != st) {
            apply_fx_filter_pair(nd, ch, st, tw, n);
        } else {
            apply_fx_node(nd, ch, n);
            if (tw) apply_fx_node(st, tw, n);
        }
    }
    return true;
}

bool render_tree_run(sono_channel* chan, sono_render_cursor* cur, sono_filter_queue* q) {
    sono_node* nodes = chan->node_state;
    while (cur->pos < cur->count) {
        int s = cur->pos++;
        int k = cur->step_k[s], j = cur->step_j[s];
        if (j == SONO_STEP_OWN)
            render_tree_node(chan, cur, k);
        else if (!render_tree_child(chan, cur, k, j, q))
            return false;
    }
    const int n = cur->n;
    if (cur->clear0) {
        memset(nodes[0].output, 0, (size_t)n * sizeof(int16_t));
        mark_head_written(cur, 0);
    }
    ready_right_side(&nodes[STEREO_NODE_INDEX], cur);
    for (uint32_t m = cur->head_mask & cur->echo_mask; m; m &= m - 1) {
        int32_t* h = &mixer.head_written[chan->index][__builtin_ctz(m)];
        if (*h < n) *h = n;
    }
    if (chan->note_on)
        chan->ticks_on = sat_inc(chan->ticks_on);
    else
        chan->ticks_off = sat_inc(chan->ticks_off);
    if (!cur->fast_snapshot) {
        // The mixer copies these very records into the snapshot record
        // right after the tick (its row step touches no node), and the next
        // tick reads them there.
        bool own = chan->index >= 0 && chan->index < SONO_NUM_CHANNELS;
        if (own && cur->prev_to_snapshot) {
            mixer.prev_in_snapshot[chan->index] = 1;
        } else {
            sono_copy_record(chan->prev_node_state, chan->node_state, sizeof chan->node_state);
            if (own) mixer.prev_in_snapshot[chan->index] = 0;
        }
    }
    return true;
}

static void render_tree(sono_channel* chan, int n, bool fast_snapshot) {
    sono_render_cursor cur;
    render_tree_begin(chan, n, fast_snapshot, &cur);
    render_tree_run(chan, &cur, nullptr);
}

void render_channel_tick(sono_channel* chan, int n) { render_tree(chan, n, false); }

void render_snapshot_tick(sono_channel* snap, int n) { render_tree(snap, n, !sono_snapshot_reference); }
