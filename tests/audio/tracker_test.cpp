// Notes, track playback, music, fades, the mixer and the state queries.
#include "audio_fixture.h"
#include "base/rng.h"

using namespace audio_test;

namespace {

// Passed as the pan argument of sono_set_note and sono_play_track wherever a test does not mean to
// set pan; ArgumentsAndRanges shows a channel's pan left as it was when KEEP is given.
constexpr int KEEP = 0x7fffffff;

// Returns the largest absolute step between neighbouring frames on one side of interleaved stereo
// samples (side 0 left, 1 right); index i starts at 2 + side so st[i - 2] is the previous frame of
// the same side, and fewer than two frames give 0.
int max_jump(const std::vector<int16_t>& st, int side) {
    int m = 0;
    // The int16_t operands are promoted to int before subtracting, so a jump from -32767 to 32767
    // gives 65534 without wrapping.
    for (size_t i = 2 + side; i < st.size(); i += 2) m = std::max(m, std::abs(st[i] - st[i - 2]));
    return m;
}

}  // namespace

// ------------------------------------------------------------------ notes

class SonoNote : public AudioTest {
protected:
    // Instruments 0 and 1 both play the same constant wave with the same volume parameter, but
    // only instrument 0 is given envelope 0 here; instrument 1 is what the instrument-change cases
    // in LegatoOrAttack switch to.
    void SetUp() override {
        AudioTest::SetUp();
        write_constant_wave(WAVE_ADDR, 10, 16384);
        make_simple_voice(0);
        set_desc(0, 0, WAVE_ADDR, 10, 1);
        set_mval(0, 1, 0, 4 | 2, 64, 0, 0);   // volume on ADSR envelope 0
        set_env(0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0});
        make_simple_voice(1);
        set_desc(1, 0, WAVE_ADDR, 10, 1);
        set_mval(1, 1, 0, 4 | 2, 64, 0, 0);
    }
    // Did the command restart the envelopes?
    bool restarts(int pitch, int inst, int effect, int retrig) {
        // env_tick is set to a marker far from 0 so that a reset to 0 by the note command shows
        // the envelopes were restarted; calls build on the channel's previous state, so the order
        // of calls in a test matters.
        chan(0)->node_state[1].env_tick[0] = 1000;
        sono_set_note(0, pitch, inst, 64, effect, 0, retrig, KEEP);
        return chan(0)->node_state[1].env_tick[0] == 0;
    }
};

// After two ticks of a forced note, an all-255 command releases it: note_on and ticks_off drop to
// 0, while pitch, instrument, volume and ticks_on are kept.
TEST_F(SonoNote, ReleaseKeepsTheNote) {
    sono_set_note(3, 60, 0, 40, 0, 0, 1, KEEP);
    tick(2);
    sono_set_note(3, 255, 255, 255, 255, 255, 0, KEEP);
    sono_channel* c = chan(3);
    EXPECT_EQ(c->note_on, 0);
    EXPECT_EQ(c->ticks_off, 0);
    EXPECT_EQ(c->pitch, 60);
    EXPECT_EQ(c->inst, 0);
    EXPECT_EQ(c->vol, 40);
    EXPECT_EQ(c->prev_vol, 40);
    EXPECT_EQ(c->ticks_on, 2);
}

// Each check runs on channel 0 as left by the one before, so reordering these lines changes what
// "held" and "same note" mean for each of them.
TEST_F(SonoNote, LegatoOrAttack) {
    EXPECT_TRUE(restarts(60, 0, 0, 0));     // nothing was held
    EXPECT_FALSE(restarts(60, 0, 0, 0));    // same note held
    EXPECT_TRUE(restarts(60, 0, 0, 1));     // forced
    EXPECT_TRUE(restarts(60, 0, 'r', 0));
    EXPECT_TRUE(restarts(62, 0, 0, 0));     // new pitch
    EXPECT_FALSE(restarts(64, 0, 's', 0));  // a slide continues
    EXPECT_FALSE(restarts(66, 255, 0, 0));  // instrument kept: legato
    EXPECT_TRUE(restarts(66, 1, 0, 0));     // instrument changed
    EXPECT_FALSE(restarts(66, 1, 0, 0));
    // From here instrument 1 is given flag 1; after it, a repeated note with instrument 1
    // restarts, but passing 255 as the instrument still plays legato.
    set_inst_flags(1, 1);                   // repeated notes always attack
    tick();
    EXPECT_TRUE(restarts(66, 1, 0, 0));
    EXPECT_FALSE(restarts(66, 255, 0, 0));
    // a new pitch while held keeps ticks_on running
    tick(3);
    // Pitch 70 with instrument 255 and no retrigger is a legato change, so ticks_on is not reset
    // and reads 4 after the three ticks.
    sono_set_note(0, 70, 255, 64, 0, 0, 0, KEEP);
    EXPECT_EQ(chan(0)->ticks_on, 4);
}

TEST_F(SonoNote, ArgumentsAndRanges) {
    sono_channel* c = chan(2);
    // The digit effect '2' is stored as 'v'; the next call passes 255 as effect and 9 as param,
    // and both stored values stay unchanged.
    sono_set_note(2, 60, 0, 64, '2', 0x35, 1, KEEP);
    EXPECT_EQ(c->effect, 'v');
    EXPECT_EQ(c->param, 0x35);
    sono_set_note(2, 60, 255, 255, 255, 9, 0, KEEP);
    EXPECT_EQ(c->effect, 'v');
    EXPECT_EQ(c->param, 0x35);
    // Each remaining digit maps to a stored effect letter; the final {0, 0} entry checks that
    // effect 0 is stored as 0.
    const struct { int effect; int stored; } digits[] = {{'1', 's'}, {'3', '-'}, {'4', '<'}, {'5', '>'}, {0, 0}};
    for (auto& d : digits) {
        sono_set_note(2, 60, 255, 255, d.effect, 1, 0, KEEP);
        EXPECT_EQ(c->effect, d.stored);
    }
    // Pan is clamped to -127..127 by sono_set_note: 200 becomes 127, -200 becomes -127, and -5
    // passes through.
    const struct { int pan, stored; } pans[] = {{200, 127}, {-200, -127}, {-5, -5}};
    for (auto& p : pans) {
        sono_set_note(2, 60, 255, 255, 0, 0, 0, p.pan);
        EXPECT_EQ(c->pan, p.stored);
    }
    sono_set_note(2, 60, 255, 255, 255, 0, 0, KEEP);
    EXPECT_EQ(c->pan, -5);
    // Effect 'p' with KEEP as pan sets the pan to -128, a value the direct pan argument never
    // gives.
    sono_set_note(2, 60, 255, 255, 'p', 0, 0, KEEP);
    EXPECT_EQ(c->pan, -128);

    sono_set_note(2, 61, 255, 255, 0, 0, 0, KEEP);   // 255 plays the current instrument
    EXPECT_EQ(c->inst, 0);
    EXPECT_EQ(c->note_on, 1);
    // A track is started on channel 2 so the next line can show instrument 256 stopping it as well
    // as resetting the note fields.
    sono_play_track(0, 2, 0, 0, 1, KEEP, 64, 0);
    sono_set_note(2, 60, 256, 64, 0, 0, 0, KEEP);     // stops and resets
    EXPECT_EQ(c->inst, 255);
    EXPECT_EQ(c->playing_track, 0);
    EXPECT_EQ(c->pitch, 48);
    // cur_pitch is 16.16 fixed point: the reset pitch 48 is 48 << 16 = 0x300000.
    EXPECT_EQ(c->cur_pitch, 0x300000);
    sono_set_note(2, 60, 0, 64, 0, 0, 0, KEEP);
    // Instrument -1 resets the channel's instrument to 255 like 256 does, after the previous line
    // set it to 0.
    sono_set_note(2, 60, -1, 64, 0, 0, 0, KEEP);
    EXPECT_EQ(c->inst, 255);

    // Channel 5 gets a note only so the channel -1 call below can be seen to stop it.
    sono_set_note(5, 60, 0, 64, 0, 0, 0, KEEP);
    // Channel 16 is outside 0..15 and is ignored; channel 15 keeps instrument 255 from the
    // fixture.
    sono_set_note(16, 60, 1, 64, 0, 0, 0, KEEP);      // out of range: nothing
    EXPECT_EQ(chan(15)->inst, 255);
    sono_set_note(-1, 60, 1, 64, 0, 0, 0, KEEP);      // stops everything
    EXPECT_EQ(chan(5)->inst, 255);
    EXPECT_EQ(chan(5)->note_on, 0);
}

