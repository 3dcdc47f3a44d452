// The per-tick parameter pass: the decoded pass against the pass that reads
// every byte in place, on random instruments and channel states, with the
// image, the speed and the note changing between ticks.
#include <cstring>
#include <random>

#include "audio_fixture.h"

using namespace audio_test;

namespace {

struct param_case {
    uint32_t base;
    int inst;
};

class ParamEval : public AudioTest {
protected:
    void TearDown() override { sono_param_reference = false; }

    // Random bytes for an instrument, the instrument after it (envelopes
    // 9-15 reach into it) and its nodes' envelopes, shaped so that every
    // kind, flag, envelope type and loop turns up.
    void write_random_instrument(std::mt19937& rng, uint32_t base, int inst) {
        auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
        uint32_t a = inst_addr(inst, base);
        for (uint32_t i = 0; i < 1024; i++) poke8(a + i, rnd(256));
        static const int kinds[] = {0, 1, 2, 2, 2, 8, 9, 10, 1, 4, 13};
        for (int n = 0; n < 8; n++) {
            uint32_t d = a + 32u * (uint32_t)n;
            int parent = rnd(3) ? rnd(n + 1) : rnd(16);
            int op = rnd(4) ? rnd(3) : rnd(16);
            poke8(d, parent | op << 4);
            poke8(d + 1, kinds[rnd(11)] | rnd(16) << 4);
            for (int m = 0; m < 7; m++) {
                uint32_t mv = d + 4 + 4u * (uint32_t)m;
                // flags: mostly the common shapes, sometimes any byte
                static const int common[] = {0, 1, 2, 3, 4, 5, 6, 16, 17, 18, 0x20, 0x21, 0x24, 0x0C};
                poke8(mv, rnd(3) ? common[rnd(14)] : rnd(256));
                // scale byte: envelope index, scale direction and exponent
                poke8(mv + 3, rnd(2) ? rnd(4) : rnd(256));
                // zero values, and whole zero words, are common in instruments
                if (rnd(4) == 0) poke8(mv + 1, 0);
                if (rnd(4) == 0) poke8(mv + 2, 0);
                if (rnd(5) == 0)
                    for (uint32_t i = 0; i < 4; i++) poke8(mv + i, 0);
            }
        }
        for (int e = 0; e < 16; e++) {
            uint32_t ea = a + 256 + 24u * (uint32_t)e;
            static const int types[] = {0, 1, 2, 2, 3, 0x12, 7};
            poke8(ea, types[rnd(7)]);
            poke8(ea + 1, rnd(256));
            static const int steps[] = {0, 0, 1, 2, 3, 16, 40, 255};
            poke8(ea + 2, rnd(2) ? steps[rnd(8)] : rnd(256));
            poke8(ea + 3, rnd(6));
            poke8(ea + 4, rnd(9));
            poke8(ea + 5, rnd(8));
            poke8(ea + 12, rnd(3) ? rnd(20) : rnd(256));
        }
    }

    void random_channel(std::mt19937& rng, sono_channel* c, param_case pc) {
        auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
        static const int effects[] = {0, 'v', 't', 'w', '<', '>', 'a', 'b', 'r', 'c'};
        c->base_addr = (int32_t)pc.base;
        c->inst = pc.inst;
        c->note_on = rnd(4) != 0;
        c->ticks_off = rnd(40);
        c->playing_track = rnd(2);
        c->speed = 1 + rnd(33);
        c->tick_in_row = rnd(c->speed);
        c->effect = effects[rnd(10)];
        c->param = rnd(4) ? rnd(256) : 0;
        c->vol = rnd(65);
        c->cur_vol = sono_shl16(c->vol);
        c->pan = rnd(256) - 128;
        c->cur_pitch = rnd(96 << 16);
        c->vib_phase = (int32_t)rng();
        c->arp_step = rnd(3);
        c->arp_tick = rnd(4);
        c->ticks_played = rnd(1000);
        c->row = rnd(64);
        c->track_addr = (int32_t)track_addr(rnd(8));
        for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
            sono_node* nd = &c->node_state[k];
            for (int m = 0; m < 7; m++) {
                int pick = rnd(8);
                nd->env_tick[m] = pick == 0 ? INT32_MAX - rnd(3) : pick == 1 ? rnd(3000) : rnd(60);
                nd->env_level[m] = rnd(65281);
                nd->rnd_level[m] = rnd(65280);
                nd->val[m] = (int32_t)rng();
            }
            nd->ratio_num = 1 + rnd(50);
            nd->ratio_den = 1 + rnd(50);
            nd->mod_shift = rnd(13) - 6;
        }
    }

