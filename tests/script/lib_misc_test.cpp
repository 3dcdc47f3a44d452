// math, utf8, coroutine and debug libraries: case tables, the random
// sequence, and what the debug library refuses.
#include <gtest/gtest.h>

#include "lib_fixture.h"

// Every row runs in the one state s, one after another; the expected texts are lib_state::run's
// output, with results joined by '|' and errors prefixed with 'error: '. The 't:1:' in messages
// comes from the chunk name '=t' and from every chunk being a single line.
TEST(LibMath, CaseTable) {
    lib_state s;
    // The fmod rows expect integer results for integer operands, including a zero divisor and
    // math.mininteger over -1, and float results once either operand is a float, so -7 over 3.0
    // gives -1.0. The randomseed rows return the seed parts they were given, with 42 paired with 0
    // when only one part is passed.
    const lib_case cases[] = {
        {"return math.fmod(7, 0), math.fmod(7, -1), math.fmod(-7, 3), math.fmod(math.mininteger, -1)", "0|0|-1|0"},
        {"return math.type(math.fmod(7, 0)), math.fmod(7.5, 2), math.fmod(-7, 3.0)", "integer|1.5|-1.0"},
        {"return math.modf(-2.5)", "-2|-0.5"},
        {"return math.type(math.modf(-2.5)), math.type(math.modf(5)), select(2, math.modf(5))", "integer|integer|0.0"},
        {"return math.modf(math.huge)", "inf|0.0"},
        {"return math.modf(1/0)", "1.7976931348623e+308|0.0"},
        {"return math.type(math.modf(-0.5)), math.modf(-0.5)", "integer|0|-0.5"},
        {"return math.modf(2^70)", "1.1805916207174e+21|0.0"},
        {"return math.floor(3.7), math.ceil(-3.7), math.floor(2^70), math.floor('0b11')", "3|-3|1.1805916207174e+21|3"},
        {"return math.abs(math.mininteger), math.abs(-0.0), math.max(1, 2.5), math.min('10', '9')",
         "-9223372036854775808|0.0|2.5|10"},
        {"return math.tointeger(3.0), math.tointeger(3.5), math.tointeger(2^63), math.tointeger('8')", "3|nil|nil|8"},
        {"return math.ult(1, -1), math.log(8, 2), math.log(100, 10), math.exp(0)", "true|3.0|2.0|1.0"},
        {"return math.floor({})", "error: t:1: bad argument #1 to 'floor' (number expected, got table)"},
        {"return math.max()", "error: t:1: bad argument #1 to 'max' (value expected)"},
        {"return math.random(2, 1)", "error: t:1: bad argument #1 to 'random' (interval is empty)"},
        {"return math.random(1, 2, 3)", "error: t:1: wrong number of arguments"},
        {"return math.randomseed(42)", "42|0"},
        {"return math.randomseed(-1, 7)", "-1|7"},
        {"return math.type(math.randomseed())", "integer"},
    };
    // Streaming the chunk text after the check names the failing row, since the loop otherwise
    // shows only the two strings.
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibMath, RandomSequenceIsTheStockOne) {
    lib_state s;
    // seeded the stock way, the generator gives the stock outputs
    EXPECT_EQ(s.run("math.randomseed(42) return math.random(1, 100)"), "50");
    // Each chunk reseeds first, so its numbers depend only on the seed and the draws made after
    // it, not on earlier chunks run in s; with seed 7 the first five draws from 1 to 100 give
    // these values, with 58 repeated.
    EXPECT_EQ(s.run("math.randomseed(7) local r = {} for i = 1, 5 do r[i] = math.random(1, 100) end "
                    "return table.concat(r, ' ')"),
              "64 88 27 58 58");
    // The same five draws plus three of math.random(10) move the generator to a known point before
    // the checked draws. math.random(0) takes a whole integer, the full integer range is accepted
    // as an interval, and %.17g prints the float with enough digits to show any change in its low
    // bits.
    EXPECT_EQ(s.run("math.randomseed(7) for i = 1, 5 do math.random(1, 100) end "
                    "for i = 1, 3 do math.random(10) end "
                    "return math.random(0), math.random(-5, 5), math.random(math.mininteger, math.maxinteger), "
                    "string.format('%.17g', math.random())"),
              "4761994837592633528|0|-8910560978337669051|0.66888925755735662");
    // Without a reseed this continues from the point reached above and checks only ranges: ok is
    // folded through 'and', so one value outside 3..5 or outside [0, 1) makes the answer false.
    EXPECT_EQ(s.run("local ok = true for i = 1, 500 do local v = math.random(3, 5) "
                    "local f = math.random() ok = ok and v >= 3 and v <= 5 and f >= 0 and f < 1 end return ok"),
              "true");
}

