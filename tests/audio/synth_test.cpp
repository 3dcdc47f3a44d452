// Synthesiser: tables, envelopes, values, oscillators, effects, trees and tick rendering.
#include <array>
#include <cmath>

#include "audio_fixture.h"
#include "base/rng.h"

using namespace audio_test;

namespace {

// Runs the per-tick pipeline of one channel without the mixer's snapshot fade.
void render_once(sono_channel* c) {
    sono_bind_node_outputs(c, c->index);
    if (c->tick_len <= 0) c->tick_len = SONO_TICK_FRAMES;
    grab_node_tree(c);
    evaluate_channel_node_parameters(c);
    render_channel_tick(c, c->tick_len);
}

const int16_t* node_out(int c, int k) { return mixer.node_output[c * SONO_MAX_CHANNEL_NODES + k]; }

// Rising zero crossings of the left output.
int rising_crossings(const std::vector<int16_t>& st) {
    int n = 0;
    for (size_t i = 2; i < st.size(); i += 2)
        if (st[i - 2] < 0 && st[i] >= 0) n++;
    return n;
}

}  // namespace

TEST(SonoTables, EnvelopeDurations) {
    struct { int v, ticks; } cases[] = {{0, 0}, {7, 7}, {15, 15}, {16, 16}, {31, 46}, {32, 48},
                                        {63, 172}, {64, 176}, {127, 680}, {128, 688}, {255, 2720}};
    for (auto& c : cases) EXPECT_EQ(get_env_duration(c.v), c.ticks) << c.v;
}

TEST(SonoTables, PanGains) {
    struct { int pan, first, second; } cases[] = {
        {0, 3272, 3272}, {-127, 4095, 0}, {-200, 4095, 0}, {127, 0, 4095}, {300, 0, 4095}, {-64, 3927, 1857}};
    for (auto& c : cases) {
        int a = -1, b = -1;
        int r = get_stereo_contributions(c.pan, &a, &b);
        EXPECT_EQ(a, c.first) << c.pan;
        EXPECT_EQ(b, c.second) << c.pan;
        EXPECT_EQ(r, c.second);
    }
    EXPECT_EQ(stereo_contrib[0], 4096);
    EXPECT_EQ(stereo_contrib[254], 31);
    for (int i = 1; i < 256; i++) EXPECT_LE(stereo_contrib[i], stereo_contrib[i - 1]);
}

TEST(SonoTables, DefaultWavetable) {
    std::vector<int16_t> a(SONO_DEFAULT_WT_SAMPLES), b(SONO_DEFAULT_WT_SAMPLES);
    uint64_t r1[4] = {1, 2, 3, 4}, r2[4] = {9, 9, 9, 9};
    sono_build_default_wavetable(a.data(), r1);
    sono_build_default_wavetable(b.data(), r2);
    EXPECT_EQ(a, b);   // the noise reseeds the generator it is given
    // the generator is left where 16,384 draws from seed 0x12345678 leave it
    uint64_t ref[4];
    xoshiro256ss_seed_state(ref, 0x12345678);
    for (int i = 0; i < 16384; i++) xoshiro256ss(ref);
    EXPECT_EQ(memcmp(ref, r1, sizeof ref), 0);
    uint64_t first[4];
    xoshiro256ss_seed_state(first, 0x12345678);
    EXPECT_EQ(a[0], (int16_t)(xoshiro256ss(first) & 0xFFFF));

    const int16_t* sine0 = &a[16 * 1024];
    EXPECT_EQ(sine0[0], 0);
    EXPECT_EQ(sine0[256], -32766);
    EXPECT_EQ(sine0[768], 32766);
    const int16_t* skew0 = &a[80 * 1024];
    EXPECT_EQ(skew0[0], 0);
    EXPECT_EQ(skew0[256], -32768);
    EXPECT_EQ(skew0[768], 32767);
    for (int i = 0; i < 64; i++) EXPECT_EQ(a[(208 + i) * 1024], -32767) << i;
    EXPECT_EQ(a[(208 + 63) * 1024 + 1023], 32767);
    EXPECT_EQ(a[(208 + 0) * 1024 + 512], -32767);   // duty 0.5: x = 0.5 is still low
    EXPECT_EQ(a[(208 + 0) * 1024 + 513], 32767);
    // the ramp table with i = 0 is a straight ramp
    EXPECT_EQ(a[144 * 1024 + 0], -32767);
    EXPECT_EQ(a[144 * 1024 + 512], 0);
    // the last sine-triangle step is nearly a triangle: peak near 32766 at 768
    EXPECT_NEAR(a[(16 + 63) * 1024 + 768], 32766, 600);

    uint64_t r3[4] = {};
    const int16_t* cached = sono_default_wavetable(r3);
    EXPECT_EQ(memcmp(cached, a.data(), a.size() * 2), 0);
    uint64_t r4[4] = {5, 5, 5, 5};
    EXPECT_EQ(sono_default_wavetable(r4), cached);
    EXPECT_EQ(r4[0], 5u);   // built once: a later caller's generator is untouched
}

TEST(SonoTables, DefaultInstrumentBytes) {
    EXPECT_EQ(sono_inst0_nodes[4], 0x06);
    EXPECT_EQ(sono_inst0_nodes[5], 0x20);
    EXPECT_EQ(sono_inst0_nodes[29], 0x02);
    // node 1: an oscillator (kind 2, wavetable slot 0) under node 0
    EXPECT_EQ(sono_inst0_nodes[32], 0x00);
    EXPECT_EQ(sono_inst0_nodes[33], 0x02);
    EXPECT_EQ(sono_inst0_nodes[40], 0x21);
    // its volume, pitch and tune are node 0's, with nothing added
    EXPECT_EQ(sono_inst0_nodes[36], 0x01);
    EXPECT_EQ(sono_inst0_nodes[44], 0x01);
    EXPECT_EQ(sono_inst0_nodes[48], 0x01);
    for (int i = 37; i < 40; i++) EXPECT_EQ(sono_inst0_nodes[i], 0);
    for (int i = 45; i < 52; i++) EXPECT_EQ(sono_inst0_nodes[i], i == 48 ? 1 : 0) << i;
    for (int i = 52; i < 64; i++) EXPECT_EQ(sono_inst0_nodes[i], 0);
    const uint8_t wt[8] = {0x00, 0xF8, 0x0A, 0xFF, 0x80, 0xF7, 0x0D, 0x01};
    EXPECT_EQ(memcmp(sono_inst0_wt, wt, 8), 0);
    // envelope 0: ADSR at full sustain
    for (int i = 0; i < 24; i++) EXPECT_EQ(sono_inst0_env[i], i == 10 ? 0xFF : 0) << i;
}

