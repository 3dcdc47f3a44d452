// The vector oscillator must give the plain loop's samples and end phase
// for any table, phase, step, amplitude and modulation, including
// full-scale neighbours whose difference needs 17 bits and rows whose
// last sample wraps to the first.
#include <algorithm>
#include <random>

#include "audio_fixture.h"

namespace {

using namespace audio_test;

// Two draws in five give the full-scale extremes, so neighbouring table samples can sit 65535
// apart, a difference that needs 17 bits.
int16_t pick_sample(std::mt19937_64& rng) {
    switch (rng() % 5) {
    case 0: return 32767;
    case 1: return -32768;
    default: return (int16_t)rng();
    }
}

// The rendered samples and the phase the node ends with; both must match between kernel levels.
struct osc_run {
    std::vector<int16_t> out;
    int64_t phase;
};

// level 0: the plain loop, 1: AVX2, 2: AVX-512 (each where the CPU has it)
osc_run render(sono_node nd, int n, int level) {
    // The output starts filled with 0x5A5A, so a sample a level leaves unwritten shows up as that
    // value instead of passing as silence.
    osc_run r{std::vector<int16_t>((size_t)n, 0x5A5A), 0};
    nd.output = r.out.data();
    // A level the CPU lacks falls back to the next one down: without AVX-512, level 2 runs the
    // AVX2 path again. Both flags are restored after the call.
    const bool had2 = sono_use_avx2, had512 = sono_use_avx512;
    sono_use_avx2 = had2 && level >= 1;
    sono_use_avx512 = had512 && level >= 2;
    render_node_tick_osc(&nd, n);
    sono_use_avx2 = had2;
    sono_use_avx512 = had512;
    // The node is taken by value, so each call starts from the caller's phase and only this copy
    // advances.
    r.phase = nd.phase;
    return r;
}

TEST_F(AudioTest, VectorOscillatorMatchesThePlainLoop) {
    // Levels 1 and 2 are only meaningful with AVX2, so the whole test is skipped without it.
    if (!sono_use_avx2) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937_64 rng(99);
    const int lengths[] = {1, 7, 8, 9, 64, 65, 367, 1000};
    const int widths[] = {0, 1, 3, 8, 10, 15};
    for (int log2w : widths) {
        // Row widths from 1 sample (log2w 0) up to 32768.
        const int width = 1 << log2w;
        const int height = 4;
        std::vector<int16_t> table((size_t)width * height);
        for (auto& s : table) s = pick_sample(rng);
        write_wave(WAVE_ADDR, table);
        for (int round = 0; round < 40; round++) {
            sono_node nd{};
            nd.kind = NODE_KIND_OSC;
            nd.wt_addr = (int32_t)WAVE_ADDR;
            nd.wt_log2w = log2w;
            nd.wt_width = width;
            nd.wt_height = height;
            // The shift keeps the start phase non-negative, below 2^63.
            nd.phase = (int64_t)(rng() >> 1);
            // Every fifth round uses a step of 2^46; the others draw a step below 2^(log2w+17).
            nd.dx = round % 5 == 0 ? (int64_t)1 << 46 : (int64_t)(rng() % ((uint64_t)1 << (log2w + 17)));
            nd.val[0] = round % 7 == 0 ? (int32_t)0x7FFF00 : (int32_t)rng();
            nd.val[4] = (int32_t)rng();
            nd.val[5] = (int32_t)rng();
            // 1000 modulation samples cover the longest length rendered.
            std::vector<int16_t> mod(1000);
            for (auto& m : mod) m = pick_sample(rng);
            // Odd rounds add modulation with a shift drawn from -8 to 12.
            if (round % 2) {
                nd.mod_input = mod.data();
                nd.mod_shift = (int)(rng() % 21) - 8;
            }
            for (int n : lengths) {
                SCOPED_TRACE(testing::Message() << "width 2^" << log2w << ", round " << round << ", n " << n);
                // Every length starts from the same node, and the plain loop's result is the
                // reference for both vector levels.
                osc_run want = render(nd, n, 0);
                for (int level : {1, 2}) {
                    osc_run got = render(nd, n, level);
                    ASSERT_EQ(got.out, want.out) << "level " << level;
                    ASSERT_EQ(got.phase, want.phase) << "level " << level;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A panned line added into both sides: every pan gain and a few beyond
// them, over full-scale samples and sums that clamp.
TEST(AudioKernels, SplitAddMatchesThePlainFormula) {
    std::mt19937_64 rng(5);
    // All 256 pan gains, then gains past them, negative ones and 65536.
    std::vector<int> gains(stereo_contrib, stereo_contrib + 256);
    for (int g : {-4096, -4095, -2048, -1, 1, 4097, -4097, 65536}) gains.push_back(g);
    const bool had = sono_use_avx2;
    for (int n : {1, 15, 16, 17, 64, 367}) {
        for (size_t k = 0; k < gains.size(); k++) {
            // Each gain is paired with another picked by (k * 7 + 3) % size, so the two sides get
            // different gains.
            int g0 = gains[k], g1 = gains[(k * 7 + 3) % gains.size()];
            std::vector<int16_t> src((size_t)n), d0((size_t)n), d1((size_t)n);
            for (int i = 0; i < n; i++) {
                src[i] = pick_sample(rng);
                d0[i] = pick_sample(rng);
                d1[i] = i % 3 ? pick_sample(rng) : 0;
            }
            std::vector<int16_t> w0 = d0, w1 = d1;
            for (int i = 0; i < n; i++) {
                // The product is taken in 64 bits and divided, truncating toward zero: a source of
                // -1 at gain 1 adds 0, not -1.
                w0[i] = (int16_t)sono_clamp16(d0[i] + (int64_t)src[i] * g0 / 4096);
                w1[i] = (int16_t)sono_clamp16(d1[i] + (int64_t)src[i] * g1 / 4096);
            }
            for (bool avx2 : {false, true}) {
                if (avx2 && !had) continue;
                SCOPED_TRACE(testing::Message() << "n " << n << ", gains " << g0 << " " << g1 << ", avx2 " << avx2);
                std::vector<int16_t> o0 = d0, o1 = d1;
                sono_use_avx2 = avx2;
                add_buffer_split(o0.data(), o1.data(), g0, g1, src.data(), n);
                sono_use_avx2 = had;
                ASSERT_EQ(o0, w0);
                ASSERT_EQ(o1, w1);
            }
        }
    }
}

}  // namespace

namespace {

// A stereo instrument panned off centre, mixed at channel gains from
// silent to full: the vector output stage must give the plain loop's
// frames at each gain.
TEST_F(AudioTest, StereoOutputMatchesThePlainLoopAtEveryGain) {
    const bool had = sono_use_avx2;
    if (!had) GTEST_SKIP() << "no AVX2 on this machine";
    // Each run rebuilds the machine with SetUp, so both runs start from the same state.
    auto run = [&](int mix_vol, bool avx2) {
        SetUp();
        load_default_wavetable();
        set_inst_flags(1, 2);
        set_desc(1, 0, 0xF80000, 10, 255);
        set_node(1, 0, {0, 0, NODE_KIND_MIX});
        set_mval(1, 0, 0, 2, 64);
        set_mval(1, 0, 1, 1, 0);
        set_mval(1, 0, 2, 1, 0);
        set_mval(1, 0, 3, 1, 0);
        set_node(1, 1, {0, NODE_OP_ADD, NODE_KIND_OSC});
        set_mval(1, 1, 0, 2, 127);
        set_mval(1, 1, 1, 1, 0);
        set_mval(1, 1, 2, 1, 0);
        set_mval(1, 1, 3, 1, 0);
        set_mval(1, 1, 4, 0, 90);
        sono_set_note(0, 40, 1, 64, 0, 0, 1, 70);
        mixer.channel[0].mix_vol = mix_vol;
        sono_use_avx2 = avx2;
        std::vector<int16_t> all;
        // Uneven block lengths, including 17, end on vector tails.
        for (int n : {512, 367, 1000, 17}) {
            auto part = mix(n);
            all.insert(all.end(), part.begin(), part.end());
        }
        sono_use_avx2 = had;
        return all;
    };
    for (int mix_vol : {0, 1, 5, 16, 37, 63, 64}) {
        SCOPED_TRACE(testing::Message() << "mix_vol " << mix_vol);
        std::vector<int16_t> plain = run(mix_vol, false);
        // From gain 16 up, fewer than a quarter of the samples may be zero, so the comparison is
        // between real sound and not two silences.
        if (mix_vol >= 16) {
            ASSERT_LT(std::count(plain.begin(), plain.end(), 0), (long)plain.size() / 4);
        }
        ASSERT_EQ(run(mix_vol, true), plain);
    }
}

}  // namespace
