// The audio device in this process: SDL's dummy driver runs the callback on
// its own thread, as a sound card would. Covers the callback path with a
// capture, the nesting lock, the frame-driven fallback when no device opens,
// and main-thread engine changes racing the device thread (the ThreadSanitizer
// build runs these).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "display/capture.h"
#include "process_fixture.h"
#include "signal_check.h"

namespace {

using namespace audio_test;
using namespace std::chrono_literals;

// Pitch 57 is 440 Hz.
const double note57_hz = 440.0;

struct AudioDevice : AudioApi {
    void open_with(const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        os_audio_device_open();
    }
    void TearDown() override {
        stop_capture();
        os_audio_device_close();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("SDL_AUDIODRIVER");
        AudioApi::TearDown();
    }

    // Capture bytes so far, read under the lock as the main thread must.
    std::vector<int16_t> captured() {
        os_lock_audio();
        std::vector<int16_t> out;
        if (buffer* b = app.audio_capture_buffer) out.assign((int16_t*)b->data, (int16_t*)(b->data + b->len));
        os_unlock_audio();
        return out;
    }
    size_t captured_bytes() {
        os_lock_audio();
        size_t n = (size_t)audio_capture_bytes_mixed();
        os_unlock_audio();
        return n;
    }
    bool wait_for_bytes(size_t n, std::chrono::milliseconds limit = 10s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (captured_bytes() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Drops a capture without writing it anywhere.
    void stop_capture() {
        os_lock_audio();
        buffer* b = app.audio_capture_buffer;
        app.audio_capture_buffer = nullptr;
        app.audio_capture = 0;
        os_unlock_audio();
        destroy_buffer(b);
    }
};

TEST_F(AudioDevice, CallbackMixesTheNoteIntoTheCapture) {
    open_with("dummy");
    ASSERT_TRUE(os_audio_device_is_open()) << SDL_GetError();
    config.volume = 256;
    fernwick_apply_settings();
    audio_capture_start();
    ASSERT_TRUE(wait_for_bytes(4 * 4410));  // 0.1 s of silence first
    exec("audible_default_instrument()");
    size_t on_from = captured_bytes() / 4;
    exec("note(57, 0, 64, 0, 0, 0)");
    size_t on_to = captured_bytes() / 4;
    ASSERT_TRUE(wait_for_bytes(on_to * 4 + 4 * 22050));
    size_t off_from = captured_bytes() / 4;
    exec("note()");
    size_t off_to = captured_bytes() / 4;
    ASSERT_TRUE(wait_for_bytes(off_to * 4 + 4 * 4410));

    std::vector<int16_t> lr = captured();
    // The capture grows by whole device blocks of 512 frames.
    EXPECT_EQ(lr.size() * 2 % 2048, 0u);
    // Silent until the note command, sounding from the next block at the
    // latest, silent again once the stop has been mixed.
    EXPECT_EQ(peak_between(lr, 0, on_from), 0);
    EXPECT_EQ(peak_between(lr, off_to + 512, lr.size() / 2), 0);
    sound_span s = find_sound(lr);
    ASSERT_TRUE(s.any);
    EXPECT_GE(s.first, on_from);
    EXPECT_LE(s.first, on_to + 512);
    EXPECT_GE(s.last + 1, off_from);
    size_t off = off_from;
    EXPECT_NEAR(zero_crossing_hz(lr, s.first + 2048, off), note57_hz, note57_hz * 0.01);
}

TEST_F(AudioDevice, NestedLockKeepsTheCallbackOut) {
    open_with("dummy");
    ASSERT_TRUE(os_audio_device_is_open());
    audio_capture_start();
    ASSERT_TRUE(wait_for_bytes(2048));
    os_lock_audio();
    os_lock_audio();
    EXPECT_EQ(os_audio_lock_level(), 2);
    size_t held = (size_t)app.audio_capture_buffer->len;
    std::this_thread::sleep_for(60ms);
    os_unlock_audio();
    EXPECT_EQ(os_audio_lock_level(), 1);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ((size_t)app.audio_capture_buffer->len, held);  // still locked: nothing mixed
    os_unlock_audio();
    EXPECT_EQ(os_audio_lock_level(), 0);
    EXPECT_TRUE(wait_for_bytes(held + 2048));
    // An unlock without a lock is ignored, and the lock still works after it.
    os_unlock_audio();
    EXPECT_EQ(os_audio_lock_level(), 0);
    os_lock_audio();
    EXPECT_EQ(os_audio_lock_level(), 1);
    os_unlock_audio();
}

TEST_F(AudioDevice, WithoutADeviceTheFrameLoopRunsTheCallback) {
    open_with("no-such-driver");
    ASSERT_FALSE(os_audio_device_is_open());
    os_lock_audio();
    EXPECT_EQ(os_audio_lock_level(), 1);
    os_unlock_audio();
    EXPECT_EQ(os_audio_lock_level(), 0);

    config.volume = 256;
    fernwick_apply_settings();
    exec("audible_default_instrument() mk_track(1, 4, 30, 48, 0x30000) sfx(1, 9) note(57, 0, 64, 0, 0, 0)");
    audio_capture_start();
    // One second of frames: 60 x 735 sample frames, mixed in whole blocks.
    for (int i = 0; i < 60; i++) os_audio_frame(1);
    EXPECT_EQ(captured_bytes(), 86u * 2048);
    EXPECT_EQ(ch(9, 12), 1);  // 86 x 512 frames: 119 of the track's 120 ticks
    os_audio_frame(2);  // a slow frame counts twice: 44,100 + 1,470 - 44,032 = 1,538 owed
    EXPECT_EQ(captured_bytes(), 89u * 2048);
    os_audio_frame(0);
    EXPECT_EQ(captured_bytes(), 89u * 2048);

    // The engine advanced as a device would have: 89 x 512 frames are 124
    // ticks, four rows of 30 ticks, so the track ended.
    EXPECT_EQ(ch(9, 12), -1);
}

// Main-thread engine changes while the device thread mixes: bindings,
// restarts of the audio owner, settings, the per-frame mirror and capture
// replacement. Each change follows a pause of more than one device block, so
// the callback has run since the main thread last took the lock: a change
// made without the lock is then unordered with the callback's reads, which
// ThreadSanitizer reports.
TEST_F(AudioDevice, MainThreadChangesRaceTheDeviceThread) {
    open_with("dummy");
    ASSERT_TRUE(os_audio_device_is_open());
    const char* setup =
        "audible_default_instrument() mk_track(1, 8, 2) mk_track(1, 8, 3, 60, 0x30000) mk_pattern(0, {1, 1}, 0, 3)";
    exec(setup, proc);
    exec(setup, other);
    const char* calls[] = {"note(57, 0, 64, 0, 0, 4)", "sfx(1) sfx(1, 10)", "music(0, 100)",
                           "music(-1, 200) sfx(-4, 10, 80) sfx(1)"};
    auto block = [] { std::this_thread::sleep_for(25ms); };  // more than one device block
    for (int round = 0; round < 8; round++) {
        process_record* p = round % 2 ? proc : other;
        exec(calls[round % 4], p);  // p becomes the owner
        block();
        config.volume = 64 * (round % 5);
        config.swap_stereo = round & 1;
        fernwick_apply_settings();
        block();
        restart_process(p);  // the owner: all sound stops
        ASSERT_EQ(app.audio_pid, -2);
        block();
        exec(prelude, p);
        exec(setup, p);
        if (round % 3 == 0) audio_capture_start();
        block();
        audio_op_start(0, 1);  // the frame-end mirror
        audio_op_end();
    }
    EXPECT_EQ(os_audio_lock_level(), 0);
}

}  // namespace