class SonoEnvelope : public AudioTest {
protected:
    static constexpr uint32_t E = 0x300000;
    sono_channel ch{};
    int64_t level(int64_t t, int64_t release_from = 0) { return evaluate_envelope(E, t, &ch, release_from); }
    void env(std::vector<int> bytes) {
        for (int i = 0; i < 24; i++) poke8(E + i, i < (int)bytes.size() ? bytes[i] : 0);
    }
};

TEST_F(SonoEnvelope, Adsr) {
    ch.note_on = 1;
    env({0, 0, 0, 0, 0, 0, 0, 0, /*A*/ 3, /*D*/ 0, /*S*/ 255, /*R*/ 0});
    EXPECT_EQ(level(0), 16320);
    EXPECT_EQ(level(1), 32640);
    EXPECT_EQ(level(2), 48960);
    EXPECT_EQ(level(3), 65280);
    env({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0});
    EXPECT_EQ(level(0), 65280);   // no attack: already at the decay's start
    EXPECT_EQ(level(1), 32768);
    EXPECT_EQ(level(50), 32768);
    env({0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0});   // decay over 5 ticks to 0
    EXPECT_EQ(level(0), 65280);
    EXPECT_EQ(level(1), 52224);   // one tick of five down from 65,280: 4/5 of it

    ch.note_on = 0;
    env({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0});
    ch.ticks_off = 0;
    EXPECT_EQ(level(0, 65280), 0);
    env({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 4});
    const int64_t want[] = {52224, 39168, 26112, 13056, 0, 0};
    for (int t = 0; t < 6; t++) {
        ch.ticks_off = t;
        EXPECT_EQ(level(100, 65280), want[t]) << t;
    }
}

