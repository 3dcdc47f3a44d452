// Long renders of the benchmark instruments, pinned by hash. The mixer's
// fast paths (lock-step channels, SIMD loops, skipped re-renders) must give
// exactly the samples of the plain code these hashes were taken from.
#include <cstdio>

#include "audio_fixture.h"

namespace {

using namespace audio_test;

uint64_t fnv(uint64_t h, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}
constexpr uint64_t FNV0 = 0xCBF29CE484222325ull;

// The wave data the benchmark instruments read (1,024-sample rows).
void load_tables() {
    load_default_wavetable();
}

// Three-oscillator FM chain into filter (twinned on the right), echo and
// gain; volume on an envelope, filter cut-off on an LFO.
void write_heavy_instrument(int I) {
    uint32_t base = inst_addr(I);
    set_inst_flags(I, 2);
    set_desc(I, 0, 0xF80000, 10, 255);
    set_node(I, 0, {0, 0, NODE_KIND_MIX});
    set_mval(I, 0, 0, 2 | 4, 64, 0, 0);
    set_mval(I, 0, 1, 1, 0);
    set_mval(I, 0, 2, 1, 0);
    set_mval(I, 0, 3, 1, 0);
    set_node(I, 1, {0, NODE_OP_ADD, NODE_KIND_OSC});
    set_mval(I, 1, 0, 2, 48);
    set_mval(I, 1, 1, 0, 0xF0);
    set_mval(I, 1, 2, 1, 0);
    set_mval(I, 1, 3, 1, 0);
    set_mval(I, 1, 4, 0, 40);
    set_node(I, 2, {1, NODE_OP_FM, NODE_KIND_OSC});
    set_mval(I, 2, 0, 0, 40);
    set_mval(I, 2, 2, 2, 0x01);
    set_node(I, 3, {2, NODE_OP_FM, NODE_KIND_OSC});
    set_mval(I, 3, 0, 0, 20);
    set_mval(I, 3, 2, 2, 0x12);
    set_node(I, 4, {0, 0, NODE_KIND_FILTER});
    set_mval(I, 4, 0, 4, 180, 20, 1);
    set_mval(I, 4, 2, 0, 40);
    set_node(I, 5, {0, 0, NODE_KIND_ECHO});
    set_mval(I, 5, 0, 0, 30);
    set_mval(I, 5, 1, 0, 120);
    set_node(I, 6, {0, 0, NODE_KIND_GAIN});
    set_mval(I, 6, 0, 0, 90);
    set_mval(I, 6, 1, 0, 128);
    set_mval(I, 6, 2, 0, 60);
    set_mval(I, 6, 3, 0, 48);
    poke8(base + 256 + 8, 4);
    poke8(base + 256 + 9, 20);
    poke8(base + 256 + 10, 160);
    poke8(base + 256 + 11, 30);
    poke8(base + 256 + 24, 1);
    poke8(base + 256 + 24 + 12, 40);
}

void write_plain_instrument(int I) {
    set_desc(I, 0, 0xF80000, 10, 255);
    set_node(I, 0, {0, 0, NODE_KIND_MIX});
    set_mval(I, 0, 0, 2, 64);
    set_mval(I, 0, 1, 1, 0);
    set_mval(I, 0, 2, 1, 0);
    set_mval(I, 0, 3, 1, 0);
    set_node(I, 1, {0, NODE_OP_ADD, NODE_KIND_OSC});
    set_mval(I, 1, 0, 2, 64);
    set_mval(I, 1, 2, 1, 0);
    set_mval(I, 1, 3, 1, 0);
}

struct render_case {
    const char* name;
    int inst;
    int effect, param;
    int mix_vol;
    uint64_t want;
};

void nodes_over_many_ticks_impl();

class RenderHash : public AudioTest {
protected:
    void nodes_over_many_ticks() { nodes_over_many_ticks_impl(); }
};

// Plays all 16 channels for about six seconds in uneven blocks, with new
// notes, pan moves, releases and a loud stretch along the way, and hashes
// every mixed sample.
uint64_t render_long(const render_case& rc) {
    sono_clear_state();
    sono_seed_random(99);
    sono_set_volume(256);
    poke8(ADDR_SFX_VOLUME, 64);
    load_tables();
    write_heavy_instrument(1);
    write_plain_instrument(2);
    for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
        mixer.channel[c].mix_vol = rc.mix_vol;
        sono_set_note(c, 36 + 3 * c, rc.inst, 64, rc.effect, rc.param, 1, (c * 16) - 120);
    }
    const int blocks[] = {512, 367, 1000, 64, 2048, 1, 733};
    uint64_t h = FNV0;
    std::vector<int16_t> out(SONO_MAX_MIX_FRAMES * 2);
    for (int step = 0; step < 140; step++) {
        int n = blocks[step % 7];
        sono_mix(out.data(), n);
        h = fnv(h, out.data(), (size_t)n * 4);
        int c = step % SONO_NUM_CHANNELS;
        if (step % 9 == 4) sono_set_note(c, 40 + step % 30, rc.inst, 30 + step % 34, rc.effect, rc.param, 1, step * 7 % 256 - 128);
        if (step % 11 == 6) sono_set_note(c, 255, 255, 255, 255, 255, 0, -200 + step);   // release, pan glides
        if (step % 13 == 7) sono_set_note(c, 50 + step % 20, rc.inst, 64, rc.effect, rc.param, 0, 0);   // legato
        if (step == 70)
            for (int k = 0; k < SONO_NUM_CHANNELS; k++) mixer.channel[k].mix_vol = 64 + 4 * k;   // loud: clamps
        if (step == 100) sono_set_stereo_swap(1);
    }
    sono_set_stereo_swap(0);
    return h;
}

