// _fetch_remote's cartridge cache: which URLs get a cache file, and that a
// finished download lands there whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "../host/http_fixture.h"
#include "api/api.h"
#include "host/gurl.h"
#include "base/config.h"
#include "script/lauxlib.h"
#include "../support/scratch_dir.h"

namespace {

// Reads the file in binary mode, so the bytes come back unchanged for comparing with a download
// body.
std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True for any path stat can reach, directories included, which is how the cache folder itself is
// checked.
bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Each test gets a running local HTTP server, its own home folder, network access on,
// FERNWICK_CART_SERVER pointing at that server and a new Lua state; TearDown undoes each of these.
class FetchCache : public testing::Test {
protected:
    lua_State* L = nullptr;
    std::string home;
    test_http_server server;

    void SetUp() override {
        // Called in both SetUp and TearDown, so every test meets the download layer in the same
        // state.
        gurl_shutdown();
        ASSERT_TRUE(server.start());
        // One folder per test process: ctest runs the tests side by side.
        home = fwt::fresh_named_dir("fetch_cache_" + std::to_string(getpid()));
        ASSERT_TRUE(std::filesystem::is_directory(home));
        snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
        config.network_access = 1;
        setenv("FERNWICK_CART_SERVER", server.url("/").c_str(), 1);
        L = luaL_newstate();
    }
    void TearDown() override {
        gurl_shutdown();
        server.stop();
        lua_close(L);
        unsetenv("FERNWICK_CART_SERVER");
        config.home_path[0] = 0;
        fwt::remove_tree(home);
    }

    // Calls _fetch_remote(url); returns the job (or NULL when no id came back).
    gurl_job* start(const std::string& url) {
        // Emptying the stack makes the URL the only argument, so a single result ends up at index
        // -1.
        lua_settop(L, 0);
        lua_pushlstring(L, url.data(), url.size());
        // Only one integer result counts as a job id; the two-result nil-and-message reply gives
        // NULL here.
        if (lua54_fetch_remote(L) != 1 || !lua_isinteger(L, -1)) return nullptr;
        return gurl_get_job((int32_t)lua_tointeger(L, -1));
    }
};

TEST_F(FetchCache, OnlyPlainNamesUnderTheServerGetACacheFile) {
    const std::string carts = home + "/cache/carts/";
    struct Case {
        std::string url;
        std::string cache;  // empty: none
    };
    // A name that is kept whole, like a%2F..%2Fb with its escapes left in, gets a file; a slash, a
    // backslash, a dot name, an empty name or a path of 1,100 characters gets none.
    const Case cases[] = {
        {server.url("/game.p64"), carts + "game.p64"},
        {server.url("/a%2F..%2Fb"), carts + "a%2F..%2Fb"},
        {server.url("/sub/game.p64"), ""},
        {server.url("/.."), ""},
        {server.url("/."), ""},
        {server.url("/"), ""},
        {server.url("/a\\b"), ""},
        {server.url("/" + std::string(1100, 'n')), ""},  // path too long
        {"http://127.0.0.2:1/game.p64", ""},              // another server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        gurl_job* j = start(c.url);
        ASSERT_NE(j, nullptr);
        if (c.cache.empty()) {
            // A job's extra holds the cache file path, and it stays NULL when nothing is cached.
            EXPECT_EQ(j->extra, nullptr);
        } else {
            ASSERT_NE(j->extra, nullptr);
            EXPECT_EQ(std::string((const char*)j->extra->data), c.cache);
        }
    }
    EXPECT_TRUE(exists(carts));
}

TEST_F(FetchCache, FinishedDownloadIsWrittenWholeAndFailuresLeaveNothing) {
    gurl_job* ok = start(server.url("/bin"));
    gurl_job* missing = start(server.url("/missing"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(missing, nullptr);
    // Polls every 2 ms until no download workers remain or 15 seconds have passed.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (gurl_active_workers() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ok->state.load(), GURL_STATE_DONE);
    EXPECT_EQ(missing->state.load(), GURL_STATE_FAILED);
    const std::string carts = home + "/cache/carts/";
    EXPECT_EQ(read_file(carts + "bin"), http_bin_body());
    EXPECT_FALSE(exists(carts + "missing"));
    // grep -q exits 0 when any name contains "part", so a nonzero status means no partial file is
    // left.
    std::string left = "ls '" + carts + "' | grep -q part";
    EXPECT_NE(system(left.c_str()), 0) << "temporary file left behind";
}

TEST_F(FetchCache, NetworkSwitchedOffStartsNothing) {
    config.network_access = 0;
    lua_pushstring(L, server.url("/bin").c_str());
    // With network access off the call returns two values, nil and a message.
    ASSERT_EQ(lua54_fetch_remote(L), 2);
    EXPECT_TRUE(lua_isnil(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "no network access");
    config.network_access = 1;
    // The call never created the first job.
    EXPECT_EQ(gurl_get_job(1), nullptr);
}

}  // namespace