TEST_F(AudioTest, ChannelSetters) {
    // Channels -1 and 16 are ignored, so channel 3 keeps 64; 300 is clamped to 255, -5 to 0, and
    // 77 is stored as given.
    struct { int ch, v, want3; } mv[] = {{-1, 100, 64}, {16, 100, 64}, {3, 300, 255}, {3, -5, 0}, {3, 77, 77}};
    for (auto& t : mv) {
        sono_set_channel_mix_vol(t.ch, t.v);
        EXPECT_EQ(chan(3)->mix_vol, t.want3);
    }
    // A base address of 0xFF0000 reads back as 0xF00000, and a negative one as 0.
    sono_set_channel_base_addr(2, 0xFF0000);
    EXPECT_EQ(chan(2)->base_addr, 0xF00000);
    sono_set_channel_base_addr(2, -4);
    EXPECT_EQ(chan(2)->base_addr, 0);
    // Master volume is clamped to 0..256.
    sono_set_volume(999);
    EXPECT_EQ(mixer.master_volume, 256);
    sono_set_volume(-3);
    EXPECT_EQ(mixer.master_volume, 0);
}

// The first sono_init makes sure setup has happened; state written after it must survive a second
// sono_init, which returns 0.
TEST_F(AudioTest, SecondInitLeavesStateAlone) {
    sono_init();
    poke8(0x123456, 0x5A);
    chan(4)->vol = 33;
    mixer.music_playing = 1;
    EXPECT_EQ(sono_init(), 0);
    EXPECT_EQ(mixer.ram[0x123456], 0x5A);
    EXPECT_EQ(chan(4)->vol, 33);
    EXPECT_EQ(mixer.music_playing, 1);
    // Four spot values of gain_tri are checked after the second init.
    EXPECT_EQ(gain_tri[0], 32767);
    EXPECT_EQ(gain_tri[8191], 3);
    EXPECT_EQ(gain_tri[8192], 0);
    EXPECT_EQ(gain_tri[16383], 32764);
}

// The memory image wraps at 0x1000000 bytes: writing 4 bytes at 0xFFFFFE puts 1, 2 at 0xFFFFFE and
// 0xFFFFFF, and 3, 4 at 0 and 1.
TEST_F(AudioTest, MemoryImageWritesWrap) {
    uint8_t src[4] = {1, 2, 3, 4};
    sono_memcpy(0xFFFFFE, src, 4);
    EXPECT_EQ(mixer.ram[0xFFFFFF], 2);
    EXPECT_EQ(mixer.ram[0], 3);
    // 0x1FFFFFF wraps to 0xFFFFFF, so two bytes land at 0xFFFFFF and 0; ram[1] keeps the 4 written
    // by the copy above.
    sono_memset(0x1FFFFFF, 0xAB, 2);
    EXPECT_EQ(mixer.ram[0xFFFFFF], 0xAB);
    EXPECT_EQ(mixer.ram[0], 0xAB);
    EXPECT_EQ(mixer.ram[1], 4);
}

// ----------------------------------------------------------------- tracks

class SonoTrack : public AudioTest {
protected:
    // Only instrument 0 is set up: the constant wave with volume on envelope 0, the same as in
    // SonoNote.
    void SetUp() override {
        AudioTest::SetUp();
        write_constant_wave(WAVE_ADDR, 10, 16384);
        make_simple_voice(0);
        set_desc(0, 0, WAVE_ADDR, 10, 1);
        set_mval(0, 1, 0, 4 | 2, 64, 0, 0);
        set_env(0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0});
    }
    // A track whose row r plays pitch 10 + r.
    static std::vector<track_row> numbered(int n) {
        // Rows are given as pitch, instrument, volume, effect and parameter; pitch 10 + r lets a
        // recorded pitch name the row that played it.
        std::vector<track_row> rows(n);
        for (int r = 0; r < n; r++) rows[r] = {10 + r, 0, 64, 0, 0};
        return rows;
    }
    // The pitch after each tick; stop_tick is the first tick after which
    // the track no longer plays (0 when it still plays).
    int stop_tick = 0;
    // Records the channel's pitch after each tick; stop_tick is 1-based and only the first tick
    // with playing_track at 0 is kept.
    std::vector<int> pitches(int c, int ticks) {
        std::vector<int> v;
        stop_tick = 0;
        for (int i = 0; i < ticks; i++) {
            tick();
            v.push_back(chan(c)->pitch);
            if (!chan(c)->playing_track && !stop_tick) stop_tick = i + 1;
        }
        return v;
    }
};

// Speed 1 plays one row a tick; with loop start 4 and end 12, rows 0..11 play once, then rows
// 4..11 repeat, so 22 ticks give 12 + 8 + 2 pitches and end on row 5.
TEST_F(SonoTrack, LoopsAndRelease) {
    write_track(0, 1, 4, 12, numbered(16));
    EXPECT_EQ(sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0), 0);
    std::vector<int> want;
    for (int r = 0; r < 12; r++) want.push_back(10 + r);
    for (int r = 4; r < 12; r++) want.push_back(10 + r);
    for (int r = 4; r < 6; r++) want.push_back(10 + r);
    EXPECT_EQ(pitches(0, 22), want);
    EXPECT_EQ(stop_tick, 0);
    // Release leaves the loop: playback carries on from row 6 to row 15 (pitch 25), and on the
    // eleventh tick the pitch stays 25, the track stops and the note is released.
    sono_play_track(TRACK_CMD_RELEASE, 0, 0, 0, 0, 0, 0, 0);
    want.clear();
    for (int r = 6; r < 16; r++) want.push_back(10 + r);
    want.push_back(25);
    EXPECT_EQ(pitches(0, 11), want);
    EXPECT_EQ(stop_tick, 11);
    EXPECT_EQ(chan(0)->note_on, 0);
}