TEST_F(SonoEnvelope, LfoUsesTheShortenedPi) {
    env({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /*period*/ 16, 0, /*phase*/ 0});
    const int64_t want[] = {32640, 55719, 65279, 55720, 32641, 9561, 1, 9559, 32638};
    for (int i = 0; i < 9; i++) EXPECT_EQ(level(2 * i), want[i]) << 2 * i;
    // period byte 0 follows the channel's row length while a track plays
    env({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ch.playing_track = 1;
    ch.speed = 4;
    EXPECT_EQ(level(1), 65279);
    // a phase of 64/256 starts at the top
    env({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 64});
    EXPECT_EQ(level(0), 65279);
}

TEST_F(SonoEnvelope, DataSteps) {
    env({2, 1, /*step*/ 1, 0, 0, 0, 0, 0, 0, 255});
    EXPECT_EQ(level(0), 0);
    EXPECT_EQ(level(1), 65280);
    env({2, 1, 4, 0, 0, 0, 0, 0, 0, 255});
    EXPECT_EQ(level(2), 32640);
    env({2, 0, 4, 0, 0, 0, 0, 0, 0, 255});   // no interpolation
    EXPECT_EQ(level(2), 0);
    EXPECT_EQ(level(4), 65280);
    EXPECT_EQ(level(16 * 4), 0);             // past step 15
    // interpolating into a loop: the step before the loop end heads for the loop start
    env({2, 1, 2, /*ls*/ 0, /*le*/ 2, 0, 0, 0, 100, 200});
    EXPECT_EQ(level(3), 38400);   // halfway from step 200 back to 100: 150 x 256
    env({3, 0, 1, 0, 0, 0, 0, 0, 255, 255});   // map type: always 0
    EXPECT_EQ(level(0), 0);
}

TEST_F(SonoEnvelope, CounterFoldsIntoLoopWhileHeld) {
    chan(0)->inst = 0;
    chan(0)->note_on = 1;
    set_env(0, 0, {2, 0, 1, /*ls*/ 2, /*le*/ 5});
    sono_node nd{};
    nd.def_addr = inst_addr(0);
    set_mval(0, 0, 0, 4, 255, 0, 0);
    uint32_t mv = inst_addr(0) + 4;
    nd.env_tick[0] = 4;
    advance_env_tick(chan(0), &nd, 0, mv);
    EXPECT_EQ(nd.env_tick[0], 2);
    chan(0)->note_on = 0;   // a released note runs on past the loop end
    nd.env_tick[0] = 4;
    advance_env_tick(chan(0), &nd, 0, mv);
    EXPECT_EQ(nd.env_tick[0], 5);
}

TEST_F(AudioTest, ModulatedValues) {
    sono_channel* c = chan(0);
    c->inst = 0;
    sono_node nd{};
    nd.kind = NODE_KIND_OSC;
    uint32_t mv = 0x300000;
    struct { int flags, v1, b3, m, parent; int32_t want; } cases[] = {
        {0, 200, 0x00, 0, 0, 200 << 16},
        {0, 200, 0x40, 0, 0, 800 << 16},
        {0, 200, 0x60, 0, 0, 50 << 16},
        {0, 200, 0x80, 4, 0, 200 << 20},
        {2, 32, 0x00, 4, 64 << 16, 32 << 16},    // multiply: 64 is unity
        {1, 5, 0x00, 4, 7 << 16, 12 << 16},      // add
        {3, 5, 0x00, 4, 7 << 16, 5 << 16},       // both bits: neither
        {0, 0xF4, 0x00, 2, 0, -12 * 65536},      // signed pitch on an oscillator
        {0, 0xF4, 0x00, 4, 0, 0xF4 << 16},       // the wave value is unsigned
        {0x21, 1, 0x00, 4, 0x8000, 1 << 16},     // fraction dropped
        {0x21, 0, 0x00, 4, -1, -65536},          // toward minus infinity
    };
    for (auto& t : cases) {
        poke8(mv, t.flags);
        poke8(mv + 1, t.v1);
        poke8(mv + 2, 0);
        poke8(mv + 3, t.b3);
        EXPECT_EQ(eval_mval(c, &nd, t.m, mv, t.parent), t.want) << t.flags << " " << t.v1 << " " << t.b3;
    }
    // an FM or multiply oscillator keeps its volume scale as a shift instead
    nd.op = NODE_OP_FM;
    poke8(mv, 0);
    poke8(mv + 1, 10);
    poke8(mv + 3, 0x60);
    EXPECT_EQ(eval_mval(c, &nd, 0, mv, 0), 10 << 16);
    EXPECT_EQ(nd.mod_shift, -2);
    // random: a per-note level between value2 and value1
    nd.rnd_level[1] = 65280 / 2;
    poke8(mv, 16);
    poke8(mv + 1, 100);
    poke8(mv + 2, 0);
    poke8(mv + 3, 0);
    nd.kind = NODE_KIND_FILTER;
    EXPECT_EQ(eval_mval(c, &nd, 1, mv, 0), (int32_t)((100LL * 32640) * 256 / 255));
}

TEST(SonoOsc, StepForPitch) {
    EXPECT_EQ(sono_get_dx_for_note(59 << 16, 1 << 24), sono_get_dx_for_note(60 << 16, 0));
    // A step is the phase advance per sample in 1/65536ths of a 1,024-sample
    // row, so f Hz at 44,100 samples a second is f x 2^26 / 44100, worked by
    // hand: C5 (523 Hz) 795,871.2; an octave lower half of that, 397,935.6;
    // 985/64 Hz (15.39 Hz, below C0) 23,420.9; all rounded down.
    EXPECT_EQ(sono_get_dx_for_note(60 << 16, 0), 795871);
    EXPECT_EQ(sono_get_dx_for_note(48 << 16, 0), 397935);
    EXPECT_EQ(sono_get_dx_for_note(-1 * 65536, 0), 23420);
    // half a semitone is the midpoint of C5 and C#5 (554 Hz: 843,047)
    EXPECT_EQ(sono_get_dx_for_note((60 << 16) + 0x8000, 0), 819458);
    // Every note against equal temperament (A4 = note 57 = 440 Hz), worked
    // out here and not from the engine's table of steps.
    for (int n = 0; n < 96; n++) {
        double hz = (double)sono_get_dx_for_note((int64_t)n << 16, 0) * 44100 / 67108864;
        double want = 440 * std::pow(2.0, (n - 57) / 12.0);
        EXPECT_NEAR(hz / want, 1.0, 0.003) << "note " << n << ": " << hz << " Hz, want " << want;
    }
    EXPECT_EQ(sono_get_dx_for_note(60 << 16, -(1 << 23)), sono_get_dx_for_note((59 << 16) + 0x8000, 0));
    // extreme pitches give a defined step
    EXPECT_EQ(sono_get_dx_for_note((int64_t)INT32_MIN, 0), 0);
    EXPECT_GT(sono_get_dx_for_note((int64_t)INT32_MAX, INT32_MAX), 0);
}

TEST(SonoOsc, BufferOps) {
    int16_t d[4] = {30000, -30000, 16384, -32768}, s[4] = {30000, -30000, 0, 0};
    add_buffer(d, s, 4);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], -32767);
    EXPECT_EQ(d[3], -32767);   // never -32768
    int16_t m[2] = {16384, -16384}, ms[2] = {16384, 16384};
    mul_buffer(m, ms, 2, 0);
    EXPECT_EQ(m[0], 8192);
    EXPECT_EQ(m[1], -8192);
    int16_t m2[1] = {16384}, ms2[1] = {16384};
    mul_buffer(m2, ms2, 1, 6);   // shift 9: saturates
    EXPECT_EQ(m2[0], 32767);
    int16_t x[2] = {0x0F0F, 0x00FF}, xs[2] = {0x00FF, 0x0F00};
    xor_buffer(x, xs, 2);
    EXPECT_EQ(x[0], 0x0FF0);
    int16_t o[1] = {0x0100}, os[1] = {0x0011};
    or_buffer(o, os, 1);
    EXPECT_EQ(o[0], 0x0111);
    int16_t l[1] = {0}, r[1] = {100}, src[1] = {10000};
    add_buffer_split(l, r, 3272, 4096, src, 1);
    EXPECT_EQ(l[0], 10000 * 3272 / 4096);
    EXPECT_EQ(r[0], 10100);
    int16_t ml[1] = {16384}, mr[1] = {16384}, msrc[1] = {16384};
    mul_buffer_split(ml, mr, 4096, 2048, msrc, 1, 0);
    EXPECT_EQ(ml[0], 8192);
    EXPECT_EQ(mr[0], 4096);
}

class SonoOscNode : public AudioTest {
protected:
    int16_t out[512] = {};
    sono_node nd{};
    void SetUp() override {
        AudioTest::SetUp();
        nd.kind = NODE_KIND_OSC;
        nd.wt_addr = WAVE_ADDR;
        nd.wt_log2w = 10;
        nd.wt_width = 1024;
        nd.wt_height = 1;
        nd.val[0] = 64 << 16;
        nd.output = out;
    }
};

TEST_F(SonoOscNode, AmplitudeFollowsVolume) {
    write_constant_wave(WAVE_ADDR, 10, 16384);
    nd.dx = 12345;
    render_node_tick_osc(&nd, 100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[i], 16384);
    nd.val[0] = 32 << 16;
    render_node_tick_osc(&nd, 100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[i], 8192);
    nd.val[0] = 128 << 16;   // 128 and above read as negative
    render_node_tick_osc(&nd, 1);
    EXPECT_EQ(out[0], -32768);
}

