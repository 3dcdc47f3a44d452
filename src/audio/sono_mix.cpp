// The mixer: each channel's ticks started (parameters, render, snapshot and
// crossfade), mixed out with its pan and gain, the sixteen channels summed,
// and the filters of the channels batched; the channel state query.
// The mixing loops are written to be vectorised.
#pragma GCC optimize("O3")
#include <algorithm>

#include <immintrin.h>

#include "audio/sono_internal.h"
#include "base/fw_assert.h"

namespace {

int32_t out32[SONO_MAX_MIX_FRAMES * 2];
sono_filter_queue filter_queue;

}  // namespace

// Copies part of a ring buffer of 32,768 samples, wrapping at its end.
static void copy_ring_range(int16_t* dst, const int16_t* src, int start, int len) {
    start &= SONO_NODE_BUFFER_SAMPLES - 1;
    int first = std::min(len, SONO_NODE_BUFFER_SAMPLES - start);
    memcpy(dst + start, src + start, (size_t)first * sizeof(int16_t));
    if (len > first) memcpy(dst, src, (size_t)(len - first) * sizeof(int16_t));
}

// Fades the new tick in from the snapshot's 64-sample render (the
// channel's state after the previous tick).
static void crossfade_from_snapshot(sono_channel* chan) {
    const sono_channel* snap = &mixer.channel[chan->index + 16];
    const int16_t* old0 = snap->node_state[0].output;
    int16_t* new0 = chan->node_state[0].output;
    sono_blend64(new0, old0, 64);
    if (chan->stereo)
        sono_blend64(chan->node_state[STEREO_NODE_INDEX].output, snap->node_state[STEREO_NODE_INDEX].output, 64);
}

// Copies channel c over its snapshot record. An echo node's delay line goes
// with it; when the snapshot's line was already a copy at the previous tick
// only the ranges written since then are copied.
static void take_snapshot(sono_channel* chan, int tick_n) {
    int c = chan->index;
    sono_channel* snap = &mixer.channel[c + 16];
    if (sono_snapshot_reference) {
        memcpy((void*)snap, (const void*)chan, sizeof *snap);
    } else {
        // A snapshot renders without ramps and keeps no previous records,
        // so those are left out of the copy. Of an empty node (kind 0) only
        // its head is ever read: by the snapshot's render, by the check
        // whether the snapshot repeats the tick, and as the channel's
        // previous record (see render_tree_run); runs of other nodes are
        // copied whole.
        constexpr size_t nodes_at = offsetof(sono_channel, node_state);
        constexpr size_t tail = offsetof(sono_channel, playing_track);
        sono_copy_record(snap, chan, nodes_at);
        int run = 0;
        for (int k = 0; k <= SONO_MAX_CHANNEL_NODES; k++) {
            if (k < SONO_MAX_CHANNEL_NODES && chan->node_state[k].kind != NODE_KIND_NONE) continue;
            if (k > run)
                sono_copy_record(&snap->node_state[run], &chan->node_state[run], (size_t)(k - run) * sizeof(sono_node));
            if (k < SONO_MAX_CHANNEL_NODES) memcpy(&snap->node_state[k], &chan->node_state[k], SONO_NODE_HEAD_BYTES);
            run = k + 1;
        }
        sono_copy_record((char*)snap + tail, (const char*)chan + tail, sizeof *snap - tail);
    }
    snap->index = c + 16;
    sono_bind_node_outputs(snap, c + 16);
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
        // (read from the source: the copy's bytes are still on their way)
        if (chan->node_state[k].kind != NODE_KIND_ECHO) {
            mixer.snap_ring_synced[c][k] = 0;
            continue;
        }
        const int16_t* src = chan->node_state[k].output;
        int16_t* dst = snap->node_state[k].output;
        mixer.zero_len[c + 16][k] = 0;
        int wc = mixer.echo_write_pos[c][k], ws = mixer.echo_write_pos[c + 16][k];
        if (sono_snapshot_reference || !mixer.snap_ring_synced[c][k] || wc == -2 || ws == -2) {
            memcpy(dst, src, sizeof mixer.node_output[0]);
        } else {
            // the line's start, where either render may have written it
            int head = std::max(mixer.head_written[c][k], mixer.head_written[c + 16][k]);
            if (head > 0) copy_ring_range(dst, src, 0, head);
            if (wc >= 0) copy_ring_range(dst, src, wc, tick_n);
            if (ws >= 0) copy_ring_range(dst, src, ws, 64);
        }
        mixer.snap_ring_synced[c][k] = 1;
    }
    memset(mixer.head_written[c], 0, sizeof mixer.head_written[c]);
    memset(mixer.head_written[c + 16], 0, sizeof mixer.head_written[c + 16]);
}

