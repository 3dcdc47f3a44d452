// The tick render's walk and the mixer's record bookkeeping take shortcuts
// (a step list fixed at the render's start, steps left out that change
// nothing, previous records read from the snapshot, partial record
// copies, vector blends). Random trees played with edits between ticks
// must give, sample for sample, what the plain way gives.
#include <cstring>

#include "audio_fixture.h"

namespace {

using namespace audio_test;

struct rng32 {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

// One node definition: a kind from a mix that favours oscillators and
// effects, any parent (a higher one makes the node top-level), any op,
// sometimes muted, random values.
void random_node(rng32& r, int inst, int n) {
    static const int kinds[] = {NODE_KIND_NONE, NODE_KIND_NONE, NODE_KIND_OSC, NODE_KIND_OSC, NODE_KIND_OSC,
                                NODE_KIND_FILTER, NODE_KIND_ECHO, NODE_KIND_GAIN, NODE_KIND_MIX, 5, 12};
    int kind = n == 0 && r.below(5) ? NODE_KIND_MIX : kinds[r.below(11)];
    int parent = n > 0 && r.below(6) ? r.below(n) : r.below(9);
    int flags = (r.below(6) == 0 ? NODE_FLAG_MUTED : 0) | (r.below(2) ? NODE_FLAG_KEEP_PHASE : 0);
    set_node(inst, n, {parent, r.below(6), kind, 0, flags});
    static const int mflags[] = {0, 1, 2, 2, 2 | 4, 4};
    for (int m = 0; m < 7; m++) set_mval(inst, n, m, mflags[r.below(6)], r.below(256), r.below(256), r.below(2));
    if (kind == NODE_KIND_OSC) set_mval(inst, n, 0, 2, 20 + r.below(44));   // audible
    if (kind == NODE_KIND_ECHO) set_mval(inst, n, 0, r.below(2) ? 0 : 4, r.below(40), r.below(20), r.below(2));
}

void random_instrument(rng32& r, int inst) {
    set_inst_flags(inst, r.below(2) ? 2 : 0);
    set_desc(inst, 0, 0xF80000, 10, 255);
    for (int n = 0; n < 8; n++) random_node(r, inst, n);
    for (int e = 0; e < 2; e++) {
        std::vector<int> env(24);
        for (auto& b : env) b = r.below(256);
        env[0] = r.below(3);   // envelope type
        set_env(inst, e, env);
    }
}

// Plays random instruments on six channels (two of them by tracks, so
// row steps fall between the renders and the snapshot copies) for some
// seventy ticks in uneven blocks, editing definitions, changing
// instruments and releasing notes along the way. Returns every mixed
// sample followed by the channels' node lines after each block.
std::vector<int16_t> play(uint32_t seed, bool plain) {
    sono_clear_state();
    sono_seed_random(seed);
    sono_snapshot_reference = plain;
    sono_set_volume(256);
    poke8(ADDR_SFX_VOLUME, 64);
    poke8(ADDR_MUSIC_VOLUME, 64);
    load_default_wavetable();
    rng32 r{seed * 2654435761u + 1};
    for (int inst = 1; inst <= 3; inst++) random_instrument(r, inst);
    for (int t = 0; t < 2; t++) {
        std::vector<track_row> rows(8);
        static const int effects[] = {0, 0, 'v', 's', 'p', 't'};
        for (auto& row : rows)
            row = {r.below(3) ? 36 + r.below(40) : 255, 1 + r.below(3), 30 + r.below(34), effects[r.below(6)],
                   r.below(256)};
        write_track(t, 1 + r.below(4), 0, 0, rows);
    }
    for (int c = 0; c < 4; c++) {
        mixer.channel[c].mix_vol = 32;
        sono_set_note(c, 40 + 7 * c, 1 + c % 3, 64, 0, 0, 1, c * 60 - 90);
    }
    sono_play_track(0, 4, 0, 0, 0, -40, 32, 0);
    sono_play_track(1, 5, 0, 0, 0, 50, 32, 0);
    std::vector<int16_t> all;
    static const int blocks[] = {367, 512, 100, 367, 1, 733, 64};
    for (int step = 0; step < 70; step++) {
        switch (r.below(8)) {
        case 0: random_node(r, 1 + r.below(3), r.below(8)); break;   // a definition edited mid-note
        case 1: sono_set_note(r.below(4), 36 + r.below(40), 1 + r.below(3), 64, 0, 0, r.below(2), r.below(255) - 127);
                break;
        case 2: sono_set_note(r.below(4), 255, 255, 255, 255, 255, 0, 0x7fffffff); break;   // release
        case 3: set_inst_flags(1 + r.below(3), r.below(2) ? 2 : 0); break;   // stereo on or off
        default: break;
        }
        int frames = blocks[step % 7];
        auto part = mix(frames);
        all.insert(all.end(), part.begin(), part.end());
        // a channel that started a tick in this block left its snapshot's
        // delay lines equal to its own
        for (int c = 0; c < 6 && !plain; c++) {
            if (mixer.channel[c].tick_pos > frames) continue;
            for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
                if (mixer.channel[c].node_state[k].kind != NODE_KIND_ECHO) continue;
                EXPECT_EQ(0, memcmp(mixer.node_output[(c + 16) * SONO_MAX_CHANNEL_NODES + k],
                                    mixer.node_output[c * SONO_MAX_CHANNEL_NODES + k], sizeof mixer.node_output[0]))
                    << "seed " << seed << " step " << step << " channel " << c << " node " << k;
            }
        }
        for (int c = 0; c < 6; c++)
            for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
                const int16_t* line = mixer.node_output[c * SONO_MAX_CHANNEL_NODES + k];
                all.insert(all.end(), line, line + SONO_TICK_FRAMES);
            }
    }
    sono_snapshot_reference = false;
    return all;
}