TEST_F(SonoOscNode, PhaseOffsetAndInterpolation) {
    std::vector<int16_t> ramp(1024);
    for (int i = 0; i < 1024; i++) ramp[i] = (int16_t)(i * 32);
    write_wave(WAVE_ADDR, ramp);
    nd.dx = 0;
    render_node_tick_osc(&nd, 1);
    EXPECT_EQ(out[0], 512 * 32);   // phase offset value 0 reads half a cycle away
    nd.val[5] = -128 << 16;        // -128/256 of a cycle cancels it
    nd.phase = 10 << 16 | 0x8000;  // halfway between samples 10 and 11
    render_node_tick_osc(&nd, 1);
    EXPECT_EQ(out[0], 10 * 32 + 16);
    EXPECT_EQ(nd.phase, 10 << 16 | 0x8000);
    nd.dx = 3 << 16;
    render_node_tick_osc(&nd, 4);
    EXPECT_EQ(out[3], 19 * 32 + 16);
    EXPECT_EQ(nd.phase, 22 << 16 | 0x8000);
}

TEST_F(SonoOscNode, WaveSelectsRow) {
    nd.wt_log2w = 4;
    nd.wt_width = 16;
    for (int r = 0; r < 256; r++) write_constant_wave(WAVE_ADDR + r * 32, 4, (int16_t)(r * 100));
    struct { int wave, height, row; } cases[] = {{255, 255, 254}, {255, 256, 255}, {0, 256, 0}, {128, 3, 1}, {0x1FF, 256, 255}};
    for (auto& c : cases) {
        nd.val[4] = c.wave << 16;
        nd.wt_height = c.height;
        render_node_tick_osc(&nd, 1);
        EXPECT_EQ(out[0], c.row * 100) << c.wave << "/" << c.height;
    }
}

TEST_F(SonoOscNode, RowRunningPastTheImageEndWraps) {
    nd.wt_addr = 0xFFFF00;   // 1024 samples: 128 at the top, the rest from address 0
    nd.val[5] = -128 << 16;
    for (int i = 0; i < 1024; i++) poke16(0xFFFF00 + 2 * i, i);
    nd.dx = 1 << 16;
    nd.phase = 120 << 16;
    render_node_tick_osc(&nd, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], 120 + i);
    nd.wt_log2w = 16;   // wider than playable: silence, no read
    nd.wt_width = 0;
    render_node_tick_osc(&nd, 4);
    EXPECT_EQ(out[0], 0);
}

TEST_F(SonoOscNode, PhaseModulationActsOnTheNextSample) {
    write_constant_wave(WAVE_ADDR, 10, 0);
    std::vector<int16_t> ramp(1024);
    for (int i = 0; i < 1024; i++) ramp[i] = (int16_t)i;
    write_wave(WAVE_ADDR, ramp);
    int16_t mod[4] = {1, 0, 0, 0};
    nd.val[5] = -128 << 16;
    nd.mod_input = mod;
    nd.mod_shift = 0;   // shift 6
    nd.dx = 1 << 16;
    render_node_tick_osc(&nd, 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1 + 0);   // 64/65536 of a sample: interpolation rounds it away
    nd.phase = 0;
    mod[0] = 1024;              // 1024 << 6 = one whole sample ahead
    render_node_tick_osc(&nd, 3);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
}

TEST(SonoFx, FilterSteps) {
    int16_t buf[8];
    sono_node target{}, fx{};
    target.output = buf;
    fx.kind = NODE_KIND_FILTER;
    for (auto& v : buf) v = 1000;
    apply_fx_filter(&target, &fx, 8);
    for (auto v : buf) EXPECT_EQ(v, 1000);   // all values 0: open

    fx = {};
    fx.kind = NODE_KIND_FILTER;
    fx.val[0] = 128 << 16;
    for (auto& v : buf) v = 1000;
    apply_fx_filter(&target, &fx, 6);
    const int16_t want[] = {250, 437, 577, 682, 761, 820};
    for (int i = 0; i < 6; i++) EXPECT_EQ(buf[i], want[i]) << i;
    // state carries into the next call
    int16_t more[1] = {1000};
    target.output = more;
    apply_fx_filter(&target, &fx, 1);
    EXPECT_GT(more[0], 820);

    // a high-pass removes a constant; resonance values of any size stay defined
    fx = {};
    fx.val[1] = 200 << 16;
    fx.val[2] = INT32_MIN;
    int16_t dc[400];
    for (auto& v : dc) v = 10000;
    target.output = dc;
    apply_fx_filter(&target, &fx, 400);
    EXPECT_LT(std::abs(dc[399]), 100);
}

// The filter's divisions truncate toward zero. Against the same arithmetic
// written out with plain divisions, for full-range input of both signs and
// settings from open to the sharpest cut-off and strongest resonance.
TEST(SonoFx, FilterMatchesPlainDivisions) {
    struct setting {
        int32_t cut, high, res;
    };
    const setting settings[] = {
        {0, 0, 0},
        {255 << 16, 0, 0},
        {128 << 16, 200 << 16, 40 << 16},
        {250 << 16, 250 << 16, 255 << 16},
        {10 << 16, 0, INT32_MAX},
        {0xFFFFFF, 0xFFFFFF, 0},
    };
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& st : settings) {
        SCOPED_TRACE(st.cut);
        sono_node target{}, fx{};
        fx.kind = NODE_KIND_FILTER;
        fx.val[0] = st.cut;
        fx.val[1] = st.high;
        fx.val[2] = st.res;
        int64_t c = ((uint32_t)st.cut >> 8) & 0xFFFF, h = ((uint32_t)st.high >> 8) & 0xFFFF;
        int64_t q = st.res >> 8;
        if (q < 0) q = 0;
        const int64_t f = ((65536 - c) * (65536 - c)) >> 16, a = 65536 - ((h * h) >> 16);
        const int64_t k = ((int64_t)1 << 32) / (((q * q / 65536 + q) / 2 + 512) * 128);
        int64_t low = 0, band = 0, high = 0;
        std::vector<int16_t> buf(700), want(700);
        target.output = buf.data();
        for (int call = 0; call < 6; call++) {
            for (size_t i = 0; i < buf.size(); i++) {
                uint32_t r = next();
                // square-ish waves at full scale, with noise and the extremes
                int16_t v = (int16_t)((i / 37 + call) % 2 ? 32767 - (r >> 28) : -32768 + (r >> 28));
                if (r % 13 == 0) v = (int16_t)(r >> 16);
                buf[i] = v;
                int64_t x = v;
                band += (x - low - band) * k / 65536;
                int64_t old = (int32_t)low;
                low += f * band / 65536;
                high = (high + low - old) * a / 65536;
                want[i] = (int16_t)(high < -32767 ? -32767 : high > 32767 ? 32767 : high);
            }
            apply_fx_filter(&target, &fx, (int)buf.size());
            ASSERT_EQ(buf, want) << "call " << call;
            ASSERT_EQ(fx.flt_low, low);
            ASSERT_EQ(fx.flt_band, band);
            ASSERT_EQ(fx.flt_high, high);
        }
    }
}