    // Between ticks: edits to the instrument's bytes, the channel's speed,
    // its track and its note.
    void mutate(std::mt19937& rng, sono_channel* c, param_case pc) {
        auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
        uint32_t a = inst_addr(pc.inst, pc.base);
        int edits = rnd(4);
        for (int i = 0; i < edits; i++) {
            uint32_t at = rnd(2) ? a + 256 + (uint32_t)rnd(24 * 16) : a + (uint32_t)rnd(256);
            poke8(at, rnd(256));
        }
        if (rnd(4) == 0) {
            c->speed = 1 + rnd(33);
            c->tick_in_row = rnd(c->speed);
        } else {
            c->tick_in_row = (c->tick_in_row + 1) % (c->speed > 0 ? c->speed : 1);
        }
        if (rnd(8) == 0) c->playing_track = !c->playing_track;
        if (rnd(10) == 0) c->note_on = !c->note_on;
        if (!c->note_on) c->ticks_off++;
        c->ticks_played++;
    }

    // Runs `ticks` ticks of one random case and returns the channel record
    // after each.
    std::vector<sono_channel> run(uint32_t seed, param_case pc, int ticks, bool reference) {
        SetUp();
        sono_param_reference = reference;
        std::mt19937 rng(seed);
        write_random_instrument(rng, pc.base, pc.inst);
        sono_channel* c = chan(0);
        random_channel(rng, c, pc);
        std::vector<sono_channel> out;
        for (int t = 0; t < ticks; t++) {
            if (t) mutate(rng, c, pc);
            grab_node_tree(c);
            evaluate_channel_node_parameters(c);
            out.push_back(*c);
        }
        return out;
    }
};

void expect_same_node(const sono_node& a, const sono_node& b, const char* where) {
    for (int m = 0; m < 7; m++) {
        EXPECT_EQ(a.val[m], b.val[m]) << where << " val " << m;
        EXPECT_EQ(a.env_tick[m], b.env_tick[m]) << where << " env_tick " << m;
        EXPECT_EQ(a.env_level[m], b.env_level[m]) << where << " env_level " << m;
    }
    EXPECT_EQ(a.dx, b.dx) << where;
    EXPECT_EQ(a.ratio_num, b.ratio_num) << where;
    EXPECT_EQ(a.ratio_den, b.ratio_den) << where;
    EXPECT_EQ(a.mod_shift, b.mod_shift) << where;
}

}  // namespace

// Every field of the channel record after every tick is what the plain pass
// gives: values, counters, held levels, steps, ratios, shifts and effect
// state; instruments at the start, the middle and across the end of the
// image (where value words and envelopes wrap at 24 bits).
TEST_F(ParamEval, DecodedPassMatchesThePlainPass) {
    const param_case places[] = {{0, 0}, {0, 1}, {0x20000, 200}, {0xFE0000, 127}, {0xFE0000, 126}, {0x10000, 254}};
    const int ticks = 48;
    int cases = 0;
    for (uint32_t seed = 1; seed <= 120; seed++) {
        param_case pc = places[seed % 6];
        std::vector<sono_channel> ref = run(seed, pc, ticks, true);
        std::vector<sono_channel> dec = run(seed, pc, ticks, false);
        ASSERT_EQ(ref.size(), dec.size());
        for (int t = 0; t < ticks; t++) {
            if (memcmp(&ref[t], &dec[t], sizeof(sono_channel)) == 0) continue;
            char where[96];
            for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
                snprintf(where, sizeof where, "seed %u tick %d node %d", seed, t, k);
                expect_same_node(ref[t].node_state[k], dec[t].node_state[k], where);
            }
            ADD_FAILURE() << "channel records differ: seed " << seed << " tick " << t;
            return;
        }
        cases++;
    }
    EXPECT_EQ(cases, 120);
}

