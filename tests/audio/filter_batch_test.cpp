// Filter batches: many independent chains side by side must give each
// chain exactly what the one-chain filter gives, and running every
// channel's filters as one batch must not change anything the mixer does.
#include <algorithm>
#include <random>

#include "audio_fixture.h"

namespace {

using namespace audio_test;

struct filter_case {
    std::vector<int16_t> line;
    sono_node fx;
    int n;
};

int32_t pick_value(std::mt19937_64& rng) {
    static const int32_t extremes[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0xFFFFFF, 255 << 16, 128 << 16, 0xFF00};
    if (rng() % 4 == 0) return extremes[rng() % std::size(extremes)];
    return (int32_t)rng();
}

int64_t pick_state(std::mt19937_64& rng) {
    switch (rng() % 4) {
    case 0: return (int64_t)(rng() % 200001) - 100000;           // a playing filter
    case 1: return (int64_t)(rng() >> 23) - ((int64_t)1 << 40);   // large but far from wrapping
    case 2: return (int64_t)rng();                               // anything: the arithmetic wraps
    default: return rng() % 2 ? INT64_MAX - (int64_t)(rng() % 3) : INT64_MIN + (int64_t)(rng() % 3);
    }
}

int16_t pick_sample(std::mt19937_64& rng) {
    switch (rng() % 6) {
    case 0: return 32767;
    case 1: return -32768;
    default: return (int16_t)rng();
    }
}

std::vector<filter_case> make_cases(std::mt19937_64& rng, int count, const std::vector<int>& lengths) {
    std::vector<filter_case> cs((size_t)count);
    for (int c = 0; c < count; c++) {
        filter_case& fc = cs[(size_t)c];
        fc.n = lengths[(size_t)c % lengths.size()];
        // room past n: nothing there may change
        fc.line.resize((size_t)fc.n + 24);
        for (auto& v : fc.line) v = pick_sample(rng);
        fc.fx = {};
        fc.fx.kind = NODE_KIND_FILTER;
        for (int m = 0; m < 3; m++) fc.fx.val[m] = pick_value(rng);
        fc.fx.flt_low = pick_state(rng);
        fc.fx.flt_band = pick_state(rng);
        fc.fx.flt_high = pick_state(rng);
    }
    return cs;
}

// Every kernel level the CPU has, against the one-chain filter, for batches
// of one chain to more than a queue holds, equal and mixed lengths (vector
// tails, blocks of the transposes, a chain left alone in its vector).
TEST(SonoFilterBatch, EveryChainGetsWhatTheSingleFilterGives) {
    struct batch_shape {
        int count;
        std::vector<int> lengths;
    } shapes[] = {
        {1, {367}},
        {2, {64, 64}},
        {7, {5}},
        {8, {256}},
        {9, {257}},
        {16, {367}},
        {32, {367}},
        {32, {367, 64}},
        {33, {1, 8, 9, 300, 513}},
        {29, {1000, 999, 998, 17}},
        {SONO_MAX_FILTER_JOBS + 5, {40, 41}},
    };
    std::mt19937_64 rng(2024);
    const bool had = sono_use_avx512;
    for (const auto& sh : shapes) {
        for (int round = 0; round < 10; round++) {
            SCOPED_TRACE(testing::Message() << sh.count << " chains, round " << round);
            const std::vector<filter_case> base = make_cases(rng, sh.count, sh.lengths);
            std::vector<filter_case> want = base;
            for (auto& fc : want) {
                sono_node target{};
                target.output = fc.line.data();
                apply_fx_filter(&target, &fc.fx, fc.n);
            }
            for (int level = 0; level <= (had ? 1 : 0); level++) {
                SCOPED_TRACE(level ? "AVX-512" : "plain");
                std::vector<filter_case> got = base;
                std::vector<sono_filter_job> jobs;
                for (auto& fc : got) jobs.push_back(sono_filter_job{fc.line.data(), &fc.fx, fc.n});
                sono_use_avx512 = level == 1;
                sono_filter_batch(jobs.data(), (int)jobs.size());
                sono_use_avx512 = had;
                for (size_t c = 0; c < got.size(); c++) {
                    ASSERT_EQ(got[c].line, want[c].line) << "chain " << c << " of length " << got[c].n;
                    ASSERT_EQ(got[c].fx.flt_low, want[c].fx.flt_low) << "chain " << c;
                    ASSERT_EQ(got[c].fx.flt_band, want[c].fx.flt_band) << "chain " << c;
                    ASSERT_EQ(got[c].fx.flt_high, want[c].fx.flt_high) << "chain " << c;
                }
            }
        }
    }
    sono_use_avx512 = had;
}

// Instruments with filters in the places the batch treats differently:
// a mono filter, a filter twinned for the right side, two filters on node 0
// (the render stops twice), a filter under an oscillator (never batched),
// and cut-offs on random levels, so a random number drawn out of turn
// changes the sound.
void write_filter_instruments() {
    load_default_wavetable();
    for (int I = 1; I <= 4; I++) {
        set_desc(I, 0, 0xF80000, 10, 255);
        set_node(I, 0, {0, 0, NODE_KIND_MIX});
        set_mval(I, 0, 0, 2 | 4, 64, 0, 0);   // volume on an envelope
        set_mval(I, 0, 1, 1, 0);
        set_mval(I, 0, 2, 1, 0);
        set_mval(I, 0, 3, 1, 0);
        set_node(I, 1, {0, NODE_OP_ADD, NODE_KIND_OSC});
        set_mval(I, 1, 0, 2, 48);
        set_mval(I, 1, 1, 1, 0);
        set_mval(I, 1, 2, 1, 0);
        set_mval(I, 1, 3, 1, 0);
        set_mval(I, 1, 4, 0, 40 * I);
        set_node(I, 2, {1, NODE_OP_FM, NODE_KIND_OSC});
        set_mval(I, 2, 0, 0, 30);
        set_mval(I, 2, 2, 2, 0x01);
        set_node(I, 3, {0, 0, NODE_KIND_FILTER});
        set_mval(I, 3, 0, 16, 200, 30);   // cut-off between two values at a random level
        set_mval(I, 3, 1, 0, I == 4 ? 90 : 0);
        set_mval(I, 3, 2, 0, 30 + 20 * I);
        set_env(I, 0, {0, 0, 0, 0, 0, 0, 0, 0, 3, 12, 150, 20});
    }
    set_inst_flags(2, 2);   // stereo: the filter gets a twin
    set_inst_flags(4, 2);
    set_node(2, 4, {0, 0, NODE_KIND_ECHO});
    set_mval(2, 4, 0, 0, 25);
    set_mval(2, 4, 1, 0, 110);
    set_node(3, 4, {0, 0, NODE_KIND_GAIN});   // gain between two filters
    set_mval(3, 4, 0, 0, 90);
    set_mval(3, 4, 1, 0, 100);
    set_mval(3, 4, 2, 0, 60);
    set_mval(3, 4, 3, 0, 48);
    set_node(3, 5, {0, 0, NODE_KIND_FILTER});
    set_mval(3, 5, 0, 0, 120);
    set_mval(3, 5, 2, 0, 200);
    set_node(4, 4, {1, 0, NODE_KIND_FILTER});   // on the oscillator, not on node 0
    set_mval(4, 4, 0, 0, 100);
    set_mval(4, 4, 2, 0, 80);
}

// Music, tracks that trigger notes (drawing random numbers) every few
// ticks and plain notes on the remaining channels, mixed in uneven blocks
// with notes and releases in between: the batched run must give the
// samples of the one-channel-after-the-other run, at every kernel level.
TEST_F(AudioTest, BatchedFiltersKeepEveryStepInOrder) {
    const bool had = sono_use_avx512;
    auto run = [&](bool batch, bool avx512) {
        SetUp();
        sono_seed_random(7);
        write_filter_instruments();
        std::vector<track_row> rows;
        for (int r = 0; r < 16; r++)
            rows.push_back({40 + (r * 7) % 24, 1 + r % 4, 40 + r * 3, r % 5 == 2 ? 'v' : 0, 0x24});
        write_track(0, 3, 0, 16, rows);
        for (auto& rw : rows) rw.inst = 1 + (rw.inst + 1) % 4;
        write_track(1, 2, 0, 16, rows);
        write_track(2, 4, 0, 16, rows);
        write_pattern(0, {0, 1}, 0, 3);
        write_pattern(1, {2, 0}, 2, 3);
        sono_play_music(0, 0, 3, 0);
        sono_play_track(1, 4, 0, 0, 0, 0, 64, 0);
        sono_play_track(2, 9, 0, 0, 0, 0x7fffffff, 64, 0);
        for (int c = 0; c < SONO_NUM_CHANNELS; c++)
            if (c >= 2 && c != 4 && c != 9) sono_set_note(c, 30 + 3 * c, 1 + c % 4, 50, 0, 0, 1, c * 15 - 110);
        sono_batch_filters = batch;
        sono_use_avx512 = avx512;
        std::vector<int16_t> all;
        const int blocks[] = {512, 367, 1000, 64, 2048, 1, 733, 100};
        for (int step = 0; step < 64; step++) {
            auto part = mix(blocks[step % 8]);
            all.insert(all.end(), part.begin(), part.end());
            int c = 2 + step % 14;
            if (c == 4 || c == 9) continue;
            if (step % 5 == 1) sono_set_note(c, 36 + step % 30, 1 + step % 4, 64, 'v', 0x13, 1, step * 9 % 256 - 128);
            if (step % 7 == 3) sono_set_note(c, 255, 255, 255, 255, 255, 0, 0x7fffffff);
        }
        sono_batch_filters = true;
        sono_use_avx512 = had;
        return all;
    };
    const std::vector<int16_t> plain = run(false, false);
    ASSERT_NE(std::count(plain.begin(), plain.end(), 0), (long)plain.size());
    EXPECT_EQ(run(true, false), plain) << "plain kernel";
    if (had) {
        EXPECT_EQ(run(true, true), plain) << "AVX-512 kernel";
    }
}

}  // namespace
