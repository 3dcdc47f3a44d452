#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_api.h"
#include "../support/scratch_dir.h"

namespace {

TEST(HostOpener, Arguments) {
    struct Case {
        std::string in;
        std::string arg;
    };
    const Case cases[] = {
        {"https://example.org/a b?x=1&y=_-.", "https://example.org/a%20b?x=1&y=_-."},
        {"http://h/caf\xc3\xa9", "http://h/caf%c3%a9"},
        {"https://h/\"$(id)`", "https://h/%22%24%28id%29%60"},
        {"/home/me/file.txt", "/home/me/file.txt"},
        // No shell reads the argument: quotes and $ stay as they are.
        {"/home/me/\"; rm -rf x", "/home/me/\"; rm -rf x"},
        {"/tmp/$(id)", "/tmp/$(id)"},
        {"-h", "./-h"},  // never read as an option
    };
    for (const Case& c : cases) {
        char arg[1024];
        build_open_host_argument(c.in.c_str(), arg);
        EXPECT_EQ(std::string(arg), c.arg) << c.in;
    }
    // A long URL is cut on a whole escape and stays bounded.
    std::string url = "https://x/" + std::string(2000, '~');
    char arg[1024];
    build_open_host_argument(url.c_str(), arg);
    std::string s = arg;
    EXPECT_LE(s.size(), 1010u);
    EXPECT_EQ(s.rfind("https://x/%7e", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 3), "%7e");
}

// The opener gets exactly one argument, byte for byte, with no shell between.
TEST(HostOpener, SpawnsWithoutShell) {
    const std::string d = fwt::make_scratch_dir("fw_opener_");
    std::string fake = d + "/opener";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n";
    }
    chmod(fake.c_str(), 0755);
    const std::string tricky = d + "/a b\"; touch " + d + "/pwned; $(touch " + d + "/pwned2)";
    int pid = spawn_host_opener(fake.c_str(), tricky.c_str());
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(d + "/args");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1|" + tricky);
    EXPECT_NE(access((d + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((d + "/pwned2").c_str(), F_OK), 0);

    EXPECT_EQ(spawn_host_opener((d + "/missing").c_str(), "x"), -1);
    EXPECT_TRUE(fwt::remove_tree(d));
}

// A burst of 4 opens, then one a second; an idle bucket saves no more than 4.
TEST(HostOpener, RateBound) {
    struct Step {
        uint64_t ms;
        int asks;
        int granted;
    };
    const Step steps[] = {
        {1000, 300, 4},  // 300 in one frame: the burst only
        {1500, 10, 0},   // half a second later: nothing yet
        {2000, 10, 1},   // a second after the burst: one more
        {2999, 1, 0},
        {3000, 1, 1},
        {6000, 10, 3},   // three seconds idle: three saved up
        {60000, 10, 4},  // a long pause fills the bucket, no further
        {60000, 1, 0},
    };
    opener_budget b{};
    for (const Step& st : steps) {
        int granted = 0;
        for (int i = 0; i < st.asks; i++) granted += opener_take(&b, st.ms);
        EXPECT_EQ(granted, st.granted) << "at " << st.ms << " ms";
    }
}

TEST(HostThread, RunsAndDetaches) {
    static std::atomic<int> ran{0};
    static int value = 42;
    host_thread* t = os_create_thread(
        [](void* arg) -> int {
            ran.store(*(int*)arg);
            return 0;
        },
        &value);
    ASSERT_NE(t, nullptr);
    os_destroy_thread(t);
    os_destroy_thread(nullptr);
    for (int i = 0; i < 500 && ran.load() == 0; i++) usleep(2000);
    EXPECT_EQ(ran.load(), 42);
}

}  // namespace