// A held counter folds by the loop the image holds at this tick, and by
// the channel's speed at this tick: nothing of an earlier tick is kept.
TEST_F(ParamEval, LoopEditsAndSpeedChangesTakeEffectAtTheNextTick) {
    for (bool reference : {true, false}) {
        SetUp();
        sono_param_reference = reference;
        sono_channel* c = chan(0);
        c->inst = 3;
        c->note_on = 1;
        set_node(3, 0, {0, 0, NODE_KIND_MIX});
        set_mval(3, 0, 0, 4, 255, 0, 0x01);   // driven by envelope 1
        set_env(3, 1, {2, 0, 1, /*ls*/ 1, /*le*/ 4});
        grab_node_tree(c);
        c->node_state[0].env_tick[0] = 3;
        evaluate_channel_node_parameters(c);   // 4 reaches the loop end: back to 1
        EXPECT_EQ(c->node_state[0].env_tick[0], 1) << reference;
        set_env(3, 1, {2, 0, 1, /*ls*/ 0, /*le*/ 2});   // shorter loop
        evaluate_channel_node_parameters(c);             // 2: back to 0
        EXPECT_EQ(c->node_state[0].env_tick[0], 0) << reference;
        // step code 0: one step is the row length while a track plays
        set_env(3, 1, {2, 0, 0, /*ls*/ 1, /*le*/ 2});
        c->playing_track = 1;
        c->speed = 3;
        c->node_state[0].env_tick[0] = 5;
        evaluate_channel_node_parameters(c);   // 6 >= 2 x 3: 3 + (6 - 3) % 3
        EXPECT_EQ(c->node_state[0].env_tick[0], 3) << reference;
        c->speed = 5;
        c->node_state[0].env_tick[0] = 5;
        evaluate_channel_node_parameters(c);   // 6 < 2 x 5: no fold
        EXPECT_EQ(c->node_state[0].env_tick[0], 6) << reference;
        // a value edited between ticks is read anew
        set_mval(3, 0, 0, 0, 77);
        evaluate_channel_node_parameters(c);
        EXPECT_EQ(c->node_state[0].val[0], 77 << 16) << reference;
    }
}

// The mixer's output over notes, releases and tracks of random instruments
// is the same sample for sample with either pass.
TEST_F(ParamEval, MixedOutputIsTheSameWithEitherPass) {
    auto render = [&](uint32_t seed, bool reference) {
        SetUp();
        sono_param_reference = reference;
        load_default_wavetable();
        std::mt19937 rng(seed);
        auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
        for (int inst = 1; inst <= 3; inst++) {
            write_random_instrument(rng, 0, inst);
            // playable tables: the default ones
            for (int slot = 0; slot < 4; slot++) set_desc(inst, slot, 0xF80000, 10, 255);
            // an audible core: a mix node over an oscillator that follows
            // the channel; the other nodes and values stay random
            set_node(inst, 0, {0, 0, NODE_KIND_MIX, 0, 0});
            set_mval(inst, 0, 0, 2, 64);
            set_node(inst, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, rnd(4), 0});
            set_mval(inst, 1, 0, 2, 32 + rnd(32));
            set_mval(inst, 1, 2, 1, 0);
        }
        std::vector<track_row> rows;
        for (int r = 0; r < 16; r++)
            rows.push_back({36 + rnd(24), 1 + rnd(3), 20 + rnd(44), rnd(2) ? "vtw<>ab"[rnd(7)] : 0, rnd(256)});
        write_track(5, 3 + rnd(4), 0, 16, rows);
        static const int effects[] = {0, 'v', 't', 'w'};
        for (int c = 0; c < 4; c++) sono_set_note(c, 40 + 5 * c, 1 + c % 3, 64, effects[c], rnd(256), 1, 0);
        sono_play_track(5, 6, 0, 0, 0, 0x7fffffff, 64, 0);
        std::vector<int16_t> out = mix(SONO_TICK_FRAMES * 30);
        for (int c = 0; c < 4; c++) sono_set_note(c, 255, 255, 255, 255, 0, 1, 0x7fffffff);   // release
        std::vector<int16_t> tail = mix(SONO_TICK_FRAMES * 30);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::vector<int16_t> ref = render(seed, true), dec = render(seed, false);
        ASSERT_EQ(ref.size(), dec.size());
        size_t diff = 0;
        while (diff < ref.size() && ref[diff] == dec[diff]) diff++;
        EXPECT_EQ(diff, ref.size()) << "seed " << seed << ": first difference at sample " << diff;
        bool sound = false;
        for (int16_t v : ref) sound |= v != 0;
        EXPECT_TRUE(sound) << "seed " << seed << " renders silence";
    }
}
