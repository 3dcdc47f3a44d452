/*
 * Tests start-up from the outside: command-line parsing through process_arguments, booting from
 * the built sysrom.dat and stepping frames, the frame loop's exit, reboot, hold and quit paths,
 * boot scripts that are missing or broken, and the mount configuration file. Every test changes
 * the global config and restores a copy saved before it. The Boot fixture builds a headless config
 * with its own home folder and a startup program that loops on flip(). It then loads the data
 * file, installs the hooks and resets the app state, in that order. Its frames helper steps
 * fernwick_frame until the run ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "base/datfile.h"
#include "kernel/process.h"
#include "program/fernwick.h"
#include "storage/pdisk.h"
#include "../support/scratch_dir.h"

namespace {

// The table fixes the parsing rules: letters after one dash are flags, so "-xhome foo" sets
// headless and leaves home empty. A token such as "|", ">" or "&x" stops parsing, so in "a > b"
// only "a" becomes the startup path.
TEST(CommandLine, Arguments) {
    struct Case {
        std::vector<std::string> args;  // after the program word
        const char* home;
        const char* startup;
        uint32_t headless, system_rom;
        // -1 means start-up goes on, 0 means usage was printed, and 2 means the arguments were
        // refused.
        int result;  // -1 go on; else the exit status
    };
    // Only the first case passes this folder to -home, so the check after the loop depends on that
    // case.
    std::string h = testing::TempDir() + "fw_args_home";
    const Case cases[] = {
        {{"-home", h, "cart.fwc"}, h.c_str(), "cart.fwc", 0, 0, -1},
        {{"-x"}, "", "", 1, 0, -1},
        {{"-xyz", "a.lua"}, "", "a.lua", 1, 0, -1},
        {{"-xhome", "foo"}, "", "foo", 1, 0, -1},
        {{"-gif_len", "5", "foo"}, "", "foo", 0, 0, -1},
        {{"-use_system_rom", "a"}, "", "a", 0, 1, -1},
        {{"|", "foo"}, "", "", 0, 0, -1},
        {{"a", ">", "b"}, "", "a", 0, 0, -1},
        {{"&x", "-x"}, "", "", 0, 0, -1},
        // answered or refused: usage, unknown options, a missing value
        {{"--help"}, "", "", 0, 0, 0},
        {{"-h", "a.lua"}, "", "", 0, 0, 0},
        {{"-x", "--frobnicate", "prog.lua"}, "", "", 1, 0, 2},
        {{"-other", "value", "start"}, "", "", 0, 0, 2},
        {{"-home"}, "", "", 0, 0, 2},
        {{"-home", "-x", "a.lua"}, "", "", 0, 0, 2},
    };
    // config is global, so it is restored at the end for the tests that follow.
    host_config saved = config;
    for (const Case& c : cases) {
        config_set_defaults();
        // The pointers point into c.args and stay valid for this iteration only; process_arguments
        // takes char**, so const is cast away.
        std::vector<char*> argv{(char*)"fernwick"};
        for (const std::string& a : c.args) argv.push_back((char*)a.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Both streams are captured around the call, so each case's usage or error text can be
        // checked separately.
        int result = process_arguments((int)argv.size(), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.args[0];
        EXPECT_STREQ(config.home_path, c.home) << c.args[0];
        EXPECT_STREQ(config.startup_path, c.startup) << c.args[0];
        EXPECT_EQ(config.headless, c.headless) << c.args[0];
        EXPECT_EQ(config.use_system_rom, c.system_rom) << c.args[0];
        // usage on standard output; a refusal is one line on standard error
        EXPECT_EQ(out.rfind("usage: fernwick", 0) == 0, c.result == 0) << c.args[0];
        // Exactly one line: the first newline must be the last character, and the text must be
        // longer than ten characters.
        if (c.result == 2) EXPECT_TRUE(err.size() > 10 && err.find('\n') == err.size() - 1) << err;
        else EXPECT_EQ(err, "") << c.args[0];
    }
    struct stat st;
    EXPECT_EQ(stat(h.c_str(), &st), 0);  // -home creates its folder
    config = saved;
}

// Boots the stand-in system from the data file beside the test programs.
struct Boot : testing::Test {
    // Copied when the fixture is constructed, before SetUp changes config; TearDown puts it back.
    host_config saved = config;
    void SetUp() override {
        std::string dat = std::string(FW_BINARY_DIR) + "/sysrom.dat";
        struct stat st;
        // Without a built data file the test is skipped rather than failed.
        if (stat(dat.c_str(), &st) != 0) GTEST_SKIP() << "no sysrom.dat built";
        config_set_defaults();
        config.headless = 1;
        // One folder per test: ctest runs them side by side.
        std::string home = testing::TempDir() + "fw_boot_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        // An existing folder makes mkdir fail harmlessly, and snprintf cuts the path to fit
        // home_path.
        mkdir(home.c_str(), 0755);
        snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
        // A headless system with nothing to run ends at once: a program that waits.
        std::string prog = home + "/wait.lua";
        // If the file cannot be created, the startup path still names it and the test goes on.
        if (FILE* f = fopen(prog.c_str(), "w")) {
            fputs("while true do flip() end\n", f);
            fclose(f);
        }
        snprintf(config.startup_path, sizeof config.startup_path, "%s", prog.c_str());
        kato_debug_close();
        // Any data files left from earlier tests are dropped, so sysrom.dat is the only one
        // loaded.
        free_dat_files();
        ASSERT_TRUE(load_dat_file_from_path(dat.c_str()));
        fernwick_install_hooks();
        reset_app_state(1);
    }
    void TearDown() override {
        // The processes are reinitialised before the data files are freed and the config restored.
        processes_init();
        free_dat_files();
        config = saved;
    }
    // Stops at the first frame that reports the run is over and returns false, so later frames are
    // not run.
    bool frames(int n) {
        for (int i = 0; i < n; i++)
            if (!fernwick_frame()) return false;
        return true;
    }
};

// After three frames the root is process 1. The settings process, id 2, has already ended, and the
// window manager holds id 3.
TEST_F(Boot, StandInSystemComesUp) {
    ASSERT_TRUE(frames(3));
    ASSERT_NE(get_process(1), nullptr);
    EXPECT_EQ(get_process(1), root_process);
    // Process 2 read the settings and ended; the window manager is process 3.
    EXPECT_EQ(get_process(2), nullptr);
    ASSERT_NE(get_process(3), nullptr);
    EXPECT_STREQ(get_process(3)->path, "/system/wm.lua");
    EXPECT_EQ(app.display_ready, 1u);
    EXPECT_EQ(app.frame, 3u);
    // Process 3 set its palette, display size and font.
    process_record* p3 = get_process(3);
    // Reads back what process 3 wrote into its own memory: four bytes at 0x5004, two bytes at
    // 0x5478 and one byte at 0x5f56.
    EXPECT_EQ(mem_peek4(&p3->mem, 0x5004), 0x1d2b53u);
    EXPECT_EQ(mem_peek2(&p3->mem, 0x5478), 480);
    EXPECT_EQ(mem_peek(&p3->mem, 0x5f56), 0x40);
}

// Before the reboot the ids are root 1, settings 2, window manager 3, wait.lua 4 and the extra 5.
// After it, ids 1 to 4 are given out again, so the next id is 5 and the frame count restarts at 1.
TEST_F(Boot, RebootStartsIdsAgain) {
    ASSERT_TRUE(frames(2));
    int booted = get_process_count();
    create_process_from_code("while true do flip() end", "extra", "/apps/extra.lua");
    EXPECT_EQ(get_process_count(), booted + 1);
    app.reboot_requested = 1;
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(app.reboot_requested, 0u);
    EXPECT_EQ(get_process_count(), booted);
    ASSERT_NE(get_process(3), nullptr);
    EXPECT_EQ(process_id, 5u);  // next after the root, settings, window manager and program
    EXPECT_EQ(app.frame, 1u);
}

TEST_F(Boot, HoldDefersExitUntilReleasedOrGone) {
    ASSERT_TRUE(frames(1));
    int booted = get_process_count();
    process_record* holder = create_process_from_code("while true do flip() end", "holder", "/apps/h.lua");
    // While a hold is taken, neither the exit nor the reboot request is carried out, so all five
    // frames run.
    hold_take(holder);
    app.exit_requested = 1;
    app.reboot_requested = 1;
    EXPECT_TRUE(frames(5));  // neither exit nor reboot while held
    EXPECT_EQ(get_process_count(), booted + 1);
    // Killing the holder releases the hold on the next frame. That frame runs the pending reboot,
    // which clears the exit request too; the second exit request then ends the run.
    kill_process(holder);
    // The hold ends with its holder; the pending reboot comes first, which
    // clears the exit request with everything else.
    EXPECT_TRUE(frames(1));
    EXPECT_EQ(app.hold_pid, 0u);
    EXPECT_EQ(get_process_count(), booted);
    app.exit_requested = 1;
    EXPECT_FALSE(frames(1));
    EXPECT_EQ(app.exit_status, 0);
}

// The system chooses the exit status: the root's system error code (byte 0).
TEST_F(Boot, ExitStatusIsTheRootsSystemErrorCode) {
    ASSERT_TRUE(frames(1));
    // Byte 0 of the root's memory becomes the exit status: writing 1 here makes the run end with
    // status 1.
    poke_proc(root_process, 0, 1);
    app.exit_requested = 1;
    EXPECT_FALSE(frames(1));
    EXPECT_EQ(app.exit_status, 1);
}

TEST_F(Boot, HostQuitIsHandledBetweenFrames) {
    ASSERT_TRUE(frames(1));
    // A host quit ends the run at the next frame with status 0.
    app.quit_requested = 1;
    EXPECT_FALSE(frames(1));
    EXPECT_EQ(app.exit_status, 0);
}

TEST_F(Boot, RootThatEndsEndsTheRunWithAnError) {
    ASSERT_TRUE(frames(2));
    // With the root gone, the next frame prints "root process ended" on standard output and ends
    // the run with status 1.
    kill_process(root_process);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(frames(1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("root process ended"), std::string::npos);
    EXPECT_EQ(app.exit_status, 1);
}

TEST_F(Boot, RestartedRootRunsTheBootScriptAgain) {
    ASSERT_TRUE(frames(2));
    uint64_t next = process_id;
    // The restarted root keeps id 1. Its boot script starts a new settings process, so process_id
    // grows by at least one, but no second window manager starts.
    restart_process(root_process);
    ASSERT_TRUE(frames(2));
    ASSERT_NE(root_process, nullptr);
    EXPECT_EQ(root_process->id, 1u);
    // The boot script ran again: it read the settings again and kept the
    // window manager that was running.
    EXPECT_GE(process_id, next + 1);
    int wms = 0;
    // Counts live processes running /system/wm.lua; there must still be exactly one.
    for (int i = 0; i < num_processes; i++) wms += strcmp(process[i]->path, "/system/wm.lua") == 0;
    EXPECT_EQ(wms, 1);
    ASSERT_NE(get_process(3), nullptr);
    EXPECT_EQ(get_process(3)->state, PROC_RUNNING);
}

TEST_F(Boot, HostQuitGivesAHolderAtMost120Slices) {
    ASSERT_TRUE(frames(1));
    process_record* holder = create_process_from_code("while true do flip() end", "holder", "/apps/h.lua");
    // The holder never releases, so on quit the root gets exactly 120 more slices before the run
    // ends with status 0.
    hold_take(holder);
    uint64_t slices_before = (uint64_t)root_process->slices;
    app.quit_requested = 1;
    EXPECT_FALSE(frames(1));
    EXPECT_EQ(app.exit_status, 0);
    EXPECT_EQ((uint64_t)root_process->slices - slices_before, 120u);
}

// A data file whose system cartridge holds the given files.
static std::string write_dat(const char* name, std::vector<std::pair<std::string, std::string>> files) {
    std::vector<fwc_rom_entry> entries;
    // The entries point into the strings of files, which live until the function returns.
    for (auto& f : files) entries.push_back({f.first.c_str(), (const uint8_t*)f.second.data(), (int64_t)f.second.size()});
    buffer* rom = create_buffer_2(0, 0);
    // The ROM is built in memory first, so its length is known before the header is written.
    EXPECT_EQ(fwc_rom_write_entries(rom, entries.data(), (int)entries.size()), 0);
    std::string path = testing::TempDir() + name;
    FILE* f = fopen(path.c_str(), "wb");
    uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t n = (uint32_t)rom->len;
    // The header is four zero bytes, then the ROM length as big-endian: a 300-byte ROM gives 00 00
    // 01 2C.
    uint8_t h[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    fwrite(zero, 1, 4, f);
    fwrite(h, 1, 4, f);
    fwrite(rom->data, 1, rom->len, f);
    fclose(f);
    destroy_buffer(rom);
    return path;
}

// Each case loads a data file whose boot.lua is absent or fails to compile. A child process exits
// 3 if loading fails and 0 if reset_app_state returns. The expected status 1 can only come from
// reset_app_state ending the process itself. c.says only labels a failure; the output is not
// matched.
TEST(BootScript, MissingOrBrokenExitsWithStatus1) {
    struct Case {
        const char* dat;
        std::vector<std::pair<std::string, std::string>> files;
        const char* says;
    };
    const Case cases[] = {
        {"fw_no_boot.dat", {{"system/other.lua", "x = 1"}}, "could not find /system/boot.lua"},
        {"fw_bad_boot.dat", {{"system/boot.lua", "x x"}}, "error in /system/boot.lua"},
    };
    for (const Case& c : cases) {
        std::string dat = write_dat(c.dat, c.files);
        // The start-up runs in a child process, so its exit does not end the test binary.
        EXPECT_EXIT(
            {
                config_set_defaults();
                config.headless = 1;
                std::string home = testing::TempDir() + "fw_boot_fail";
                mkdir(home.c_str(), 0755);
                snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
                free_dat_files();
                if (!load_dat_file_from_path(dat.c_str())) exit(3);
                fernwick_install_hooks();
                reset_app_state(1);
                exit(0);
            },
            testing::ExitedWithCode(1), "")
            << c.says;
    }
}

}  // namespace

namespace {

// With no configuration file, process_config writes a default one that mounts "/" on a drive
// folder in home and creates that folder. The lambda below rewrites the file and runs
// process_config again on it.
TEST(ConfigFile, DefaultTextAndMounts) {
    host_config saved = config;
    config_set_defaults();
    std::string home = fwt::fresh_named_dir("fw_config_home");
    snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
    kato_debug_close();
    // The file layer is set up and reset before process_config mounts anything.
    pfile_init();
    pfile_reset();

    process_config();
    FILE* f = fopen((home + "/fernwick_config.txt").c_str(), "rb");
    ASSERT_TRUE(f);
    char text[2048] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // The exact default text: a comment line, a blank line and one root mount.
    EXPECT_EQ(std::string(text, n), "# fernwick config\n\nmount / " + home + "/drive\n");
    struct stat st;
    EXPECT_EQ(stat((home + "/drive").c_str(), &st), 0);
    // The mount point "/" loses its one trailing '/'.
    EXPECT_NE(get_mount_by_mount_point("", 0), nullptr);

    // The mounts a configuration file of this text gives.
    auto start_with = [&](const std::string& text) {
        FILE* w = fopen((home + "/fernwick_config.txt").c_str(), "wb");
        ASSERT_TRUE(w);
        fwrite(text.data(), 1, text.size(), w);
        fclose(w);
        // Resetting drops the previous mounts, so only the new file's mounts are checked.
        pfile_reset();
        process_config();
    };

    // A user's file: CRLF lines, comments, a host path with inner and trailing spaces.
    std::string other = home + "/my desk ";
    mkdir(other.c_str(), 0755);
    // CRLF endings and comments are accepted; the host path keeps its inner and trailing spaces;
    // the line with the unknown word "mounted" mounts nothing.
    std::string user = "# comment\r\nmount / " + home + "/drive\r\nmount /desk " + other + "\r\nmounted /x /y\n";
    start_with(user);
    EXPECT_NE(get_mount_by_mount_point("/desk", 0), nullptr);
    EXPECT_NE(get_mount_by_mount_point("", 0), nullptr);
    EXPECT_EQ(get_mount_by_mount_point("/x", 0), nullptr);

    // No root mount: the file is kept aside and the defaults come back.
    user = "mount /desk " + other + "\n";
    // A file without a root mount is copied aside unchanged and the default mounts are used, so
    // /desk is missing.
    start_with(user);
    EXPECT_NE(get_mount_by_mount_point("", 0), nullptr);
    EXPECT_EQ(get_mount_by_mount_point("/desk", 0), nullptr);
    EXPECT_EQ(stat((home + "/fernwick_config.txt.bad").c_str(), &st), 0);
    // The copy has exactly the size of the text written.
    EXPECT_EQ(st.st_size, (off_t)user.size());
    pfile_reset();
    kato_debug_close();
    config = saved;
}

}  // namespace
