// Tick rendering: the walk over a channel's node tree (deepest first), each
// node's own render with its parameter ramp, children combined into their
// parents, node 0's filters stopping the walk for a batch, and the
// 64-sample crossfade helper.
#pragma GCC optimize("O3")
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <immintrin.h>

#include "audio/sono_internal.h"

// The intrinsic headers' "undefined" vectors trip this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

alignas(64) int16_t node_ramp_buf[SONO_NODE_BUFFER_SAMPLES];

[[noreturn]] void sono_assert_failed(const char* expr, int line, const char* func) {
    printf("\n** ASSERT failed: %s :: %s:%d in %s()\n\n", expr, "sono", line, func);
    fflush(stdout);
    abort();
}

}  // namespace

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
