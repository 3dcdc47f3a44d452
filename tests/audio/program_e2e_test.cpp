// The whole program: scripts play notes and music while SDL's disk driver
// writes the device stream to a file, which must hold silence, then the
// notes at their pitches between silences, and nothing after a fade-out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signal_check.h"
#include "../support/scratch_dir.h"

namespace {

using namespace audio_test;

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the program headless on a script of tests/audio/e2e with the given
// audio driver; returns its exit status, with its output in out.
std::vector<int16_t> samples_of(const std::string& bytes) {
    std::vector<int16_t> lr(bytes.size() / 2);
    memcpy(lr.data(), bytes.data(), lr.size() * 2);
    return lr;
}

struct program_run {
    std::string work, stream, out;
    int status = -1;
};

bool run_script(const char* driver, const char* script_name, program_run* r) {
    std::string program = std::string(FW_BINARY_DIR) + "/fernwick";
    struct stat st;
    if (stat(program.c_str(), &st) != 0) return false;
    r->work = testing::TempDir() + "fw_audio_e2e_" + driver + "_" + std::to_string(getpid()) + "_" + script_name;
    mkdir(r->work.c_str(), 0755);
    r->stream = r->work + "/device.raw";
    std::string log = r->work + "/out.txt";
    std::string script = std::string(FW_SOURCE_DIR) + "/tests/audio/e2e/" + script_name;
    std::string cmd = std::string("SDL_AUDIODRIVER=") + driver + " SDL_DISKAUDIOFILE='" + r->stream +
                      "' timeout 60 '" + program + "' -x -home '" + r->work + "/home' '" + script + "' >'" + log +
                      "' 2>&1";
    r->status = std::system(cmd.c_str());
    r->out = read_file(log);
    return true;
}

TEST(ProgramAudio, NoteReachesTheDeviceStream) {
    program_run r;
    if (!run_script("disk", "note_pitch.lua", &r)) GTEST_SKIP() << "no program built";
    const std::string& out = r.out;
    ASSERT_EQ(r.status, 0) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_NE(out.find("note off"), std::string::npos) << out;

    std::string bytes = read_file(r.stream);
    std::vector<int16_t> lr = samples_of(bytes);
    size_t frames = lr.size() / 2, ms = 44100 / 1000;
    // about 300 ms of silence, 600 ms of pitch 57, then 300 ms each of
    // pitches 45, 60 and 69 with 150 ms of silence between, 300 ms at the end
    std::vector<sound_span> spans = find_sounds(lr, 0, 50 * ms);
    ASSERT_EQ(spans.size(), 4u) << bytes.size() << " bytes";
    EXPECT_GE(spans[0].first, 100 * ms);
    EXPECT_GE(frames - spans[3].last, 100 * ms);
    EXPECT_GE(spans[0].last - spans[0].first, 300 * ms);
    // Pitch 60 sounds at 523 Hz (the step's table), 57 at 440 Hz, and the
    // others by whole octaves from their notes; the default instrument adds
    // no tune of its own.
    const double want[4] = {440.0, 220.0, 523.0, 880.0};
    for (int i = 0; i < 4; i++) {
        EXPECT_GE(spans[i].last - spans[i].first, 150 * ms) << i;
        double hz = zero_crossing_hz(lr, spans[i].first + 2048, spans[i].last);
        EXPECT_NEAR(hz, want[i], want[i] * 0.002) << "note " << i;
        EXPECT_GE(peak_between(lr, spans[i].first + 2048, spans[i].last), 8000) << i;
    }
    fwt::remove_tree(r.work);
}

// Music faded out plays on silent, also where a loop leaves a channel out
// and releases that channel's note: the release fades with the music.
TEST(ProgramAudio, FadedMusicStaysSilentOverLoops) {
    program_run r;
    if (!run_script("disk", "music_fade.lua", &r)) GTEST_SKIP() << "no program built";
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* bad : {"Sanitizer", "runtime error"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("loop 3 leaves the bass out"), std::string::npos) << r.out;

    std::vector<int16_t> lr = samples_of(read_file(r.stream));
    size_t frames = lr.size() / 2, ms = 44100 / 1000;
    // The engine's silence is exact zeros; the fade's last steps stay above
    // this floor, so the music is one stretch that ends with the fade.
    const int noise_floor = 16;
    std::vector<sound_span> spans = find_sounds(lr, noise_floor, 200 * ms);
    ASSERT_GE(spans.size(), 1u) << lr.size() << " samples";
    for (size_t i = 1; i < spans.size(); i++)
        ADD_FAILURE() << "sound after the fade at " << (spans[i].first - spans[0].last) / ms << " ms, peak "
                      << peak_between(lr, spans[i].first, spans[i].last + 1);
    EXPECT_GE(peak_between(lr, spans[0].first, spans[0].last), 8000);
    // After the fade: three loops (about 1.07 s each) begun, none heard on
    // either side.
    EXPECT_GE(frames - spans[0].last, 2000 * ms);
    EXPECT_LE(peak_between(lr, spans[0].last + 1, frames), noise_floor);
    std::system(("rm -rf '" + r.work + "'").c_str());
}

// A device that cannot be opened costs a message; the script runs to its end.
TEST(ProgramAudio, RunsOnWithoutADevice) {
    program_run r;
    if (!run_script("no-such-driver", "note_pitch.lua", &r)) GTEST_SKIP() << "no program built";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no sound device: running without sound"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note off"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    fwt::remove_tree(r.work);
}

}  // namespace
