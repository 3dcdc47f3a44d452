// Bounded fuzzing of the lexer and parser: random bytes and mutated
// sources compile or fail with a message, never crash (run it under the
// sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "cc_util.h"

namespace {

// Seeds for mutated_sources; each packs stock syntax together with dialect forms such as compound
// assignment, the print shorthand, one-line if and while, memory reads and binary numerals, so
// single-byte edits land near many parser paths.
const char* const k_seeds[] = {
    "local t = {1, 2, x = 3, [4] = 'a\\*b'} for i = 1, #t do t[i] += i end return t",
    "if (a) ? b, c\nwhile (i < 3) i += 1\nlocal s = [==[long]==] .. 'x' --[[c]] -- d\n",
    "local function f(a, ...) local x <const> = 0b101 return @a + %a * $a - *a, ... end",
    "repeat local y = x ^^ 3 \\ 2 != 1 until y goto l ::l:: x ..= 'z' x <<= 1 x >>= 2",
    "local o = {} function o:m(x) return self end o:m(1):m(2) return 0x1p4, 1e-3, 0b1.1",
};

// Loads in text mode under chunk name "=f". A failed load must leave a string message on the
// stack, and a successful one must give a non-empty full listing of its top function.
void expect_compiles_or_fails(const std::string& src) {
    cc_test::state s;
    int st = cc_test::load(s.L, src, "=f", "t");
    ASSERT_TRUE(st == LUA_OK || st == LUA_ERRSYNTAX || st == LUA_ERRMEM || st == LUA_ERRRUN) << st;
    if (st != LUA_OK) {
        ASSERT_TRUE(lua_isstring(s.L, -1));
    } else {
        // compiled code lists without trouble
        EXPECT_FALSE(cc_listing(cc_test::top_proto(s.L), true).empty());
    }
}

TEST(cc_fuzz, random_bytes) {
    std::mt19937 rng(7);
    for (int it = 0; it < 1500; it++) {
        std::string src;
        int len = (int)(rng() % 64);
        // Length is 0 to 63. Three bytes in four are printable ASCII (32 to 126) and the rest may
        // be any byte, so most inputs get past a few tokens before a stray byte.
        for (int k = 0; k < len; k++) src += (char)(rng() % 4 ? 32 + rng() % 95 : rng() % 256);
        // A leading byte 27 would make the load a binary chunk, which mode "t" refuses, so that
        // byte is blanked.
        if (!src.empty() && src[0] == 27) src[0] = ' ';
        expect_compiles_or_fails(src);
    }
}

TEST(cc_fuzz, mutated_sources) {
    std::mt19937 rng(11);
    const char tokens[] = "()[]{}=+-*/%^~<>!?@$#.,;:\\'\"\n 0b1x";
    for (const char* seed : k_seeds) {
        for (int it = 0; it < 300; it++) {
            std::string src = seed;
            int changes = 1 + (int)(rng() % 3);
            for (int c = 0; c < changes; c++) {
                // pos runs from 0 to size, so an insert can append; erase and replace do nothing
                // at pos == size.
                size_t pos = rng() % (src.size() + 1);
                switch (rng() % 3) {
                    case 0: src.insert(pos, 1, tokens[rng() % (sizeof tokens - 1)]); break;
                    case 1: if (pos < src.size()) src.erase(pos, 1); break;
                    default: if (pos < src.size()) src[pos] = tokens[rng() % (sizeof tokens - 1)]; break;
                }
            }
            if (!src.empty() && src[0] == 27) src[0] = ' ';
            expect_compiles_or_fails(src);
        }
    }
}

// Deep nesting ends in an error, not a native stack overflow.
TEST(cc_fuzz, deep_nesting) {
    expect_compiles_or_fails(std::string(100000, '(') + "1");
    expect_compiles_or_fails("x = " + std::string(100000, '-') + "1");
    expect_compiles_or_fails(std::string(50000, '{'));
    std::string s;
    for (int i = 0; i < 5000; i++) s += "do ";
    expect_compiles_or_fails(s);
}

}  // namespace
