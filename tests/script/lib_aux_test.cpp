// Auxiliary library: buffers and their box, argument errors, tracebacks,
// loading, references.
#include <gtest/gtest.h>

#include "lib_fixture.h"

namespace {

// Builds a string of `n` bytes in a buffer, one piece at a time.
int build_string(lua_State *L) {
    // Argument 1 is the byte count; a true argument 2 raises an error before the result is pushed.
    lua_Integer n = luaL_checkinteger(L, 1);
    int fail = lua_toboolean(L, 2);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // Bytes are added one at a time, cycling through 'a' to 'z', so the buffer passes through each
    // growth step.
    for (lua_Integer i = 0; i < n; i++) luaL_addchar(&b, (char)('a' + i % 26));
    // The error is raised while the buffer may hold a boxed block on the stack. Unwinding must
    // free that block.
    if (fail) return luaL_error(L, "failed after %d bytes", (int)n);
    luaL_pushresult(&b);
    return 1;
}

// Asks the buffer for room for `n` bytes at once.
int prep_big(lua_State *L) {
    // Room is reserved but nothing is added, so the result is an empty string, as the later
    // #prep(3000) == "0" shows.
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_prepbuffsize(&b, (size_t)luaL_checkinteger(L, 1));
    luaL_pushresult(&b);
    return 1;
}

// For a new block, Lua passes the object's type tag in osize, so this counts userdata created
// while recording.
size_t count_new_userdata(const lib_alloc_log &log) {
    size_t n = 0;
    for (const lib_alloc_call &c : log.calls)
        if (c.was_new && c.osize == LUA_TUSERDATA) n++;
    return n;
}

// Only first-try calls match, so a retry after an emergency collection is not counted.
bool has_call(const lib_alloc_log &log, size_t osize, size_t nsize, size_t charge) {
    for (const lib_alloc_call &c : log.calls)
        if (c.osize == osize && c.nsize == nsize && c.charge == charge && c.last_try == 0) return true;
    return false;
}

}  // namespace

TEST(LibAux, BufferStaysInlineUpTo1024Bytes) {
    lib_state s;
    lua_pushcfunction(s.L, build_string);
    lua_setglobal(s.L, "build");
    s.log.recording = true;
    // 1024 bytes fit in the buffer's own storage, so no userdata box is created.
    EXPECT_EQ(s.run("return #build(1024)"), "1024");
    EXPECT_EQ(count_new_userdata(s.log), 0u);
}

TEST(LibAux, BufferBoxBillsWholeCapacityAndIsFreedAtTheEnd) {
    lib_state s;
    lua_pushcfunction(s.L, build_string);
    lua_setglobal(s.L, "build");
    s.log.recording = true;
    // The string has 5000 characters. The last two come from i = 4998 and 4999, which give 4998 %
    // 26 = 6 ('g') and 4999 % 26 = 7 ('h').
    EXPECT_EQ(s.run("local t = build(5000) return #t, t:sub(1, 3), t:sub(-2)"), "5000|abc|gh");
    // All growths reuse one box.
    EXPECT_EQ(count_new_userdata(s.log), 1u);
    // 1024 -> 2048 -> 4096 -> 8192: each growth is billed its full new size,
    // and the final block is freed with charge 0 when the result is pushed.
    EXPECT_TRUE(has_call(s.log, 0, 2048, 2048));
    EXPECT_TRUE(has_call(s.log, 2048, 4096, 4096));
    EXPECT_TRUE(has_call(s.log, 4096, 8192, 8192));
    EXPECT_TRUE(has_call(s.log, 8192, 0, 0));
}

TEST(LibAux, BufferBlockIsFreedWhenAnErrorUnwinds) {
    lib_state s;
    lua_pushcfunction(s.L, build_string);
    lua_setglobal(s.L, "build");
    s.log.recording = true;
    // 3000 bytes take the block from 2048 to 4096. The error then frees that 4096-byte block with
    // charge 0.
    EXPECT_EQ(s.run("return build(3000, true)"), "error: t:1: failed after 3000 bytes");
    EXPECT_TRUE(has_call(s.log, 4096, 0, 0));
}

