// The opened libraries: what exists and what does not, the base library,
// and the table library with its cycle charges.
#include <gtest/gtest.h>

#include "base/cpu.h"
#include "lib_fixture.h"

TEST(LibOpen, PresenceAndAbsence) {
    lib_state s;
    // Space-separated names in each library that must be functions, and names that must be nil.
    struct row {
        const char *lib;
        const char *present;
        const char *absent;
    };
    const row rows[] = {
        {"_G",
         "assert collectgarbage error getmetatable ipairs next pairs pcall print warn rawequal rawlen rawget "
         "rawset select setmetatable tonumber tonum tostring type",
         "load loadstring dofile loadfile xpcall require module unpack setfenv getfenv io os package "
         "utf8x bit32"},
        {"coroutine", "create resume running status wrap yield isyieldable close", ""},
        {"table", "concat insert pack unpack remove move", "sort getn maxn foreach"},
        {"string",
         "byte char find format gmatch gsub len lower match rep reverse sub upper pack packsize unpack", "dump gfind"},
        {"math",
         "abs acos asin atan ceil cos deg exp tointeger floor fmod ult log max min modf rad sin sqrt tan type "
         "random randomseed",
         "cosh sinh tanh pow frexp ldexp log10 atan2"},
        {"utf8", "offset codepoint char len codes", ""},
        {"debug",
         "debug getuservalue gethook getinfo getlocal getregistry getmetatable getupvalue upvaluejoin upvalueid "
         "setuservalue sethook setlocal setmetatable setupvalue traceback",
         "setcstacklimit"},
    };
    for (const row &r : rows) {
        std::string lib = r.lib;
        // Base names are globals, so they take no prefix.
        std::string prefix = lib == "_G" ? "" : lib + ".";
        std::string names = r.present;
        size_t pos = 0;
        // The loop splits on single spaces; npos marks the last word. An empty list skips the
        // loop.
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(pos, end - pos);
            pos = end + 1;
            std::string code = "return type(" + prefix + name + ")";
            EXPECT_EQ(s.run(code.c_str()), "function") << prefix << name;
        }
        // Names listed under _G, such as io and os, also cover whole library tables that must be
        // absent.
        names = r.absent;
        pos = 0;
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(pos, end - pos);
            pos = end + 1;
            std::string code = "return type(" + prefix + name + ")";
            EXPECT_EQ(s.run(code.c_str()), "nil") << prefix << name;
        }
    }
    // Values are joined with '|'. Floats print with 14 significant digits, so math.pi shows as
    // 3.1415926535898.
    const lib_case values[] = {
        {"return _VERSION", "Lua 5.4"},
        {"return _G == _G._G", "true"},
        {"return math.pi, math.huge, math.maxinteger, math.mininteger",
         "3.1415926535898|inf|9223372036854775807|-9223372036854775808"},
        {"return math.type(math.maxinteger), math.type(math.pi)", "integer|float"},
        {"return #utf8.charpattern, utf8.charpattern == '[\\0-\\x7F\\xC2-\\xFD][\\x80-\\xBF]*'", "14|true"},
        {"local r = debug.getregistry()._LOADED return r._G == _G, r.string == string, r.debug == debug, r.io",
         "true|true|true|nil"},
        {"return getmetatable('').__index == string, getmetatable('').__add ~= nil", "true|true"},
    };
    for (const lib_case &c : values) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibOpen, OpeningAgainKeepsTheLibraries) {
    lib_state s;
    // The global string is cleared, but the library table stays in the loaded table.
    EXPECT_EQ(s.run("string.marker = 1 string = nil return 0"), "0");
    luaL_openlibs(s.L);
    // Reopening takes string from the loaded table instead of building a new one, so the marker
    // set earlier survives.
    EXPECT_EQ(s.run("return string.marker, type(string.rep)"), "1|function");
}

