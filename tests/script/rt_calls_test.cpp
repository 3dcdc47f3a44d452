// Calls, errors, stack limits, chunk identifiers and coroutines through
// the embedding interface.
#include <gtest/gtest.h>

#include <string>

#include "rt_util.h"
#include "script/lauxlib.h"

namespace {

// Runs code in a fresh state; returns the status and leaves the message.
int run(lua_State *L, const char *code, const char *name = "=test") {
    // rt_load gives the chunk the name in `name`; on a load failure its status goes back at once,
    // with the message on top of the stack.
    int st = rt_load(L, code, name);
    if (st != LUA_OK) return st;
    // The budget is set after loading and right before the call, with INT32_MAX as the largest
    // value an int32_t holds.
    rt_set_budget(0, INT32_MAX);
    // LUA_MULTRET keeps every result on the stack; on a runtime error the message is on top
    // instead.
    return lua_pcall(L, 0, LUA_MULTRET, 0);
}

TEST(RtCalls, PseudoIndices) {
    rt_state s;
    // -101000 is minus the stack limit of 100000 and a further 1000, the same 100000 that bounds
    // lua_checkstack below.
    EXPECT_EQ(LUA_REGISTRYINDEX, -101000);
    EXPECT_EQ(lua_absindex(s.L, LUA_REGISTRYINDEX), -101000);
    // Upvalue index i counts down from the registry index, so upvalue 1 is -101001.
    EXPECT_EQ(lua_upvalueindex(1), -101001);
    // The version number is major times 100 plus minor, so 504 is 5.4.
    EXPECT_EQ(lua_version(s.L), 504);
    // The call returns 200 although 1000 was asked for.
    EXPECT_EQ(lua_setcstacklimit(s.L, 1000), 200);
}

// Native functions called from scripts: results land in the caller's
// frame when the callee moved the stack, returned nothing or more than
// wanted, or switched a hook on.
int hook_steps = 0;
void count_hook(lua_State *, lua_Debug *) { hook_steps++; }
// Returns only the top value, v + 1, over 15000 others; with a = 10 the script's g becomes 11.
int native_grow(lua_State *L) {
    lua_Integer v = luaL_checkinteger(L, 1);
    // Asking for 20000 slots makes the stack move, so the result must be found again from the new
    // stack, not from an old pointer.
    EXPECT_TRUE(lua_checkstack(L, 20000));  // moves the stack
    for (int k = 0; k < 15000; k++) lua_pushinteger(L, k);
    lua_pushinteger(L, v + 1);
    return 1;
}
int native_none(lua_State *) { return 0; }
// With one result wanted p keeps 1; with two, q + r is 1 + 2 = 3.
int native_three(lua_State *L) {
    for (int k = 1; k <= 3; k++) lua_pushinteger(L, k);
    return 3;
}
int native_hookon(lua_State *L) {
    // A count hook with count 1 switched on inside a native call must take effect once the script
    // goes on after the call returns.
    lua_sethook(L, count_hook, LUA_MASKCOUNT | LUA_MASKRET, 1);
    lua_pushinteger(L, 7);
    return 1;
}

TEST(RtCalls, NativeCallResults) {
    rt_state s;
    lua_register(s.L, "grow", native_grow);
    lua_register(s.L, "none", native_none);
    lua_register(s.L, "three", native_three);
    lua_register(s.L, "hookon", native_hookon);
    ASSERT_EQ(run(s.L, "local a, b = 10, 20\n"
                       "local g = grow(a)\n"
                       "local z = none()\n"
                       "local p = three()\n"
                       "local q, r = three()\n"
                       "local h = hookon()\n"
                       "return a + b + g, z == nil, p, q + r, h, three()"),
              LUA_OK)
        << lua_tostring(s.L, -1);
    // The hook is removed before the checks, so the rest of the test runs without it.
    lua_sethook(s.L, nullptr, 0, 0);
    // Eight values: five single results, then all three from three(), which is last in the list
    // and so keeps every result.
    ASSERT_EQ(lua_gettop(s.L), 8);
    // 10 + 20 + 11 = 41.
    EXPECT_EQ(lua_tointeger(s.L, 1), 41);
    EXPECT_TRUE(lua_toboolean(s.L, 2));
    EXPECT_EQ(lua_tointeger(s.L, 3), 1);
    EXPECT_EQ(lua_tointeger(s.L, 4), 3);
    EXPECT_EQ(lua_tointeger(s.L, 5), 7);
    // The last three values are folded into 123 so that one check also tests their order.
    EXPECT_EQ(lua_tointeger(s.L, 6) * 100 + lua_tointeger(s.L, 7) * 10 + lua_tointeger(s.L, 8), 123);
    // The hook counts steps taken after hookon() returned.
    EXPECT_GT(hook_steps, 3);
}

TEST(RtCalls, ScriptRecursionEndsInStackOverflowAndStateRecovers) {
    rt_state s;
    // The call is not a tail call (1 + f(...)), so each level keeps its frame until the limit; the
    // name "=deep" gives the prefix "deep:1: ".
    ASSERT_EQ(run(s.L, "local function f(n) return 1 + f(n + 1) end\nf(1)", "=deep"), LUA_ERRRUN);
    std::string msg = lua_tostring(s.L, -1);
    // rfind from position 0 finds the text only at the start, so this checks a prefix.
    EXPECT_EQ(msg.rfind("deep:1: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("stack overflow"), std::string::npos) << msg;
    lua_settop(s.L, 0);
    // The thread keeps working, with a stack back under the limit.
    ASSERT_EQ(run(s.L, "local t = {} for i = 1, 100 do t[i] = i end return #t"), LUA_OK);
    EXPECT_EQ(lua_tointeger(s.L, -1), 100);
    // After the overflow the stack can grow by 1000 slots again.
    EXPECT_TRUE(lua_checkstack(s.L, 1000));
}

TEST(RtCalls, CheckstackRefusesPastTheLimit) {
    rt_state s;
    lua_pushinteger(s.L, 1);
    // Slots in use (2) plus the 5 extra ones may not pass 100000 - n.
    EXPECT_FALSE(lua_checkstack(s.L, 99994));
    // A refused request leaves the top where it was.
    EXPECT_EQ(lua_gettop(s.L), 1);
    // 2 + 5 + 99993 = 100000 just fits.
    EXPECT_TRUE(lua_checkstack(s.L, 99993));
    EXPECT_EQ(lua_gettop(s.L), 1);
    // The granted space takes exactly 99993 pushes; the last value pushed is 99992.
    for (int i = 0; i < 99993; i++) lua_pushinteger(s.L, i);
    EXPECT_EQ(lua_tointeger(s.L, -1), 99992);
}

// Each call calls itself again through lua_call with no end, so native calls nest until the
// native-call limit raises an error.
int c_recurse(lua_State *L) {
    lua_pushcfunction(L, c_recurse);
    lua_call(L, 0, 0);
    return 0;
}

int c_bad_handler(lua_State *L) {
    lua_pushstring(L, "handler failed");
    return lua_error(L);
}

TEST(RtCalls, NativeCallLimitAndErrorInHandler) {
    rt_state s;
    lua_pushcfunction(s.L, c_recurse);
    // The message comes from native code, so it has no "name:line:" prefix.
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "C stack overflow");
    lua_settop(s.L, 0);
    // A handler that fails itself ends as "error in error handling".
    lua_pushcfunction(s.L, c_bad_handler);
    ASSERT_EQ(rt_load(s.L, "local x = nil + 1"), LUA_OK);
    // nil + 1 fails, the handler is called and fails too, and the status becomes LUA_ERRERR, not
    // LUA_ERRRUN.
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 1), LUA_ERRERR);
    EXPECT_STREQ(lua_tostring(s.L, -1), "error in error handling");
}