// True when rendering the snapshot would repeat the first 64 samples the
// channel just rendered: every node field a render reads is the same, so
// the crossfade would blend each sample with itself. Echo instruments are
// left out (their lines and ramps carry more state), as are short ticks.
static bool node_renders_same(const sono_node* a, const sono_node* b) {
    if (a->kind != b->kind || a->flags != b->flags) return false;
    if (a->kind == NODE_KIND_NONE) return true;
    if (a->def_addr != b->def_addr || a->parent != b->parent || a->op != b->op || a->depth != b->depth ||
        a->twin != b->twin || a->is_twin != b->is_twin || a->mod_shift != b->mod_shift)
        return false;
    for (int m = 0; m < 7; m++)
        if (a->val[m] != b->val[m]) return false;
    if (a->kind == NODE_KIND_ECHO) return false;
    if (a->kind == NODE_KIND_OSC)
        return a->phase == b->phase && a->dx == b->dx && a->wt_addr == b->wt_addr && a->wt_log2w == b->wt_log2w &&
               a->wt_width == b->wt_width && a->wt_height == b->wt_height;
    if (a->kind == NODE_KIND_FILTER)
        return a->flt_low == b->flt_low && a->flt_band == b->flt_band && a->flt_high == b->flt_high;
    return true;
}

static bool snapshot_repeats_tick(const sono_channel* chan, const sono_channel* snap) {
    if (sono_snapshot_reference || chan->tick_len < 64 || chan->stereo != snap->stereo) return false;
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++)
        if (!node_renders_same(&chan->node_state[k], &snap->node_state[k])) return false;
    return true;
}

// One mix_channel call as a job that can stop inside a tick's renders (at
// node 0's filters, see render_tree_run) and go on where it stopped.
struct mix_job {
    int16_t* dst;
    int frames, done;
    int64_t g;
    int stage;   // 0: mixing out; 1: the tick's render stopped; 2: the snapshot's render stopped
    int n;       // length of the tick being started
    bool repeats;
    sono_render_cursor cur;
};

static void start_tick_begin(sono_channel* chan, mix_job* job) {
    int c = chan->index;
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
        mixer.echo_write_pos[c][k] = -1;
        mixer.echo_write_pos[c + 16][k] = -1;
    }
    job->n = chan->tick_len;
    FW_ASSERT(job->n > 0 && job->n <= SONO_NODE_BUFFER_SAMPLES);  // V3
    FW_ASSERT(chan == &mixer.channel[c] && c < SONO_NUM_CHANNELS);  // V1
    grab_node_tree(chan);
    track_tick_step(chan);
    evaluate_channel_node_parameters(chan);
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++)
        if (chan->node_state[k].kind == NODE_KIND_ECHO)
            sono_prefetch_echo(&chan->node_state[k], &mixer.channel[c + 16].node_state[k], job->n);
    job->repeats = snapshot_repeats_tick(chan, &mixer.channel[c + 16]);
    render_tree_begin(chan, job->n, false, &job->cur);
    job->cur.prev_to_snapshot = !sono_snapshot_reference;
    job->stage = 1;
}

// The rest of a tick's start from where the job stands: the render, the
// row step, the snapshot's render and crossfade, the new snapshot. False
// when a render stopped for its filters.
static bool start_tick_run(sono_channel* chan, mix_job* job, sono_filter_queue* q) {
    int c = chan->index;
    sono_channel* snap = &mixer.channel[c + 16];
    if (job->stage == 1) {
        if (!render_tree_run(chan, &job->cur, q)) return false;
        if (chan->playing_track) track_row_step(chan);
        job->stage = 0;
        if (!job->repeats) {
            snap->index = c + 16;
            sono_bind_node_outputs(snap, c + 16);
            render_tree_begin(snap, 64, !sono_snapshot_reference, &job->cur);
            job->stage = 2;
        }
    }
    if (job->stage == 2) {
        if (!render_tree_run(snap, &job->cur, q)) return false;
        crossfade_from_snapshot(chan);
        job->stage = 0;
    }
    int n = job->n;
    take_snapshot(chan, n);
    chan->tick_pos = 0;
    chan->tick_frames = n;
    FW_ASSERT(n > 0 && n <= SONO_NODE_BUFFER_SAMPLES);  // V2
    chan->tick_gain_from_l = chan->last_gain_l;
    chan->tick_gain_from_r = chan->last_gain_r;
    int p = chan->node_state[0].val[1] / 65536;
    p = p < -127 ? -127 : p > 127 ? 127 : p;
    chan->tick_gain_l = stereo_contrib[128 + p];
    chan->tick_gain_r = stereo_contrib[128 - p];
    return true;
}

