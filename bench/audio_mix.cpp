// Audio engine speed: single nodes and the full 16-channel mixer.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/sono_internal.h"

namespace {

// Applies SONO_RAM_MASK to the address with a bitwise AND before indexing mixer.ram. The cast
// keeps only the low eight bits of v, so 300 is stored as 44.
void poke8(uint32_t a, int v) { mixer.ram[a & SONO_RAM_MASK] = (uint8_t)v; }

// Writes a node's first two bytes. The first holds parent in the low four bits and op above them.
// The second holds kind in the low four bits and slot above. A low-field value over 15 would spill
// into the high field.
void node(int inst, int n, int parent, int op, int kind, int slot = 0) {
    // Instrument inst starts at 0x10000 + inst * 512, and each node takes 32 bytes inside it. For
    // instrument 1, node 3 that is 0x10000 + 512 + 96 = 0x10260.
    uint32_t a = 0x10000 + inst * 512 + 32 * n;
    poke8(a, parent | op << 4);
    poke8(a + 1, kind | slot << 4);
}

void mval(int inst, int n, int m, int flags, int v1, int v2 = 0, int b3 = 0) {
    // Value m of a node starts 4 bytes into the node, and each value takes 4 bytes, so m up to 6
    // keeps flags, v1, v2 and b3 inside the node's 32 bytes. For instrument 1, node 6, value 3 the
    // address is 0x10200 + 192 + 16 = 0x102D0.
    uint32_t a = 0x10000 + inst * 512 + 32 * n + 4 + 4 * m;
    poke8(a, flags);
    poke8(a + 1, v1);
    poke8(a + 2, v2);
    poke8(a + 3, b3);
}

// Every benchmark in this file calls this first. Each one therefore starts from an initialised,
// cleared engine with master volume 256, SFX volume byte 64 and the default wavetable copied in.
void setup_engine() {
    sono_init();
    sono_clear_state();
    sono_set_volume(256);
    poke8(ADDR_SFX_VOLUME, 64);
    uint64_t rng[4];
    const int16_t* wt = sono_default_wavetable(rng);
    // The length is in bytes: SONO_DEFAULT_WT_SAMPLES samples of 16 bits, two bytes each.
    sono_memcpy(MEM_WAVETABLE, wt, SONO_DEFAULT_WT_SAMPLES * 2);
}

// Stereo instrument 1: a three-oscillator FM chain, then filter, echo and
// gain on node 0 (the filter gets a twin for the right side).
void write_heavy_instrument() {
    const int I = 1;
    // All writes below are offsets from this base, which is 0x10200 for I = 1.
    uint32_t base = 0x10000 + I * 512;
    poke8(base + 479, 2);
    poke8(base + 480, 0x00);   // descriptor 0: the 1,024-sample tables
    poke8(base + 481, 0xF8);
    poke8(base + 482, 10);
    poke8(base + 483, 255);
    node(I, 0, 0, 0, NODE_KIND_MIX);
    mval(I, 0, 0, 2 | 4, 64, 0, 0);   // volume on an envelope
    mval(I, 0, 1, 1, 0);
    mval(I, 0, 2, 1, 0);
    mval(I, 0, 3, 1, 0);
    // Node 1 adds into node 0. Nodes 2 and 3 each name the node before them as parent with
    // NODE_OP_FM, so they form the chain 3 into 2 into 1.
    node(I, 1, 0, NODE_OP_ADD, NODE_KIND_OSC);
    mval(I, 1, 0, 2, 48);
    mval(I, 1, 1, 0, 0xF0);
    mval(I, 1, 2, 1, 0);
    mval(I, 1, 3, 1, 0);
    mval(I, 1, 4, 0, 40);
    node(I, 2, 1, NODE_OP_FM, NODE_KIND_OSC);
    mval(I, 2, 0, 0, 40);
    mval(I, 2, 2, 2, 0x01);   // an octave up
    node(I, 3, 2, NODE_OP_FM, NODE_KIND_OSC);
    mval(I, 3, 0, 0, 20);
    mval(I, 3, 2, 2, 0x12);
    // The filter, echo and gain all take node 0 as parent rather than one of the oscillators.
    node(I, 4, 0, 0, NODE_KIND_FILTER);
    mval(I, 4, 0, 4, 180, 20, 1);   // cut-off on an LFO
    mval(I, 4, 2, 0, 40);
    node(I, 5, 0, 0, NODE_KIND_ECHO);
    mval(I, 5, 0, 0, 30);
    mval(I, 5, 1, 0, 120);
    node(I, 6, 0, 0, NODE_KIND_GAIN);
    mval(I, 6, 0, 0, 90);
    mval(I, 6, 1, 0, 128);
    mval(I, 6, 2, 0, 60);
    mval(I, 6, 3, 0, 48);
    // Envelope blocks start 256 bytes into the instrument, past the nodes written above, and sit
    // 24 bytes apart, so env1 is at base + 280.
    uint32_t env0 = base + 256;
    poke8(env0 + 8, 4);
    poke8(env0 + 9, 20);
    poke8(env0 + 10, 160);
    poke8(env0 + 11, 30);
    uint32_t env1 = base + 256 + 24;
    poke8(env1, 1);
    poke8(env1 + 12, 40);
}

// Fills an oscillator node directly instead of through instrument RAM, with volume and note
// shifted left by 16. The node keeps out.data(), so out must not be resized or freed while the
// node is rendered.
sono_node make_osc(std::vector<int16_t>& out) {
    sono_node nd{};
    nd.kind = NODE_KIND_OSC;
    nd.wt_addr = 0xF80000;
    nd.wt_log2w = 10;
    nd.wt_width = 1024;
    nd.wt_height = 255;
    nd.val[0] = 64 << 16;
    nd.dx = sono_get_dx_for_note(60 << 16, 0);
    nd.output = out.data();
    return nd;
}

void BM_oscillator(benchmark::State& st) {
    setup_engine();
    // mod holds the constant 300, so the FM case (range(0) = 1) always modulates by the same
    // input.
    std::vector<int16_t> out(SONO_NODE_BUFFER_SAMPLES), mod(SONO_NODE_BUFFER_SAMPLES, 300);
    sono_node nd = make_osc(out);
    if (st.range(0)) nd.mod_input = mod.data();
    for (auto _ : st) {
        render_node_tick_osc(&nd, SONO_TICK_FRAMES);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are frames, so the reported rate is frames rendered per second.
    st.SetItemsProcessed(st.iterations() * SONO_TICK_FRAMES);
    st.SetLabel(st.range(0) ? "FM" : "plain");
}
BENCHMARK(BM_oscillator)->Arg(0)->Arg(1);

void BM_effect(benchmark::State& st) {
    setup_engine();
    std::vector<int16_t> out(SONO_NODE_BUFFER_SAMPLES), ring(SONO_NODE_BUFFER_SAMPLES);
    sono_node src = make_osc(out);
    // One oscillator tick is rendered before timing starts. Its first SONO_TICK_FRAMES samples are
    // saved as the effect's input.
    render_node_tick_osc(&src, SONO_TICK_FRAMES);
    std::vector<int16_t> input(out.begin(), out.begin() + SONO_TICK_FRAMES);
    sono_node target{}, fx{};
    target.output = out.data();
    fx.output = ring.data();
    fx.echo_prev_delay = fx.echo_prev_fb = -1;
    int kind = (int)st.range(0);
    fx.kind = (uint8_t)kind;
    // The first value is 30 for the echo and 120 for the filter and gain, shifted left by 16 like
    // the other values.
    fx.val[0] = (kind == NODE_KIND_ECHO ? 30 : 120) << 16;
    fx.val[1] = 100 << 16;
    fx.val[2] = 60 << 16;
    fx.val[3] = 48 << 16;
    for (auto _ : st) {
        // Resets the target's samples from the saved input before every pass, so each pass
        // processes the same data. The copy of SONO_TICK_FRAMES 16-bit samples is inside the timed
        // loop.
        memcpy(out.data(), input.data(), SONO_TICK_FRAMES * 2);
        apply_fx_node(&target, &fx, SONO_TICK_FRAMES);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * SONO_TICK_FRAMES);
    st.SetLabel(kind == NODE_KIND_FILTER ? "filter" : kind == NODE_KIND_ECHO ? "echo" : "gain");
}
BENCHMARK(BM_effect)->Arg(NODE_KIND_FILTER)->Arg(NODE_KIND_ECHO)->Arg(NODE_KIND_GAIN);

// A tick's filter batch: 32 chains (16 channels, filter and twin) of a tick
// each, plain (two chains interleaved) and in vector lanes when the CPU
// has them.
void BM_filter_batch(benchmark::State& st) {
    setup_engine();
    // Saves the global flag, forces it off for Arg(0) and leaves it as it was for Arg(1). It is
    // restored after the loop, so vector code is never turned on where it was off, and later
    // benchmarks see the original setting.
    const bool had = sono_use_avx512;
    sono_use_avx512 = had && st.range(0);
    std::vector<std::vector<int16_t>> lines(32, std::vector<int16_t>(SONO_TICK_FRAMES));
    std::vector<sono_node> fx(32);
    std::vector<sono_filter_job> jobs;
    for (int c = 0; c < 32; c++) {
        // The product wraps in 32-bit unsigned arithmetic, and the shift right by 18 leaves 14
        // bits. Every sample therefore lies in 0..16383, and the int16 cast keeps it non-negative.
        // The factor c + 3 gives each chain its own pattern.
        for (int i = 0; i < SONO_TICK_FRAMES; i++) lines[c][i] = (int16_t)((i * (c + 3) * 2654435761u) >> 18);
        fx[c].kind = NODE_KIND_FILTER;
        // Cut-off values rise by 4 per chain, from 100 for chain 0 to 224 for chain 31.
        fx[c].val[0] = (100 + c * 4) << 16;
        fx[c].val[2] = 40 << 16;
        // The jobs hold raw pointers into lines and fx. Both vectors are fully sized before this
        // loop and never resized, so the pointers stay valid.
        jobs.push_back(sono_filter_job{lines[c].data(), &fx[c], SONO_TICK_FRAMES});
    }
    for (auto _ : st) {
        sono_filter_batch(jobs.data(), (int)jobs.size());
        benchmark::DoNotOptimize(lines[0].data());
    }
    sono_use_avx512 = had;
    st.SetItemsProcessed(st.iterations() * 32 * SONO_TICK_FRAMES);
    // The label also checks had, so on a CPU without the feature Arg(1) is reported as plain.
    st.SetLabel(st.range(0) && had ? "AVX-512" : "plain");
}
BENCHMARK(BM_filter_batch)->Arg(0)->Arg(1);

// The timed part of the mixer benchmarks: mixes of 512 frames, the host's
// block size, reported as frames and as multiples of real time.
void mix_blocks(benchmark::State& st) {
    // Each frame takes two samples, so 512 frames need 1024 int16 values.
    std::vector<int16_t> out(512 * 2);
    int64_t frames = 0;
    for (auto _ : st) {
        sono_mix(out.data(), 512);
        frames += 512;
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(frames);
    // frames / SONO_SAMPLE_RATE is seconds of audio, and kIsRate divides that by elapsed time.
    // Mixing 2 s of audio in 0.5 s reports 4.
    st.counters["x_realtime"] = benchmark::Counter((double)frames / SONO_SAMPLE_RATE, benchmark::Counter::kIsRate);
}

// 16 channels of the heavy stereo instrument, mixed in blocks of 512 frames.
void BM_mix16(benchmark::State& st) {
    setup_engine();
    write_heavy_instrument();
    for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
        mixer.channel[c].mix_vol = 16;
        // Notes run 36, 39, and so on up to 81 for channel 15. The last argument goes from -120
        // for channel 0 to 120 for channel 15 in steps of 16. Instrument 1 is the one
        // write_heavy_instrument built.
        sono_set_note(c, 36 + 3 * c, 1, 64, 'v', 0x24, 1, (c * 16) - 120);
    }
    mix_blocks(st);
}
BENCHMARK(BM_mix16);

}  // namespace

namespace {

// 16 channels playing tracks of the heavy instrument (a new note every
// four ticks), as music sounds.
void BM_mix16_tracks(benchmark::State& st) {
    setup_engine();
    write_heavy_instrument();
    const int rows = 16;
    for (int t = 0; t < SONO_NUM_CHANNELS; t++) {
        // Each track takes 328 bytes from 0x20000: an 8-byte header, then five columns of rows
        // bytes each, stored one column after another. 8 + 5 * rows must stay within 328, so rows
        // can be at most 64.
        uint32_t a = 0x20000 + t * 328;
        poke8(a, rows);
        poke8(a + 1, 0);
        poke8(a + 2, 4);    // speed
        poke8(a + 3, 0);    // loop over all rows
        poke8(a + 4, rows);
        poke8(a + 5, 0);
        for (int r = 0; r < rows; r++) {
            // Notes stay in 36..71. For track 2, row 7: (6 + 35) % 36 = 5, giving note 41.
            poke8(a + 8 + r, 36 + (t * 3 + r * 5) % 36);
            poke8(a + 8 + rows + r, 1);
            poke8(a + 8 + 2 * rows + r, 64);
            // Only rows 0, 4, 8 and 12 carry the 'v' command; the other rows leave the column at
            // 0.
            poke8(a + 8 + 3 * rows + r, r % 4 ? 0 : 'v');
            poke8(a + 8 + 4 * rows + r, 0x24);
        }
        // Uses the same -120 to 120 spread per channel as BM_mix16.
        sono_play_track(t, t, 0, 0, 0, t * 16 - 120, 16, 0);
    }
    mix_blocks(st);
}
BENCHMARK(BM_mix16_tracks);

// For comparison: 16 channels of a plain mono voice (one oscillator).
void BM_mix16_simple(benchmark::State& st) {
    setup_engine();
    // Instrument 2 keeps this voice apart from instrument 1. Only header bytes 480 to 483 are
    // written here, not 479.
    const int I = 2;
    uint32_t base = 0x10000 + I * 512;
    poke8(base + 480, 0x00);
    poke8(base + 481, 0xF8);
    poke8(base + 482, 10);
    poke8(base + 483, 255);
    node(I, 0, 0, 0, NODE_KIND_MIX);
    mval(I, 0, 0, 2, 64);
    mval(I, 0, 1, 1, 0);
    mval(I, 0, 2, 1, 0);
    mval(I, 0, 3, 1, 0);
    // A single oscillator adds into node 0, with no FM children and no effect nodes.
    node(I, 1, 0, NODE_OP_ADD, NODE_KIND_OSC);
    mval(I, 1, 0, 2, 64);
    mval(I, 1, 2, 1, 0);
    mval(I, 1, 3, 1, 0);
    for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
        mixer.channel[c].mix_vol = 16;
        // The last-but-two arguments are 0 and 0 here, where BM_mix16 passes 'v' and 0x24.
        sono_set_note(c, 36 + 3 * c, I, 64, 0, 0, 1, (c * 16) - 120);
    }
    mix_blocks(st);
}
BENCHMARK(BM_mix16_simple);

}  // namespace