TEST_F(RenderHash, LongMixesOfTheBenchmarkInstruments) {
    const render_case cases[] = {
        {"heavy stereo, vibrato", 1, 'v', 0x24, 16, 0xb6d17d5ad35c44b4ull},
        {"heavy stereo, loud", 1, 0, 0, 64, 0x0df913813773acfdull},
        {"plain voice", 2, 0, 0, 16, 0xa5e0adfa960ddbacull},
        {"plain voice, tremolo", 2, 't', 0x35, 16, 0xa5f0d898c8c90661ull},
        {"plain voice, loud", 2, 'w', 0, 64, 0xa073e7ca2ca2504bull},
    };
    const simd_levels cpu = current_simd();
    for (int simd = 0; simd < 3; simd++) {
        set_simd_level(simd, cpu);
        for (const auto& rc : cases) {
            uint64_t got = render_long(rc);
            EXPECT_EQ(got, rc.want) << rc.name << " (" << simd_level_name(simd) << "): got 0x" << std::hex << got;
        }
    }
    restore_simd(cpu);
}

// Single nodes as the benchmark drives them, for many ticks with changing
// parameters, so a fault shows in the node that has it.
TEST_F(RenderHash, NodesOverManyTicks) {
    const simd_levels cpu = current_simd();
    for (int simd = 0; simd < 3; simd++) {
        SCOPED_TRACE(simd_level_name(simd));
        set_simd_level(simd, cpu);
        nodes_over_many_ticks();
    }
    restore_simd(cpu);
}