// The steady mono pan of mix_channel, eight frames at a time: s * K / 2^20
// truncated, for K = pan gain x channel gain <= 2^20. With a = |s| < 2^15
// and K = Kh * 2^11 + Kl, floor(a * K / 2^20) = (a * Kh + (a * Kl >> 11)) >> 9
// (the low bits dropped first are a fraction below one), and every term
// fits 32 bits; the sign of s goes back on last.
__attribute__((target("avx2"))) static int mono_pan_avx2(int16_t* out, const int16_t* s0, int m, int32_t kl,
                                                        int32_t kr) {
    const __m256i lh = _mm256_set1_epi32(kl >> 11), ll = _mm256_set1_epi32(kl & 2047);
    const __m256i rh = _mm256_set1_epi32(kr >> 11), rl = _mm256_set1_epi32(kr & 2047);
    int i = 0;
    for (; i + 8 <= m; i += 8) {
        __m256i s = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + i)));
        __m256i a = _mm256_abs_epi32(s);
        __m256i l = _mm256_add_epi32(_mm256_mullo_epi32(a, lh), _mm256_srli_epi32(_mm256_mullo_epi32(a, ll), 11));
        __m256i r = _mm256_add_epi32(_mm256_mullo_epi32(a, rh), _mm256_srli_epi32(_mm256_mullo_epi32(a, rl), 11));
        l = _mm256_sign_epi32(_mm256_srli_epi32(l, 9), s);
        r = _mm256_sign_epi32(_mm256_srli_epi32(r, 9), s);
        // l0 r0 l1 r1 ... as 32-bit pairs, packed to 16 bits (values fit)
        __m256i pk = _mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), pk);
    }
    return i;
}

// The same for gains with a 16-bit form: K = K' * 2^j with j <= 4 and
// K' < 2^16 gives floor(a * K / 2^20) = (a * K' >> 16) >> (4 - j), sixteen
// frames per step in 16-bit lanes. a = |s| is read unsigned, so -32768
// works too; the result stays below 2^15.
__attribute__((target("avx2"))) static int mono_pan16_avx2(int16_t* out, const int16_t* s0, int m, int32_t kl,
                                                          int32_t kr, int shift) {
    const __m256i vl = _mm256_set1_epi16((int16_t)(uint16_t)kl), vr = _mm256_set1_epi16((int16_t)(uint16_t)kr);
    const __m128i vs = _mm_cvtsi32_si128(shift);
    int i = 0;
    for (; i + 16 <= m; i += 16) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i));
        __m256i a = _mm256_abs_epi16(s);
        __m256i l = _mm256_sign_epi16(_mm256_srl_epi16(_mm256_mulhi_epu16(a, vl), vs), s);
        __m256i r = _mm256_sign_epi16(_mm256_srl_epi16(_mm256_mulhi_epu16(a, vr), vs), s);
        // frames 0-3 and 8-11 in lo, 4-7 and 12-15 in hi
        __m256i lo = _mm256_unpacklo_epi16(l, r), hi = _mm256_unpackhi_epi16(l, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

// K as K' * 2^j for mono_pan16_avx2 (j <= 4, K' < 2^16); false if none.
static bool pan16_form(int64_t k, int j, int32_t* k16) {
    if (k < 0 || (k & ((1 << j) - 1)) || (k >> j) >= 65536) return false;
    *k16 = (int32_t)(k >> j);
    return true;
}

// The stereo output for a gain of at most 256: s * g / 256 truncated, for
// both sides, interleaved; products fit 32 bits and need no clamp.
__attribute__((target("avx2"))) static int stereo_gain_avx2(int16_t* out, const int16_t* s0, const int16_t* s1, int m,
                                                           int32_t g) {
    const __m256i vg = _mm256_set1_epi32(g), bias = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 8 <= m; i += 8) {
        __m256i a = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + i))), vg);
        __m256i b = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + i))), vg);
        a = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), bias)), 8);
        b = _mm256_srai_epi32(_mm256_add_epi32(b, _mm256_and_si256(_mm256_srai_epi32(b, 31), bias)), 8);
        // a0 b0 a1 b1 ... as 32-bit pairs, then packed to 16 bits
        __m256i lo = _mm256_unpacklo_epi32(a, b), hi = _mm256_unpackhi_epi32(a, b);
        __m256i pk = _mm256_packs_epi32(lo, hi);   // lane order: lo0 hi0 | lo1 hi1
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), pk);
    }
    return i;
}

