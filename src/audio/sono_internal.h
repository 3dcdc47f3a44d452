// Audio engine internals: mixer state, channel and node records, and the
// synthesis steps. Shared by the engine's sources and its tests.
// Sources: sono.cpp state and start-up, sono_note notes, sono_tracker tracks
// and music, sono_mix the mixer; the synthesiser in sono_tree (node trees),
// sono_osc (oscillators, line buffers), sono_envelope (envelopes, values),
// sono_effects and sono_filter (effect nodes), sono_params (per-tick
// parameters), sono_render (tick rendering); tables in sono_pan and
// sono_wavetable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/sono.h"

constexpr int SONO_MAX_CHANNEL_NODES = 9;
constexpr int STEREO_NODE_INDEX = 8;
constexpr int SONO_NODE_BUFFER_SAMPLES = 32768;
constexpr uint32_t SONO_RAM_SIZE = 1u << 24;
constexpr uint32_t SONO_RAM_MASK = SONO_RAM_SIZE - 1;

enum : uint8_t {
    NODE_KIND_NONE = 0,
    NODE_KIND_MIX = 1,
    NODE_KIND_OSC = 2,
    NODE_KIND_FILTER = 8,
    NODE_KIND_ECHO = 9,
    NODE_KIND_GAIN = 10,
};
enum : uint8_t { NODE_OP_ADD = 0, NODE_OP_FM = 1, NODE_OP_MUL = 2, NODE_OP_XOR = 3, NODE_OP_OR = 4 };
constexpr uint8_t NODE_FLAG_MUTED = 2;
constexpr uint8_t NODE_FLAG_KEEP_PHASE = 8;

constexpr uint8_t PATTERN_FLAG_LOOP_START = 1;
constexpr uint8_t PATTERN_FLAG_LOOP_BACK = 2;
constexpr uint8_t PATTERN_FLAG_STOP = 4;

// One node of a channel's instrument tree. Everything from def_addr up to
// wt_height is the "definition and evaluation" part that a stereo twin
// copies from its source; the rest is per-node running state.
// The record starts with the fields that place the node in the tree and
// say what it is (SONO_NODE_HEAD_BYTES): all that is read of an empty node.
struct sono_node {
    int32_t def_addr;
    uint8_t parent, op, kind, wt_slot, flags, aux;
    uint8_t is_twin;
    int8_t twin;
    int32_t depth;
    int32_t mod_shift;
    int64_t phase;
    int64_t dx;
    int64_t ratio_num, ratio_den;
    int32_t val[7];
    int32_t env_tick[7];
    int32_t rnd_level[7];
    int64_t env_level[7];
    int32_t wt_addr, wt_log2w, wt_width, wt_height;
    // running state below
    int64_t flt_low, flt_high, flt_band;
    int32_t echo_pos;
    int64_t echo_prev_delay, echo_prev_fb;
    const int16_t* mod_input;
    int16_t* output;
};
constexpr size_t SONO_NODE_TWIN_COPY_BYTES = offsetof(sono_node, flt_low);
constexpr size_t SONO_NODE_HEAD_BYTES = offsetof(sono_node, phase);

