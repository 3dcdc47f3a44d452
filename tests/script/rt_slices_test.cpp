// Scripts give the same output run in one go and cut into slices of random
// budgets; script coroutines out of budget stop their resumers too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rt_util.h"
#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

std::string captured;

// print into `captured`, as the library's print formats it.
int capture_print(lua_State *L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t len;
        const char *s = luaL_tolstring(L, i, &len);
        if (i > 1) captured.push_back('\t');
        captured.append(s, len);
        lua_pop(L, 1);
    }
    captured.push_back('\n');
    return 0;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

lua_State *new_lib_state() {
    lua_State *L = lua_newstate(rt_test_alloc, nullptr);
    luaL_openlibs(L);
    lua_pushcfunction(L, capture_print);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, luaB_load);
    lua_setglobal(L, "load");
    return L;
}

// Runs the script unsliced (budget 0 means: one protected call) or in
// slices whose budgets come from a small generator over [1, 50].
// Resumes co from `from` in slices of budget cycles until it ends; its
// status, and in *slices how many slices it took.
int resume_in_slices(lua_State *co, lua_State *from, int32_t budget, int *slices) {
    int n = 0, st;
    do {
        rt_set_budget(0, budget);
        st = lua_resume(co, from, 0, &n);
        ++*slices;
    } while (st == LUA_YIELD);
    return st;
}

std::string run_script(const std::string &code, const std::string &name, uint32_t seed) {
    captured.clear();
    lua_State *L = new_lib_state();
    int st = luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t");
    if (st == LUA_OK) {
        if (seed == 0) {
            rt_set_budget(0, INT32_MAX);
            st = lua_pcall(L, 0, 0, 0);
        } else {
            uint32_t x = seed;
            int n = 0;
            do {
                x = x * 1103515245u + 12345u;
                rt_set_budget(0, 1 + (int32_t)((x >> 16) % 50));
                st = lua_resume(L, L, 0, &n);
                if (st == LUA_YIELD) lua_pop(L, n);
            } while (st == LUA_YIELD);
        }
    }
    if (st != LUA_OK) captured += std::string("error: ") + lua_tostring(L, -1) + "\n";
    lua_close(L);
    return captured;
}

TEST(RtSlices, SameOutputWholeAndInRandomSlices) {
    // Hook events are compared in whole runs only: a run cut into slices
    // still reports other count and line events.
    const struct {
        const char *name;
        bool sliced;
    } scripts[] = {{"calls", true}, {"meta", true},   {"coro", true}, {"closing", true},
                   {"stock", true}, {"tables", true}, {"hooks", false}};
    std::string dir = std::string(FW_SOURCE_DIR) + "/tests/script/rt_scripts/";
    for (const auto &sc : scripts) {
        const char *s = sc.name;
        std::string code = read_file(dir + s + ".lua");
        std::string expected = read_file(dir + s + ".expected");
        ASSERT_FALSE(code.empty()) << s;
        std::string name = std::string("@") + s + ".lua";
        EXPECT_EQ(run_script(code, name, 0), expected) << s;
        if (!sc.sliced) continue;
        for (uint32_t seed = 1; seed <= 6; seed++) EXPECT_EQ(run_script(code, name, seed), expected) << s << " seed " << seed;
    }
}

// A coroutine out of budget stops, and its resumer with it, up to the
// host; the next slices go on inside it and the resume returns its results.
TEST(RtSlices, CoroutineOutOfBudgetStopsItsResumerToo) {
    lua_State *L = new_lib_state();
    const char *code =
        "local co = coroutine.create(function() local x = 0 for i = 1, 50 do x = x + i end return x end)\n"
        "local r = table.pack(coroutine.resume(co))\n"
        "print(r.n, r[1], r[2], coroutine.status(co), _yielded(), _yielded(co))\n";
    // The forced-yield flag of a thread (the caller's own without one).
    lua_pushcfunction(L, [](lua_State *L1) -> int {
        lua_State *t = lua_isthread(L1, 1) ? lua_tothread(L1, 1) : L1;
        lua_pushboolean(L1, lua_getyieldedflag(t) != 0);
        return 1;
    });
    lua_setglobal(L, "_yielded");
    ASSERT_EQ(luaL_loadbufferx(L, code, strlen(code), "=co", "t"), LUA_OK);
    captured.clear();
    int slices = 0;
    const int st = resume_in_slices(L, L, 40, &slices);
    ASSERT_EQ(st, LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(captured, "2\ttrue\t1275\tdead\ttrue\ttrue\n");
    EXPECT_GT(slices, 2);
    lua_close(L);
}

// A coroutine the budget stopped keeps every register of its frame, so its
// stack is in use up to its frame's end: a traceback of it from another
// thread goes onto the caller and leaves the coroutine as it was.
TEST(RtSlices, TracebackOfAStoppedCoroutineGoesOntoTheCaller) {
    lua_State *L = new_lib_state();
    const char *code =
        "local function spin() local x = 0 for i = 1, 100000 do x = x + i end return x end\n"
        "return coroutine.create(function() return spin() + 1 end)\n";
    ASSERT_EQ(luaL_loadbufferx(L, code, strlen(code), "=tb", "t"), LUA_OK);
    rt_set_budget(0, INT32_MAX);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_State *co = lua_tothread(L, -1);
    rt_set_budget(0, 200);
    int n = 0;
    ASSERT_EQ(lua_resume(co, L, 0, &n), LUA_YIELD);
    ASSERT_EQ(n, 0);
    int co_top = lua_gettop(co);
    luaL_traceback(L, co, "stopped", 0);
    EXPECT_STREQ(lua_tostring(L, -1), "stopped\nstack traceback:\n\ttb:1: in upvalue 'spin'\n\ttb:2: in function <tb:2>");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(co), co_top);
    int slices = 1;
    const int st = resume_in_slices(co, L, 2000, &slices);
    ASSERT_EQ(st, LUA_OK) << lua_tostring(co, -1);
    EXPECT_EQ(lua_tointeger(co, -1), 5000050001);
    EXPECT_GT(slices, 10);
    lua_close(L);
}

}  // namespace