// The same in 16-bit lanes, sixteen frames a step: with a = |s| (read
// unsigned, so -32768 works too), floor(a * g / 256) = (a * g >> 16) << 8
// | (a * g & 0xFFFF) >> 8 from the product's halves, at most 32768; the
// sign of s goes back on last (32768 negated wraps to -32768, the plain
// result for s = -32768 and g = 256).
__attribute__((target("avx2"))) static inline __m256i gain16_avx2(__m256i s, __m256i vg) {
    __m256i a = _mm256_abs_epi16(s);
    __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(a, vg), 8),
                                _mm256_srli_epi16(_mm256_mullo_epi16(a, vg), 8));
    return _mm256_sign_epi16(q, s);
}

__attribute__((target("avx2"))) static int stereo_gain16_avx2(int16_t* out, const int16_t* s0, const int16_t* s1,
                                                             int m, int32_t g) {
    const __m256i vg = _mm256_set1_epi16((int16_t)g);
    int i = 0;
    for (; i + 16 <= m; i += 16) {
        __m256i l = gain16_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i)), vg);
        __m256i r = gain16_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + i)), vg);
        // frames 0-3 and 8-11 in lo, 4-7 and 12-15 in hi
        __m256i lo = _mm256_unpacklo_epi16(l, r), hi = _mm256_unpackhi_epi16(l, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

static void mix_job_start(sono_channel* chan, int frames, int16_t* dst, mix_job* job) {
    int c = chan->index;
    sono_bind_node_outputs(chan, c);
    if (chan->tick_len <= 0 || chan->tick_len > SONO_NODE_BUFFER_SAMPLES) chan->tick_len = SONO_TICK_FRAMES;
    int64_t g = (int64_t)sono_rd8(ADDR_SFX_VOLUME) * chan->mix_vol >> 4;
    if (chan->is_music) g = (int64_t)sono_rd8(ADDR_MUSIC_VOLUME) * g * mixer.music_volume / 16384;
    job->g = g < 0 ? 0 : g > (1 << 20) ? (1 << 20) : g;
    job->dst = dst;
    job->frames = frames;
    job->done = 0;
    job->stage = 0;
}

// Mixes the job's frames on from where it stands. Returns the frames done,
// or -1 when a tick's render stopped for its filters (only with a queue).
static int mix_channel_run(sono_channel* chan, mix_job* job, sono_filter_queue* q) {
    const int frames = job->frames;
    const int64_t g = job->g;
    while (job->done < frames || job->stage) {
        if (job->stage) {
            if (!start_tick_run(chan, job, q)) return -1;
        } else if (chan->tick_pos >= chan->tick_frames) {
            if (chan->is_music) {
                if (chan->pattern_ticks_left <= 0) return job->done;
                chan->pattern_ticks_left--;
            }
            start_tick_begin(chan, job);
            continue;
        }
        const int done = job->done;
        FW_ASSERT(chan->tick_pos >= 0 && chan->tick_pos <= chan->tick_frames);          // V2
        FW_ASSERT(chan->tick_frames > 0 && chan->tick_frames <= SONO_NODE_BUFFER_SAMPLES);
        FW_ASSERT(chan->node_state[0].output == mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES]);  // V1
        int m = std::min(chan->tick_frames - chan->tick_pos, frames - done);
        const int16_t* s0 = chan->node_state[0].output + chan->tick_pos;
        int16_t* out = job->dst + 2 * done;
        if (!chan->stereo) {
            // The pan gains glide over the whole tick from the previous
            // tick's gains to this one's; frame f of the tick gets the same
            // gain however the tick is cut into blocks.
            int64_t fl = chan->tick_gain_from_l, fr = chan->tick_gain_from_r;
            int64_t dl = chan->tick_gain_l - fl, dr = chan->tick_gain_r - fr;
            int64_t tf = chan->tick_frames;
            int64_t recip = ((int64_t)1 << 24) / tf;
            int64_t pos = chan->tick_pos;
            int64_t gl = fl, gr = fr;
            if (dl == 0 && dr == 0 && g <= 256) {
                // The usual case: the pan did not move and nothing can clip.
                // s x k fits 36 bits, so the double product and its scaling
                // by 2^-20 are exact and the conversion truncates like the
                // integer division.
                const double kl = (double)(fl * g) * (1.0 / 1048576.0), kr = (double)(fr * g) * (1.0 / 1048576.0);
                const int64_t lim = (int64_t)1 << 20;
                bool lanes = sono_use_avx2 && fl * g >= 0 && fl * g <= lim && fr * g >= 0 && fr * g <= lim;
                int i0 = 0;
                if (lanes) {
                    // the largest power of two (up to 16) that divides both gains
                    int j = std::min(4, __builtin_ctzll((uint64_t)(fl * g | fr * g | 16)));
                    int32_t kl16, kr16;
                    if (pan16_form(fl * g, j, &kl16) && pan16_form(fr * g, j, &kr16))
                        i0 = mono_pan16_avx2(out, s0, m, kl16, kr16, 4 - j);
                    i0 += mono_pan_avx2(out + 2 * i0, s0 + i0, m - i0, (int32_t)(fl * g), (int32_t)(fr * g));
                }
                for (int i = i0; i < m; i++) {
                    out[2 * i] = (int16_t)(int32_t)(s0[i] * kl);
                    out[2 * i + 1] = (int16_t)(int32_t)(s0[i] * kr);
                }
            } else if (dl == 0 && dr == 0) {
                int64_t kl = fl * g, kr = fr * g;
                for (int i = 0; i < m; i++) {
                    out[2 * i] = (int16_t)sono_clamp16(s0[i] * kl / (256 * 4096));
                    out[2 * i + 1] = (int16_t)sono_clamp16(s0[i] * kr / (256 * 4096));
                }
            } else {
                for (int i = 0; i < m; i++) {
                    int64_t f = pos + i + 1;
                    if (f >= tf) {
                        gl = chan->tick_gain_l;
                        gr = chan->tick_gain_r;
                    } else {
                        gl = fl + ((dl * f * recip) >> 24);
                        gr = fr + ((dr * f * recip) >> 24);
                    }
                    out[2 * i] = (int16_t)sono_clamp16(s0[i] * gl * g / (256 * 4096));
                    out[2 * i + 1] = (int16_t)sono_clamp16(s0[i] * gr * g / (256 * 4096));
                }
            }
            if (m > 0) {
                chan->last_gain_l = (int32_t)gl;
                chan->last_gain_r = (int32_t)gr;
            }
        } else {
            const int16_t* s1 = chan->node_state[STEREO_NODE_INDEX].output + chan->tick_pos;
            if (g <= 256) {
                int32_t g32 = (int32_t)g;   // products fit 32 bits and need no clamp
                int i0 = 0;
                if (sono_use_avx2) {
                    i0 = g32 >= 0 ? stereo_gain16_avx2(out, s0, s1, m, g32) : 0;
                    i0 += stereo_gain_avx2(out + 2 * i0, s0 + i0, s1 + i0, m - i0, g32);
                }
                for (int i = i0; i < m; i++) {
                    out[2 * i] = (int16_t)(s0[i] * g32 / 256);
                    out[2 * i + 1] = (int16_t)(s1[i] * g32 / 256);
                }
            } else {
                for (int i = 0; i < m; i++) {
                    out[2 * i] = (int16_t)sono_clamp16(s0[i] * g / 256);
                    out[2 * i + 1] = (int16_t)sono_clamp16(s1[i] * g / 256);
                }
            }
        }
        chan->tick_pos += m;
        job->done += m;
    }
    return frames;
}