void nodes_over_many_ticks_impl() {
    load_tables();
    std::vector<int16_t> out(SONO_NODE_BUFFER_SAMPLES), mod(SONO_NODE_BUFFER_SAMPLES), ring(SONO_NODE_BUFFER_SAMPLES);
    for (int i = 0; i < SONO_NODE_BUFFER_SAMPLES; i++) mod[i] = (int16_t)((i * 2654435761u) >> 16);
    auto make_osc = [&](bool fm) {
        sono_node nd{};
        nd.kind = NODE_KIND_OSC;
        nd.wt_addr = 0xF80000;
        nd.wt_log2w = 10;
        nd.wt_width = 1024;
        nd.wt_height = 255;
        nd.val[0] = 64 << 16;
        nd.dx = sono_get_dx_for_note(60 << 16, 0);
        nd.output = out.data();
        if (fm) {
            nd.mod_input = mod.data();
            nd.mod_shift = 2;
        }
        return nd;
    };
    uint64_t h_osc = FNV0, h_fx[3] = {FNV0, FNV0, FNV0};
    for (int fm = 0; fm < 2; fm++) {
        sono_node nd = make_osc(fm);
        for (int t = 0; t < 300; t++) {
            nd.val[4] = (t * 5 % 256) << 16;
            nd.val[5] = (t % 3 - 1) << 20;
            nd.dx = sono_get_dx_for_note((30 + t % 60) << 16, t * 1000);
            int n = t % 5 ? SONO_TICK_FRAMES : 64 + t;
            render_node_tick_osc(&nd, n);
            h_osc = fnv(h_osc, out.data(), (size_t)n * 2);
            h_osc = fnv(h_osc, &nd.phase, sizeof nd.phase);
        }
    }
    const uint8_t kinds[3] = {NODE_KIND_FILTER, NODE_KIND_ECHO, NODE_KIND_GAIN};
    for (int k = 0; k < 3; k++) {
        sono_node src = make_osc(true);
        sono_node target{}, fx{};
        target.output = out.data();
        fx.output = ring.data();
        std::fill(ring.begin(), ring.end(), 0);
        fx.echo_prev_delay = fx.echo_prev_fb = -1;
        fx.kind = kinds[k];
        for (int t = 0; t < 400; t++) {
            int n = t % 7 ? SONO_TICK_FRAMES : 1 + t * 3;
            src.output = out.data();
            render_node_tick_osc(&src, n);
            fx.val[0] = ((t * 37) % 256) << 16 | (t * 91 % 65536);
            fx.val[1] = ((t * 53 + 100) % 256) << 16;
            fx.val[2] = ((t * 19) % 256 - (k == 2 ? 0 : 40)) << 16;
            fx.val[3] = (32 + t % 200) << 16;
            if (k == 2 && t % 50 > 40) fx.val[1] = 300 << 16;   // the table shape
            apply_fx_node(&target, &fx, n);
            h_fx[k] = fnv(h_fx[k], out.data(), (size_t)n * 2);
        }
    }
    // Echo with delays held for many ticks, down to a few samples and zero,
    // and a feedback that glides between holds.
    uint64_t h_echo_held = FNV0;
    {
        sono_node src = make_osc(true);
        sono_node target{}, fx{};
        target.output = out.data();
        fx.output = ring.data();
        std::fill(ring.begin(), ring.end(), 0);
        fx.echo_prev_delay = fx.echo_prev_fb = -1;
        fx.kind = NODE_KIND_ECHO;
        const int delays[] = {0, 1, 2, 3, 4, 5, 7, 9, 100, 367, 400, 32767, 17000, 30000};
        for (int t = 0; t < 14 * 40; t++) {
            int n = t % 6 ? SONO_TICK_FRAMES : 5 + t;
            src.output = out.data();
            render_node_tick_osc(&src, n);
            fx.val[0] = (int32_t)((int64_t)delays[t / 40] * 65536 / 126);
            fx.val[1] = (t % 80 < 40 ? 250 : 60 + t % 40) << 16;
            apply_fx_node(&target, &fx, n);
            h_echo_held = fnv(h_echo_held, out.data(), (size_t)n * 2);
        }
    }
    EXPECT_EQ(h_echo_held, 0xc18798adc6e191d3ull) << "echo, held delays: got 0x" << std::hex << h_echo_held;
    EXPECT_EQ(h_osc, 0xc97b1e8152c3bdcbull) << "oscillator: got 0x" << std::hex << h_osc;
    EXPECT_EQ(h_fx[0], 0xfdb762110f254c05ull) << "filter: got 0x" << std::hex << h_fx[0];
    EXPECT_EQ(h_fx[1], 0x88f5124b9eae3dacull) << "echo: got 0x" << std::hex << h_fx[1];
    EXPECT_EQ(h_fx[2], 0xfd96692820efb7d0ull) << "gain: got 0x" << std::hex << h_fx[2];
}

}  // namespace

namespace {

// Held notes whose parameters stop changing let the mixer skip the
// snapshot render, and (with an echo in the tree) the oscillators' ramp
// re-renders. Whatever happens between ticks (wave data rewritten, a node
// muted, a filter retuned, a new pitch), the result must equal the plain
// path that always renders and crossfades.
TEST_F(RenderHash, SkippedSnapshotsMatchThePlainPath) {
    auto run = [&](bool plain, int variant) {
        SetUp();
        sono_snapshot_reference = plain;
        load_tables();
        write_plain_instrument(2);
        write_heavy_instrument(1);
        // no echo: snapshots may be skipped; with it (variant 2): ramps may be
        if (variant < 2) set_node(1, 5, {0, 0, NODE_KIND_NONE});
        if (variant == 2) set_mval(1, 0, 0, 2, 64);   // steady volume: only the vibrato moves
        int inst = variant == 0 ? 2 : 1;
        for (int c = 0; c < 3; c++) sono_set_note(c, 40 + 5 * c, inst, 64, 0, 0, 1, c * 50 - 50);
        std::vector<int16_t> all;
        for (int t = 0; t < 80; t++) {
            if (t == 20) write_constant_wave(0xF80000 + 1024 * 2 * 40, 10, 9000);   // rows under the notes
            if (t == 30) set_node(inst, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, 0, NODE_FLAG_MUTED});
            if (t == 34) set_node(inst, 1, {0, NODE_OP_ADD, NODE_KIND_OSC});
            if (t == 40 && variant == 1) set_mval(1, 4, 2, 0, 90);
            if (t == 45) sono_set_note(0, 40, inst, 64, 0, 0, 1, -50);   // same note again: phase restarts
            if (t == 50) sono_set_note(1, 70, inst, 64, 0, 0, 0, 30);
            if (t == 70) sono_set_note(0, 40, inst, 64, 'v', 0x24, 0, -50);   // vibrato: new step, same phase
            if (t == 60) sono_set_note(2, 255, 255, 255, 255, 255, 0, 0x7fffffff);
            auto part = mix(t % 4 ? SONO_TICK_FRAMES : 100);
            all.insert(all.end(), part.begin(), part.end());
        }
        sono_snapshot_reference = false;
        return all;
    };
    for (int variant = 0; variant < 3; variant++) EXPECT_EQ(run(false, variant), run(true, variant)) << variant;
}

}  // namespace