TEST(LibAux, BufferGrowthFailureIsAPlainError) {
    lib_state s;
    lua_pushcfunction(s.L, prep_big);
    lua_setglobal(s.L, "prep");
    // The prep call asks for exactly this many bytes.
    s.log.fail_from = 1 << 24;
    // The pcall result shows that the failed growth reports a plain memory error.
    EXPECT_EQ(s.run("return pcall(prep, 1 << 24)"), "false|not enough memory");
    // The state keeps working after the failure.
    EXPECT_EQ(s.run("return #prep(3000)"), "0");
}

TEST(LibAux, BoxMetamethodsIgnoreWhatIsNotABox) {
    lib_state s;
    // 3000 bytes exceed the inline storage, so a box is made and its metatable is registered as
    // _UBOX*.
    EXPECT_EQ(s.run("return #string.rep('x', 3000)"), "3000");  // makes the box metatable
    // __gc and __close get non-box values, including a light userdata, and then no argument at
    // all. None of these may raise an error, and later boxes must still work.
    EXPECT_EQ(s.run("local mt = debug.getregistry()['_UBOX*']\n"
                    "for _, v in ipairs({{}, 's', 1, true, print, coroutine.create(print),\n"
                    "                    debug.upvalueid(string.gmatch('a', 'a'), 1)}) do\n"
                    "  mt.__gc(v) mt.__close(v)\n"
                    "end\n"
                    "mt.__gc() mt.__close()\n"
                    "return mt.__name, #string.rep('y', 5000)"),
              "_UBOX*|5000");
}

TEST(LibAux, BoxMetatableOnAForeignUserdataFreesNothing) {
    lib_state s;
    lua_State *L = s.L;
    // A userdata of a box's size whose bytes look like a block pointer.
    void **fake = (void **)lua_newuserdatauv(L, 3 * sizeof(void *), 0);
    fake[0] = (void *)fake;
    fake[1] = (void *)(uintptr_t)64;
    fake[2] = (void *)fake;
    lua_setglobal(L, "fake");
    // The metatable is fetched, or created by a long string.rep first if it is not registered yet.
    EXPECT_EQ(s.run("local mt = debug.getregistry()['_UBOX*'] or (string.rep('x', 3000) and "
                    "debug.getregistry()['_UBOX*'])\n"
                    "debug.setmetatable(fake, mt)\n"
                    "mt.__gc(fake) mt.__close(fake) fake = nil collectgarbage() return 'ok'"),
              "ok");
}

TEST(LibAux, ReplacedBoxMetatableIsMadeAnew) {
    lib_state s;
    // A plain table under _UBOX* has no box methods, so the next box creation must put a fresh
    // metatable in its place.
    EXPECT_EQ(s.run("debug.getregistry()['_UBOX*'] = {} return #string.rep('x', 3000)"), "3000");
    EXPECT_EQ(s.run("return type(debug.getregistry()['_UBOX*'].__close)"), "function");
    // Even an entry whose __close raises "mine" is replaced. A 5000-byte rep and a 2001-byte
    // concat both finish without that error.
    EXPECT_EQ(s.run("debug.getregistry()['_UBOX*'] = {__close = function() error('mine') end} "
                    "return #string.rep('y', 5000), #table.concat({string.rep('z', 2000), 'w'})"),
              "5000|2001");
}