// A mixer voice. Invariants (asserted in checked builds where a tick starts
// and where the mixer reads the tick out, once per block):
//  V1. chan == &mixer.channel[chan->index]: a playing voice's index is its
//      slot 0-15, its snapshot's that slot + 16, and node_state[k].output
//      is row index * SONO_MAX_CHANNEL_NODES + k of mixer.node_output (bound
//      by sono_bind_node_outputs before each mix).
//  V2. 0 <= tick_pos <= tick_frames <= SONO_NODE_BUFFER_SAMPLES: a tick's
//      frames are rendered whole into the node lines when it starts and
//      read out from tick_pos on; once a tick has started tick_frames > 0
//      (the pan glide divides by it). tick_pos == tick_frames means the
//      next frame starts a tick.
//  V3. tick_len is in 1 .. SONO_NODE_BUFFER_SAMPLES when a tick starts
//      (mix_job_start puts any other value back to SONO_TICK_FRAMES), so a
//      render never writes past a node line.
struct sono_channel {
    int32_t index;
    int32_t mix_vol;
    int32_t base_addr;
    int32_t inst;
    int32_t vol, pan, pitch, extra;
    int32_t cur_pitch, pitch_step, cur_vol, vol_step;
    int32_t prev_vol, prev_pan, prev_pitch, prev_extra;
    int32_t vib_phase, arp_step, arp_tick;
    int32_t effect, param;
    int32_t note_on, ticks_on, ticks_off;
    int32_t max_depth;
    int32_t inst_flags, stereo, inst_arg;
    int32_t row_effect, row_param;
    int32_t last_gain_l, last_gain_r;
    sono_node node_state[SONO_MAX_CHANNEL_NODES];
    sono_node prev_node_state[SONO_MAX_CHANNEL_NODES];
    int32_t playing_track, ticks_played, row, tick_in_row, end_row;
    int32_t track, track_addr, rows, speed, loop_start, loop_end, skip_rows, rows_to_play;
    int32_t is_music, pattern_ticks_left;
    int32_t tick_len, tick_pos, tick_frames;
    // pan gains of the current tick: the tick ramps from the first pair to the second
    int32_t tick_gain_from_l, tick_gain_from_r, tick_gain_l, tick_gain_r;
};

struct sono_mixer {
    sono_channel channel[32];   // 0-15 playing, 16-31 snapshots
    int32_t master_volume;
    int32_t stereo_swap;
    int32_t music_base;
    int32_t music_mask;
    int32_t music_playing;
    int32_t pattern;
    int32_t pattern_ticks;
    int32_t fade_len, fade_pos, fade_start, fade_end;
    int32_t music_volume;
    int32_t fade_frame_acc;
    uint64_t rng[4];
    // snapshot delay-line bookkeeping (see mix_channel)
    uint8_t snap_ring_synced[SONO_NUM_CHANNELS][SONO_MAX_CHANNEL_NODES];
    int32_t echo_write_pos[SONO_NUM_CHANNELS * 2][SONO_MAX_CHANNEL_NODES];
    // how many leading samples of each record's node lines are known to be
    // zero (0: not known); lets a silent node skip clearing its line again
    int32_t zero_len[SONO_NUM_CHANNELS * 2][SONO_MAX_CHANNEL_NODES];
    // 1 when a channel's last tick left its prev_node_state uncopied: the
    // snapshot record's node_state, copied from the channel right after that
    // tick, holds the same records (see render_tree_run)
    uint8_t prev_in_snapshot[SONO_NUM_CHANNELS];
    // how many leading samples of each record's node lines a render may
    // have written since the last snapshot copy (see take_snapshot)
    int32_t head_written[SONO_NUM_CHANNELS * 2][SONO_MAX_CHANNEL_NODES];
    alignas(64) uint8_t ram[SONO_RAM_SIZE];
    alignas(64) int16_t node_output[32 * SONO_MAX_CHANNEL_NODES][SONO_NODE_BUFFER_SAMPLES];
    // (each row 64 bytes longer than its frames: rows a power of two apart
    // would all fall into the same cache sets, and the sum reads all
    // sixteen side by side)
    alignas(64) int16_t chan_out[SONO_NUM_CHANNELS][SONO_NODE_BUFFER_SAMPLES * 2 + 32];
};

extern sono_mixer mixer;
extern int32_t choose_offset;
extern const int32_t stereo_contrib[256];
extern int16_t gain_tri[16384];
extern int16_t last_mixed_out[SONO_MAX_MIX_FRAMES * 2];
extern int32_t last_num_samples_mixed;
// Tests set this to run snapshots and tick renders the plain way (whole
// record and delay-line copies, ramps rendered, every walk step taken) to
// compare against the shortcuts.
extern bool sono_snapshot_reference;
// The AVX2 loops run when the CPU has them; tests clear this to check that
// the plain loops give the same samples.
extern bool sono_use_avx2;
// The same for the AVX-512 loops (filter batches, gain, echo, oscillators).
extern bool sono_use_avx512;
// The mixer runs the filters of channels without a track as one batch per
// tick; tests clear this to compare with one channel after the other.
extern bool sono_batch_filters;