// Case by case: loop start 8 with no end plays 8 rows; no loop plays all 12 rows; start 5 with
// count 3 plays rows 5..7; skip 2 plays pitch 48 for two ticks, then rows 2 and 3.
TEST_F(SonoTrack, EndRules) {
    struct { int ls, le, start, num, skip; std::vector<int> want; int stop; } cases[] = {
        {8, 0, 0, 0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 17}, 9},   // loop start without loop: 8 rows
        {0, 0, 0, 0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 21}, 13},   // all R rows
        {0, 0, 5, 3, 0, {15, 16, 17, 17}, 3},                       // 3 rows from row 5
        {0, 0, 0, 0, 2, {48, 48, 12, 13}, 0},                       // two rows passed unread
    };
    for (auto& t : cases) {
        // SetUp runs again for each case so no channel or track state carries over between cases.
        SetUp();
        write_track(0, 1, t.ls, t.le, numbered(12), t.skip);
        sono_play_track(0, 0, t.start, t.num, 0, KEEP, 64, 0);
        EXPECT_EQ(pitches(0, (int)t.want.size()), t.want) << t.ls << " " << t.le << " " << t.start;
        // With an explicit row count the track stops on the tick that plays its last row (tick 3);
        // in the first two cases it stops one tick after the last row.
        EXPECT_EQ(stop_tick, t.stop);
    }
}

