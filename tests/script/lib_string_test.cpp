// String library: case tables with exact messages, and repeats of nothing.
#include <gtest/gtest.h>

#include <string>

#include "base/cpu.h"
#include "lib_fixture.h"

// string.rep must return at once when the result is empty, even for counts like math.maxinteger or
// 1 << 62, and still reject oversized results when either the string or the separator is nonempty.
// A result is n pieces with n - 1 separators, so three empty pieces joined by ',' give ',,' and a
// count of 0 gives an empty string.
TEST(LibString, RepeatOfNothingReturnsAtOnce) {
    lib_state s;
    const lib_case cases[] = {
        {"return string.rep('', math.maxinteger)", ""},
        {"return #string.rep('', 1 << 62, '')", "0"},
        {"return string.rep('', 3, ','), string.rep('ab', 3, ','), string.rep('x', 0, ',')", ",,|ab,ab,ab|"},
        {"return string.rep('x', 1 << 40)", "error: t:1: resulting string too large"},
        {"return string.rep('', 1 << 40, 'x')", "error: t:1: resulting string too large"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

TEST(LibString, CaseTable) {
    lib_state s;
    // Worked rows: unpack of i2, z and s1 returns position 10 because the packed string is 2 + 3
    // ('ab' and its zero) + 4 (one length byte and 'xyz') = 9 bytes. packsize('!8 i1 i8') is 16
    // since the i8 is aligned to 8 after the one-byte field. %99.99f of 1e308 is 409 characters:
    // 309 integer digits, the point and 99 decimals, more than the width.
    const lib_case cases[] = {
        // basic functions
        {"return ('hello'):sub(2, -2), ('hello'):sub(-100, 2), ('hello'):sub(4, 100)", "ell|he|lo"},
        {"return ('abc'):byte(-1), select('#', ('abc'):byte(10)), ('abc'):upper(), ('ABC'):lower()", "99|0|ABC|abc"},
        {"return string.char(104, 105), #string.char()", "hi|0"},
        {"return string.char(-1)", "error: t:1: bad argument #1 to 'char' (value out of range)"},
        {"return ('abc'):reverse(), ('abc'):len(), #string.rep('ab', 600)", "cba|3|1200"},
        // patterns
        {"return ('hello world'):find('o w'), ('hello'):find('l+')", "5|3|4"},
        {"return ('a+b'):find('+', 1, true), ('key = val'):match('(%w+)%s*=%s*(%w+)')", "2|key|val"},
        {"return ('f(a(b)c)d'):match('%b()'), ('THE (quick) fox'):find('%f[%a]%a+', 5)", "(a(b)c)|6|10"},
        {"return ('hello'):match('()ll()'), ('abab'):match('(ab)%1')", "3|ab"},
        {"return string.gsub('hello world', '(%w+) (%w+)', '%2 %1')", "world hello|1"},
        {"return string.gsub('abc', '', '-')", "-a-b-c-|4"},
        {"return string.gsub('$a $b', '%$(%w+)', {a = 1})", "1 $b|2"},
        {"return string.gsub('1 2', '%d', function(d) return d + 1 end)", "2 3|2"},
        {"local n = 0 for a, b in ('k=v, x=y'):gmatch('(%w+)=(%w+)') do n = n + 1 end return n", "2"},
        {"return ('abc'):find('%')", "error: t:1: malformed pattern (ends with '%')"},
        {"return ('abc'):find('[a')", "error: t:1: malformed pattern (missing ']')"},
        {"return ('abc'):find('(a')", "error: t:1: unfinished capture"},
        {"return ('abc'):find('%1')", "error: t:1: invalid capture index %1"},
        {"return ('abc'):find('a)')", "nil"},
        {"return ('abc'):match('a)')", "error: t:1: invalid pattern capture"},
        {"return ('abc'):find('%f')", "error: t:1: missing '[' after '%f' in pattern"},
        {"return ('abc'):gsub('a', '%2')", "error: t:1: invalid capture index %2"},
        {"return ('abc'):gsub('a', '%x')", "error: t:1: invalid use of '%' in replacement string"},
        {"return ('abc'):gsub('a', {a = {}})", "error: t:1: invalid replacement value (a table)"},
        {"return ('abc'):gsub('a', true)",
         "error: t:1: bad argument #2 to 'gsub' (string/function/table expected, got boolean)"},
        {"return string.find(string.rep('a', 300), string.rep('a?', 300) .. string.rep('a', 300))",
         "error: t:1: pattern too complex"},
        // format
        {"return string.format('%5d|%-5d|%05.1f|%x|%X|%o|%c', 42, 42, 3.14159, 255, 255, 8, 65)",
         "   42|42   |003.1|ff|FF|10|A"},
        {"return string.format('%q', 'a\\0b\\n\"\\\\\\r'), string.format('%q', math.mininteger)",
         "\"a\\0b\\\n\\\"\\\\\\13\"|0x8000000000000000"},
        {"return string.format('%q', 0.5), string.format('%q', 1/3), string.format('%q', math.huge)",
         "0x1p-1|0x1.5555555555555p-2|1e9999"},
        // plain integer conversions skip the formatter: extremes and signs
        {"local a, b = math.mininteger, math.maxinteger return string.format('%d %i %u %x %X %q', a, b, a, a, -1, -7), "
         "string.format('%d,%x,%u,%d,%q', 0, 0, -1, b, b)",
         "-9223372036854775808 9223372036854775807 9223372036854775808 8000000000000000 FFFFFFFFFFFFFFFF -7|"
         "0,0,18446744073709551615,9223372036854775807,9223372036854775807"},
        {"return string.format('%a %A', 1.0, 0.5)", "0x1p+0 0X1P-1"},
        {"return string.format('%s|%10s|%-4s|%.2s', 1.5, 'r', 'l', 'abc')", "1.5|         r|l   |ab"},
        {"return string.format('%d', '0b11'), string.format('%d', '0x10'), string.format('%.1f', '0b1.1')",
         "3|16|1.5"},
        {"return string.format('%d', 1.5)",
         "error: t:1: bad argument #2 to 'format' (number has no integer representation)"},
        {"return string.format('%d')", "error: t:1: bad argument #2 to 'format' (no value)"},
        {"return string.format('%y', 1)", "error: t:1: invalid conversion '%y' to 'format'"},
        {"return string.format('%5q', 'x')", "error: t:1: specifier '%q' cannot have modifiers"},
        {"return string.format('%q', {})", "error: t:1: bad argument #2 to 'format' (value has no literal form)"},
        {"return string.format('%123d', 1)", "error: t:1: invalid format (width or precision too long)"},
        {"return string.format('%------d', 1)", "error: t:1: invalid format (repeated flags)"},
        {"return string.format('%10.3s|', 'a\\0b')", "error: t:1: bad argument #2 to 'format' (string contains zeros)"},
        {"return #string.format('%99.99f', 1e308), #string.format('%s', ('x'):rep(300))", "409|300"},
        // arithmetic on strings
        {"return '10' + 1, '3' * '4', '2' ^ 2, -'3', '7' // 2, '7' % 3, '1' / 2", "11|12|4.0|-3|3|1|0.5"},
        {"return '0b101' + 0, ' 0x10 ' - 1, '1e1' + 0", "5|15|10.0"},
        {"return 'abc' + 1", "error: t:1: attempt to add a 'string' with a 'number'"},
        {"return 1 - 'x'", "error: t:1: attempt to sub a 'number' with a 'string'"},
        {"return -'x'", "error: t:1: attempt to unm a 'string' with a 'string'"},
        {"return '1' + setmetatable({}, {__add = function() return 'mm' end})", "mm"},
        {"return '1' + {}", "error: t:1: attempt to add a 'string' with a 'table'"},
        // pack
        {"return string.pack('<i4', 1):byte(1, -1)", "1|0|0|0"},
        {"return string.unpack('<i2 z s1', string.pack('<i2 z s1', -2, 'ab', 'xyz'))", "-2|ab|xyz|10"},
        {"return string.packsize('!8 i1 i8'), string.packsize('i4 i4')", "16|8"},
        {"return string.pack('i17', 1)", "error: t:1: integral size (17) out of limits [1,16]"},
        {"return string.pack('b', 200)", "error: t:1: bad argument #2 to 'pack' (integer overflow)"},
        {"return string.packsize('s')", "error: t:1: bad argument #1 to 'packsize' (variable-length format)"},
        {"return string.unpack('<i4', 'abc')", "error: t:1: bad argument #2 to 'unpack' (data string too short)"},
        {"return string.unpack('<i9', ('\\255'):rep(8) .. '\\1')",
         "error: t:1: 9-byte integer does not fit into Lua Integer"},
        {"return string.pack('q')", "error: t:1: invalid format option 'q'"},
        {"return string.unpack('<f', string.pack('<f', 1e300)), string.unpack('<d', string.pack('>d', 1.0))",
         "inf|3.0386519416174e-319|9"},
    };
    for (const lib_case &c : cases) EXPECT_EQ(s.run(c.code), c.expected) << c.code;
}

// "%f" takes a shortcut past the formatter; its text must be the
// formatter's for every width, precision and value, ties included.
TEST(LibString, FixedFormatMatchesFormatter) {
    lib_state s;
    // The forms cover precision 0 written as '.0' and as a bare '.', precisions up to 99, widths
    // narrower and wider than the text, and the '-', '0' and '+' flags.
    const char *forms[] = {"%f", "%.0f", "%.1f", "%5.2f", "%.3f", "%12.6f", "%.10f", "%3.f", "%.17f", "%.15f", "%99.99f", "%-8.2f", "%08.3f", "%+.2f"};
    // The listed values add halfway cases such as 0.125 at two decimals, decimals with no exact
    // binary form such as 2.675 and 1.005, values around and beyond 2^53 where the spacing of
    // doubles exceeds 1, the smallest subnormal, both zeros, both infinities and NaN.
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, 1e-300, -1e-5,
                                  0.045, 9.995, 123456.785, 1e15 + 0.5, 9007199254740993.0, 4503599627370497.5,
                                  1e18, 9.3e18, 1e19, 1e22, 1e300, 5e-324, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0};
    // A fixed seed and a 64-bit xorshift step make the 12000 extra values, three per round,
    // identical on every run.
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < 4000; k++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v;
        memcpy(&v, &x, sizeof v);
        values.push_back(v);                                                   // any bit pattern
        // x >> 20 has at most 44 bits, so the cast stays nonnegative. Dividing by 1 << (x % 12), a
        // power of two up to 2048, gives values with at most 11 binary fraction digits, whose
        // decimal forms end exactly.
        values.push_back((double)(int64_t)(x >> 20) / (double)(1 << (x % 12)));  // short binary fractions
        // x % 100000 / 1000.0 gives up to three decimals below 100, signed by bit 40, and many
        // such values have no exact binary form.
        values.push_back((double)(x % 100000) / 1000.0 * ((x >> 40) & 1 ? -1 : 1));
    }
    // string.format stays on the stack above the string table for the whole loop. Each call pushes
    // a copy, so lua_pcall consumes the copy and its two arguments and leaves one result, and the
    // final pop removes format and the table.
    lua_getglobal(s.L, "string");
    lua_getfield(s.L, -1, "format");
    for (const char *f : forms) {
        for (double v : values) {
            char want[512];
            // snprintf gives the reference text; 512 bytes holds the longest output, about 410
            // characters for %99.99f of the largest negative doubles.
            snprintf(want, sizeof want, f, v);
            lua_pushvalue(s.L, -1);
            lua_pushstring(s.L, f);
            lua_pushnumber(s.L, v);
            // ASSERT ends the test at once on a failed call, since the pops below assume exactly
            // one result on top.
            ASSERT_EQ(lua_pcall(s.L, 2, 1, 0), LUA_OK);
            EXPECT_STREQ(lua_tostring(s.L, -1), want) << f << " of " << v;
            lua_pop(s.L, 1);
        }
    }
    lua_pop(s.L, 2);
}

// Unanchored searches skip the places where a pattern's leading literal
// cannot match. Each pattern here has a twin that starts with a one-letter
// set instead, which takes the same steps but is searched place by place:
// the results and the cycles charged for the matching must be the same.
// (Patterns without special characters take the plain search in find.)
TEST(LibString, SearchesSkippingToTheLeadCharacterAreChargedAsPlaceByPlace) {
    lib_state s;
    // The 31-character line times 3000 plus a final 'k' makes 93001 bytes. The final 'k' gives
    // patterns beginning with k a candidate at the very last byte, the place the match from 93001
    // tries.
    ASSERT_EQ(s.run("subject = string.rep('abc key1=val22 (77) word123 xk ', 3000) .. 'k' return #subject"),
              "93001");
    // Each set twin matches exactly the character of its literal, with '%(' written as '[(]' and
    // '%%' as '[%%]', so both patterns match the same text and differ only in how their start
    // places are found.
    const struct {
        const char *lead, *set;
    } twins[] = {
        {"key%d+", "[k]ey%d+"},
        {"(key%d+)=(val%d+)", "([k]ey%d+)=(val%d+)"},
        {"((k)e)y", "(([k])e)y"},
        {"%((%d+)%)", "[(](%d+)[)]"},
        {"word1%d%d", "[w]ord1%d%d"},
        {"k+", "[k]+"},
        {"k.", "[k]."},
        {"q.", "[q]."},  // nowhere in the subject
        {"%%.", "[%%]."},  // nowhere either
    };
    // The uses cover a find from every place after the previous match, finds starting at 50000 and
    // at the final byte, gmatch, an unbounded gsub, and a gsub capped at 7 replacements whose tail
    // shows the untouched text.
    const char *uses[] = {
        // every find from every place after the last
        "local n, i, last = 0, 1, 0 while true do local a, b = string.find(subject, P, i) "
        "if not a then break end n = n + 1 last = b i = b + 1 end return n, last",
        "return string.find(subject, P, 50000)",
        "return string.match(subject, P, 93001)",
        "local n, l = 0, 0 for a, b in string.gmatch(subject, P) do n = n + 1 l = l + #a end return n, l",
        "local r, n = string.gsub(subject, P, '<%0>') return #r, n",
        "local r, n = string.gsub(subject, P, '!', 7) return #r, n, r:sub(-40)",
    };
    for (const auto &t : twins) {
        for (const char *use : uses) {
            std::string results[2];
            int32_t cycles[2];
            const char *pats[2] = {t.lead, t.set};
            for (int k = 0; k < 2; k++) {
                // The pattern arrives as the chunk's vararg, so the two runs load identical code
                // and differ only in the string pushed as P.
                std::string code = std::string("local P = ...\n") + use;
                lua_State *L = s.L;
                ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
                lua_pushstring(L, pats[k]);
                // cpu_cycles is zeroed before the call and read right after it, so cycles[k] is
                // the charge of this use alone; cpu_cycles_max is swapped for a value near
                // INT32_MAX during the call and put back afterward.
                int32_t saved_max = cpu_cycles_max;
                cpu_cycles_max = INT32_MAX - 1;
                cpu_cycles = 0;
                ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK) << lua_tostring(L, -1);
                cycles[k] = cpu_cycles;
                cpu_cycles_max = saved_max;
                cpu_cycles = 0;
                // Results are read from index 1, which relies on the stack being empty before the
                // load; settop(0) leaves it empty again for the next run.
                int n = lua_gettop(L);
                for (int i = 1; i <= n; i++) {
                    results[k] += std::string(luaL_tolstring(L, i, nullptr)) + "|";
                    lua_pop(L, 1);
                }
                lua_settop(L, 0);
            }
            // Equal texts with unequal cycles still fail the second check, so a skip that charged
            // differently from place-by-place matching shows up here.
            EXPECT_EQ(results[0], results[1]) << t.lead << " in: " << use;
            EXPECT_EQ(cycles[0], cycles[1]) << t.lead << " in: " << use;
        }
    }
}