TEST(RtCalls, ChunkIdentifiersInMessages) {
    std::string long70(70, 'a');
    // The last ten of the 70 characters become digits, so the kept part shows where a name was
    // cut.
    long70.replace(60, 10, "0123456789");
    // A name starting with '@' keeps its tail: "..." and the last 56 characters, substr(70 - 56) =
    // substr(14).
    std::string at70 = "@" + long70;
    // A name starting with '=' keeps its first 59 characters.
    std::string eq70 = "=" + long70;
    const char *code = "local y = x + 1";
    struct {
        std::string name;
        std::string prefix;
    } cases[] = {
        {"", ":1: "},  // string chunk: the code itself as its name
        {"=stdin", "stdin:1: "},
        {"@/system/boot.lua", "/system/boot.lua:1: "},
        {at70, "..." + long70.substr(70 - 56) + ":1: "},
        {eq70, long70.substr(0, 59) + ":1: "},
    };
    for (auto &c : cases) {
        // Each case gets a fresh state, so no message is left over from the case before.
        rt_state s;
        const char *name = c.name.empty() ? code : c.name.c_str();
        ASSERT_EQ(run(s.L, code, name), LUA_ERRRUN);
        EXPECT_EQ(std::string(lua_tostring(s.L, -1)),
                  c.prefix + "attempt to perform arithmetic on a nil value (global 'x')");
    }
}