namespace {

// The steady mono pan has several vector forms picked by the gain's shape
// (16-bit with a power-of-two factor, 32-bit split); each must give the
// plain loop's samples for loud and quiet voices, hard and centre pans.
TEST_F(RenderHash, MonoPanGainsMatchThePlainLoop) {
    struct gain_case {
        int sfx_vol, mix_vol, pan;
    } cases[] = {
        {64, 16, 0},    {64, 16, -127}, {64, 16, 127}, {64, 64, 37},  {255, 16, -60}, {64, 15, 20},
        {63, 16, -5},   {1, 1, 100},    {33, 7, -90},  {128, 32, 0},  {64, 1, -127},  {17, 48, 64},
    };
    const simd_levels cpu = current_simd();
    for (const auto& gc : cases) {
        SCOPED_TRACE(testing::Message() << "sfx " << gc.sfx_vol << " mix " << gc.mix_vol << " pan " << gc.pan);
        std::vector<int16_t> got[2];
        for (int simd = 0; simd < 2; simd++) {
            set_simd_level(simd ? 2 : 0, cpu);
            sono_clear_state();
            sono_set_volume(256);
            poke8(ADDR_SFX_VOLUME, gc.sfx_vol);
            load_tables();
            write_plain_instrument(2);
            for (int c = 0; c < 3; c++) {
                mixer.channel[c].mix_vol = gc.mix_vol;
                sono_set_note(c, 40 + 7 * c, 2, 64 - 20 * c, 0, 0, 1, gc.pan);
            }
            for (int block : {1000, 37, 512}) {
                auto part = mix(block);
                got[simd].insert(got[simd].end(), part.begin(), part.end());
            }
        }
        EXPECT_EQ(got[0], got[1]);
    }
    restore_simd(cpu);
}

}  // namespace

namespace {

// A silent node's line is cleared once and then left alone while nothing
// writes to it; after an oscillator or an echo used the line, going silent
// must clear it again (the line is visible through the channel queries and
// to effects that keep their line).
TEST_F(RenderHash, SilentNodeLinesStayClearAcrossKindChanges) {
    load_tables();
    write_plain_instrument(2);
    set_mval(2, 2, 0, 0, 30);    // as an echo: delay
    set_mval(2, 2, 1, 0, 120);   // and feedback
    set_mval(2, 3, 0, 2, 64);     // node 3: an oscillator under node 2 when asked
    set_mval(2, 3, 2, 1, 0);
    set_mval(2, 3, 3, 1, 0);
    struct phase {
        int kind, flags;
        bool silent, child;   // child: node 3 adds into node 2's line
    } phases[] = {
        {NODE_KIND_NONE, 0, true, false}, {NODE_KIND_OSC, 0, false, false}, {NODE_KIND_OSC, 2, true, false},
        {NODE_KIND_NONE, 0, true, false}, {NODE_KIND_ECHO, 0, false, false}, {NODE_KIND_NONE, 0, true, false},
        {NODE_KIND_NONE, 0, false, true}, {NODE_KIND_NONE, 0, true, false}, {NODE_KIND_OSC, 0, false, false},
        {NODE_KIND_NONE, 0, true, false},
    };
    sono_set_note(0, 60, 2, 64, 0, 0, 1, 0);
    const int16_t* line = mixer.node_output[2];
    for (const auto& ph : phases) {
        SCOPED_TRACE(testing::Message() << "kind " << ph.kind << " flags " << ph.flags);
        set_node(2, 2, {0, NODE_OP_ADD, ph.kind, 0, ph.flags});
        set_node(2, 3, {ph.child ? 2 : 0, NODE_OP_ADD, ph.child ? NODE_KIND_OSC : NODE_KIND_NONE});
        for (int t = 0; t < 4; t++) {
            tick();
            int nonzero = 0;
            for (int i = 0; i < SONO_TICK_FRAMES; i++) nonzero += line[i] != 0;
            if (ph.silent) {
                ASSERT_EQ(nonzero, 0) << "tick " << t;
            } else if (ph.kind == NODE_KIND_OSC) {
                ASSERT_GT(nonzero, 0) << "tick " << t;
            } else if (ph.child) {
                // a silent parent line holds just its child's samples, never a sum over ticks
                const int16_t* child = mixer.node_output[3];
                for (int i = 0; i < SONO_TICK_FRAMES; i++)
                    ASSERT_EQ(line[i], std::max<int>(child[i], -32767)) << "tick " << t << " sample " << i;
            }
        }
    }
}

}  // namespace