int mix_channel(sono_channel* chan, int frames, int16_t* dst) {
    mix_job job;
    mix_job_start(chan, frames, dst, &job);
    return mix_channel_run(chan, &job, nullptr);
}

// Sums the sixteen channel lines and clamps to -32767..32767, sixteen
// values at a time; |sum| < 2^20 so 32-bit lanes hold it. Returns how many
// values it did. With swap set the two sides of each frame change places.
__attribute__((target("avx2"))) static int sum_channels_avx2(int16_t* out, int n2, bool swap) {
    const __m256i lo = _mm256_set1_epi16(-32767);
    int i = 0;
    const __m256i ones = _mm256_set1_epi16(1);
    for (; i + 16 <= n2; i += 16) {
        // Two channels a step: their values side by side, each pair summed
        // into 32 bits by a multiply-add with ones. Within each 128-bit half
        // a collects values 0-3 and b values 4-7, so packing a with b gives
        // the values back in order.
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int c = 0; c < SONO_NUM_CHANNELS; c += 2) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixer.chan_out[c] + i));
            __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixer.chan_out[c + 1] + i));
            a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), ones));
            b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), ones));
        }
        if (swap) {
            a = _mm256_shuffle_epi32(a, 0xB1);
            b = _mm256_shuffle_epi32(b, 0xB1);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_max_epi16(_mm256_packs_epi32(a, b), lo));
    }
    return i;
}

