// Character classes of the script lexer and numeral converter (ASCII only;
// bytes 0x80-0xFF are in no class). Index is the character plus one, so
// end of stream (-1) reads entry 0.
#pragma once
#include <cstdint>

constexpr uint8_t CC_ALPHA = 0x01;   // letter or underscore
constexpr uint8_t CC_DIGIT = 0x02;
constexpr uint8_t CC_PRINT = 0x04;
constexpr uint8_t CC_SPACE = 0x08;
constexpr uint8_t CC_XDIGIT = 0x10;
constexpr uint8_t BINDIGITBIT = 0x20;  // '0' and '1'

struct cc_ctype_table { uint8_t v[257]; };

constexpr cc_ctype_table cc_make_ctype() {
    cc_ctype_table t{};
    for (int c = 0; c < 256; c++) {
        uint8_t b = 0;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') b |= CC_ALPHA;
        if (c >= '0' && c <= '9') b |= CC_DIGIT | CC_XDIGIT;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= CC_XDIGIT;
        if (c >= 0x20 && c <= 0x7e) b |= CC_PRINT;
        if (c == ' ' || (c >= '\t' && c <= '\r')) b |= CC_SPACE;
        if (c == '0' || c == '1') b |= BINDIGITBIT;
        t.v[c + 1] = b;
    }
    return t;
}

inline constexpr cc_ctype_table luai_ctype_ = cc_make_ctype();
static_assert(luai_ctype_.v['0' + 1] == 0x36 && luai_ctype_.v['a' + 1] == 0x15);

constexpr bool cc_testprop(int c, uint8_t p) { return (luai_ctype_.v[c + 1] & p) != 0; }
constexpr bool lislalpha(int c) { return cc_testprop(c, CC_ALPHA); }
constexpr bool lislalnum(int c) { return cc_testprop(c, CC_ALPHA | CC_DIGIT); }
constexpr bool lisdigit(int c) { return cc_testprop(c, CC_DIGIT); }
constexpr bool lisspace(int c) { return cc_testprop(c, CC_SPACE); }
constexpr bool lisprint(int c) { return cc_testprop(c, CC_PRINT); }
constexpr bool lisxdigit(int c) { return cc_testprop(c, CC_XDIGIT); }
constexpr bool lisbdigit(int c) { return cc_testprop(c, BINDIGITBIT); }