// Neither state calls randomseed, so the two first draws differ only if the two generators start
// from different states.
TEST(LibMath, StatesStartDifferentSequences) {
    lib_state a;
    lib_state b;
    EXPECT_NE(a.run("return math.random(0)"), b.run("return math.random(0)"));
}

TEST(LibUtf8, CaseTable) {
    lib_state s;
    const lib_case cases[] = {
        {"return utf8.char(72, 228, 8364, 119070), #utf8.char(0x7FFFFFFF)", "Hä€𝄞|6"},
        {"return utf8.char(-1)", "error: t:1: bad argument #1 to 'char' (value out of range)"},
        {"return utf8.len('häll€'), utf8.len('\\xff'), utf8.len('a\\xed\\xa0\\x80', 1, -1, true)", "5|nil|2"},
        {"return utf8.len('abc', 5)", "error: t:1: bad argument #2 to 'len' (initial position out of bounds)"},
        {"return utf8.codepoint('häl', 1, -1)", "104|228|108"},
        {"return utf8.codepoint('\\xff')", "error: t:1: invalid UTF-8 code"},
        {"return utf8.codepoint('\\u{7FFFFFFF}', 1, 1, true)", "2147483647"},
        {"return utf8.offset('aé€', 3), utf8.offset('aé€', -1), utf8.offset('aé€', 0, 3), utf8.offset('a', 5)",
         "4|4|2|nil"},
        {"return utf8.offset('é', 1, 2)", "error: t:1: initial position is a continuation byte"},
        {"local r = {} for p, c in utf8.codes('aé') do r[#r + 1] = p .. ':' .. c end return table.concat(r, ' ')",
         "1:97 2:233"},
        {"for p, c in utf8.codes('a\\xffb') do end", "error: t:1: invalid UTF-8 code"},
        {"local n = 0 for _ in ('aé€'):gmatch(utf8.charpattern) do n = n + 1 end return n", "3"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibCoroutine, CaseTable) {
    lib_state s;
    // In the first row resume(co, 1) starts the function with a = 1 and yield hands out 2; the
    // next resume makes yield return 10, so the function returns 20 and ends, and a third resume
    // reports the dead coroutine. error('e', 0) adds no position, unlike error('w') inside wrap,
    // and the last row yields from a gsub callback under pcall, which pcall catches as the C-call
    // boundary error.
    const lib_case cases[] = {
        {"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "local _, x = coroutine.resume(co, 1) local _, y = coroutine.resume(co, 10) "
         "return x, y, coroutine.status(co), coroutine.resume(co)",
         "2|20|dead|false|cannot resume dead coroutine"},
        {"local co = coroutine.create(function() error('e', 0) end) return coroutine.resume(co)", "false|e"},
        {"local w = coroutine.wrap(function() error('w') end) return pcall(w)", "false|t:1: w"},
        {"return coroutine.isyieldable(), select(2, coroutine.running())", "false|true"},
        {"return coroutine.yield(1)", "error: attempt to yield from outside a coroutine"},
        {"return coroutine.close(coroutine.running())", "error: t:1: cannot close a running coroutine"},
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "return coroutine.close(co), coroutine.status(co)",
         "true|dead"},
        {"return coroutine.resume(1)", "error: t:1: bad argument #1 to 'resume' (thread expected, got number)"},
        {"local c c = coroutine.create(function() return coroutine.resume(c) end) return coroutine.resume(c)",
         "true|false|cannot resume non-suspended coroutine"},
        {"local c = coroutine.wrap(function() return pcall(string.gsub, 'a', 'a', coroutine.yield) end) return c()",
         "false|attempt to yield across a C-call boundary"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibDebug, RefusesWhatWouldBreakNativeCode) {
    lib_state s;
    // The table.concat row's __index inspects level 2, the native concat frame, while each of
    // three 700-byte pieces is fetched: 2100 shows the concat still finishes, and the two flags
    // show no slot reads as userdata while some read as nil. In the 'local a = 1' row the return
    // list is evaluated left to right: a is 5, setlocal returns the name 'a', then a reads 6.
    const lib_case cases[] = {
        // native upvalues hold private state: setting them does nothing
        {"return select('#', debug.setupvalue(math.random, 1, 'junk')), math.type(math.random(0))", "0|integer"},
        {"local it = ('a b'):gmatch('%a') debug.setupvalue(it, 3, {}) debug.setupvalue(it, 1, 5) return it(), it()",
         "a|b"},
        {"return debug.getupvalue(math.random, 1) ~= nil", "true"},
        // native frames' slots are read (a string buffer's box as nil), never written
        {"local r string.gsub('a', 'a', function() r = {debug.getlocal(2, 1)} end) return #r, r[1], r[2]",
         "2|(C temporary)|a"},
        {"local seen = {} local t = setmetatable({}, {__index = function(_, i) "
         "  for k = 1, 20 do local n, v = debug.getlocal(2, k) if not n then break end seen[#seen + 1] = type(v) end "
         "  return string.rep('x', 700) end}) "
         "local n = #table.concat(t, '', 1, 3) local s = table.concat(seen, ' ') "
         "return n, s:find('userdata') == nil, s:find('nil') ~= nil",
         "2100|true|true"},
        {"local r string.gsub('a', 'a', function() r = debug.setlocal(2, 1, 'x') end) return r", "nil"},
        {"local r = {} local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "return debug.getlocal(co, 0, 1), debug.setlocal(co, 0, 1, 2)",
         "nil|nil"},
        // a for loop's control slots keep their values
        {"local n = 0 for i = 1, 3 do n = n + 1 debug.setlocal(1, 2, 'bad') debug.setlocal(1, 3, {}) end return n",
         "3"},
        {"local a = 1 debug.setlocal(1, 1, 5) return a, debug.setlocal(1, 1, 6), a", "5|a|6"},
        {"return debug.getinfo(1, '>S')", "error: t:1: bad argument #2 to 'getinfo' (invalid option '>')"},
        {"return debug.getinfo(1, 'q')", "error: t:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"local x return debug.upvaluejoin(math.random, 1, function() return x end, 1)",
         "error: t:1: bad argument #1 to 'upvaluejoin' (Lua function expected)"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibDebug, CaseTable) {
    lib_state s;
    // All chunks are one line, so getinfo reports currentline and linedefined 1 and short_src 't',
    // and f called through a local gets name 'f' and namewhat 'local'. upvalueid(f, 3) is nil
    // because f has only two upvalues, and the count hook with count 1 is expected to fire more
    // than 10 times over the ten-iteration loop.
    const lib_case cases[] = {
        {"local function f(a, b) local c = 3 return debug.getlocal(1, 1), debug.getlocal(1, 3) end return f(1, 2)",
         "a|c|3"},
        {"return debug.getlocal(function(x, y) end, 2)", "y"},
        {"return debug.getlocal(50, 1)", "error: t:1: bad argument #1 to 'getlocal' (level out of range)"},
        {"local x = 10 local function f() return x end return debug.getupvalue(f, 1)", "x|10"},
        {"local x = 10 local function f() return x end debug.setupvalue(f, 1, 20) return f()", "20"},
        {"local function f() return debug.getinfo(1, 'nSl') end local i = f() "
         "return i.short_src, i.currentline, i.what, i.linedefined, i.name, i.namewhat",
         "t|1|Lua|1|f|local"},
        {"local i = debug.getinfo(print) return i.what, i.short_src, i.currentline, i.nups", "C|[C]|-1|0"},
        {"return debug.getinfo(100)", "nil"},
        {"local a, b = 1, 2 local function f() return a + b end local g = function() return a end "
         "return debug.upvalueid(f, 1) == debug.upvalueid(g, 1), debug.upvalueid(f, 3)",
         "true|nil"},
        {"local a, b = 1, 2 local function f() return a end local function g() return b end "
         "debug.upvaluejoin(f, 1, g, 1) return f()",
         "2"},
        {"local t = {} local mt = {} return debug.setmetatable(t, mt) == t, debug.getmetatable(t) == mt", "true|true"},
        {"return debug.getuservalue(1), debug.setuservalue", "nil|function: "},
        {"local n = 0 debug.sethook(function() n = n + 1 end, '', 1) for i = 1, 10 do end debug.sethook() "
         "return n > 10, debug.gethook()",
         "true|nil"},
        {"local f = function() end debug.sethook(f, 'cr', 3) local h, m, c = debug.gethook() debug.sethook() "
         "return h == f, m, c",
         "true|cr|3"},
        {"return debug.traceback('m', 1)", "m\nstack traceback:\n\tt:1: in main chunk"},
        {"return debug.traceback(12, 1)", "12\nstack traceback:\n\tt:1: in main chunk"},
        {"return type(debug.traceback({})), debug.traceback(nil, 99)", "table|stack traceback:"},
        {"return type(debug.getregistry())", "table"},
    };
    // A row whose expected text contains 'function: ' is compared over the expected text's length
    // only, because luaL_tolstring follows that prefix with an address that changes between runs;
    // 'nil|function: ' thus matches the setuservalue row whatever the address.
    for (const lib_case &c : cases) {
        std::string got = s.run(c.code);
        if (std::string(c.expected).find("function: ") != std::string::npos)
            EXPECT_EQ(got.substr(0, strlen(c.expected)), c.expected) << c.code;
        else
            EXPECT_EQ(got, c.expected) << c.code;
    }
}
