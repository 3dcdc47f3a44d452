// Work a thread cannot yield from (callbacks and metamethods called from
// native code, finalizers, pattern matching, '__call' chains) is charged,
// and past a ceiling of cycles beyond the slice's budget it fails with an
// error instead of holding the machine; below the ceiling nothing changes.
#include <gtest/gtest.h>

#include <string>

#include "lib_fixture.h"
#include "rt_util.h"

namespace {

constexpr int32_t k_frame = 279620;

// Runs code as a process's main chunk in frame-sized slices (at most
// max_slices); returns its results joined by "|", or "error: " and the
// message, or "unfinished".
std::string run_sliced(lua_State *L, const char *code, int max_slices = 200, int *slices_used = nullptr) {
    if (luaL_loadbufferx(L, code, strlen(code), "=t", "t") != LUA_OK) return std::string("syntax: ") + lua_tostring(L, -1);
    int n = 0, st = LUA_YIELD, s = 0;
    while (st == LUA_YIELD && s < max_slices) {
        rt_set_budget(0, k_frame);
        st = lua_resume(L, L, 0, &n);
        s++;
        if (st == LUA_YIELD) lua_pop(L, n);
    }
    if (slices_used) *slices_used = s;
    if (st == LUA_YIELD) return "unfinished";
    if (st != LUA_OK) return std::string("error: ") + lua_tostring(L, -1);
    std::string out;
    for (int i = lua_gettop(L) - n + 1; i <= lua_gettop(L); i++) {
        if (!out.empty()) out += "|";
        out += luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
    }
    return out;
}

struct ceiling_state : lib_state {
    ceiling_state() {
        lua_pushcfunction(L, luaB_load);
        lua_setglobal(L, "load");
    }
};

TEST(RtCeiling, EndlessWorkThatCannotYieldFails) {
    const std::string msg = LUA_NOYIELD_MSG;
    const lib_case cases[] = {
        {"return pcall(string.gsub, 'abc', '%w', function(x) while true do end end)",
         "false|t:1: " LUA_NOYIELD_MSG},
        {"return pcall(tostring, setmetatable({}, {__tostring = function() while true do end end}))",
         "false|t:1: " LUA_NOYIELD_MSG},
        {"return load(function() while true do end end)", "nil|t:1: " LUA_NOYIELD_MSG},
        {"local t = setmetatable({}, {__index = function() while true do end end}) "
         "return pcall(table.concat, t, ',', 1, 2)",
         "false|t:1: " LUA_NOYIELD_MSG},
        // a finalizer's error is only a warning: the program goes on
        {"setmetatable({}, {__gc = function() while true do end end}) collectgarbage() return 'after'", "after"},
        // a closing method that runs while an error unwinds
        {"return pcall(function() local x <close> = setmetatable({}, {__close = function() while true do end end}) "
         "error('first', 0) end)",
         "false|first"},
        // pattern matching without end
        {"return pcall(string.find, string.rep('a', 300000), '.-b')", "false|" LUA_NOYIELD_MSG},
        {"return pcall(string.find, string.rep('(', 300000), '%b()')", "false|" LUA_NOYIELD_MSG},
        {"return pcall(string.gsub, string.rep('a', 200000), 'a-a-a-b', '')", "false|" LUA_NOYIELD_MSG},
        {"local n = 0 for a in string.gmatch(string.rep('a', 200000), 'a-b') do n = n + 1 end return n",
         "error: " LUA_NOYIELD_MSG},
        // the error itself is caught; a loop around the catching call ends too
        {"setmetatable({}, {__gc = function() while true do pcall(string.rep, 'x', 1) end end}) "
         "collectgarbage() return 'gc done'",
         "gc done"},
    };
    for (const lib_case &c : cases) {
        ceiling_state s;
        EXPECT_EQ(run_sliced(s.L, c.code), c.expected) << c.code;
    }
}

TEST(RtCeiling, CallChains) {
    const lib_case cases[] = {
        {"local c = setmetatable({}, {}) getmetatable(c).__call = c return pcall(c)",
         "false|'__call' chain too long; possible loop"},
        {"local c = setmetatable({}, {}) getmetatable(c).__call = c return pcall(function() return c() end)",
         "false|t:1: '__call' chain too long; possible loop"},
        // chains that end in a function: each step passes the object along
        {"local f = function(...) return select('#', ...), ... end "
         "local a = setmetatable({}, {__call = f}) local b = setmetatable({}, {__call = a}) "
         "local c = setmetatable({}, {__call = b}) local n, x, y, z, w = c(9) "
         "return n, x == a, y == b, z == c, w",
         "4|true|true|true|9"},
        {"local f = function(...) return select('#', ...) end "
         "local o = setmetatable({}, {__call = f}) for i = 1, 50 do o = setmetatable({}, {__call = o}) end "
         "local function tail() return o(1, 2) end return o(), tail()",
         "51|53"},
    };
    for (const lib_case &c : cases) {
        ceiling_state s;
        EXPECT_EQ(run_sliced(s.L, c.code), c.expected) << c.code;
    }
}

TEST(RtCeiling, BelowTheCeilingWorkRunsToTheEnd) {
    // about 1.2 million cycles inside a callback: more than a frame, less
    // than the ceiling; the result is right and the slices go on as before
    ceiling_state s;
    int slices = 0;
    EXPECT_EQ(run_sliced(s.L,
                         "local r = string.gsub('ab', '%w', function(x) local n = 0 for i = 1, 200000 do n = n + 1 end "
                         "return x .. n end) return r",
                         200, &slices),
              "a200000b200000");
    EXPECT_LE(slices, 3);
    // unsliced (no budget) nothing is ever cut short
    ceiling_state u;
    rt_set_budget(0, INT32_MAX);
    EXPECT_EQ(u.run("return (string.gsub('ab', '%w', function(x) local n = 0 for i = 1, 2000000 do n = n + 1 end "
                    "return x end))"),
              "ab");
    EXPECT_EQ(u.run("return string.find(string.rep('a', 5000), '.-b')"), "nil");
}

TEST(RtCeiling, InAYoungSliceWorkThatChargesAsItGoesRunsPastTheCeiling) {
    // matching, or a callback's code, some times past the ceiling: done long
    // before the slice has held the host too long, even under the sanitizers
    const lib_case cases[] = {
        {"return string.match(string.rep('a', 2000), '.-b')", "nil"},
        {"return (string.gsub('a', 'a', function() local n = 0 for i = 1, 2000000 do n = n + 1 end return n end))",
         "2000000"},
    };
    for (const lib_case &c : cases) {
        ceiling_state s;
        const int64_t saved = cpu_slice_start_us;
        // a slice that started just now
        cpu_slice_start_us = cpu_now_us();
        std::string got = run_sliced(s.L, c.code);
        cpu_slice_start_us = saved;
        EXPECT_EQ(got, c.expected) << c.code;
        // a slice that has held the host long enough: the plain ceiling
        ceiling_state old;
        cpu_slice_start_us = cpu_now_us() - CPU_NOYIELD_HOLD_US - 1000;
        got = run_sliced(old.L, c.code);
        cpu_slice_start_us = saved;
        EXPECT_NE(got.find(LUA_NOYIELD_MSG), std::string::npos) << c.code;
    }
}

TEST(RtCeiling, PatternMatchingIsCharged) {
    ceiling_state s;
    struct charge_case {
        const char *code;
        int32_t at_least, at_most;
    };
    // 3000 start positions, each trying up to 3000 characters: 4.5 million
    // steps, four cycles each
    const charge_case cases[] = {
        {"return string.find(string.rep('a', 3000), '.-b')", 16000000, 25600000},
        {"return string.find(string.rep('(', 3000), '%b()')", 16000000, 25600000},
        {"return string.find('hello world', 'o w')", 0, 100},
    };
    for (const charge_case &c : cases) {
        rt_set_budget(0, INT32_MAX);
        s.run(c.code);
        EXPECT_GE(cpu_cycles, c.at_least) << c.code;
        EXPECT_LE(cpu_cycles, c.at_most) << c.code;
    }
}

}  // namespace
