// The whole program: a script plays a note while SDL's disk driver writes
// the device stream to a file, which must hold silence, then the note at its
// pitch, then silence again.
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

namespace {

using namespace audio_test;

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(ProgramAudio, NoteReachesTheDeviceStream) {
    std::string program = std::string(FW_BINARY_DIR) + "/fernwick";
    struct stat st;
    if (stat(program.c_str(), &st) != 0) GTEST_SKIP() << "no " << program;
    std::string work = testing::TempDir() + "fw_audio_e2e_" + std::to_string(getpid());
    mkdir(work.c_str(), 0755);
    std::string stream = work + "/device.raw", log = work + "/out.txt";
    std::string script = std::string(FW_SOURCE_DIR) + "/tests/audio/e2e/note_pitch.lua";
    std::string cmd = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + stream + "' timeout 60 '" + program + "' -x -home '" +
                      work + "/home' '" + script + "' >'" + log + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::string out = read_file(log);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_NE(out.find("note off"), std::string::npos) << out;

    std::string bytes = read_file(stream);
    std::vector<int16_t> lr(bytes.size() / 2);
    memcpy(lr.data(), bytes.data(), lr.size() * 2);
    sound_span s = find_sound(lr, 0);
    ASSERT_TRUE(s.any) << bytes.size() << " bytes of silence";
    size_t frames = lr.size() / 2, ms = 44100 / 1000;
    // about 300 ms of silence, 600 ms of the note, 300 ms of silence
    EXPECT_GE(s.first, 100 * ms);
    EXPECT_GE(frames - s.last, 100 * ms);
    EXPECT_GE(s.last - s.first, 300 * ms);
    // Pitch 57 is 440 Hz; the default instrument's second node adds a
    // quarter semitone of tune.
    double want = 440.0 * std::pow(2.0, 0.25 / 12.0);
    EXPECT_NEAR(zero_crossing_hz(lr, s.first + 2048, s.last), want, want * 0.01);
    EXPECT_GE(peak_between(lr, s.first + 2048, s.last), 8000);
    std::system(("rm -rf '" + work + "'").c_str());
}

}  // namespace