// Whether a channel's mix call may stop at its filters and finish after the
// calls of the channels behind it. Only a tick start draws random numbers
// (a track's new row) and it comes before the render, so the draws keep
// their order when the call starts at most one tick, or when the channel
// has no track. Everything else a channel does touches its own records.
// A music channel also needs the single tick: its call then mixes all it
// is asked for (more ticks could run out of pattern).
static bool may_finish_later(const sono_channel* ch, int want) {
    if (!ch->playing_track && !ch->is_music) return true;
    int64_t rem = ch->tick_frames > ch->tick_pos ? (int64_t)ch->tick_frames - ch->tick_pos : 0;
    int64_t len = ch->tick_len <= 0 || ch->tick_len > SONO_NODE_BUFFER_SAMPLES ? SONO_TICK_FRAMES : ch->tick_len;
    return rem + len >= want;
}

// Channels whose renders stopped at their filters: the queued filters run
// as one batch, then each channel goes on in channel order, until all are
// done. Each takes its steps in its own order as before; only the filter
// arithmetic of different channels interleaves.
static void finish_waiting_channels(mix_job* jobs, bool* waiting) {
    for (;;) {
        bool any = false;
        for (int c = 0; c < SONO_NUM_CHANNELS; c++) any |= waiting[c];
        if (!any) return;
        sono_filter_batch(filter_queue.job, filter_queue.count);
        filter_queue.count = 0;
        for (int c = 0; c < SONO_NUM_CHANNELS; c++)
            if (waiting[c] && mix_channel_run(&mixer.channel[c], &jobs[c], &filter_queue) >= 0) waiting[c] = false;
    }
}

