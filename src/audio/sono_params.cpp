// Per-tick parameter evaluation: the root values from the channel and its
// effect (vibrato, tremolo, fades, arpeggios), then every node's seven
// values, frequency ratio and phase step. Two passes give the same results:
// the decoded one the mixer runs and a plain one the tests compare with.
#pragma GCC optimize("O3")
#include <cmath>

#include <immintrin.h>

#include "audio/sono_internal.h"
#include "base/fwc_num.h"

namespace {

sono_node root_node;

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

}  // namespace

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
                nd->val[m] = eval_mval(chan, nd, m, mv, P);
            }
            advance_env_tick(chan, nd, m, mv);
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