TEST(SonoFx, EchoImpulse) {
    static int16_t ring[SONO_NODE_BUFFER_SAMPLES];
    memset(ring, 0, sizeof ring);
    int16_t buf[400] = {};
    buf[0] = 10000;
    sono_node target{}, fx{};
    target.output = buf;
    fx.kind = NODE_KIND_ECHO;
    fx.output = ring;
    fx.echo_prev_delay = fx.echo_prev_fb = -1;
    fx.val[0] = 1 << 16;
    fx.val[1] = 128 << 16;
    apply_fx_echo(&target, &fx, 400);
    EXPECT_EQ(buf[0], 10000);
    EXPECT_EQ(buf[126], 5000);
    EXPECT_EQ(buf[252], 2500);
    EXPECT_EQ(buf[378], 1250);
    EXPECT_EQ(buf[125], 0);
    EXPECT_EQ(fx.echo_pos, 400);
    EXPECT_EQ(fx.echo_prev_delay, 1 << 16);

    // feedback 0 passes the input unchanged
    memset(ring, 0, sizeof ring);
    fx = {};
    fx.kind = NODE_KIND_ECHO;
    fx.output = ring;
    fx.echo_prev_delay = fx.echo_prev_fb = -1;
    fx.val[0] = 3 << 16;
    int16_t in[300];
    for (int i = 0; i < 300; i++) in[i] = (int16_t)(i * 7 - 1000);
    int16_t copy[300];
    memcpy(copy, in, sizeof in);
    target.output = in;
    apply_fx_echo(&target, &fx, 300);
    EXPECT_EQ(memcmp(in, copy, sizeof in), 0);
}

// Every sample value through the echo at every loop level, for delays from
// one sample to longer than a tick and feedback held or gliding between
// the extremes (a full-scale gain truncates -1 x (2^24 - 1) to zero).
TEST(SonoFx, EchoLoopsAgreeOnEverySample) {
    struct echo_case {
        int delay;
        int32_t fb[3];   // feedback of the first ticks, then held
    } cases[] = {
        {1, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
        {7, {0xFFFFFF, 1, 0x800000}},
        {100, {1, 0xFFFFFF, 0x7FFFFF}},
        {367, {0x800000, 0x7FFFFF, 0xABCDEF}},
        {5000, {0x123456, 0xFFFFFF, 0}},
        {5000, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},   // reads the plain input: every value meets full scale
        // gains with their low byte clear (the 16-bit loop), held and gliding
        {3, {0xFFFF00, 0xFFFF00, 0xFFFF00}},
        {367, {0x780000, 0x000100, 0x7F0000}},
        {5000, {0xFFFF00, 0xFFFF00, 0xFFFF00}},
        // no delay, and a delay whose reads reach round into the call's own
        // samples: the input goes into the line first
        {0, {0xFFFF00, 0x123456, 0x123456}},
        {30000, {0x800000, 0xFFFF00, 0xFFFF00}},
    };
    static int16_t ring[SONO_NODE_BUFFER_SAMPLES];
    const simd_levels cpu = current_simd();
    for (const auto& ec : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << ec.delay);
        std::vector<int16_t> got[3];
        for (int level = 0; level < 3; level++) {
            set_simd_level(level, cpu);
            memset(ring, 0, sizeof ring);
            sono_node target{}, fx{};
            fx.kind = NODE_KIND_ECHO;
            fx.output = ring;
            fx.echo_prev_delay = fx.echo_prev_fb = -1;
            fx.val[0] = ec.delay ? (int32_t)((int64_t)ec.delay * 65536 / 126 + 1) : 0;
            std::vector<int16_t> buf(4099);
            for (int t = 0; t < 20; t++) {
                for (size_t i = 0; i < buf.size(); i++) buf[i] = (int16_t)(t * buf.size() + i);   // every value
                fx.val[1] = ec.fb[t < 3 ? t : 2];
                target.output = buf.data();
                apply_fx_echo(&target, &fx, (int)buf.size());
                got[level].insert(got[level].end(), buf.begin(), buf.end());
            }
        }
        restore_simd(cpu);
        ASSERT_EQ(got[1], got[0]) << "AVX2";
        ASSERT_EQ(got[2], got[0]) << "AVX-512";
    }
}

TEST(SonoFx, EchoGlidesFromThePreviousTick) {
    static int16_t ring[SONO_NODE_BUFFER_SAMPLES];
    memset(ring, 0, sizeof ring);
    sono_node target{}, fx{};
    int16_t buf[367] = {};
    target.output = buf;
    fx.output = ring;
    fx.echo_prev_delay = fx.echo_prev_fb = -1;
    fx.val[0] = 1 << 16;
    fx.val[1] = 0;
    apply_fx_echo(&target, &fx, 367);   // first tick: no ramp
    EXPECT_EQ(fx.echo_prev_fb, 0);
    fx.val[1] = 255 << 16;
    buf[0] = 8000;
    apply_fx_echo(&target, &fx, 367);
    // the feedback glides up from 0, so the first repeat is quieter than 255/256
    EXPECT_GT(buf[126], 0);
    EXPECT_LT(buf[126], 8000 * 255 / 256 / 2);
}