// A switch kept outside this file: the test sets it true for the first run of each case and false
// for the second, and sets it back to true after each pair.
extern bool pattern_shortcuts;

// The matcher's shortcuts (jumping to the places where a pattern's first
// item can match, taking a repetition's run at once) must give the results,
// the errors and the cycle charges of plain matching, attempt by attempt
// and step by step.
TEST(LibString, MatchingShortcutsChargeAsPlainMatching) {
    lib_state s;
    // The 37-byte line holds a NUL, a tab, quotes, a backslash, a byte above 127 and a newline, so
    // classes such as %c, %z and %S and sets with escapes meet those bytes; 37 times 2500 plus the
    // final 'z' is 92501.
    ASSERT_EQ(s.run("subject = string.rep('Abc key1=val22 \\0(77)\\t\"q\\\\\" w\\200rd123 xK\\n', 2500) .. 'z' "
                    "return #subject"),
              "92501");
    // Patterns such as '[a', '%', '[]', '(%S+' and '%w+)' can raise errors, so errors are compared
    // too. The list also takes in anchors, back-references, a frontier, position captures and
    // upper-case classes.
    const char *patterns[] = {
        "%a+",        "%d+",      "[%c\"\\]", "(%a+)=(%w+)", "%A",     "[^ ]+",  "%zx",
        "[a-c]+",     "%Ax",      "%%",       "[%]]",        "(%l)(%u*)", "%w+%s*", "%a+%d",
        "%x%x",       "[^%a%s]+", "%qz",      "%S+$",        "((%d))%d", "%f[%a]%a+", "(%d)%1",
        "[a",         "%",        "[]",       "%Q+",         "%z",     "[\\]+",  "%u%l+",
        "(%a+)",      "([%w_]+)", "(%d+))",   "%(+",         "%\\0+", "[^%w\200-\255]+", "((%a+))",
        "k+",         "(k+)$",    "()%a+",    "[%]a-]+",     "%a+()",  "(%S+",   "%w+)",
    };
    const char *uses[] = {
        "local n, i, last = 0, 1, 0 while true do local a, b = string.find(subject, P, i) "
        "if not a then break end n = n + 1 last = b i = b + 1 end return n, last",
        "return string.find(subject, P, 40000)",
        "return string.match(subject, P, 92501)",
        "local n, l = 0, 0 for a, b in string.gmatch(subject, P) do n = n + 1 l = l + #a end return n, l",
        "local r, n = string.gsub(subject, P, '<%0>') return #r, n",
        "local r, n = string.gsub(subject, P, '!', 7) return #r, n, r:sub(-40)",
    };
    for (const char *pat : patterns) {
        for (const char *use : uses) {
            std::string results[2];
            int32_t cycles[2];
            for (int k = 0; k < 2; k++) {
                pattern_shortcuts = k == 0;
                std::string code = std::string("local P = ...\n") + use;
                lua_State *L = s.L;
                ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
                lua_pushstring(L, pat);
                int32_t saved_max = cpu_cycles_max;
                cpu_cycles_max = INT32_MAX - 1;
                cpu_cycles = 0;
                // The status is kept rather than asserted, since some patterns raise errors; it
                // leads the result text, so an error in only one mode makes the texts differ.
                int status = lua_pcall(L, 1, LUA_MULTRET, 0);
                cycles[k] = cpu_cycles;
                cpu_cycles_max = saved_max;
                cpu_cycles = 0;
                results[k] = std::to_string(status) + ":";
                int n = lua_gettop(L);
                for (int i = 1; i <= n; i++) {
                    results[k] += std::string(luaL_tolstring(L, i, nullptr)) + "|";
                    lua_pop(L, 1);
                }
                lua_settop(L, 0);
            }
            pattern_shortcuts = true;
            EXPECT_EQ(results[0], results[1]) << pat << " in: " << use;
            EXPECT_EQ(cycles[0], cycles[1]) << pat << " in: " << use;
        }
    }
}