// ---- memory image reads: every address wraps at 24 bits ----
inline uint8_t sono_rd8(uint32_t a) { return mixer.ram[a & SONO_RAM_MASK]; }
inline int sono_rd8s(uint32_t a) { return (int8_t)mixer.ram[a & SONO_RAM_MASK]; }
inline uint32_t sono_rd16(uint32_t a) { return sono_rd8(a) | (uint32_t)sono_rd8(a + 1) << 8; }

inline int32_t sono_clamp16(int64_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : (int32_t)v; }
inline int32_t sono_clampi(int64_t v, int64_t lo, int64_t hi) { return (int32_t)(v < lo ? lo : v > hi ? hi : v); }
inline int32_t sat_inc(int32_t v) { return v == INT32_MAX ? v : v + 1; }
// Shifts on signed values written as multiplications so that no shift of a
// negative number is ever formed.
inline int32_t sono_shl16(int32_t v) { return (int32_t)((uint32_t)v << 16); }

// Copies or clears a record of known size through the library's vector
// loops: inlined, the compiler turns records of a few hundred bytes and
// more into string instructions that are slow to start.
void sono_copy_record(void* dst, const void* src, size_t n);
void sono_clear_record(void* dst, size_t n);

// ---- engine random numbers ----
uint64_t sono_random();

// ---- node tree (grab, resets) ----
void grab_node_tree(sono_channel* chan);
void prepare_nodes_for_new_instrument(sono_channel* chan);
void retrigger_mval_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr);

// Envelope e of the channel's instrument (24 bytes each).
inline uint32_t env_addr(const sono_channel* chan, int e) {
    return (uint32_t)chan->base_addr + 0x10000u + (uint32_t)chan->inst * 512u + 256u + 24u * (uint32_t)e;
}

// ---- oscillators and buffers ----
int64_t sono_get_dx_for_note(int64_t pitch, int64_t tune);
void render_node_tick(sono_node* node, int n);
void render_node_tick_osc(sono_node* node, int n);
void add_buffer(int16_t* dst, const int16_t* src, int n);
void mul_buffer(int16_t* dst, const int16_t* src, int n, int shift);
void xor_buffer(int16_t* dst, const int16_t* src, int n);
void or_buffer(int16_t* dst, const int16_t* src, int n);
void add_buffer_split(int16_t* dst0, int16_t* dst1, int g0, int g1, const int16_t* src, int n);
void mul_buffer_split(int16_t* dst0, int16_t* dst1, int g0, int g1, const int16_t* src, int n, int shift);
// add_buffer and add_buffer_split into silent lines.
void copy_clamped(int16_t* dst, const int16_t* src, int n);
void scale_split(int16_t* dst0, int16_t* dst1, int g0, int g1, const int16_t* src, int n);

// ---- envelopes and modulated values ----
int get_env_duration(int v);
int get_channel_spd(const sono_channel* chan);
int get_spd(int v, const sono_channel* chan);
int64_t evaluate_envelope(uint32_t addr, int64_t t, const sono_channel* chan, int64_t release_from);
int is_mval_signed(int kind, int m);
int32_t eval_mval(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int32_t parent_value);
int64_t evaluate_mval2(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr, int low, int high);
void advance_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr);

// The steps of a value's evaluation shared by eval_mval and the decoded
// parameter pass (inline: the pass runs them for every value of every tick).
// The last LFO level a parameter pass computed. Within one pass the image
// and the channel's speed stay as they are, so an LFO at the same position
// has the same level (a stereo twin reads its source's envelopes at the
// source's positions).
struct lfo_memo {
    int32_t e;   // envelope index, -1 for none yet
    int64_t t, level;
};