TEST(LibAux, ArgumentErrorMessages) {
    lib_state s;
    // Direct calls name the function as the call site does ('rep', 'f'). Calls through pcall have
    // no call-site name and use the qualified name 'string.rep'. Strings such as '0b11', ' 0x2 '
    // and '2.0' are accepted as integer counts, while '2.5' and '2x' are not.
    const lib_case cases[] = {
        {"local t = setmetatable({}, {__index = string}) return t:upper()",
         "error: t:1: calling 'upper' on bad self (string expected, got table)"},
        {"return ('x'):rep({})", "error: t:1: bad argument #1 to 'rep' (number expected, got table)"},
        {"return string.rep()", "error: t:1: bad argument #1 to 'rep' (string expected, got no value)"},
        {"return pcall(string.rep)", "false|bad argument #1 to 'string.rep' (string expected, got no value)"},
        {"return pcall(string.rep, debug.upvalueid(string.gmatch('a', 'a'), 1))",
         "false|bad argument #1 to 'string.rep' (string expected, got light userdata)"},
        {"local f = string.rep return f('x', 1.5)",
         "error: t:1: bad argument #2 to 'f' (number has no integer representation)"},
        {"return pcall(collectgarbage, 'bogus')", "false|bad argument #1 to 'collectgarbage' (invalid option 'bogus')"},
        {"return pcall(table.concat, setmetatable({}, {__len = function() return 'x' end}))",
         "false|object length is not an integer"},
        {"return pcall(tostring, setmetatable({}, {__tostring = function() return {} end}))",
         "false|'__tostring' must return a string"},
        {"return string.rep('x', '0b11'), string.rep('y', ' 0x2 '), string.rep('z', '2.0')", "xxx|yy|zz"},
        {"return pcall(string.rep, 'x', '2.5')",
         "false|bad argument #2 to 'string.rep' (number has no integer representation)"},
        {"return pcall(string.rep, 'x', '2x')", "false|bad argument #2 to 'string.rep' (number expected, got string)"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

// luaL_newmetatable stores "thing" as __name. Both the type error and tostring use it in place of
// "userdata".
TEST(LibAux, TypeErrorUsesNameMetafield) {
    lib_state s;
    lua_State *L = s.L;
    lua_newuserdatauv(L, 8, 0);
    luaL_newmetatable(L, "thing");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "ud");
    EXPECT_EQ(s.run("return pcall(string.len, ud)"), "false|bad argument #1 to 'string.len' (string expected, got thing)");
    EXPECT_EQ(s.run("return (tostring(ud):gsub(': .*', ''))"), "thing");
}

TEST(LibAux, ArgErrorNamesTheFunction) {
    lib_state s;
    lua_State *L = s.L;
    // The lambda reports argument 2 itself, so the message does not depend on what the caller
    // passed.
    lua_pushcfunction(L, [](lua_State *L1) -> int { return luaL_argerror(L1, 2, "custom"); });
    lua_setglobal(L, "argfail");
    EXPECT_EQ(s.run("return pcall(argfail)"), "false|bad argument #2 to 'argfail' (custom)");
    // As a method call, the reported argument number drops by one because self is not counted.
    EXPECT_EQ(s.run("local t = {m = argfail} return pcall(function() return t:m() end)"),
              "false|t:1: bad argument #1 to 'm' (custom)");
}

TEST(LibAux, TracebackOfADeepStackSkipsTheMiddle) {
    lib_state s;
    std::string tb = s.run(
        "local co = coroutine.create(function()\n"
        "  local function rec(n) if n == 0 then coroutine.yield() return 0 end return 1 + rec(n - 1) end\n"
        "  rec(29)\n"
        "end)\n"
        "coroutine.resume(co)\n"
        "return debug.traceback(co, nil, 0)");
    // levels: yield, 30 calls of rec, the coroutine's function
    size_t lines = 0;
    // Each traceback entry starts on a new line after the header. Ten leading entries, one skip
    // marker and eleven trailing entries give 22 newlines.
    for (char c : tb) lines += c == '\n';
    EXPECT_EQ(lines, 10u + 1u + 11u) << tb;
    // An rfind at position 0 is a starts-with check: the first entry must be the native yield.
    EXPECT_EQ(tb.rfind("stack traceback:\n\t[C]: in function 'coroutine.yield'\n", 0), 0u) << tb;
    EXPECT_NE(tb.find("\n\t...\t(skipping 10 levels)\n"), std::string::npos) << tb;
    EXPECT_NE(tb.find("in local 'rec'\n\tt:3: in function <t:1>"), std::string::npos) << tb;
}

TEST(LibAux, TracebackFromNativeCode) {
    lib_state s;
    lua_State *L = s.L;
    lua_pushcfunction(L, [](lua_State *L1) -> int {
        // Level 0 includes the native function tb itself as the first entry.
        luaL_traceback(L1, L1, "msg", 0);
        return 1;
    });
    lua_setglobal(L, "tb");
    EXPECT_EQ(s.run("local function f() return (tb()) end return (f())"),
              "msg\nstack traceback:\n\t[C]: in function 'tb'\n\tt:1: in local 'f'\n\tt:1: in main chunk");
    // With no function running, only the header remains, and a NULL message adds no line before
    // it.
    luaL_traceback(L, L, NULL, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "stack traceback:");
    lua_pop(L, 1);
}

TEST(LibAux, LoadStringUsesTheTextAsChunkName) {
    lib_state s;
    lua_State *L = s.L;
    // The expected message has nothing before ":2:", followed by the name of the nil local.
    ASSERT_EQ(luaL_loadstring(L, "local x\nreturn x + 1"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), ":2: attempt to perform arithmetic on a nil value (local 'x')");
    lua_pop(L, 1);
    // The length 10 covers the whole text, which ends after the '+', so this is a syntax error.
    // The '@' prefix is dropped from the chunk name in the message.
    ASSERT_EQ(luaL_loadbufferx(L, "return 1 +", 10, "@proc", NULL), LUA_ERRSYNTAX);
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("proc:1:", 0), 0u);
    lua_pop(L, 1);
    // A NULL chunk name is accepted.
    ASSERT_EQ(luaL_loadbufferx(L, "return 6 * 7", 12, NULL, NULL), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
}

TEST(LibAux, CheckStackAndReferences) {
    lib_state s;
    lua_State *L = s.L;
    lua_pushcfunction(L, [](lua_State *L1) -> int {
        luaL_checkstack(L1, 200000, "too many things");
        return 0;
    });
    lua_setglobal(L, "grow");
    lua_pushcfunction(L, [](lua_State *L1) -> int {
        luaL_checkstack(L1, 200000, NULL);
        return 0;
    });
    lua_setglobal(L, "grow2");
    // Growing the stack by 200000 fails, and the message is appended in parentheses when one is
    // given.
    EXPECT_EQ(s.run("return pcall(grow)"), "false|stack overflow (too many things)");
    EXPECT_EQ(s.run("return pcall(grow2)"), "false|stack overflow");

    lua_newtable(L);
    lua_pushstring(L, "a");
    // luaL_ref pops the value and returns its key in the table at -2. A nil value is not stored
    // and gives LUA_REFNIL.
    int r1 = luaL_ref(L, -2);
    lua_pushstring(L, "b");
    int r2 = luaL_ref(L, -2);
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, -2), LUA_REFNIL);
    EXPECT_NE(r1, r2);
    lua_rawgeti(L, -1, r2);
    EXPECT_STREQ(lua_tostring(L, -1), "b");
    lua_pop(L, 1);
    // Unreferencing puts r1 back on the free list, so the next ref gets it again.
    luaL_unref(L, -1, r1);
    lua_pushstring(L, "c");
    EXPECT_EQ(luaL_ref(L, -2), r1);  // freed references are reused
    lua_pop(L, 1);
}

TEST(LibAux, GsubAndSubtables) {
    lib_state s;
    lua_State *L = s.L;
    // Each luaL_gsub pushes its result, hence the pop of three. An empty pattern leaves the string
    // unchanged. The 2000-to-4000-byte case grows past the inline buffer.
    EXPECT_STREQ(luaL_gsub(L, "a.b.c", ".", "::"), "a::b::c");
    EXPECT_STREQ(luaL_gsub(L, "abc", "", "x"), "abc");
    std::string many(2000, 'a');
    EXPECT_EQ(std::string(luaL_gsub(L, many.c_str(), "a", "bb")), std::string(4000, 'b'));
    lua_pop(L, 3);
    // luaL_getsubtable returns 1 when the field already holds a table and 0 when it had to create
    // one. Either way it leaves the table on the stack, so the second "fresh" call finds the first
    // one's table.
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE), 1);
    EXPECT_EQ(lua_getfield(L, -1, "string"), LUA_TTABLE);
    lua_pop(L, 2);
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "fresh"), 0);
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "fresh"), 1);
    lua_pop(L, 2);
}
