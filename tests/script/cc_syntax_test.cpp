// Syntax errors: stock messages and the dialect's, with their "near" part.
#include <gtest/gtest.h>

#include "cc_util.h"

namespace {

// Pairs a source with the exact message compile_error gives for it; an empty message means the
// source compiled.
struct error_case {
    const char* src;
    const char* msg;
};

const error_case k_stock[] = {
    {"x = = 1", "t:1: unexpected symbol near '='"},
    {"x = 1 +", "t:1: unexpected symbol near <eof>"},
    {"if x then", "t:1: 'end' expected near <eof>"},
    {"f(1\n, 2", "t:2: ')' expected (to close '(' at line 1) near <eof>"},
    {"local t = {1, 2", "t:1: '}' expected near <eof>"},
    {"local x <foo> = 1", "t:1: unknown attribute 'foo'"},
    {"local x <const> = 1; x = 2", "t:1: attempt to assign to const variable 'x'"},
    {"local a <close>, b <close> = 1, 2", "t:1: multiple to-be-closed variables in local list"},
    {"break", "t:1: break outside loop at line 1"},
    {"goto nowhere", "t:1: no visible label 'nowhere' for <goto> at line 1"},
    {"do local x goto l local y ::l:: print(y) end", "t:1: <goto l> at line 1 jumps into the scope of local 'y'"},
    {"::a:: ::a::", "t:1: label 'a' already defined on line 1"},
    {"x = 3 x", "t:1: syntax error near <eof>"},
    {"f() = 1", "t:1: syntax error near '='"},
    {"return return", "t:1: unexpected symbol near 'return'"},
    {"for i do end", "t:1: '=' or 'in' expected near 'do'"},
    {"function f(a,) end", "t:1: <name> or '...' expected near ')'"},
    {"local function f() return ... end", "t:1: cannot use '...' outside a vararg function near '...'"},
    {"x = 'abc", "t:1: unfinished string near <eof>"},
    {"x = 'ab\ncd'", "t:1: unfinished string near ''ab'"},
    {"x = [==[ abc", "t:1: unfinished long string (starting at line 1) near <eof>"},
    {"--[[ unterminated", "t:1: unfinished long comment (starting at line 1) near <eof>"},
    {"x = [=x", "t:1: invalid long string delimiter near '[='"},
    {"x = 0x", "t:1: malformed number near '0x'"},
    {"x = 3x", "t:1: malformed number near '3x'"},
    {"x = 0x1p", "t:1: malformed number near '0x1p'"},
    {"x = '\\q'", "t:1: invalid escape sequence near ''\\q'"},
    {"x = '\\300'", "t:1: decimal escape too large near ''\\300''"},
    {"x = '\\xZZ'", "t:1: hexadecimal digit expected near ''\\xZ'"},
    {"x = '\\u{110000000}'", "t:1: UTF-8 value too large near ''\\u{110000000'"},
    {"x = '\\u{12'", "t:1: missing '}' near ''\\u{12''"},
    {"x = '\\u12'", "t:1: missing '{' near ''\\u1'"},
    {"x = 1 +\n\n\n", "t:4: unexpected symbol near <eof>"},
    {"x = \1", "t:1: unexpected symbol near '<\\1>'"},
};

// Dialect messages. Compound operators show unquoted in the near part, as near +=. A line end is a
// token only where a one-line statement or the print shorthand waits for it, so errors there say
// near <eol>. The lexer stops a binary numeral at p, so 0b1.1p3 is malformed near '0b1.1p'.
const error_case k_dialect[] = {
    {"x = !a", "t:1: unexpected symbol near '!'"},
    {"!x", "t:1: unexpected symbol near '!'"},
    {"+= 1", "t:1: unexpected symbol near +="},
    {"a, b += 1", "t:1: '=' expected near +="},
    {"f() += 1", "t:1: syntax error near +="},
    {"(a) -= 1", "t:1: syntax error near -="},
    {"local x <const> = 1 x += 1", "t:1: attempt to assign to const variable 'x'"},
    {"local x <close> = nil x ..= 'a'", "t:1: attempt to assign to const variable 'x'"},
    {"local x <const> = {} local function f() x *= 2 end", "t:1: attempt to assign to const variable 'x'"},
    {"x //= 2", "t:1: syntax error near '//'"},  // no compound '//': '//' then '='
    {"x = 0b2", "t:1: malformed number near '0b2'"},
    {"x = 0b12", "t:1: malformed number near '0b12'"},
    {"x = 0bf", "t:1: malformed number near '0bf'"},
    {"x = 0b", "t:1: malformed number near '0b'"},
    {"x = 0b1.1p3", "t:1: malformed number near '0b1.1p'"},
    {"x = '\\!'", "t:1: invalid escape sequence near ''\\!'"},
    {"? 1 2", "t:1: <eol> expected near '2'"},
    {"? [[a\nb]] x", "t:2: <eol> expected (to close '?' at line 1) near 'x'"},
    {"? (1\n, 2)", "t:2: ')' expected (to close '(' at line 1) near <eol>"},
    {"if (a) return 1 x", "t:1: <eol> expected near 'x'"},
    {"if (a) return [[\n]] x", "t:2: <eol> expected (to close 'if' at line 1) near 'x'"},
    {"while (a) return [[\n]] x", "t:2: <eol> expected (to close 'while' at line 1) near 'x'"},
    {"if (a)\n b()", "t:2: 'then' expected near 'b'"},
    {"while (x)\n y()", "t:2: 'do' expected near 'y'"},
    {"if (a) (b)()", "t:1: 'then' expected near <eof>"},  // (a)(b)() is one call
    {"if (a) f = function()\n end", "t:2: 'end' expected (to close 'function' at line 1) near <eol>"},
    {"if (a) t = {1,\n2}", "t:2: unexpected symbol near <eol>"},
    {"if (a) b() end", "t:1: <eof> expected near 'end'"},
};

// Messages must match exactly, chunk name and near part included.
TEST(cc_syntax, stock_messages) {
    for (const error_case& c : k_stock) EXPECT_EQ(cc_test::compile_error(c.src), c.msg) << c.src;
}

TEST(cc_syntax, dialect_messages) {
    for (const error_case& c : k_dialect) EXPECT_EQ(cc_test::compile_error(c.src), c.msg) << c.src;
}

// The chunk name's "@" prefix is dropped, and a name with neither "@" nor "=" leaves an empty
// source part before :1:.
TEST(cc_syntax, chunk_names_in_messages) {
    EXPECT_EQ(cc_test::compile_error("x = = 1", "@sys/boot.lua"), "sys/boot.lua:1: unexpected symbol near '='");
    EXPECT_EQ(cc_test::compile_error("x = = 1", "x = = 1"), ":1: unexpected symbol near '='");
}

// Hidden locals of compound assignment count against the 200-local limit
// when the target needs registers; plain targets add none.
TEST(cc_syntax, compound_hidden_locals_limit) {
    std::string src;
    for (int i = 0; i < 101; i++) src += "t[k()] += 1\n";
    EXPECT_EQ(cc_test::compile_error(src), "t:101: too many local variables (limit is 200) in main function near +=");
    src.clear();
    for (int i = 0; i < 100; i++) src += "t[k()] += 1\n";
    EXPECT_EQ(cc_test::compile_error(src), "");
    // 1200 compound assignments to a local, a global, a constant-key field and a constant index
    // add no hidden locals, so even this many stay under the limit.
    src = "local x, t = 0, {}\n";
    for (int i = 0; i < 300; i++) src += "x += 1 g += 1 t.f += 1 t[1] += 1\n";
    EXPECT_EQ(cc_test::compile_error(src), "");
}

TEST(cc_syntax, mode_check) {
    cc_test::state s;
    // Mode "b" accepts only binary chunks, so plain source is refused with a syntax status and a
    // message naming the mode.
    EXPECT_EQ(cc_test::load(s.L, "return 1", "=t", "b"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(s.L, -1), "attempt to load a text chunk (mode is 'b')");
    // A leading escape byte marks a binary chunk, which mode "t" refuses.
    EXPECT_EQ(cc_test::load(s.L, "\x1bLua", "=t", "t"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(s.L, -1), "attempt to load a binary chunk (mode is 't')");
}

}  // namespace