TEST(RtCalls, RuntimeMessagesNameTheirVariables) {
    struct {
        const char *code;
        const char *msg;
    } cases[] = {
        {"local t = {} t.x.y = 1", "test:1: attempt to index a nil value (field 'x')"},
        {"local s = 'a' return s < 1", "test:1: attempt to compare string with number"},
        {"return {} < {}", "test:1: attempt to compare two table values"},
        {"local f = 5; f()", "test:1: attempt to call a number value (local 'f')"},
        {"return #nil", "test:1: attempt to get length of a nil value"},
        {"local a = 'x' .. {}", "test:1: attempt to concatenate a table value"},
        {"return 1.5 | 1", "test:1: number has no integer representation"},
        {"local t = {} t[nil] = 1", "test:1: table index is nil"},
        {"local t = {} t[1e309 - 1e309] = 1", "test:1: table index is NaN"},
        {"for i = 1, 10, 0 do end", "test:1: 'for' step is zero"},
        {"for i = 1, {} do end", "test:1: bad 'for' limit (number expected, got table)"},
        {"return math.floor(1)", "test:1: attempt to index a nil value (global 'math')"},
    };
    for (auto &c : cases) {
        rt_state s;
        // run's default name "=test" gives each message its "test:1: " prefix.
        EXPECT_EQ(run(s.L, c.code), LUA_ERRRUN) << c.code;
        EXPECT_STREQ(lua_tostring(s.L, -1), c.msg) << c.code;
    }
}

TEST(RtCalls, CoroutineErrorLeavesItDead) {
    rt_state s;
    // The chunk returns the function, which stays on top of s.L.
    ASSERT_EQ(run(s.L, "return function(a) local b = a + 1; local c = b .. nil end"), LUA_OK);
    lua_State *co = lua_newthread(s.L);
    EXPECT_EQ(lua_getyieldedflag(co), 0);
    // The function is copied above the new thread, then it and the argument 1 move to co, leaving
    // the thread itself on s.L.
    lua_pushvalue(s.L, -2);
    lua_pushinteger(s.L, 1);
    lua_xmove(s.L, co, 2);
    int n = 0;
    // a = 1, b = 2, then b .. nil fails inside the coroutine.
    EXPECT_EQ(lua_resume(co, s.L, 1, &n), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "test:1: attempt to concatenate a nil value");
    // The error status stays on the thread, which makes it dead.
    EXPECT_EQ(lua_status(co), LUA_ERRRUN);
    EXPECT_EQ(lua_resume(co, s.L, 0, &n), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
}

}  // namespace
