// note, sfx and music as scripts call them: argument defaults, conversions
// and clamps, channel choice, track and music start and stop, and audio
// ownership between processes. The engine's state is read back through its
// query functions, as the stat codes read it.
#include <gtest/gtest.h>

#include <string>

#include "process_fixture.h"

namespace {

using audio_test::AudioApi;

TEST_F(AudioApi, NoteArgumentsReachTheChannel) {
    exec(R"(poke(0x553a, 90) poke(0x553c, 3) note(60, 1, 40, 0x32, 0x35, 2))");
    EXPECT_EQ(ch(2, 0), 1);                // note on
    EXPECT_EQ(ch(2, 4), 60);               // pitch
    EXPECT_EQ(ch(2, 1), 1);                // instrument
    EXPECT_EQ(ch(2, 2), 40);               // volume
    EXPECT_EQ(ch(2, 6), 'v');              // effect "2" (0x32) stored as its letter
    EXPECT_EQ(ch(2, 7), 0x35);
    EXPECT_EQ(ch(2, 14), 90);              // mix volume from 0x553a
    EXPECT_EQ(ch(2, 15), 0x30000);         // base from 0x553c
    EXPECT_EQ(ch(2, 3), 0);                // pan kept (0 after a reset)
    EXPECT_EQ(app.audio_pid, (int64_t)proc->id);

    // Defaults: pitch 48, instrument 0, volume 64, no effect.
    exec(R"(note(nil, nil, nil, nil, nil, 5))");
    EXPECT_EQ(ch(5, 4), 48);
    EXPECT_EQ(ch(5, 1), 0);
    EXPECT_EQ(ch(5, 2), 64);
    EXPECT_EQ(ch(5, 6), 0);

    // 255 keeps instrument and volume; pitch 255 releases the note.
    exec(R"(note(72, 255, 255, 255, 9, 2))");
    EXPECT_EQ(ch(2, 4), 72);
    EXPECT_EQ(ch(2, 1), 1);
    EXPECT_EQ(ch(2, 2), 40);
    EXPECT_EQ(ch(2, 6), 'v');
    EXPECT_EQ(ch(2, 7), 0x35);
    exec(R"(note(255, 255, 255, 255, 255, 2))");
    EXPECT_EQ(ch(2, 0), 0);
    EXPECT_EQ(ch(2, 4), 72);
}

TEST_F(AudioApi, NumberArgumentConversions) {
    struct row {
        const char* call;
        int channel;
        int64_t pitch;   // -2: the channel must stay untouched
    } rows[] = {
        {"note(60.9, 0, 64, 0, 0, 1)", 1, 60},            // truncated
        {"note(-0.5, 0, 64, 0, 0, 1)", 1, 0},             // toward zero
        {"note('70', 0, 64, 0, 0, 1)", 1, 48},            // a string is no number: default
        {"note(60, 0, 64, 0, 0, 2.7)", 2, 60},            // channel 2
        {"note(60, 0, 64, 0, 0, 2^32 + 3)", 3, -2},       // out of range: not wrapped to 3
        {"note(60, 0, 64, 0, 0, 4294967299)", 3, -2},     // the same as an integer
        {"note(60, 0, 64, 0, 0, 0/0)", 0, -2},            // NaN is not channel 0
        {"note(60, 0, 64, 0, 0, '4')", 4, -2},            // string channel: -1 stops all
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        sono_kill_all_audio();
        exec(r.call);
        if (r.pitch == -2) {
            EXPECT_EQ(ch(r.channel, 0), 0);
            EXPECT_EQ(ch(r.channel, 1), -1);
        } else {
            EXPECT_EQ(ch(r.channel, 0), 1);
            EXPECT_EQ(ch(r.channel, 4), r.pitch);
        }
    }
}

TEST_F(AudioApi, NotePanAndRetrigArguments) {
    // pan: only an eighth argument that is a number; clamped by the engine
    struct row {
        const char* args;
        int64_t pan;
    } pans[] = {{"", 0}, {", 1, 200", 127}, {", 1, -200", -127}, {", 1, 'x'", 0}, {", 1, 30.8", 30}};
    for (const row& r : pans) {
        SCOPED_TRACE(r.args);
        sono_kill_all_audio();
        exec(std::string("note(60, 0, 64, 0, 0, 6") + r.args + ")");
        EXPECT_EQ(ch(6, 3), r.pan);
    }

    // retrig: a present seventh argument counts by its truth, even nil.
    // Instrument 2 has a volume envelope, so a restart shows in its counter.
    exec(R"(
      local a = 0x10000 + 2 * 512
      poke(a, 0, 2, 0, 0)          -- node 0: top-level oscillator
      poke(a + 4, 4, 64, 0, 0)     -- volume from envelope 0
      poke(a + 256, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 128, 4)
    )");
    struct rt {
        const char* retrig;
        bool restarts;
    } retrigs[] = {{"", true}, {", 1", true}, {", true", true}, {", 0", true}, {", nil", false}, {", false", false}};
    for (const rt& r : retrigs) {
        SCOPED_TRACE(r.retrig);
        sono_kill_all_audio();
        exec("note(60, 2, 64, 0, 0, 7)");
        mix_ticks(5);
        int before = mixer.channel[7].node_state[0].env_tick[0];
        ASSERT_GE(before, 5);
        exec(std::string("note(60, 2, 64, 0, 0, 7") + r.retrig + ")");
        int after = mixer.channel[7].node_state[0].env_tick[0];
        if (r.restarts) EXPECT_LT(after, before);
        else EXPECT_EQ(after, before);
    }
}

TEST_F(AudioApi, NoteWithoutChannelStopsEverything) {
    exec(R"(mk_track(1, 8, 4) mk_pattern(0, {1}, 0, 1) music(0) sfx(1, 9) sfx(1, 12) note(60, 0, 64, 0, 0, 2))");
    EXPECT_EQ(active(), 0x1201);
    EXPECT_EQ(music_state(0), 0);
    exec("note()");
    EXPECT_EQ(active(), 0);
    for (int c = 0; c < 16; c++) EXPECT_EQ(ch(c, 0), 0) << c;
    EXPECT_EQ(music_state(0), -1);
}

TEST_F(AudioApi, SfxStartsTracksAndSendsChannelCommands) {
    exec(R"(poke(0x553a, 50) mk_track(3, 8, 4) mk_track(4, 8, 4) sfx(3))");
    int64_t first = -1;
    for (int c = 0; c < 16; c++)
        if (ch(c, 12) == 3) first = c;
    ASSERT_GE(first, 0);
    EXPECT_EQ(ch((int)first, 14), 50);       // mix volume from 0x553a
    EXPECT_EQ(ch((int)first, 9), 0);         // from row 0
    exec("sfx(3)");                          // the same track reuses its channel
    EXPECT_EQ(__builtin_popcount(active()), 1);
    EXPECT_EQ(ch((int)first, 12), 3);

    exec("sfx(4, 5, 2, 3, -40, 99)");        // channel, offset, length, pan, volume
    EXPECT_EQ(ch(5, 12), 4);
    EXPECT_EQ(ch(5, 14), 99);
    mix_ticks(1);
    EXPECT_EQ(ch(5, 4), 48 + 2);             // first row played is row 2
    EXPECT_EQ(ch(5, 3), -40);
    mix_ticks(4 * 3 + 2);                    // three rows of four ticks, then stop
    EXPECT_EQ(ch(5, 12), -1);
    EXPECT_EQ(ch(5, 13), 4);

    exec("sfx(-4, 2, 100)");
    EXPECT_EQ(mixer.channel[2].mix_vol, 100);  // idle: the query reports -1
    exec("sfx('x', 8)");                     // a string plays track 0
    EXPECT_EQ(ch(8, 12), 0);
    exec("sfx(-1)");
    EXPECT_EQ(active(), 0);
}

TEST_F(AudioApi, SfxUsesTheCallersBase) {
    exec(R"(poke(0x553c, 5) mk_track(2, 4, 4, 70, 0x50000) sfx(2, 1))");
    EXPECT_EQ(ch(1, 15), 0x50000);
    mix_ticks(1);
    EXPECT_EQ(ch(1, 4), 70);                 // read from the track at the new base
}

TEST_F(AudioApi, MusicStartsFadesAndStops) {
    exec(R"(
      mk_track(1, 8, 4) mk_track(2, 8, 4)
      mk_pattern(0, {1, 2}, 0, 3)
      mk_pattern(6, {2, 1}, 0, 3, 0x20000)
      music()
    )");
    EXPECT_EQ(music_state(0), 0);
    EXPECT_EQ(mixer.music_mask, 255);
    EXPECT_EQ(ch(0, 12), 1);
    EXPECT_EQ(ch(1, 12), 2);
    exec("music(-1)");                       // stops at once
    EXPECT_EQ(music_state(0), -1);
    EXPECT_EQ(active(), 0);

    exec("music(0, 0, 1)");                  // mask: music channel 0 only
    EXPECT_EQ(mixer.music_mask, 1);
    EXPECT_EQ(ch(0, 12), 1);
    EXPECT_EQ(ch(1, 12), -1);
    exec("music(-1, 500)");                  // fade out over 60 ticks
    EXPECT_EQ(mixer.fade_len, 60);
    EXPECT_EQ(music_state(0), 0);

    // base from 0x553d, and a float base is floored
    exec("poke(0x553d, 2) music(6)");
    EXPECT_EQ(mixer.music_base, 0x20000);
    EXPECT_EQ(ch(0, 12), 2);
    exec("music(6, 0, 255, 0x20000 + 0.75)");
    EXPECT_EQ(mixer.music_base, 0x20000);
}

TEST_F(AudioApi, CallerBecomesOwnerAndOwnerSwitchSilences) {
    exec(R"(mk_track(1, 8, 4) sfx(1, 4))", proc);
    EXPECT_EQ(app.audio_pid, (int64_t)proc->id);
    EXPECT_EQ(ch(4, 12), 1);
    // b writes its own track 1 (other pitches) and plays on another channel:
    // a's sound stops and the image now holds b's memory.
    exec(R"(mk_track(1, 8, 4, 80) sfx(1, 9))", other);
    EXPECT_EQ(app.audio_pid, (int64_t)other->id);
    EXPECT_EQ(app.audio_synced_pid, (int64_t)other->id);
    EXPECT_EQ(ch(4, 12), -1);
    EXPECT_EQ(ch(9, 12), 1);
    mix_ticks(1);
    EXPECT_EQ(ch(9, 4), 80);

    // Restarting the owner stops its sound and leaves no owner.
    restart_process(other);
    EXPECT_EQ(active(), 0);
    EXPECT_EQ(app.audio_pid, -2);
    EXPECT_EQ(os_audio_lock_level(), 0);
}

TEST_F(AudioApi, BracketsBalanceAndResultsAreEmpty) {
    exec(R"(
      r1 = select("#", note(60, 0, 64, 0, 0, 1))
      r2 = select("#", sfx(-1))
      r3 = select("#", music(-1))
      r4 = select("#", music())
    )");
    EXPECT_EQ(num("r1") + num("r2") + num("r3") + num("r4"), 0);
    EXPECT_EQ(os_audio_lock_level(), 0);
}

}  // namespace