TEST(SonoFx, GainShapes) {
    sono_init();   // fills the fold table
    int16_t buf[6] = {-32768, -32767, -3, 0, 1000, 32767};
    sono_node target{}, fx{};
    target.output = buf;
    fx.val[3] = 64 << 16;
    apply_fx_gain(&target, &fx, 6);
    const int16_t want[] = {-32767, -32767, -3, 0, 1000, 32767};
    for (int i = 0; i < 6; i++) EXPECT_EQ(buf[i], want[i]) << i;

    fx.val[3] = 0;
    apply_fx_gain(&target, &fx, 6);
    for (auto v : buf) EXPECT_EQ(v, 0);

    // full drive with a flat knee at a threshold of about half scale
    int16_t loud[2] = {30000, -30000};
    fx = {};
    fx.val[0] = 255 << 16;
    fx.val[1] = 255 << 16;
    fx.val[2] = 128 << 16;
    fx.val[3] = 64 << 16;
    target.output = loud;
    apply_fx_gain(&target, &fx, 2);
    EXPECT_EQ(loud[0], 16319);
    EXPECT_EQ(loud[1], -loud[0]);

    // out-of-range values through scaling stay inside the sample range
    int16_t wild[64];
    for (int i = 0; i < 64; i++) wild[i] = (int16_t)(i * 1000 - 32000);
    fx.val[0] = INT32_MAX;
    fx.val[1] = INT32_MAX;
    fx.val[2] = INT32_MIN;
    fx.val[3] = INT32_MIN;
    target.output = wild;
    apply_fx_gain(&target, &fx, 64);
    for (auto v : wild) EXPECT_GE(v, -32767);
}

// Every sample value through every loop level, for settings from silent to
// the extremes: soft knees with slopes of any size, the table shape, and
// negative or huge output levels.
TEST(SonoFx, GainLoopsAgreeOnEverySample) {
    sono_init();
    std::vector<int16_t> all(65536 + 5);   // a tail for the plain remainder
    for (size_t i = 0; i < all.size(); i++) all[i] = (int16_t)(i - 32768);
    std::vector<std::array<int32_t, 4>> settings = {
        {0, 0, 0, 64 << 16},
        {90 << 16, 128 << 16, 60 << 16, 48 << 16},
        {255 << 16, 255 << 16, 128 << 16, 64 << 16},
        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
        {INT32_MAX, 32767 * 255, 65535 * 255, INT32_MAX},   // knee just below full scale: steep slope
        {1 << 20, 65535 * 255, 1, -(1 << 22)},
        {INT32_MAX, 0, 65536 * 255 - 1, INT32_MAX},
        {12345, 70000 * 255, 100 << 16, 64 << 16},   // table shape
    };
    uint64_t seed = 77;
    for (int r = 0; r < 24; r++) {
        std::array<int32_t, 4> v;
        for (auto& x : v) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            x = (int32_t)(seed >> 32);
        }
        if (r % 2) v[1] = (int32_t)((uint32_t)v[1] % (65536u * 255u));   // mostly the knee shapes
        settings.push_back(v);
    }
    const simd_levels cpu = current_simd();
    for (const auto& st : settings) {
        SCOPED_TRACE(testing::Message() << st[0] << " " << st[1] << " " << st[2] << " " << st[3]);
        std::vector<int16_t> got[3];
        for (int level = 0; level < 3; level++) {
            set_simd_level(level, cpu);
            got[level] = all;
            sono_node target{}, fx{};
            target.output = got[level].data();
            for (int m = 0; m < 4; m++) fx.val[m] = st[m];
            apply_fx_gain(&target, &fx, (int)all.size());
        }
        restore_simd(cpu);
        ASSERT_EQ(got[1], got[0]) << "AVX2";
        ASSERT_EQ(got[2], got[0]) << "AVX-512";
    }
}

// ------------------------------------------------------------ node trees

TEST_F(AudioTest, TreeDepthsAndEmptyInstrument) {
    sono_channel* c = chan(0);
    c->inst = 255;
    c->node_state[3].kind = NODE_KIND_OSC;
    grab_node_tree(c);
    for (int k = 0; k < 8; k++) EXPECT_EQ(c->node_state[k].kind, 0);

    set_node(1, 2, {5, 0, NODE_KIND_OSC});
    set_node(1, 3, {2, 0, NODE_KIND_FILTER});
    set_node(1, 4, {3, 0, NODE_KIND_GAIN});
    set_desc(1, 0, 0xF80000, 10, 0);
    c->inst = 1;
    grab_node_tree(c);
    EXPECT_EQ(c->node_state[2].depth, 0);
    EXPECT_EQ(c->node_state[3].depth, 1);
    EXPECT_EQ(c->node_state[4].depth, 2);
    EXPECT_EQ(c->node_state[5].depth, 1);   // an all-zero node is an empty child of node 0
    EXPECT_EQ(c->max_depth, 2);
    EXPECT_EQ(c->node_state[2].wt_height, 256);
    EXPECT_EQ(c->node_state[2].wt_addr, 0xF80000);
    EXPECT_EQ(c->node_state[2].wt_width, 1024);
}

