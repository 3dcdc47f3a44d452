// The whole program: a script plays notes while SDL's disk driver writes
// the device stream to a file, which must hold silence, then the notes at
// their pitches between silences.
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

// Runs the program headless on the note script with the given audio
// driver; returns its exit status, with its output in out.
struct program_run {
    std::string work, stream, out;
    int status = -1;
};

bool run_note_script(const char* driver, program_run* r) {
    std::string program = std::string(FW_BINARY_DIR) + "/fernwick";
    struct stat st;
    if (stat(program.c_str(), &st) != 0) return false;
    r->work = testing::TempDir() + "fw_audio_e2e_" + driver + "_" + std::to_string(getpid());
    mkdir(r->work.c_str(), 0755);
    r->stream = r->work + "/device.raw";
    std::string log = r->work + "/out.txt";
    std::string script = std::string(FW_SOURCE_DIR) + "/tests/audio/e2e/note_pitch.lua";
    std::string cmd = std::string("SDL_AUDIODRIVER=") + driver + " SDL_DISKAUDIOFILE='" + r->stream +
                      "' timeout 60 '" + program + "' -x -home '" + r->work + "/home' '" + script + "' >'" + log +
                      "' 2>&1";
    r->status = std::system(cmd.c_str());
    r->out = read_file(log);
    return true;
}

TEST(ProgramAudio, NoteReachesTheDeviceStream) {
    program_run r;
    if (!run_note_script("disk", &r)) GTEST_SKIP() << "no program built";
    const std::string& out = r.out;
    ASSERT_EQ(r.status, 0) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_NE(out.find("note off"), std::string::npos) << out;

    std::string bytes = read_file(r.stream);
    std::vector<int16_t> lr(bytes.size() / 2);
    memcpy(lr.data(), bytes.data(), lr.size() * 2);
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

// A device that cannot be opened costs a message; the script runs to its end.
TEST(ProgramAudio, RunsOnWithoutADevice) {
    program_run r;
    if (!run_note_script("no-such-driver", &r)) GTEST_SKIP() << "no program built";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("** audio init failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note off"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    fwt::remove_tree(r.work);
}

}  // namespace
