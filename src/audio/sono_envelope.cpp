// Envelopes and modulated values: envelope durations and shapes (ADSR,
// LFO, data), and a value's evaluation read byte by byte, as the tests and
// the reference parameter pass use it (the steps it shares with the
// decoded pass are in sono_internal.h).
#pragma GCC optimize("O3")
#include <cmath>

#include "audio/sono_internal.h"
#include "base/fwc_num.h"

namespace {

// Signed-byte flags of the seven values, by node kind & 3 (kinds 0..4).
const uint8_t mval_signed_dat[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

// Maps a byte duration code to ticks: 0..15 are literal, and each later range doubles the slope,
// stepping up at its boundary by the new slope (31→46 then 32→48; 127→680 then 128→688; 255→2720).
int get_env_duration(int v) {
    // codes are bytes; a wider effect parameter is held to the byte range
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    if (v <= 15) return v;
    if (v <= 31) return 2 * v - 16;
    if (v <= 63) return 4 * v - 80;
    if (v <= 127) return 8 * v - 336;
    return 16 * (v - 85);
}

// A channel playing a track uses its speed, floored at 1; any other channel uses 16.
int get_channel_spd(const sono_channel* chan) {
    if (chan->playing_track) return chan->speed > 0 ? chan->speed : 1;
    return 16;
}

// A duration code of 0 falls back to the channel's speed.
int get_spd(int v, const sono_channel* chan) {
    int d = get_env_duration(v);
    return d ? d : get_channel_spd(chan);
}

static int64_t evaluate_envelope_adsr(uint32_t addr, int64_t t, const sono_channel* chan, int64_t release_from) {
    int64_t A = get_env_duration(sono_rd8(addr + 8));
    int64_t D = get_env_duration(sono_rd8(addr + 9));
    int64_t S = sono_rd8(addr + 10);
    int64_t R = get_env_duration(sono_rd8(addr + 11));
    // Once the note is off, the level falls linearly from release_from over R ticks counted by
    // ticks_off; with R of 0 it drops straight to 0.
    if (!chan->note_on) {
        if (R == 0) return 0;
        int64_t left = R - chan->ticks_off;
        if (left < 0) left = 0;
        return left * release_from / (R + 1);
    }
    // Attack rises toward the peak of 65280 (255 × 256): with A = 3, ticks 0..2 give 16320, 32640,
    // 48960.
    if (t < A) return (t + 1) * 65280 / (A + 1);
    int64_t u = t - A;
    if (u > D) return S * 256;
    // At u = 0 this is exactly 65280, and it falls toward the sustain level S × 256, which holds
    // once u passes D.
    return S * 256 + (D + 1 - u) * (65280 - S * 256) / (D + 1);
}

static int64_t evaluate_envelope_lfo(uint32_t addr, int64_t t, const sono_channel* chan) {
    int b12 = sono_rd8(addr + 12);
    // Byte 12 sets the period: codes of 16 and up are duration codes, 1..15 are literal ticks, and
    // 0 uses the channel speed; byte 14 adds a phase of n/256 of a cycle.
    double T = b12 >= 16 ? get_env_duration(b12) : b12 >= 1 ? b12 : get_channel_spd(chan);
    double x = sin(2.0 * ((double)t * 3.141562) / T + sono_rd8(addr + 14) * 0.00390625 * 6.283124) * 32640.0;
    int64_t xi = fwc_double_to_i64(x);
    if (xi < -32640) return 0;
    // The sine is shifted from ±32640 to the range 0..65280.
    return (xi > 32640 ? 32640 : xi) + 32640;
}

static int64_t evaluate_envelope_data(uint32_t addr, int64_t t, const sono_channel* chan) {
    int64_t step = get_spd(sono_rd8(addr + 2), chan);
    if (t < 0) t = 0;
    // Points are bytes 8..23, one every step ticks; past point 15 the level reads as 0.
    int64_t i = t / step, r = t % step;
    int64_t a = i <= 15 ? sono_rd8(addr + 8 + (uint32_t)i) : 0;
    if (!(sono_rd8(addr + 1) & 1)) return a * 256;
    int64_t j = i + 1;
    int64_t ls = sono_rd8(addr + 3), le = sono_rd8(addr + 4);
    // When the next point is the loop end and the loop is non-empty, the ramp heads toward the
    // loop start's point instead.
    if (le == i + 1 && ls < le) j = ls;
    int64_t b = j <= 15 ? sono_rd8(addr + 8 + (uint32_t)j) : 0;
    // With step 4 and t 6: i = 1, r = 2, giving a×256 + 128×(b−a).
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
    // Kind 4 shares row 0 through kind & 3, so all its values are unsigned.
    return mval_signed_dat[kind & 3][m];
}

int32_t eval_mval(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int32_t parent_value) {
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
    // Bits 6..7 give a shift of 0, 2, 4 or 6, and bit 5 negates it: b3 = 0xA0 gives −4, which
    // divides x by 16, truncating toward zero.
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

int64_t evaluate_mval2(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int low, int high) {
    // The arguments go in as high, then low, and the result gets no shift and no parent
    // combination.
    return mval_base(chan, node, m, sono_rd8(mval_addr), sono_rd8(mval_addr + 3), high, low);
}

void advance_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr) {
    node->env_tick[m] = sat_inc(node->env_tick[m]);
    if (!chan->note_on) return;
    uint32_t env = env_addr(chan, sono_rd8(mval_addr + 3) & 15);
    int64_t ls = sono_rd8(env + 3), le = sono_rd8(env + 4);
    if (le <= ls) return;
    if (!(sono_rd8(env + 1) & 16) && (sono_rd8(env) & 15) != 2) return;
    int64_t step = get_spd(sono_rd8(env + 2), chan);
    int64_t t = node->env_tick[m];
    // The tick wraps into [ls×step, le×step): with ls 2, le 5 and step 4, tick 20 becomes 8.
    if (t >= le * step) t = ls * step + (t - ls * step) % ((le - ls) * step);
    node->env_tick[m] = (int32_t)t;
}