TEST_F(AudioTest, StereoTwins) {
    sono_channel* c = chan(0);
    set_inst_flags(2, 2);
    set_node(2, 0, {0, 0, NODE_KIND_MIX});
    set_node(2, 1, {0, 0, NODE_KIND_OSC});
    set_node(2, 2, {0, 0, NODE_KIND_FILTER});
    set_mval(2, 2, 0, 0, 77);
    c->inst = 2;
    sono_bind_node_outputs(c, 0);
    grab_node_tree(c);
    EXPECT_TRUE(c->stereo);
    EXPECT_EQ(c->node_state[2].twin, 3);
    EXPECT_EQ(c->node_state[3].kind, NODE_KIND_FILTER);
    EXPECT_EQ(c->node_state[3].parent, STEREO_NODE_INDEX);
    EXPECT_EQ(c->node_state[3].is_twin, 1);
    EXPECT_EQ(c->node_state[3].def_addr, c->node_state[2].def_addr);
    EXPECT_EQ(c->node_state[3].output, node_out(0, 3));   // keeps its own buffer

    set_node(2, 3, {0, 0, NODE_KIND_OSC});
    set_node(2, 4, {0, 0, NODE_KIND_NONE});
    grab_node_tree(c);
    EXPECT_EQ(c->node_state[2].twin, 4);

    set_node(2, 2, {1, 0, NODE_KIND_FILTER});   // depth 2: no twin
    grab_node_tree(c);
    EXPECT_EQ(c->node_state[2].twin, -1);
    for (int k = 3; k < 8; k++) EXPECT_EQ(c->node_state[k].is_twin, 0);
}

// ----------------------------------------------------------- rendering

class SonoRender : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        write_constant_wave(WAVE_ADDR, 10, 16384);
        set_desc(0, 0, WAVE_ADDR, 10, 1);
        make_simple_voice(0);
    }
    void play(int c = 0, int pitch = 60) { sono_set_note(c, pitch, 0, 64, 0, 0, 1, 0x7fffffff); }
};

TEST_F(SonoRender, ChildOscillatorIsTheParentsSignal) {
    load_default_wavetable();
    set_desc(0, 0, 0xF80000, 10, 255);
    play();
    render_once(chan(0));
    EXPECT_EQ(memcmp(node_out(0, 0), node_out(0, 1), SONO_TICK_FRAMES * 2), 0);
    int nz = 0;
    for (int i = 0; i < SONO_TICK_FRAMES; i++) nz += node_out(0, 0)[i] != 0;
    EXPECT_GT(nz, 300);
}

TEST_F(SonoRender, TwoFullScaleChildrenSaturate) {
    write_constant_wave(WAVE_ADDR, 10, 32767);
    write_constant_wave(WAVE_ADDR + 2048, 10, -32767);
    set_desc(0, 1, WAVE_ADDR + 2048, 10, 1);
    set_node(0, 2, {0, NODE_OP_ADD, NODE_KIND_OSC, 0});
    set_mval(0, 2, 0, 2, 64);
    play();
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[10], 32767);
    set_node(0, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, 1});
    set_node(0, 2, {0, NODE_OP_ADD, NODE_KIND_OSC, 1});
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[10], -32767);
}

TEST_F(SonoRender, FrequencyModulatorIsHeardOnlyThroughItsCarrier) {
    load_default_wavetable();
    set_desc(0, 0, 0xF80000, 10, 255);
    play();
    render_once(chan(0));
    std::vector<int16_t> plain(node_out(0, 1), node_out(0, 1) + SONO_TICK_FRAMES);
    sono_set_note(0, 60, 0, 64, 0, 0, 1, 0x7fffffff);   // restart the phases
    set_node(0, 2, {1, NODE_OP_FM, NODE_KIND_OSC, 0});
    set_mval(0, 2, 0, 0, 64);
    set_mval(0, 2, 2, 1, 0);
    render_once(chan(0));
    EXPECT_EQ(chan(0)->node_state[1].mod_input, node_out(0, 2));
    EXPECT_EQ(memcmp(node_out(0, 0), node_out(0, 1), SONO_TICK_FRAMES * 2), 0);
    EXPECT_NE(memcmp(node_out(0, 1), plain.data(), SONO_TICK_FRAMES * 2), 0);
    EXPECT_EQ(node_out(0, 1)[0], plain[0]);   // modulation acts from the next sample on
}

TEST_F(SonoRender, EffectActsOnEarlierChildrenOnly) {
    set_node(0, 1, {0, 0, NODE_KIND_FILTER});
    set_mval(0, 1, 0, 0, 200);
    set_node(0, 2, {0, NODE_OP_ADD, NODE_KIND_OSC, 0});
    set_mval(0, 2, 0, 2, 64);
    play();
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[0], 16384);
    EXPECT_EQ(node_out(0, 0)[300], 16384);
    // swapped: the filter now follows the oscillator and shapes it
    set_node(0, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, 0});
    set_mval(0, 1, 0, 2, 64);
    set_node(0, 2, {0, 0, NODE_KIND_FILTER});
    set_mval(0, 2, 0, 0, 200);
    set_mval(0, 2, 2, 0, 0);
    render_once(chan(0));
    EXPECT_LT(node_out(0, 0)[0], 16384);
}

TEST_F(SonoRender, MutedChildren) {
    set_node(0, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, 0, NODE_FLAG_MUTED});
    play();
    render_once(chan(0));
    for (int i = 0; i < SONO_TICK_FRAMES; i++) ASSERT_EQ(node_out(0, 0)[i], 0);
    set_node(0, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, 0});
    set_node(0, 2, {0, 0, NODE_KIND_GAIN, 0, NODE_FLAG_MUTED});   // level 0 would silence
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[100], 16384);
    set_node(0, 2, {0, 0, NODE_KIND_GAIN});
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[100], 0);
}

TEST_F(SonoRender, StereoChildrenArePanned) {
    set_inst_flags(0, 2);
    play();
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[5], 16384 * 3272 / 4096);
    EXPECT_EQ(node_out(0, STEREO_NODE_INDEX)[5], 16384 * 3272 / 4096);
    set_mval(0, 1, 1, 0, 0x81);   // pan -127
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[5], 16384 * 4095 / 4096);
    EXPECT_EQ(node_out(0, STEREO_NODE_INDEX)[5], 0);
}

TEST_F(SonoRender, StereoEffectTwinProcessesTheRightSide) {
    set_inst_flags(0, 2);
    set_node(0, 2, {0, 0, NODE_KIND_GAIN});
    set_mval(0, 2, 3, 0, 32);   // half level on both sides
    play();
    render_once(chan(0));
    EXPECT_EQ(chan(0)->node_state[2].twin, 3);
    EXPECT_EQ(node_out(0, 0)[50], 16384 * 3272 / 4096 / 2);
    EXPECT_EQ(node_out(0, STEREO_NODE_INDEX)[50], node_out(0, 0)[50]);
}

