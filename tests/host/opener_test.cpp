#include <gtest/gtest.h>

#include <string>

#include "host/host_api.h"

namespace {

TEST(HostOpener, Commands) {
    struct Case {
        std::string in;
        std::string cmd;
    };
    const Case cases[] = {
        {"https://example.org/a b?x=1&y=_-.", "xdg-open \"https://example.org/a%20b?x=1&y=_-.\"&"},
        {"http://h/caf\xc3\xa9", "xdg-open \"http://h/caf%c3%a9\"&"},
        {"/home/me/file.txt", "xdg-open \"/home/me/file.txt\"&"},
        {"/home/me/\"; rm -rf x", ""},  // would leave the quotes: not run
        {"/tmp/$(id)", ""},
    };
    for (const Case& c : cases) {
        char cmd[1024];
        build_open_host_command(c.in.c_str(), cmd);
        EXPECT_EQ(std::string(cmd), c.cmd) << c.in;
    }
    // A long URL is cut but stays one quoted, bounded command.
    std::string url = "https://x/" + std::string(2000, '~');
    char cmd[1024];
    build_open_host_command(url.c_str(), cmd);
    std::string s = cmd;
    EXPECT_LE(s.size(), 1023u);
    EXPECT_EQ(s.rfind("xdg-open \"https://x/%7e", 0), 0u);
    EXPECT_EQ(s.back(), '&');
}

}  // namespace