TEST_F(SonoTrack, DelayRetriggerAndCut) {
    // Records channel 0's node 1 envelope tick after each tick, or 0 while no note is on, so a
    // delayed note reads 0 until it starts.
    auto env_ticks = [&](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; i++) {
            tick();
            v.push_back(chan(0)->note_on ? chan(0)->node_state[1].env_tick[0] : 0);
        }
        return v;
    };
    write_track(0, 6, 0, 0, {{60, 0, 64, 'd', 3}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    // Delay 'd' 3: the note starts on the fourth tick, and its envelope then counts 1, 2, 3.
    EXPECT_EQ(env_ticks(6), (std::vector<int>{0, 0, 0, 1, 2, 3}));

    write_track(0, 8, 0, 0, {{60, 0, 64, 'r', 2}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    // Retrigger 'r' 2: the envelope restarts every second tick, giving 1, 2, 1, 2.
    EXPECT_EQ(env_ticks(8), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));

    write_track(0, 4, 0, 0, {{60, 0, 64, 'c', 0}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    tick();
    EXPECT_EQ(chan(0)->inst, 255);
    EXPECT_EQ(chan(0)->node_state[1].kind, NODE_KIND_NONE);
    const int16_t* o = mixer.node_output[0];
    // After a cut, node 0's output must be silent from sample 64 to the end of the tick; the first
    // 64 samples may still hold the short fade from the note that was playing.
    for (int i = 64; i < SONO_TICK_FRAMES; i++) ASSERT_EQ(o[i], 0);   // after the fade from the last note
}

// The slide row takes 12 semitones over a 4-tick row, 3 per tick: 48 to 51, 54, 57, 60; tick(4)
// lets row 0 play first.
TEST_F(SonoTrack, SlidesAndBends) {
    write_track(0, 4, 0, 0, {{48, 0, 64, 0, 0}, {60, 0, 64, 's', 0}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    tick(4);
    std::vector<int> got;
    for (int i = 0; i < 4; i++) {
        tick();
        got.push_back(chan(0)->cur_pitch >> 16);
    }
    EXPECT_EQ(got, (std::vector<int>{51, 54, 57, 60}));

    write_track(0, 4, 0, 0, {{60, 0, 64, '-', 0}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    tick(2);
    // '-' with parameter 0 lowers cur_pitch by 317440 units of 1/65536 semitone each tick, so two
    // ticks take 2 * 317440 off.
    EXPECT_EQ(chan(0)->cur_pitch, (60 << 16) - 2 * 317440);
    write_track(0, 4, 0, 0, {{60, 0, 64, '+', 0}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    tick(3);
    // '+' with parameter 0 raises cur_pitch by 2048 each tick, so three ticks add 6144.
    EXPECT_EQ(chan(0)->cur_pitch, (60 << 16) + 3 * 2048);
    // Pitch 1 sliding down at parameter 20 for 30 ticks would go below 0, and the code clamps it
    // at 0.
    write_track(0, 40, 0, 0, {{1, 0, 64, '-', 20}});   // floored at 0
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    tick(30);
    EXPECT_EQ(chan(0)->cur_pitch, 0);
}

// '>' 0x00 steps the level from 64 down by 16 a tick over the 4-tick row and leaves vol at 16; '<'
// 0x80 starts at 32 and rises by 8 a tick to 56. The all-255 second row keeps what the fade left.
TEST_F(SonoTrack, FadesWithinARow) {
    struct { int effect, param; std::vector<int> levels; int vol_after; } cases[] = {
        {'>', 0x00, {64, 48, 32, 16}, 16},
        {'<', 0x80, {32, 40, 48, 56}, 56},
    };
    for (auto& t : cases) {
        SetUp();
        write_track(0, 4, 0, 0, {{60, 0, 64, t.effect, t.param}, {255, 255, 255, 255, 0}});
        sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
        std::vector<int> got;
        for (int i = 0; i < 4; i++) {
            tick();
            got.push_back(chan(0)->node_state[0].val[0] >> 16);
        }
        EXPECT_EQ(got, t.levels);
        EXPECT_EQ(chan(0)->vol, t.vol_after);
    }
}

// Parameter 0x47 gives offsets 4 and 7: 60, 64, 67, each held for two ticks over the six ticks of
// the row.
TEST_F(SonoTrack, Arpeggio) {
    write_track(0, 6, 0, 0, {{60, 0, 64, 'a', 0x47}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    std::vector<int> got;
    for (int i = 0; i < 6; i++) {
        tick();
        got.push_back(chan(0)->node_state[0].val[2] >> 16);
    }
    EXPECT_EQ(got, (std::vector<int>{60, 60, 64, 64, 67, 67}));
    // parameter 0 walks the notes of the current group of four rows
    write_track(0, 4, 0, 0, {{60, 0, 64, 'a', 0}, {62, 255, 255, 255}, {255, 255, 255, 255}, {67, 255, 255, 255}});
    sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
    got.clear();
    for (int i = 0; i < 8; i++) {
        tick();
        got.push_back(chan(0)->node_state[0].val[2] >> 16);
    }
    EXPECT_EQ(got, (std::vector<int>{60, 60, 62, 62, 0, 0, 67, 67}));
}

TEST_F(SonoTrack, MoreRowEffects) {
    // Selects which channel value each case records after a tick.
    enum { CUR_PITCH, CUR_VOL, ROOT_VOL, ROOT_PITCH };
    struct {
        const char* name;
        int speed;
        std::vector<track_row> rows;
        int skip_ticks, what;
        std::vector<int> want;
    } cases[] = {
        {"fade out at nibble speed", 4, {{60, 0, 64, '>', 0x02}}, 0, ROOT_VOL, {4194304, 4161536, 4128768, 4096000}},
        {"volume slide over a row", 4, {{60, 0, 64, 0, 0}, {62, 255, 0, 'f', 0}}, 4, CUR_VOL,
         {48 << 16, 32 << 16, 16 << 16, 0}},
        {"volume slide keeps the pitch", 4, {{60, 0, 64, 0, 0}, {62, 255, 0, 'f', 0}}, 4, CUR_PITCH,
         {62 << 16, 62 << 16, 62 << 16, 62 << 16}},
        {"slide at a fixed rate", 2, {{60, 0, 64, 0, 0}, {61, 255, 255, 's', 16}}, 2, CUR_PITCH,
         {(60 << 16) + 4096, (60 << 16) + 8192}},
        {"slide downwards stops at the note", 2, {{60, 0, 64, 0, 0}, {59, 255, 255, 's', 255}}, 2, CUR_PITCH,
         {59 << 16, 59 << 16}},
        {"slow arpeggio on a slow track", 10, {{60, 0, 64, 'b', 0x12}}, 0, ROOT_PITCH,
         {60, 60, 60, 60, 60, 60, 60, 60, 61, 61}},
    };
    for (auto& t : cases) {
        SetUp();
        write_track(0, t.speed, 0, 0, t.rows);
        sono_play_track(0, 0, 0, 0, 0, KEEP, 64, 0);
        // skip_ticks lets the first row play before recording starts, so the recorded ticks all
        // belong to the second row.
        tick(t.skip_ticks);
        std::vector<int> got;
        for (size_t i = 0; i < t.want.size(); i++) {
            tick();
            sono_channel* c = chan(0);
            // ROOT_PITCH is shifted to whole semitones, while the other three choices are kept in
            // 16.16.
            got.push_back(t.what == CUR_PITCH ? c->cur_pitch
                          : t.what == CUR_VOL ? c->cur_vol
                          : t.what == ROOT_VOL ? c->node_state[0].val[0]
                                               : c->node_state[0].val[2] >> 16);
        }
        EXPECT_EQ(got, t.want) << t.name;
    }
}

// The expected level after five ticks is 64 << 16 plus 255 * 64 * 16384 / 256 = 1044480.
TEST_F(SonoTrack, TremoloSwingsTheVolume) {
    sono_set_note(0, 60, 0, 64, 't', 0, 1, KEEP);
    tick(5);   // the fifth tick is a quarter cycle in
    EXPECT_EQ(chan(0)->node_state[0].val[0], (64 << 16) + 255 * 64 * 16384 / 256);
    sono_set_note(0, 60, 0, 64, 'w', 0xF0, 1, KEEP);   // both, depth index 0, speed 15
    tick(2);
    // With speed 15 the vibrato phase moves 64 * 256 = 16384 a tick, so two ticks give 32768.
    EXPECT_EQ(chan(0)->vib_phase, 2 * 64 * 256);
    EXPECT_NE(chan(0)->node_state[0].val[3], 0);
}

TEST_F(AudioTest, EnvelopeRestartPoints) {
    sono_channel* c = chan(0);
    c->inst = 0;
    sono_node nd{};
    // mv points 4 bytes into instrument 0, and byte 3 of it chooses the envelope; each case is run
    // 20 times so the random starts are checked over many draws.
    uint32_t mv = inst_addr(0) + 4;
    poke8(mv + 3, 0);   // envelope 0
    struct { std::vector<int> env; int lo, hi; } cases[] = {
        {{0, 0, 4, 0, 0, 3}, 0, 0},          // ADSR: from the start
        {{2, 0, 4, 0, 0, 3}, 12, 12},        // data: start step 3 of 4 ticks
        {{2, 0, 4, 1, 2, 3}, 4, 4},          // folded into the loop 1..2
        {{1, 16, 4, 0, 0, 3}, 12, 12},       // other types when flags bit 4 is set
        {{1, 0, 4, 0, 0, 3}, 0, 0},
        {{2, 8, 4, 0, 0, 3}, 0, 11},         // random start below step 3
        {{2, 8, 0, 0, 0, 2}, 0, 31},         // step 0: 16 ticks with no track
    };
    for (auto& t : cases) {
        set_env(0, 0, t.env);
        for (int rep = 0; rep < 20; rep++) {
            retrigger_mval_env_tick(c, &nd, 0, mv);
            EXPECT_GE(nd.env_tick[0], t.lo);
            EXPECT_LE(nd.env_tick[0], t.hi);
        }
    }
}

TEST_F(SonoTrack, ChannelChoiceAndCommands) {
    write_track(3, 1, 0, 1, numbered(4));   // loops
    // Channel -1 lets the player choose: a new track gets a channel of at least 8, the same track
    // again gets the same channel, and another track gets a different one.
    int c1 = sono_play_track(3, -1, 0, 0, 0, KEEP, 64, 0);
    EXPECT_GE(c1, 8);
    EXPECT_EQ(sono_play_track(3, -1, 0, 0, 0, KEEP, 64, 0), c1);   // reused
    int c2 = sono_play_track(4, -1, 0, 0, 0, KEEP, 64, 0);
    EXPECT_NE(c2, c1);
    // Channel 16 is refused with -1.
    EXPECT_EQ(sono_play_track(3, 16, 0, 0, 0, KEEP, 64, 0), -1);
    mixer.music_mask = 0xFFFF;
    // With every bit of music_mask set, no channel can be chosen, so the call returns -1; the mask
    // is cleared afterwards for the rest of the test.
    EXPECT_EQ(sono_play_track(5, -1, 0, 0, 0, KEEP, 64, 0), -1);
    mixer.music_mask = 0;

    // Unlike sono_set_note, sono_play_track clamps pan -300 to -128.
    sono_play_track(3, 2, 0, 0, 0, -300, 64, 0);
    EXPECT_EQ(chan(2)->pan, -128);
    // TRACK_CMD_MIX_VOL sets the mix volume given in the third argument and returns -1; a channel
    // above 15 is taken as channel 15.
    EXPECT_EQ(sono_play_track(TRACK_CMD_MIX_VOL, 2, 100, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(chan(2)->mix_vol, 100);
    sono_play_track(TRACK_CMD_MIX_VOL, 99, 7, 0, 0, 0, 0, 0);   // above 15: channel 15
    EXPECT_EQ(chan(15)->mix_vol, 7);
    tick();
    // After one tick channel 2 holds row 0 (pitch 10); STOP with -1 ends every track but leaves
    // the note fields, and RESET then restores pitch 48.
    sono_play_track(TRACK_CMD_STOP, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(sono_get_active_channels(), 0);
    EXPECT_EQ(chan(2)->pitch, 10);   // stop keeps the note fields
    sono_play_track(TRACK_CMD_RESET, 2, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(chan(2)->pitch, 48);
}

// ------------------------------------------------------------------ music

class SonoMusic : public SonoTrack {
protected:
    // Track t: n rows of pitch 30 + t, speed s, optional loop.
    void one_track(int t, int n, int speed, int ls = 0, int le = 0) {
        // Every row of track t has pitch 30 + t, so a channel's pitch tells which track filled it.
        std::vector<track_row> rows(n, track_row{30 + t, 0, 64, 0, 0});
        write_track(t, speed, ls, le, rows);
    }
    std::vector<int> sequence(int ticks) {
        std::vector<int> v;
        for (int i = 0; i < ticks; i++) {
            tick();
            // Records music state word 0, which these tests read as the current pattern, after
            // each tick.
            v.push_back(sono_get_music_state(0));
        }
        return v;
    }
};

TEST_F(SonoMusic, PatternFlow) {
    one_track(1, 1, 1);
    // Each pattern plays the one-row, speed-1 track, so it lasts one tick; pattern 3 loops back to
    // pattern 1, which is marked as loop start.
    write_pattern(1, {1}, PATTERN_FLAG_LOOP_START, 1);
    write_pattern(2, {1}, 0, 1);
    write_pattern(3, {1}, PATTERN_FLAG_LOOP_BACK, 1);
    sono_play_music(1, 0, 0x01, 0);
    EXPECT_EQ(sequence(7), (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));

    struct { int p, flags; std::vector<int> want; } cases[] = {
        {0, PATTERN_FLAG_LOOP_BACK, {0, 0, 0}},
        {4, PATTERN_FLAG_LOOP_BACK | PATTERN_FLAG_LOOP_START, {4, 4, 4}},
        {5, PATTERN_FLAG_STOP, {5, -1, -1}},
        {255, 0, {255, -1}},
    };
    for (auto& t : cases) {
        write_pattern(t.p, {1}, t.flags, 1);
        sono_play_music(t.p, 0, 0x01, 0);
        EXPECT_EQ(sequence((int)t.want.size()), t.want) << t.p;
    }
    // loop back without a marked start goes to pattern 0
    SetUp();
    one_track(1, 1, 1);
    write_pattern(0, {1}, 0, 1);
    write_pattern(7, {1}, PATTERN_FLAG_LOOP_BACK, 1);
    sono_play_music(7, 0, 0x01, 0);
    EXPECT_EQ(sequence(2), (std::vector<int>{7, 0}));
}

TEST_F(SonoMusic, EnableMaskAndLengths) {
    one_track(1, 4, 1, 0, 2);   // loops
    // Track 2 has 4 rows at 16 ticks each, 64 ticks, the longest non-looping track and the
    // expected pattern_ticks; track 3 needs only 2 * 3 ticks.
    one_track(2, 4, 0);         // speed 0: 16 ticks a row
    one_track(3, 2, 3);
    write_pattern(0, {1, 2, 3, 1, 1, 1, 1, 1}, 0, 0x07);
    // The track on channel 5 is there to be stopped when music starts with enable mask 0xFF.
    sono_play_track(1, 5, 0, 0, 0, KEEP, 64, 0);   // will be stopped by the pattern
    sono_play_music(0, 0, 0xFF, 0);
    EXPECT_EQ(mixer.pattern_ticks, 64);
    EXPECT_EQ(sono_get_music_state(1), 1);
    // The pattern's own mask 0x07 limits the active channels among 0..7 to 0..2, although eight
    // tracks are listed.
    EXPECT_EQ(sono_get_active_channels() & 0xFF, 0x07);
    EXPECT_EQ(chan(5)->playing_track, 0);
    for (int c = 0; c < 3; c++) EXPECT_EQ(chan(c)->is_music, 1);

    // With only a looping track, pattern_ticks is 0x7fffffff, and after 20 ticks the pattern is
    // still 0.
    write_pattern(0, {1}, 0, 0x01);   // only a looping track: never advances
    sono_play_music(0, 0, 0x01, 0);
    EXPECT_EQ(mixer.pattern_ticks, 0x7fffffff);
    tick(20);
    EXPECT_EQ(sono_get_music_state(0), 0);
    EXPECT_EQ(chan(0)->playing_track, 1);
}

TEST_F(SonoMusic, NotesCarryAcrossPatterns) {
    write_track(1, 1, 0, 0, {{60, 0, 64, 0, 0}});
    // Track 2's only row is all 255, so the note from pattern 0 carries on into pattern 1
    // unchanged.
    write_track(2, 1, 0, 0, {{255, 255, 255, 255, 0}});
    write_pattern(0, {1}, 0, 1);
    write_pattern(1, {2}, PATTERN_FLAG_STOP, 1);
    sono_play_music(0, 0, 0x01, 0);
    tick(2);
    EXPECT_EQ(sono_get_music_state(0), 1);
    EXPECT_EQ(chan(0)->pitch, 60);   // kept: the channel was already playing music
    EXPECT_EQ(chan(0)->inst, 0);
}

TEST_F(SonoMusic, Fades) {
    one_track(1, 1, 1, 0, 1);
    write_pattern(0, {1}, 0, 1);
    // A 1000 ms fade-in sets fade_len to 120 ticks and starts at volume 0.
    sono_play_music(0, 1000, 0xFF, 0);
    EXPECT_EQ(mixer.music_volume, 0);
    EXPECT_EQ(mixer.fade_len, 120);
    for (int i = 0; i < 30; i++) sono_update_fade_tick();
    // After 30 fade steps the volume is 29 * 256 / 120 = 61.
    EXPECT_EQ(mixer.music_volume, 29 * 256 / 120);
    // A 500 ms fade-out starts from the current volume, 61, and lasts 60 steps; the volume reaches
    // 0 only on the sixtieth.
    sono_fade_out_music(500);
    EXPECT_EQ(mixer.fade_start, 29 * 256 / 120);
    EXPECT_EQ(mixer.fade_len, 60);
    for (int i = 0; i < 59; i++) sono_update_fade_tick();
    EXPECT_GT(mixer.music_volume, 0);
    sono_update_fade_tick();
    EXPECT_EQ(mixer.music_volume, 0);
    EXPECT_EQ(mixer.music_playing, 1);   // plays on at volume 0

    sono_play_music(0, 1000, 0xFF, 0);
    for (int i = 0; i < 120; i++) sono_update_fade_tick();
    EXPECT_EQ(mixer.music_volume, 256);
    EXPECT_EQ(mixer.fade_len, 0);

    // the mixer takes one fade step per 367 frames, whatever the block size
    sono_play_music(0, 1000, 0xFF, 0);
    // 100 + 300 + 701 = 1101 frames = 3 * 367, so the three blocks together give exactly three
    // fade steps.
    mixer.fade_frame_acc = 0;
    mix(100);
    mix(300);
    mix(701);
    EXPECT_EQ(mixer.fade_pos, 3);

    // A zero-length fade-out stops the music at once and sets the volume to 0.
    sono_fade_out_music(0);
    EXPECT_EQ(mixer.music_playing, 0);
    EXPECT_EQ(mixer.music_volume, 0);
}

TEST_F(SonoMusic, VeryShortFadesDoNotStick) {
    one_track(1, 1, 1, 0, 1);
    write_pattern(0, {1}, 0, 1);
    // Fades of 1, 5 and 8 ms give fade_len 0 and jump straight to the end volume; 9 ms is the
    // first tested length that gives a 1-step fade.
    for (int ms : {1, 5, 8}) {
        sono_set_volume(256);
        sono_play_music(0, ms, 0xFF, 0);
        EXPECT_EQ(mixer.fade_len, 0);
        EXPECT_EQ(mixer.music_volume, 256) << ms;   // not left silent
        sono_fade_out_music(ms);
        EXPECT_EQ(mixer.music_volume, 0) << ms;
    }
    sono_play_music(0, 9, 0xFF, 0);
    EXPECT_EQ(mixer.fade_len, 1);
}

TEST_F(SonoMusic, NegativePatternSetsWordsOnly) {
    // A plain track on channel 3 is started first so the negative pattern can be seen to leave it
    // playing and not mark it as music.
    sono_play_track(0, 3, 0, 0, 0, KEEP, 64, 0);
    sono_play_music(-4, 0, 0xFF, 0);
    EXPECT_EQ(mixer.music_playing, 1);
    EXPECT_EQ(sono_get_music_state(0), -4);
    EXPECT_EQ(chan(3)->playing_track, 1);
    EXPECT_EQ(chan(3)->is_music, 0);
    // Music state 7 answers -1.
    EXPECT_EQ(sono_get_music_state(7), -1);
}

TEST_F(SonoMusic, PatternChangeLandsOnTheSameFrameForAllChannels) {
    write_constant_wave(WAVE_ADDR, 10, 16384);
    write_track(0, 1, 0, 0, {{255, 255, 255, 255, 0}});   // silent
    write_track(1, 1, 0, 0, {{60, 0, 64, 0, 0}});
    // Track 9 loops on one silent row so channel 9 keeps running ticks alongside the music.
    write_track(9, 1, 0, 1, {{255, 255, 255, 255, 0}});   // a quiet effect on channel 9
    write_pattern(0, {0}, 0, 1);
    write_pattern(1, {1}, PATTERN_FLAG_LOOP_BACK | PATTERN_FLAG_LOOP_START, 1);
    sono_play_music(0, 0, 0x01, 0);
    sono_play_track(9, 9, 0, 0, 0, KEEP, 64, 0);
    // 267 + 512 = 779 frames: the second tick starts at frame 367, index 100 of the second block,
    // and pattern 1's note shows from index 101 on.
    mix(267);
    auto out = mix(512);
    EXPECT_EQ(sono_get_music_state(0), 1);
    for (int i = 0; i < 101; i++) ASSERT_EQ(out[2 * i], 0) << i;
    EXPECT_GT(out[2 * 101], 0);
    EXPECT_GT(out[2 * 500], 10000);
    // Two whole ticks of 367 frames are done, so each channel is 779 - 734 = 45 frames into its
    // third tick; channel 9 being at the same position shows all channels tick on the same frame.
    EXPECT_EQ(chan(0)->tick_pos, 267 + 512 - 2 * 367);
    EXPECT_EQ(chan(9)->tick_pos, chan(0)->tick_pos);
    EXPECT_EQ(chan(9)->ticks_played, 3);
}

TEST_F(SonoMusic, StuckChannelNeverSumsOldSamples) {
    write_constant_wave(WAVE_ADDR, 10, 16384);
    write_track(1, 1, 0, 0, {{60, 0, 64, 0, 0}});
    write_pattern(0, {1}, PATTERN_FLAG_LOOP_BACK, 1);
    sono_play_music(0, 0, 0x01, 0);
    auto loud = mix(1000);
    // Frame 900 is late enough in the block for the note to be at full level.
    EXPECT_GT(loud[2 * 900], 10000);
    // a pattern far below 0: the advance walks up one pattern per pass and
    // runs out of passes, so the music channel renders nothing more this block
    sono_play_music(-5000, 0, 0x01, 0);
    auto out = mix(2000);
    int tail_nonzero = 0;
    for (int i = 500; i < 2000; i++) tail_nonzero += out[2 * i] != 0;
    EXPECT_EQ(tail_nonzero, 0);
}

// ------------------------------------------------------------------ mixer

class SonoMixer : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // Instrument 0 plays a constant +32767 and instrument 1 a constant -32767 wave, 2048 bytes
        // further on; instrument 2 reads the default wavetable at 0xF80000.
        write_constant_wave(WAVE_ADDR, 10, 32767);
        write_constant_wave(WAVE_ADDR + 2048, 10, -32767);
        make_simple_voice(0);
        set_desc(0, 0, WAVE_ADDR, 10, 1);
        make_simple_voice(1);
        set_desc(1, 0, WAVE_ADDR + 2048, 10, 1);
        load_default_wavetable();
        make_simple_voice(2);
        set_desc(2, 0, 0xF80000, 10, 255);
    }
};

TEST_F(SonoMixer, FrameCapLeavesTheRestUntouched) {
    // 0x1234 marks samples the mixer must not write: one call mixes at most 8192 frames, so only
    // the first 16384 values change.
    std::vector<int16_t> out(20000, 0x1234);
    sono_mix(out.data(), 10000);
    EXPECT_EQ(last_num_samples_mixed, 8192);
    EXPECT_EQ(out[2 * 8192 - 1], 0);
    EXPECT_EQ(out[2 * 8192], 0x1234);
    EXPECT_EQ(out[19999], 0x1234);
}

TEST_F(SonoMixer, PauseStopsTimeMuteDoesNot) {
    sono_set_note(0, 60, 0, 64, 0, 0, 1, KEEP);
    // Channel 4 plays a looping track so ticks_played can be watched, and fade_len is set so
    // fade_pos moves too.
    write_track(0, 1, 0, 2, std::vector<track_row>(4, track_row{60, 2, 64, 0, 0}));
    sono_play_track(0, 4, 0, 0, 0, KEEP, 64, 0);
    mixer.fade_len = 100;
    mix(400);
    ASSERT_NE(mix(1)[0], 0);
    int played = chan(4)->ticks_played, pos = chan(0)->tick_pos, fpos = mixer.fade_pos;
    // While paused the output is silent and the channel ticks, tick position and fade position all
    // stay as they were.
    poke8(MEM_PROC_FLAGS, AUDIO_FLAG_PAUSE);
    auto out = mix(2000);
    for (auto v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(chan(4)->ticks_played, played);
    EXPECT_EQ(chan(0)->tick_pos, pos);
    EXPECT_EQ(mixer.fade_pos, fpos);
    int16_t block[64];
    EXPECT_EQ(sono_get_channel_state(-1, -1, block), 1);   // pause keeps the count
    EXPECT_EQ(block[0], 0);

    // Mute silences the output but time goes on: ticks and fade steps still advance.
    poke8(MEM_PROC_FLAGS, AUDIO_FLAG_MUTE);
    out = mix(2000);
    for (auto v : out) ASSERT_EQ(v, 0);
    EXPECT_GT(chan(4)->ticks_played, played);
    EXPECT_GT(mixer.fade_pos, fpos);
}

TEST_F(SonoMixer, MasterVolumeIsASwitch) {
    auto run = [&](int v) {
        SetUp();
        sono_set_volume(v);
        sono_set_note(0, 60, 2, 64, 0, 0, 1, KEEP);
        return mix(2000);
    };
    // Master volume 1 gives the same samples as 256 and 0 gives silence, so any value above 0 acts
    // as full volume.
    auto a = run(1), b = run(256), z = run(0);
    EXPECT_EQ(a, b);
    for (auto v : z) ASSERT_EQ(v, 0);
    // 2000 frames start ticks at frames 0, 367, ..., 1835, six in all, so the channel has kept
    // running under volume 0.
    EXPECT_EQ(chan(0)->ticks_on, 6);   // still running
}

TEST_F(SonoMixer, SumsClampAtFullScale) {
    sono_set_note(0, 60, 0, 64, 0, 0, 1, KEEP);
    sono_set_note(1, 60, 0, 64, 0, 0, 1, KEEP);
    auto out = mix(1000);
    // Two +32767 waves sum past full scale and are clamped to 32767; two negative ones are clamped
    // to -32767, not -32768.
    EXPECT_EQ(out[2 * 900], 32767);
    EXPECT_EQ(out[2 * 900 + 1], 32767);
    sono_set_note(0, 60, 1, 64, 0, 0, 1, KEEP);
    sono_set_note(1, 60, 1, 64, 0, 0, 1, KEEP);
    out = mix(1000);
    EXPECT_EQ(out[2 * 900], -32767);
}

TEST_F(SonoMixer, ChannelGainAndPan) {
    sono_set_note(0, 60, 0, 64, 0, 0, 1, -127);
    auto out = mix(1000);
    // Pan -127 sends the sample to the left only, scaled by 4095/4096: 32767 * 4095 / 4096 =
    // 32759.
    EXPECT_EQ(out[2 * 900], 32767 * 4095 / 4096);
    EXPECT_EQ(out[2 * 900 + 1], 0);
    mixer.stereo_swap = 1;
    out = mix(10);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 32767 * 4095 / 4096);
    mixer.stereo_swap = 0;
    // An SFX volume of 32 halves the channel, and 255 pushes it above unity, where each sample is
    // clamped to 32767.
    poke8(ADDR_SFX_VOLUME, 32);   // half
    out = mix(10);
    EXPECT_EQ(out[0], 32767 * 4095 / 4096 / 2);
    poke8(ADDR_SFX_VOLUME, 255);  // above unity: clamped per sample
    out = mix(10);
    EXPECT_EQ(out[0], 32767);
}

TEST_F(SonoMixer, NoteChangesDoNotClick) {
    sono_set_note(0, 81, 2, 64, 0, 0, 1, KEEP);
    mix(1000);
    // Pitch 81 is the highest used below (48 + 3 * 11), so its steepest step is the largest a
    // steady note gives.
    int natural = max_jump(mix(2000), 0);   // the steepest steady note used below
    std::vector<int16_t> all;
    for (int n = 0; n < 12; n++) {
        // Twelve note changes at block lengths 211, 248, ... that do not line up with tick
        // boundaries; any jump more than 1000 above the steady note's would be a click.
        sono_set_note(0, 48 + 3 * n, 2, 64, 0, 0, 1, KEEP);
        auto part = mix(211 + 37 * n);
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_LT(max_jump(all, 0), natural + 1000);
    EXPECT_LT(max_jump(all, 1), natural + 1000);
}

TEST_F(SonoMixer, BlockSizeDoesNotChangeTheOutput) {
    // The same music and track are mixed for 30000 frames in blocks of one size; min shortens the
    // last block so every run mixes exactly 30000 frames.
    auto run = [&](int block) {
        SetUp();
        write_track(0, 3, 0, 0, {{60, 2, 64, 'v', 0}, {63, 255, 255, 0, 0}, {55, 255, 40, 's', 0}});
        write_track(1, 2, 0, 0, {{72, 2, 50, 'p', 40}, {255, 255, 255, 0, 0}, {74, 255, 255, 'p', 200}});
        write_pattern(0, {0, 1}, 0, 3);
        write_pattern(1, {1, 0}, PATTERN_FLAG_LOOP_BACK, 3);
        sono_play_music(0, 0, 0x03, 0);
        sono_play_track(1, 9, 0, 0, 0, 60, 64, 0);
        std::vector<int16_t> all;
        for (int done = 0; done < 30000; done += block) {
            auto part = mix(std::min(block, 30000 - done));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    auto ref = run(512);
    // Block sizes 1, 100, 367 (one tick) and 8192 (the per-call cap) must each match the 512-frame
    // reference sample for sample.
    for (int b : {1, 100, 367, 8192}) EXPECT_EQ(run(b), ref) << b;
}

TEST_F(SonoMixer, SnapshotDelayLineCopyIsExact) {
    // A stereo instrument with echoes on both sides: one whose delay moves each
    // tick, one short one that reads what the previous tick wrote, and an
    // oscillator feeding straight into an echo's line; edits between ticks.
    int mismatches = 0;
    auto run = [&](bool full) {
        SetUp();
        // sono_snapshot_reference is switched on only for the second run, and both runs must give
        // the same output.
        sono_snapshot_reference = full;
        set_inst_flags(3, 2);
        make_simple_voice(3);
        set_desc(3, 0, 0xF80000, 10, 255);
        set_node(3, 2, {0, 0, NODE_KIND_ECHO});
        set_mval(3, 2, 0, 4, 255, 1, 0);   // delay on an LFO
        set_mval(3, 2, 1, 0, 180);
        set_env(3, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0});
        set_node(3, 4, {0, 0, NODE_KIND_ECHO});
        set_mval(3, 4, 0, 0, 2);
        set_mval(3, 4, 1, 0, 100);
        set_node(3, 6, {4, NODE_OP_ADD, NODE_KIND_OSC, 0});
        set_mval(3, 6, 0, 0, 20);
        set_mval(3, 6, 2, 1, 12);
        std::vector<int16_t> all;
        for (int n = 0; n < 60; n++) {
            // Every seventh tick a note alternates between channels 0 and 1, forced to restart on
            // every third of these.
            if (n % 7 == 0) sono_set_note(n % 2, 50 + n, 3, 64, 0, 0, n % 3 == 0, KEEP);
            // Node 2 becomes an oscillator for three ticks and node 4 is muted for three ticks, so
            // the copy must follow node kinds and flags that change between ticks.
            if (n == 20) set_node(3, 2, {0, 0, NODE_KIND_OSC});
            if (n == 23) set_node(3, 2, {0, 0, NODE_KIND_ECHO});
            if (n == 30) set_node(3, 4, {0, 0, NODE_KIND_ECHO, 0, NODE_FLAG_MUTED});
            if (n == 33) set_node(3, 4, {0, 0, NODE_KIND_ECHO});
            auto part = mix(SONO_TICK_FRAMES);
            all.insert(all.end(), part.begin(), part.end());
            // right after a tick every echo line of the snapshot equals the channel's
            for (int c = 0; c < 2; c++)
                for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++)
                    if (mixer.channel[c + 16].node_state[k].kind == NODE_KIND_ECHO &&
                        memcmp(mixer.node_output[(c + 16) * 9 + k], mixer.node_output[c * 9 + k],
                               sizeof mixer.node_output[0]) != 0)
                        mismatches++;
        }
        sono_snapshot_reference = false;
        return all;
    };
    // mismatches is counted across both runs, so neither mode may leave a snapshot echo line
    // differing from its channel's.
    EXPECT_EQ(run(false), run(true));
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------- queries

TEST_F(SonoMixer, ChannelStateQueries) {
    int16_t buf[SONO_NODE_BUFFER_SAMPLES * 2];
    // On an idle channel query 0 answers 0, queries 1..15 answer -1, and 19 fills buf and returns
    // SONO_TICK_FRAMES; channels 16 and -1 are refused.
    EXPECT_EQ(sono_get_channel_state(4, 0, nullptr), 0);
    for (int n = 1; n < 16; n++) EXPECT_EQ(sono_get_channel_state(4, n, nullptr), -1) << n;
    EXPECT_EQ(sono_get_channel_state(4, 19, buf), SONO_TICK_FRAMES);
    EXPECT_EQ(sono_get_channel_state(16, 0, nullptr), -1);
    EXPECT_EQ(sono_get_channel_state(-1, 0, nullptr), -1);

    write_track(7, 2, 0, 0, {{60, 255, 255, 0, 0}, {61, 255, 255, 0, 0}});
    // The track is given pan -20, 50 as the seventh argument and 0x30000 as the eighth; queries 3,
    // 14 and 15 return them, and 12 returns the track number 7.
    sono_play_track(7, 4, 0, 0, 0, -20, 50, 0x30000);
    EXPECT_EQ(sono_get_channel_state(4, 1, nullptr), 255);   // instrument 255 but a track plays
    EXPECT_EQ(sono_get_channel_state(4, 3, nullptr), -20);
    EXPECT_EQ(sono_get_channel_state(4, 14, nullptr), 50);
    EXPECT_EQ(sono_get_channel_state(4, 15, nullptr), 0x30000);
    EXPECT_EQ(sono_get_channel_state(4, 12, nullptr), 7);
    EXPECT_EQ(sono_get_channel_state(4, 16, nullptr), -1);
    sono_set_channel_base_addr(4, 0);
    write_track(7, 2, 0, 0, {{60, 0, 64, 'v', 5}, {61, 255, 255, 0, 0}});
    sono_play_track(7, 4, 0, 0, 0, KEEP, 64, 0);
    // Speed 2 plays row 0 on ticks 1 and 2 and row 1 on tick 3, so query 4 reads pitch 61 after
    // 367 * 3 frames.
    mix(367 * 3);
    EXPECT_EQ(sono_get_channel_state(4, 4, nullptr), 61);
    EXPECT_EQ(sono_get_channel_state(4, 6, nullptr), 0);
    EXPECT_EQ(sono_get_channel_state(4, 9, nullptr), 1);
    EXPECT_EQ(sono_get_channel_state(4, 10, nullptr), 1);
    EXPECT_EQ(sono_get_channel_state(4, 11, nullptr), 3);
    EXPECT_EQ(sono_get_channel_state(4, 8, nullptr), 367);
    EXPECT_EQ(sono_get_channel_state(4, 20, nullptr), -1);
    // Query 21 copies node 1's output buffer of channel 4, 367 samples of the last tick, and
    // returns that count.
    EXPECT_EQ(sono_get_channel_state(4, 21, buf), 367);
    EXPECT_EQ(memcmp(buf, mixer.node_output[4 * 9 + 1], 367 * 2), 0);
    // Two more ticks end the two-row track: query 12 turns to -1 while query 13 still returns 7.
    mix(367 * 2);
    EXPECT_EQ(sono_get_channel_state(4, 12, nullptr), -1);
    EXPECT_EQ(sono_get_channel_state(4, 13, nullptr), 7);

    auto out = mix(300);
    std::vector<int16_t> last(600);
    // Channel -1 with index -1 returns the frame count of the last mix, 300, and copies its
    // interleaved output, 600 samples.
    EXPECT_EQ(sono_get_channel_state(-1, -1, last.data()), 300);
    EXPECT_EQ(last, out);
}

TEST_F(SonoMusic, MusicAndActiveQueries) {
    // Before any music, state word 0 answers -1 and word 1 answers 0.
    EXPECT_EQ(sono_get_music_state(0), -1);
    EXPECT_EQ(sono_get_music_state(1), 0);
    one_track(1, 2, 1);
    for (int c : {0, 3, 9}) sono_play_track(1, c, 0, 0, 0, KEEP, 64, 0);
    // Tracks on channels 0, 3 and 9 set bits 0, 3 and 9 of the active mask: 0x0209.
    EXPECT_EQ(sono_get_active_channels(), 0x0209);
    write_pattern(0, {1, 1}, 0, 0x02);
    // With enable mask 0x03, pattern mask 0x02 makes state word 1 read 1, and pattern mask 0x01
    // makes it read 0.
    sono_play_music(0, 0, 0x03, 0);
    EXPECT_EQ(sono_get_music_state(1), 1);
    write_pattern(0, {1, 1}, 0, 0x01);
    sono_play_music(0, 0, 0x03, 0);
    EXPECT_EQ(sono_get_music_state(1), 0);
}

// --------------------------------------------------------- robustness

// Random instrument, track and pattern bytes with extreme channel values:
// everything stays inside the image and the sample range.
TEST_F(AudioTest, RandomDataStaysInBounds) {
    uint64_t s[4];
    // A fixed seed makes every run use the same random bytes, so a failure can be reproduced.
    xoshiro256ss_seed_state(s, 99);
    auto rnd = [&] { return xoshiro256ss(s); };
    for (int round = 0; round < 12; round++) {
        // Random bytes fill three regions of the image each round: 4 blocks of 512 bytes, 4 of 328
        // and 8 of 20.
        for (uint32_t a = 0x10000; a < 0x10000 + 4 * 512; a++) poke8(a, (int)(rnd() & 0xFF));
        for (uint32_t a = 0x20000; a < 0x20000 + 4 * 328; a++) poke8(a, (int)(rnd() & 0xFF));
        for (uint32_t a = 0x100; a < 0x100 + 8 * 20; a++) poke8(a, (int)(rnd() & 0xFF));
        for (int k = 0; k < 4; k++) {
            uint32_t d = 0x10000 + k * 512 + 480;
            poke16(d, 0xFFFF);   // wavetables running past the image end
            poke8(d + 2, (int)(rnd() % 18));
        }
        // Edge values for pitch-free arguments: both ends of int, values just past 255, and large
        // positives and negatives.
        const int wild[] = {0, 1, -1, 255, 256, INT32_MAX, INT32_MIN, 12345678, -999999};
        for (int c = 0; c < 6; c++) {
            int w = wild[rnd() % 9];
            // Half the calls pass the wild value as volume and as parameter; the effect letter is
            // picked from the 15 in the string.
            sono_set_note(c, (int)(rnd() % 256), (int)(rnd() % 4), (int)(rnd() % 2 ? w : 64),
                          "svcdrf+-<>ptwab"[rnd() % 15], (int)(rnd() % 2 ? w : 3), (int)(rnd() & 1), w);
        }
        sono_play_track((int)(rnd() % 4), 8, wild[rnd() % 9] & 0xFFFF, 0, 0, KEEP, 64, 0);
        sono_play_track((int)(rnd() % 4), 9, 0, 0, 0, KEEP, wild[rnd() % 9], wild[rnd() % 9]);
        sono_play_music((int)(rnd() % 8), (int)(rnd() % 50), 0xFF, (int)(rnd() % 2 ? 0 : wild[rnd() % 9]));
        poke8(ADDR_MUSIC_VOLUME, (int)(rnd() & 0xFF));
        auto out = mix(3000);
        // No sample may go below -32767; no upper bound is checked because int16_t cannot exceed
        // 32767.
        for (auto v : out) ASSERT_GE(v, -32767);
    }
    // After all the random rounds, sono_kill_all_audio must leave no channel active and no music
    // playing.
    sono_kill_all_audio();
    EXPECT_EQ(sono_get_active_channels(), 0);
    EXPECT_EQ(mixer.music_playing, 0);
}