TEST_F(SonoRender, EchoInstrumentRampsParameterChanges) {
    set_mval(0, 1, 0, 0, 0);   // oscillator volume 0
    play();
    render_once(chan(0));
    set_mval(0, 1, 0, 0, 64);  // jump to full between ticks
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 1)[0], 16384);   // no echo: switches at once

    set_node(0, 2, {0, 0, NODE_KIND_ECHO});
    set_mval(0, 2, 0, 0, 1);
    set_mval(0, 1, 0, 0, 0);
    play();
    render_once(chan(0));
    set_mval(0, 1, 0, 0, 64);
    render_once(chan(0));
    for (int i = 0; i < 64; i++) ASSERT_EQ(node_out(0, 1)[i], (16384 * i) >> 6) << i;
    EXPECT_EQ(node_out(0, 1)[64], 16384);
}

TEST_F(SonoRender, TickCounters) {
    play();
    render_once(chan(0));
    render_once(chan(0));
    EXPECT_EQ(chan(0)->ticks_on, 2);
    sono_set_note(0, 255, 255, 255, 255, 255, 0, 0x7fffffff);
    render_once(chan(0));
    EXPECT_EQ(chan(0)->ticks_on, 2);
    EXPECT_EQ(chan(0)->ticks_off, 1);
}

TEST_F(SonoRender, InstrumentEditsApplyAtTheNextTick) {
    play();
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[100], 16384);
    set_node(0, 1, {0, 0, NODE_KIND_NONE});
    render_once(chan(0));
    EXPECT_EQ(node_out(0, 0)[100], 0);
}

// -------------------------------------------------- measured frequencies

class SonoPitch : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        load_default_wavetable();
        make_simple_voice(0);
        set_desc(0, 0, 0xF80000, 10, 255);   // the sine row of the default table
    }
};

TEST_F(SonoPitch, SineAtPitch60Measures523Hz) {
    sono_set_note(0, 60, 0, 64, 0, 0, 1, 0x7fffffff);
    auto out = mix(44100);
    EXPECT_NEAR(rising_crossings(out), 523, 1);
    sono_set_note(0, 48, 0, 64, 0, 0, 1, 0x7fffffff);
    mix(1000);   // past the crossfade from the previous note
    out = mix(44100);
    EXPECT_NEAR(rising_crossings(out), 261, 1);
    // the 8,192-sample row sounds three octaves lower
    set_desc(0, 0, 0xF78000 + 16 * 2048, 13, 1);
    sono_set_note(0, 84, 0, 64, 0, 0, 1, 0x7fffffff);
    mix(1000);
    EXPECT_EQ(chan(0)->node_state[1].dx, sono_get_dx_for_note(84 << 16, 0));
}

TEST_F(SonoPitch, FrequencyRatios) {
    struct { int byte, b3, num, den; } cases[] = {
        {0x01, 0, 2, 1}, {0x10, 0, 1, 2}, {0x12, 0, 3, 2}, {0x00, 0, 1, 1}, {0x01, 0x40, 8, 1}, {0x01, 0x60, 2, 4}};
    for (auto& t : cases) {
        set_mval(0, 1, 2, 2, t.byte, 0, t.b3);
        sono_set_note(0, 60, 0, 64, 0, 0, 1, 0x7fffffff);
        render_once(chan(0));
        int64_t parent = chan(0)->node_state[0].dx;
        EXPECT_EQ(parent, sono_get_dx_for_note(60 << 16, 0));
        EXPECT_EQ(chan(0)->node_state[1].dx, parent * t.num / t.den) << t.byte;
    }
    // measured: an octave above the parent, whatever the parent's pitch
    set_mval(0, 1, 2, 2, 0x01);
    sono_set_note(0, 55, 0, 64, 0, 0, 1, 0x7fffffff);
    auto out = mix(44100);
    EXPECT_NEAR(rising_crossings(out), 784, 1.5);   // G4 is 392 Hz: the octave above, 784
}

TEST_F(SonoPitch, VibratoDefaultsAndTrackSpeed) {
    sono_set_note(0, 60, 0, 64, 'v', 0, 1, 0x7fffffff);
    render_once(chan(0));
    EXPECT_EQ(chan(0)->vib_phase, 4096);   // vib_spd[10] x 256 per tick
    for (int i = 0; i < 4; i++) render_once(chan(0));
    // the fifth tick evaluated a quarter cycle: peak of 40/128 semitone
    EXPECT_EQ(chan(0)->node_state[0].val[3], 40 * 65535 * 2);
    chan(0)->playing_track = 1;
    chan(0)->speed = 8;
    chan(0)->param = 0x07;
    chan(0)->vib_phase = 0;
    render_once(chan(0));
    EXPECT_EQ(chan(0)->vib_phase, 8192);
}

// ------------------------------------------------------------ determinism

TEST_F(AudioTest, RendersRepeatBitForBit) {
    auto run = [&](uint64_t seed) {
        sono_clear_state();
        sono_seed_random(seed);
        sono_set_volume(256);
        poke8(ADDR_SFX_VOLUME, 64);
        load_default_wavetable();
        make_simple_voice(0);
        set_desc(0, 0, 0xF78000, 10, 16);   // the noise rows
        set_mval(0, 1, 4, 16, 255, 0);      // random wave row per note
        set_mval(0, 1, 0, 4 | 2, 64, 0);    // volume on an envelope
        set_env(0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 100, 4});
        std::vector<int16_t> all;
        for (int n = 0; n < 6; n++) {
            sono_set_note(n % 3, 40 + 7 * n, 0, 64, 'v', 0x35, 1, (n * 40) - 100);
            chan(n % 3)->mix_vol = 64;
            auto out = mix(1500);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    auto a = run(7), b = run(7), c = run(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}