class TreeWalk : public AudioTest {};

TEST_F(TreeWalk, RandomTreesMatchThePlainWalk) {
    const simd_levels cpu = current_simd();
    // (the vector loops have tests of their own: a few seeds with the plain ones)
    for (int simd = 0; simd < 3; simd += 2) {
        set_simd_level(simd, cpu);
        for (uint32_t seed = 1; seed <= (simd ? 24u : 6u); seed++) {
            std::vector<int16_t> fast = play(seed, false), plain = play(seed, true);
            ASSERT_EQ(fast.size(), plain.size());
            size_t i = 0;
            while (i < fast.size() && fast[i] == plain[i]) i++;
            EXPECT_EQ(i, fast.size()) << "seed " << seed << " (" << simd_level_name(simd) << "): first difference at "
                                      << i;
        }
    }
    restore_simd(cpu);
}

// The 64-sample fade in vector lanes against the plain formula, at the
// ends of the 16-bit range and for lengths that end inside a lane block.
TEST_F(TreeWalk, BlendGivesThePlainFormula) {
    const simd_levels cpu = current_simd();
    rng32 r{7};
    for (int n : {1, 15, 16, 17, 40, 63, 64, 90}) {
        for (int fill = 0; fill < 3; fill++) {
            int16_t out[96], from[96], want[96];
            for (int i = 0; i < 96; i++) {
                out[i] = fill == 0 ? (int16_t)-32768 : fill == 1 ? (int16_t)32767 : (int16_t)r.next();
                from[i] = fill == 0 ? (int16_t)32767 : fill == 1 ? (int16_t)-32768 : (int16_t)r.next();
                want[i] = out[i];
            }
            for (int i = 0; i < std::min(n, 64); i++) want[i] = (int16_t)((from[i] * (64 - i) + out[i] * i) >> 6);
            for (int simd = 0; simd < 2; simd++) {
                set_simd_level(simd, cpu);
                int16_t got[96];
                memcpy(got, out, sizeof got);
                sono_blend64(got, from, n);
                EXPECT_EQ(0, memcmp(got, want, sizeof got)) << "n " << n << " fill " << fill << " simd " << simd;
            }
        }
    }
    restore_simd(cpu);
}

}  // namespace
