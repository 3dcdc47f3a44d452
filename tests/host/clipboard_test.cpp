// The host clipboard globals with a window: the text goes through the
// desktop's clipboard. Needs a display: tests.cmake runs this under its own
// Xvfb with FW_DISPLAY_TESTS set; otherwise it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_api.h"
#include "host/host_sdl.h"
#include "script/lauxlib.h"
#include "script/lua.h"

namespace {

// The fixture is skipped unless FW_DISPLAY_TESTS is set and DISPLAY is non-empty. It creates a
// hidden 64x64 window and stores it in sdl_window before the Lua state gets the host functions.
struct HostClipboard : testing::Test {
    lua_State* L = nullptr;
    SDL_Window* window = nullptr;
    void SetUp() override {
        const char* d = getenv("DISPLAY");
        if (!getenv("FW_DISPLAY_TESTS") || !d || !*d) GTEST_SKIP() << "runs under its own Xvfb only";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("clipboard", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        sdl_window = window;
        L = luaL_newstate();
        os_add_public_c_functions(L);
    }
    void TearDown() override {
        if (L) lua_close(L);
        // sdl_window is cleared before the window is destroyed, so it never points at a freed
        // window.
        sdl_window = nullptr;
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // Runs a chunk that returns one value and gives its string form, or "<nil>" when lua_tostring
    // has no string for it. The result is popped so the stack stays balanced.
    std::string run(const char* code) {
        EXPECT_EQ(luaL_loadstring(L, code), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
        const char* s = lua_tostring(L, -1);
        std::string out = s ? s : "<nil>";
        lua_pop(L, 1);
        return out;
    }
};

TEST_F(HostClipboard, GoesThroughTheDesktop) {
    // Setting the text passes CRLF through to the desktop unchanged, while reading it back turns
    // CRLF into LF.
    run("_set_host_clipboard_text('one\\r\\ntwo')");
    char* text = SDL_GetClipboardText();
    EXPECT_EQ(std::string(text), "one\r\ntwo");
    SDL_free(text);
    EXPECT_EQ(run("return _get_host_clipboard_text()"), "one\ntwo");

    // Text placed by the desktop has its three leading bytes dropped, and its CRLF is turned into
    // LF.
    SDL_SetClipboardText("\xef\xbb\xbf" "from the desktop\r\n");
    EXPECT_EQ(run("return _get_host_clipboard_text()"), "from the desktop\n");
}

}  // namespace
