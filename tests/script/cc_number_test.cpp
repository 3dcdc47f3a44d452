// Numeral conversion: decimal, hex and binary, integers and floats.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "script/cc_number.h"

namespace {

// One row of case_table: for kind 1 only i is checked, for kind 2 only f, and kind 0 checks
// neither.
struct num_case {
    const char* text;
    int kind;  // 0 not a numeral, 1 integer, 2 float
    int64_t i;
    double f;
};

// Binary numerals follow hex rules with base 2: a point gives a float and p scales by a power of
// two, so 0b1.1p3 is 1.5 * 8 = 12. Decimal integers past INT64_MAX become floats, while binary and
// hex integers wrap modulo 2^64, so 64 one-bits read as -1.
const num_case k_cases[] = {
    {"0b101", 1, 5, 0},
    {"0B11", 1, 3, 0},
    {"  -0b11  ", 1, -3, 0},
    {"+0b1", 1, 1, 0},
    {"0b", 0, 0, 0},
    {"0b2", 0, 0, 0},
    {"0b12", 0, 0, 0},
    {"0bf", 0, 0, 0},
    {"0b1e1", 0, 0, 0},
    {"0b10000000000000000000000000000000000000000000000000000000000000000", 1, 0, 0},  // 2^64 wraps
    {"0b1111111111111111111111111111111111111111111111111111111111111111", 1, -1, 0},
    {"0b1.1", 2, 0, 1.5},
    {"0b.1", 2, 0, 0.5},
    {"0b1.", 2, 0, 1.0},
    {"0b1.1p3", 2, 0, 12.0},
    {"0b1p-2", 2, 0, 0.25},
    {"-0b1.1P+1", 2, 0, -3.0},
    {"0b1.1p", 0, 0, 0},
    {"0b1.1.1", 0, 0, 0},
    {"0b.", 0, 0, 0},
    {"0b1.1 x", 0, 0, 0},
    // 1 followed by 64 zeros and a point: digits beyond the 64th only scale
    {"0b10000000000000000000000000000000000000000000000000000000000000000.", 2, 0, 18446744073709551616.0},
    {"10", 1, 10, 0},
    {"  10  ", 1, 10, 0},
    {"9223372036854775807", 1, INT64_MAX, 0},
    {"-9223372036854775808", 1, INT64_MIN, 0},
    {"9223372036854775808", 2, 0, 9223372036854775808.0},
    {"0x10", 1, 16, 0},
    {"0xffffffffffffffff", 1, -1, 0},
    {"0x1p4", 2, 0, 16.0},
    {"0x.8", 2, 0, 0.5},
    {"1e2", 2, 0, 100.0},
    {".5", 2, 0, 0.5},
    {"5.", 2, 0, 5.0},
    {"1e", 0, 0, 0},
    {"", 0, 0, 0},
    {"  ", 0, 0, 0},
    {"-", 0, 0, 0},
    {"0x", 0, 0, 0},
    {"inf", 0, 0, 0},
    {"nan", 0, 0, 0},
    {"1 2", 0, 0, 0},
    {"- 1", 0, 0, 0},
    {"1_", 0, 0, 0},
};

TEST(cc_number, case_table) {
    for (const num_case& c : k_cases) {
        cc_number n;
        // Returns the text's length plus one for its terminating NUL on success, and 0 when the
        // string, surrounding spaces allowed, is not a numeral.
        size_t r = cc_str2number(c.text, &n);
        SCOPED_TRACE(c.text);
        if (c.kind == 0) {
            EXPECT_EQ(r, 0u);
            continue;
        }
        // ASSERT leaves the whole test, so one wrong length hides the cases after it.
        ASSERT_EQ(r, std::string(c.text).size() + 1);
        EXPECT_EQ(n.is_int, c.kind == 1);
        if (c.kind == 1) {
            EXPECT_EQ(n.i, c.i);
        } else {
            // Exact comparison holds because every expected float here is exactly representable:
            // halves, quarters, 100 and powers of two.
            EXPECT_EQ(n.n, c.f);
        }
    }
}

TEST(cc_number, utf8_escape_bytes) {
    struct { unsigned long v; const char* bytes; } cases[] = {
        {0x41, "\x41"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"}};
    for (auto& c : cases) {
        char buff[8];
        // cc_utf8esc fills the buffer from its end and returns the byte count, so the sequence is
        // the last n bytes; for example, 0x20AC takes three.
        int n = cc_utf8esc(buff, c.v);
        EXPECT_EQ(std::string(buff + 8 - n, n), std::string(c.bytes)) << c.v;
    }
}

// Random and mutated numerals never crash and agree with themselves: the
// reported length is the string's.
TEST(cc_number, fuzz_bounded) {
    std::mt19937 rng(1234);
    const char alphabet[] = "0123456789abxpXPBe.+- \t";
    for (int it = 0; it < 20000; it++) {
        std::string s;
        int len = (int)(rng() % 80);
        for (int k = 0; k < len; k++) s += alphabet[rng() % (sizeof alphabet - 1)];
        // A quarter of the strings get the 0b prefix, so the binary path is exercised often.
        if (rng() % 4 == 0) s = "0b" + s;
        cc_number n;
        size_t r = cc_str2number(s.c_str(), &n);
        if (r) {
            // The alphabet has no NUL, so an accepted string's reported length must be its size
            // plus one.
            EXPECT_EQ(r, s.size() + 1) << s;
        }
    }
}

}  // namespace