TEST(LibBase, Tonum) {
    lib_state s;
    // On failure tonum returns no values at all, so select('#') counts 0 where tonumber would give
    // nil. Booleans become 1 and 0. A second argument does not select a base, since '10' with 2
    // gives 10. '0b1.1p3' is 1.5 * 2^3 = 12.0.
    const lib_case cases[] = {
        {"return tonum('12'), math.type(tonum('12'))", "12|integer"},
        {"return tonum('0x10'), tonum('0b101'), tonum(' 1.5 '), tonum('-0b11'), tonum('0B11')", "16|5|1.5|-3|3"},
        {"return tonum(true), tonum(false), math.type(tonum(true))", "1|0|integer"},
        {"return tonum(2.5), tonum(7), math.type(tonum(7)), math.type(tonum(7.0))", "2.5|7|integer|float"},
        {"return select('#', tonum('12a')), select('#', tonum('')), select('#', tonum(nil))", "0|0|0"},
        {"return select('#', tonum({})), select('#', tonum()), select('#', tonum('x', 16))", "0|0|0"},
        {"return tonum('10', 2)", "10"},
        {"return tonum('1e2'), tonum('0x1p4'), tonum('0b1.1p3')", "100.0|16.0|12.0"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibBase, CaseTable) {
    lib_state s;
    // return warn(...), warn(...), warn(...) gives "nil|nil": the first two calls are cut to one
    // value, nil, while the last returns nothing. collectgarbage returns the previous mode, so
    // switching to incremental, generational, then incremental yields incremental, incremental,
    // generational.
    const lib_case cases[] = {
        {"return tonumber(true), tonumber('0b101'), tonumber('0b1.1p3'), tonumber(' -0b11 ')", "nil|5|12.0|-3"},
        {"return tonumber('0b'), tonumber('0b2'), tonumber('z', 36), tonumber('7fffffffffffffff', 16)",
         "nil|nil|35|9223372036854775807"},
        {"return tonumber()", "error: t:1: bad argument #1 to 'tonumber' (value expected)"},
        {"return tonumber('10', 99)", "error: t:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"return tonumber(10, 16)", "error: t:1: bad argument #1 to 'tonumber' (string expected, got number)"},
        {"return '0b11' + 1, '0x10' * 1, '10' // '3'", "4|16|3"},
        {"return select('#'), select(2, 'a', 'b', 'c'), select(-1, 'a', 'b')", "0|b|b"},
        {"return select(0)", "error: t:1: bad argument #1 to 'select' (index out of range)"},
        {"return assert(1, 2)", "1|2"},
        {"assert(false)", "error: t:1: assertion failed!"},
        {"assert(nil, 'why')", "error: t:1: why"},
        {"assert()", "error: t:1: bad argument #1 to 'assert' (value expected)"},
        {"error('x', 2)", "error: x"},
        {"error('lvl')", "error: t:1: lvl"},
        {"return pcall(error)", "false|nil"},
        {"return type(1), type(nil), type({}), type(print), type(coroutine.create(print))",
         "number|nil|table|function|thread"},
        {"return type()", "error: t:1: bad argument #1 to 'type' (value expected)"},
        {"return rawlen({1, 2}), rawlen('abc'), rawequal('a', 'a'), rawequal({}, {})", "2|3|true|false"},
        {"return rawlen(5)", "error: t:1: bad argument #1 to 'rawlen' (table or string expected, got number)"},
        {"return rawget({10}, 1), rawset({}, 'k', 'v').k", "10|v"},
        {"return setmetatable({}, 5)", "error: t:1: bad argument #2 to 'setmetatable' (nil or table expected, got number)"},
        {"return setmetatable(setmetatable({}, {__metatable = 1}), {})", "error: t:1: cannot change a protected metatable"},
        {"return getmetatable(setmetatable({}, {__metatable = 'no'}))", "no"},
        {"local t = {} for i, v in ipairs({1, 2, nil, 4}) do t[#t + 1] = v end return #t", "2"},
        {"return next({}), next({5})", "nil|1|5"},
        {"return next({}, 'x')", "error: invalid key to 'next'"},
        {"return next(1)", "error: t:1: bad argument #1 to 'next' (table expected, got number)"},
        {"local n = 0 for k, v in pairs(setmetatable({}, {__pairs = function(t) return function(_, k) "
         "if not k then return 1, 'a' end end, t, nil end})) do n = n + 1 end return n",
         "1"},
        {"return collectgarbage('isrunning'), math.type(collectgarbage('count')), collectgarbage()", "true|float|0"},
        {"return collectgarbage('incremental'), collectgarbage('generational'), collectgarbage('incremental')",
         "incremental|incremental|generational"},
        {"return type(collectgarbage('step')), collectgarbage('setpause', 200), collectgarbage('setstepmul', 100)",
         "boolean|200|100"},
        {"return tostring(nil), tostring(true), tostring(12), tostring(1.0), tostring(-0.0), tostring('s')",
         "nil|true|12|1.0|-0.0|s"},
        {"return (tostring({}):match('^table: ')), (tostring(print):match('^function: '))", "table: |function: "},
        {"return tostring()", "error: t:1: bad argument #1 to 'tostring' (value expected)"},
        {"return warn('a', 'b'), warn('@on'), warn('x')", "nil|nil"},
        {"return warn(1)", ""},
        {"return warn({})", "error: t:1: bad argument #1 to 'warn' (string expected, got table)"},
        {"return warn()", "error: t:1: bad argument #1 to 'warn' (string expected, got no value)"},
        {"return pcall(pcall, error, 'e')", "true|false|e"},
        {"return pcall()", "error: t:1: bad argument #1 to 'pcall' (value expected)"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibBase, PrintWritesToStandardOutput) {
    lib_state s;
    // Both streams are captured. print separates values with tabs and ends each call with a
    // newline, using __tostring. Even after '@on', nothing reaches standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.run("print(1, nil, 'x') print() print(1.5, true, setmetatable({}, {__tostring = function() "
                    "return 'T' end})) warn('@on') warn('hidden') return 0"),
              "0");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\tnil\tx\n\n1.5\ttrue\tT\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LibBase, LoaderForTheSystemApi) {
    lib_state s;
    // The native load is exposed under a new name, since load is absent in scripts.
    lua_pushcfunction(s.L, luaB_load);
    lua_setglobal(s.L, "sysload");
    // Binary chunks are refused even with mode 'bt', and text is refused with mode 'b'. An env
    // argument becomes the chunk's globals. A reader function's pieces are joined in order, and a
    // non-string piece is an error.
    const lib_case cases[] = {
        {"return sysload('return 1 + 2')()", "3"},
        {"local f, e = sysload('return +') return f, (e:gsub('^.-:', ''))", "nil|1: unexpected symbol near '+'"},
        {"return sysload('x = 1', '=name', 'b')", "nil|attempt to load a text chunk (mode is 'b')"},
        {"return sysload('\\27Lua')", "nil|attempt to load a binary chunk (mode is 't')"},
        {"return sysload('\\27Lua', 'c', 'bt')", "nil|attempt to load a binary chunk (mode is 't')"},
        {"local n = 0 return sysload(function() n = n + 1 if n == 1 then return '\\27Lua' end end)",
         "nil|attempt to load a binary chunk (mode is 't')"},
        {"local env = {} sysload('y = 5', 'c', 't', env)() return env.y, y", "5|nil"},
        {"local parts = {'return ', '4', '2'} local i = 0 "
         "return sysload(function() i = i + 1 return parts[i] end)()",
         "42"},
        {"return sysload(function() return {} end)", "nil|t:1: reader function must return a string"},
        {"local f = sysload('error(\"e\")', '=chunk') return pcall(f)", "false|chunk:1: e"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

namespace {

// Calls table.<fn> directly from native code so that only the function's
// own charge is counted; returns the cycles it added.
int32_t charged(lib_state &s, const char *fn, const char *args_code) {
    lua_State *L = s.L;
    std::string code = std::string("return ") + args_code;
    int top = lua_gettop(L);
    lua_getglobal(L, "table");
    lua_getfield(L, -1, fn);
    lua_remove(L, -2);
    EXPECT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
    int nargs = lua_gettop(L) - top - 1;
    int32_t before = cpu_cycles;
    EXPECT_EQ(lua_pcall(L, nargs, LUA_MULTRET, 0), LUA_OK);
    int32_t after = cpu_cycles;
    lua_settop(L, top);
    return after - before;
}

}  // namespace

TEST(LibTable, CycleCharges) {
    lib_state s;
    EXPECT_EQ(s.run("ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10} return #ten"), "10");
    struct row {
        const char *fn;
        const char *args;
        int32_t cycles;
    };
    // Charges follow the work done. Inserting at position 1 of ten elements costs 10 and removing
    // position 1 costs 9, while a plain append costs 0.
    const row rows[] = {
        {"pack", "1, 2, 3", 6},
        {"pack", "", 1},
        {"unpack", "{1, 2, 3}", 6},
        {"unpack", "{}, 1, 0", 0},
        {"unpack", "{}", 0},
        {"insert", "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 'x'", 10},
        {"insert", "{1, 2, 3}, 4, 'x'", 1},
        {"insert", "{1, 2, 3}, 'x'", 0},
        {"remove", "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1", 9},
        {"remove", "{1, 2, 3}", 1},
        {"remove", "{}", 1},
        {"remove", "{1, 2, 3}, 4", 0},
        {"concat", "{1, 2, 3}", 0},
        {"move", "{1, 2, 3}, 1, 3, 2", 0},
    };
    for (const row &r : rows) EXPECT_EQ(charged(s, r.fn, r.args), r.cycles) << r.fn << "(" << r.args << ")";
}

TEST(LibTable, CaseTable) {
    lib_state s;
    // A proxy whose __len is maxinteger makes the append position maxinteger + 1 wrap to
    // mininteger. insert(p, 5, 'x') then shifts nothing and writes key 5, and insert(p, 'y')
    // writes key mininteger, as the logged keys show.
    const lib_case cases[] = {
        {"return table.concat({1, {}, 3})", "error: t:1: invalid value (table) at index 2 in table for 'concat'"},
        {"return table.concat({1, 2}, ',', 1, 3)", "error: t:1: invalid value (nil) at index 3 in table for 'concat'"},
        {"return table.concat({true})", "error: t:1: invalid value (boolean) at index 1 in table for 'concat'"},
        {"return table.concat({1, 2.5, 'x'}, '-'), table.concat({}, 'x'), table.concat({'a', 'b'}, ', ', 2)",
         "1-2.5-x||b"},
        {"local t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 'e') return table.concat(t, ',')", "0,1,2,3,e"},
        {"table.insert({1}, 3, 'x')", "error: t:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({1}, 1, 2, 3)", "error: t:1: wrong number of arguments to 'insert'"},
        {"local t = {1, 2, 3} return table.remove(t, 1), table.remove(t), table.concat(t)", "1|3|2"},
        {"table.remove({1, 2}, 5)", "error: t:1: bad argument #1 to 'remove' (position out of bounds)"},
        {"return table.unpack({1, 2, 3}, 2), table.unpack({1, 2, 3}, -1, 0)", "2|nil|nil"},
        {"return table.unpack({}, 1, 1e8)", "error: t:1: too many results to unpack"},
        {"return table.unpack({}, math.mininteger, math.maxinteger)", "error: t:1: too many results to unpack"},
        {"local p = table.pack(1, nil, 3) return p.n, p[3]", "3|3"},
        {"return table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
        {"return table.move({}, 1, math.maxinteger, 2)",
         "error: t:1: bad argument #4 to 'move' (destination wrap around)"},
        {"return table.insert(1, 2)", "error: t:1: bad argument #1 to 'insert' (table expected, got number)"},
        {"local log = {} local p = setmetatable({}, {__len = function() return math.maxinteger end, "
         "__newindex = function(_, k, v) log[#log + 1] = k end}) table.insert(p, 5, 'x') table.insert(p, 'y') "
         "return table.concat(log, ',')",
         "5,-9223372036854775808"},
        {"local p = setmetatable({}, {__len = function() return 2 end, __index = function(_, i) return i * 10 end}) "
         "return table.unpack(p)",
         "10|20"},
        {"return table.concat(setmetatable({}, {__index = {}}))", ""},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibTable, CheckTabAcceptsProxies) {
    lib_state s;
    lua_State *L = s.L;
    // Reports whether checktab left the stack height unchanged; argument 2 is the mask of access
    // it needs.
    lua_pushcfunction(L, [](lua_State *L1) -> int {
        int top = lua_gettop(L1);
        checktab(L1, 1, (int)luaL_checkinteger(L1, 2));
        lua_pushboolean(L1, lua_gettop(L1) == top);
        return 1;
    });
    lua_setglobal(L, "ct");
    // Mask 1 is satisfied by the string metatable, but masks 2 and 5 are not. The number case with
    // non-function fields passes 7, so only the presence of the fields is checked.
    const lib_case cases[] = {
        {"return ct({}, 7)", "true"},
        {"return ct('s', 1)", "true"},  // the string metatable has __index
        {"return ct('s', 2)", "error: t:1: bad argument #1 to 'ct' (table expected, got string)"},
        {"return ct('s', 5)", "error: t:1: bad argument #1 to 'ct' (table expected, got string)"},
        {"return ct(5, 1)", "error: t:1: bad argument #1 to 'ct' (table expected, got number)"},
        {"debug.setmetatable(5, {__index = 1, __newindex = 1, __len = 1}) local r = ct(5, 7) "
         "debug.setmetatable(5, nil) return r",
         "true"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibTable, UnpackOfAUserdataCountsFromZero) {
    lib_state s;
    lua_State *L = s.L;
    // A stand-in for a typed array: elements 0..n-1 through __index, length n.
    lua_newuserdatauv(L, 8, 0);
    EXPECT_EQ(s.run("mt = {__len = function(u) return ucount end, "
                    "__index = function(u, i) return uvals[i] end} ucount = 3 uvals = {[0] = 10, 11, 12} return 0"),
              "0");
    lua_getglobal(L, "mt");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "arr");
    // With a userdata the default start is 0, so element 0 comes first. A length of 0 makes unpack
    // return nothing.
    const lib_case cases[] = {
        {"return table.unpack(arr)", "10|11|12"},
        {"return table.unpack(arr, 1)", "11|12"},
        {"return table.unpack(arr, 0, 0)", "10"},
        {"ucount = 0 local n = select('#', table.unpack(arr)) ucount = 3 return n", "0"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}
