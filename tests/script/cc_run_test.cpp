// Dialect snippets run end to end: each maps to its results (or error) and
// to what the print shorthand wrote.
#include <gtest/gtest.h>

#include "cc_util.h"

namespace {

struct run_case {
    const char* src;
    const char* result;
    const char* printed;  // null: nothing checked
};

const run_case k_cases[] = {
    // operators and their neighbours
    {"local a, b = 1, 2 return a != b, a ~= b, a!=b, 1 != 1", "true, true, true, false", nullptr},
    {"return 7 \\ 2, -7 \\ 2, 7.0 \\ 2", "3, -4, 3.0", nullptr},
    {"local x = 7 return x\\2", "3", nullptr},
    {"return 5 ^^ 3, ^^0, 2 ^ 3, 2^^3", "6, -1, 8.0, 1", nullptr},
    {"local a = 6 return a ^^ 3 ^^ 1", "4", nullptr},
    // numerals in source
    {"return 0b101, 0B11, 0b1.1, 0b.1, -0b11", "5, 3, 1.5, 0.5, -3", nullptr},
    {"return 0b10000000000000000000000000000000000000000000000000000000000000000", "0", nullptr},
    {"return math == nil and 0b1111 + 0x10", "31", nullptr},
    // escapes: the character set's control codes
    {"return '\\*\\#\\-\\|\\+\\^' == '\\1\\2\\3\\4\\5\\6', #'\\*\\#'", "true, 2", nullptr},
    // compound assignment
    {"local x = 10 x += 5 x -= 2 x *= 3 x /= 2 return x", "19.5", nullptr},
    {"local x = 7 x \\= 2 local y = 7 y %= 4 local z = 3 z ^= 2 return x, y, z", "3, 3, 9.0", nullptr},
    {"local x = 12 x &= 10 local y = 1 y |= 6 local z = 5 z ^^= 1 return x, y, z", "8, 7, 4", nullptr},
    {"local x = 1 x <<= 4 local y = 256 y >>= 4 return x, y", "16, 16", nullptr},
    {"local s = 'a' s ..= 'b' s ..= 1 return s", "ab1", nullptr},
    {"x = 1 x -= 2 * 3 return x", "-5", nullptr},
    {"local t = {5} t[1] *= 2 + 3 return t[1]", "25", nullptr},
    {"local t = {n = 1} local u = t u.n += 1 t.n += 1 return t.n", "3", nullptr},
    {"g = {0} g[1] += 1 g[1] += 1 return g[1]", "2", nullptr},
    {"local x = 1 local function f() x += 10 end f() f() return x", "21", nullptr},
    {"local t = {} local function k() t.n = (t.n or 0) + 1 return 1 end t[1] = 5 t[k()] += 10 return t[1], t.n",
     "15, 1", nullptr},
    // evaluation order: table and key, read, right-hand side, operation, store
    {"local log, stored = '', nil\n"
     "local t = setmetatable({}, {__index = function() log = log .. 'I' return 10 end,\n"
     "  __newindex = function(_, k, v) log = log .. 'N' .. k stored = v end})\n"
     "local function key() log = log .. 'K' return 'x' end\n"
     "local function rhs() log = log .. 'R' return 5 end\n"
     "t[key()] += rhs()\n"
     "return log, stored",
     "KIRNx, 15", nullptr},
    // metamethods apply as for the plain operator
    {"local v = setmetatable({}, {__add = function(a, b) return 'added' end}) v += 1 return v", "added", nullptr},
    // the print shorthand
    {"? 1, 2", "", "1\t2\n"},
    {"?", "", "\n"},
    {"? 'a'\n? 'b'\nreturn 3", "3", "a\nb\n"},
    {"local function f() return 1, 2, 3 end ? f()", "", "1\t2\t3\n"},
    {"local function f() return 1, 2, 3 end ? f(), 0", "", "1\t0\n"},
    {"local y = ? 5\nreturn y", "42", "5\n"},
    {"local y = ? 5 return y", "error: t:1: <eol> expected near 'return'", ""},
    {"local print = function(...) return 'mine' end local y = ? 5\nreturn y", "mine", ""},
    {"local t = {? 1, 2\n} return #t, t[1]", "1, 42", "1\t2\n"},
    // one-line if and while
    {"local r, a = 0, true\nif (a) r = 1\nreturn r", "1", nullptr},
    {"local r, a = 0, false\nif (a) r = 1\nreturn r", "0", nullptr},
    {"local r, a = 0, false\nif (a) r = 1 else r = 2\nreturn r", "2", nullptr},
    {"local r, a = 0, false\nif (a) r = 1 elseif a == false then r = 3\nreturn r", "3", nullptr},
    {"local r = 0 do if (true) r = 1 end return r", "1", nullptr},
    {"local r = 0\nif (r == 0) r = 5", "", nullptr},
    {"local r = 0\nif (r == 0) return 7\nreturn 8", "7", nullptr},
    {"local r, a, b = 0, true, false\nif (a) or b then r = 1 end\nreturn r", "1", nullptr},
    {"local r, a, b = 0, false, true\nif (a) or b r = 1\nreturn r", "1", nullptr},
    {"local r = 0\nif (r == 0) then r = 9 end\nreturn r", "9", nullptr},
    {"local i = 0\nwhile (i < 3) i += 1\nreturn i", "3", nullptr},
    // the parenthesis tracker: nested groups still count as one group
    {"local r, a = 0, true\nif ((a) and (a)) r = 1\nreturn r", "1", nullptr},
    {"local r, a = 0, 1\nif (a) + (a) == 2 r = 1\nreturn r", "error: t:2: 'then' expected near 'r'", nullptr},
    {"local r = 0\nif (r == 0) r = (1)\nreturn r", "1", nullptr},
    {"local i, n = 0, 0\nwhile (i < 10) i += 1 if (i == 4) break\nreturn i", "4", nullptr},
    {"local i = 0\nwhile (i < 3) do i += 1 end\nreturn i", "3", nullptr},
    // two pending statements: a line end right after the last token closes both;
    // a blank or comment before it closes only the '?'
    {"local a, b = true, 'B'\nif (a) ? b\nreturn 1", "1", "B\n"},
    {"local a, z = false, 1\nif (a) ? 'x' \nz = 2\nreturn z", "1", ""},
    {"local a, z = false, 1\nif (a) ? 'x' -- note\nz = 2\nreturn z", "1", ""},
    {"local a, z = true, 1\nif (a) ? 'x' \nz = 2\nreturn z", "2", "x\n"},
    {"local r, a, b = 0, true, true\nif (a) if (b) r = 1\nreturn r", "1", nullptr},
    {"local r, a, b = 0, true, false\nif (a) if (b) r = 1 else r = 2\nreturn r", "2", nullptr},
    {"local i, n = 0, 0\nwhile (i < 4) i += 1 if (i % 2 == 0) n += 1\nreturn i, n", "4, 2", nullptr},
    // a one-line if ended by the enclosing block gives up its line end
    {"local r = 0\nfor i = 1, 3 do if (i == 2) r += i end\nreturn r", "2", nullptr},
    {"local i = 0\nrepeat if (i < 9) i += 3 until i > 5\nreturn i", "6", nullptr},
    // memory reads take integers (or integral floats) only; the operand is named
    {"return @x", "error: t:1: attempt to perform arithmetic on a nil value (global 'x')", nullptr},
    {"local a = 1.5 return @a", "error: t:1: attempt to perform arithmetic on a number value (local 'a')", nullptr},
    {"local s = '8' return %s", "error: t:1: attempt to perform arithmetic on a string value (local 's')", nullptr},
    {"local t = {}\nreturn 1 +\n$t.x", "error: t:3: attempt to perform arithmetic on a nil value (field 'x')", nullptr},
    // line ends elsewhere are no tokens
    {"local t = {\n1,\n2\n}\nreturn\n#t", "2", nullptr},
    {"return 1 +\n2", "3", nullptr},
};

TEST(cc_run, dialect_snippets) {
    for (const run_case& c : k_cases) {
        std::string printed;
        EXPECT_EQ(cc_test::run(c.src, &printed), c.result) << c.src;
        if (c.printed) {
            EXPECT_EQ(printed, c.printed) << c.src;
        }
    }
}

// Run-time string-to-number conversion goes through the same numerals.
TEST(cc_run, string_to_number) {
    struct {
        const char* text;
        const char* value;  // null: not a number
    } cases[] = {{" -0b11 ", "-3"}, {"0b1.1p3", "12.0"}, {"0x10", "16"}, {"0b2", nullptr}, {"0b", nullptr},
                 {"1e1", "10.0"}, {"nan", nullptr}};
    cc_test::state s;
    for (auto& c : cases) {
        size_t n = lua_stringtonumber(s.L, c.text);
        if (!c.value) {
            EXPECT_EQ(n, 0u) << c.text;
            continue;
        }
        EXPECT_EQ(n, strlen(c.text) + 1) << c.text;
        EXPECT_EQ(cc_test::value_text(s.L, -1), c.value) << c.text;
        lua_pop(s.L, 1);
    }
}

// A chunk fed to the compiler one byte per reader call compiles the same.
TEST(cc_run, byte_by_byte_reader) {
    const char* src = "local s = 0 for i = 1, 10 do s += i end ? s\nreturn s, 'x\\*y', 0b1.1";
    cc_test::state a, b;
    ASSERT_EQ(cc_test::load(a.L, src), LUA_OK);
    ASSERT_EQ(cc_test::load(b.L, src, "=t", nullptr, 1), LUA_OK);
    EXPECT_EQ(cc_listing(cc_test::top_proto(a.L), true), cc_listing(cc_test::top_proto(b.L), true));
}

}  // namespace