// Step 2 of a value's evaluation: envelope point, random point or plain value.
inline int64_t mval_base(sono_channel* chan, sono_node* node, int m, uint8_t flags, uint8_t b3, int64_t v1,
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
inline __attribute__((always_inline)) int32_t combine_with_parent(int64_t x, uint8_t flags, int32_t parent_value) {
    int64_t r;
    switch (flags & 3) {
    case 1: r = x + parent_value; break;
    case 2: r = (int64_t)(parent_value >> 11) * (x >> 11); break;
    default: r = x; break;
    }
    if (flags & 0x20) r &= ~(int64_t)0xFFFF;
    return (int32_t)r;
}

// ---- effects ----
void apply_fx_node(sono_node* target, sono_node* fx, int n);
void apply_fx_filter(sono_node* target, sono_node* fx, int n);
void apply_fx_echo(sono_node* target, sono_node* fx, int n);
void apply_fx_gain(sono_node* target, sono_node* fx, int n);
void sono_prefetch_echo(const sono_node* fx, const sono_node* snap_fx, int n);
// A filter and its stereo twin, interleaved.
void apply_fx_filter_pair(sono_node* t0, sono_node* fx0, sono_node* t1, sono_node* fx1, int n);

// ---- filter batches ----
// One filter run: the node's filter over n samples of a line, in place.
struct sono_filter_job {
    int16_t* line;
    sono_node* fx;
    int n;
};
constexpr int SONO_MAX_FILTER_JOBS = 64;
// Runs filter jobs side by side; no two jobs may share a line or a node.
void sono_filter_batch(const sono_filter_job* jobs, int count);

// ---- per tick ----
extern const int32_t vib_mag[16], trem_mag[16], vib_spd[16], fade_spd[16];
int get_stereo_contributions(int pan, int* first, int* second);
void evaluate_channel_node_parameters(sono_channel* chan);
void render_channel_tick(sono_channel* chan, int n);
// The 64-sample fade of a tick's start: out[i] = (from[i] x (64 - i) +
// out[i] x i) >> 6 for i < min(n, 64).
void sono_blend64(int16_t* out, const int16_t* from, int n);
// The 64-sample render of a snapshot record (see mix_channel).
void render_snapshot_tick(sono_channel* snap, int n);

// A tick render that can stop at node 0's filters, so that the filters of
// every channel run as one batch. The walk is fixed when the render begins
// (the tree does not change during a tick): a list of steps, each a node's
// own render (child SONO_STEP_OWN) or one child combined into node k, and
// the position in it.
constexpr uint8_t SONO_STEP_OWN = 0xFF;
constexpr int SONO_MAX_RENDER_STEPS = 16;   // 8 own renders + at most 7 children
struct sono_render_cursor {
    int n;
    int pos, count;
    uint8_t step_k[SONO_MAX_RENDER_STEPS], step_j[SONO_MAX_RENDER_STEPS];
    int has_echo;
    bool fast_snapshot, clear0, clear_st;
    uint16_t echo_mask, head_mask;   // echo nodes; nodes whose line start was written
    // set by the mixer, whose snapshot copy follows the render with no
    // change to the nodes in between: the previous records then need no
    // copy of their own
    bool prev_to_snapshot;
};
struct sono_filter_queue {
    sono_filter_job job[SONO_MAX_FILTER_JOBS];
    int count;
};
// fast_snapshot: see render_snapshot_tick (false for a channel's own tick).
void render_tree_begin(sono_channel* chan, int n, bool fast_snapshot, sono_render_cursor* cur);
// Renders on from the cursor. With a queue, returns false where it stopped
// at a filter of node 0 after queueing its runs: the caller runs the queue
// and calls again. Without a queue it always finishes (true).
bool render_tree_run(sono_channel* chan, sono_render_cursor* cur, sono_filter_queue* q);

// ---- notes, tracker and mixer ----
// The pan argument of sono_set_note and sono_play_track that keeps the pan.
constexpr int32_t SONO_KEEP_PAN = 0x7fffffff;
// A channel's note forgotten: no instrument, pitch 48, silent, centred.
void reset_note_state(sono_channel* chan);
// The channel's node tree dropped (no nodes, echo lines restart).
void cut_node_tree(sono_channel* chan);
void kill_channel(sono_channel* chan, int reset);
void track_tick_step(sono_channel* chan);
void track_row_step(sono_channel* chan);
int mix_channel(sono_channel* chan, int frames, int16_t* dst);
void sono_update_fade_tick();
sono_channel* get_leftmost_nonlooping_channel();
int32_t calc_pattern_ticks_to_play();
void advance_pattern();
// Clears the whole engine as at the first sono_init (tests use it between cases).
void sono_clear_state();
// Points a record's node outputs at its own buffers (record index 0..31).
void sono_bind_node_outputs(sono_channel* chan, int record_index);
// Tests set this to evaluate node parameters reading every byte in place,
// value by value, to compare against the decoded per-tick pass.
extern bool sono_param_reference;