int sono_mix(int16_t* out, int frames) {
    int n = frames < 0 ? 0 : std::min(frames, SONO_MAX_MIX_FRAMES);
    uint8_t sys = sono_rd8(MEM_PROC_FLAGS);
    if (sys & AUDIO_FLAG_PAUSE) {
        memset(out, 0, (size_t)n * 4);
        memset(last_mixed_out, 0, (size_t)n * 4);
        return 0;
    }
    last_num_samples_mixed = n;
    mixer.fade_frame_acc += n;
    while (mixer.fade_frame_acc >= SONO_TICK_FRAMES) {
        sono_update_fade_tick();
        mixer.fade_frame_acc -= SONO_TICK_FRAMES;
    }
    int left[SONO_NUM_CHANNELS], pos[SONO_NUM_CHANNELS];
    for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
        left[c] = n;
        pos[c] = 0;
    }
    bool stuck[SONO_NUM_CHANNELS] = {};
    mix_job jobs[SONO_NUM_CHANNELS];
    bool waiting[SONO_NUM_CHANNELS] = {};
    for (int pass = 0; pass < 1024; pass++) {
        int limit = n;
        bool stopped = false;
        for (int music = 1; music >= 0; music--) {
            for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
                sono_channel* ch = &mixer.channel[c];
                if ((ch->is_music != 0) != (music != 0) || stuck[c]) continue;
                int want = std::min(left[c], limit);
                int r;
                if (sono_batch_filters && may_finish_later(ch, want)) {
                    mix_job_start(ch, want, mixer.chan_out[c] + 2 * pos[c], &jobs[c]);
                    r = mix_channel_run(ch, &jobs[c], &filter_queue);
                    if (r < 0) {
                        waiting[c] = true;
                        r = want;   // it started its one tick of the call, or is outside music
                    }
                } else {
                    r = mix_channel(ch, want, mixer.chan_out[c] + 2 * pos[c]);
                }
                left[c] -= r;
                pos[c] += r;
                if (left[c] > 0) {
                    if (r < want && mixer.music_playing != 1) {
                        stuck[c] = true;   // out of pattern ticks with no music to advance
                        continue;
                    }
                    stopped = true;
                    limit = r;
                }
            }
        }
        finish_waiting_channels(jobs, waiting);
        if (!stopped) break;
        if (mixer.music_playing == 1) advance_pattern();
    }
    // Whatever a channel did not render this block is silence, never old samples.
    for (int c = 0; c < SONO_NUM_CHANNELS; c++)
        if (left[c] > 0) memset(mixer.chan_out[c] + 2 * pos[c], 0, (size_t)left[c] * 4);

    if (sys & AUDIO_FLAG_MUTE) {
        memset(out, 0, (size_t)n * 4);
        memset(last_mixed_out, 0, (size_t)n * 4);
        return 0;
    }
    int n2 = 2 * n;
    if (mixer.master_volume != 0 && sono_use_avx2) {
        int i0 = sum_channels_avx2(out, n2, mixer.stereo_swap != 0);
        for (int i = i0; i < n2; i += 2) {
            int32_t l = 0, r = 0;
            for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
                l += mixer.chan_out[c][i];
                r += mixer.chan_out[c][i + 1];
            }
            if (mixer.stereo_swap) std::swap(l, r);
            out[i] = (int16_t)sono_clamp16(l);
            out[i + 1] = (int16_t)sono_clamp16(r);
        }
        memcpy(last_mixed_out, out, (size_t)n * 4);
        return 0;
    }
    for (int i = 0; i < n2; i++) out32[i] = mixer.chan_out[0][i];
    for (int c = 1; c < SONO_NUM_CHANNELS; c++) {
        const int16_t* src = mixer.chan_out[c];
        for (int i = 0; i < n2; i++) out32[i] += src[i];
    }
    if (mixer.master_volume == 0) {
        memset(out, 0, (size_t)n * 4);
    } else if (mixer.stereo_swap) {
        for (int i = 0; i < n2; i += 2) {
            out[i] = (int16_t)sono_clamp16(out32[i + 1]);
            out[i + 1] = (int16_t)sono_clamp16(out32[i]);
        }
    } else {
        for (int i = 0; i < n2; i++) out[i] = (int16_t)sono_clamp16(out32[i]);
    }
    memcpy(last_mixed_out, out, (size_t)n * 4);
    return 0;
}

int64_t sono_get_channel_state(int ch, int n, void* dst) {
    if (ch == -1 && n == -1) {
        if (dst) memcpy(dst, last_mixed_out, (size_t)last_num_samples_mixed * 4);
        return last_num_samples_mixed;
    }
    if ((unsigned)ch > 15) return -1;
    sono_channel* c = &mixer.channel[ch];
    if (n == 0) return c->note_on;
    if (n < 16 && !c->playing_track && c->inst == 255) return -1;
    switch (n) {
    case 1: return c->inst;
    case 2: return c->vol;
    case 3: return c->pan;
    case 4: return c->pitch;
    case 5: return c->extra;
    case 6: return c->effect;
    case 7: return c->param;
    case 8: return c->tick_len;
    case 9: return c->row;
    case 10: return c->tick_in_row;
    case 11: return c->ticks_played;
    case 12: return c->playing_track ? c->track : -1;
    case 13: return c->track;
    case 14: return c->mix_vol;
    case 15: return c->base_addr;
    default: break;
    }
    if (n >= 19 && n <= 27) {
        if (!dst) return -1;
        int len = sono_clampi(c->tick_len, 0, SONO_NODE_BUFFER_SAMPLES);
        if (n == 19)
            memcpy(dst, mixer.chan_out[ch], (size_t)len * 4);
        else
            memcpy(dst, mixer.node_output[ch * SONO_MAX_CHANNEL_NODES + (n - 20)], (size_t)len * 2);
        return len;
    }
    return -1;
}
