// Numerals of the script language: text to number, used by the lexer and by
// every run-time string-to-number conversion (tonumber, tonum, arithmetic on
// numeric strings, lua_stringtonumber, the auxiliary library's checks).
// Decimal, hexadecimal (0x) and binary (0b) numerals; integers wrap modulo
// 2^64 in hex and binary; decimal integers that overflow become floats.
#pragma once
#include <cstddef>
#include <cstdint>

struct cc_number {
    bool is_int;
    int64_t i;  // when is_int
    double n;   // otherwise
};

// luaO_str2num (declared in rt_core.h) is defined in cc_number.cpp on top of
// cc_str2number: it stores an integer or float TValue.

// Converts a zero-terminated string (blanks around it allowed). Returns the
// number of characters consumed plus 1, or 0 when s is not one numeral.
size_t cc_str2number(const char* s, cc_number* out);

// The float step: mode 'b' reads a binary float (0b1.1p3), 'x' and others go
// through strtod. Returns the end of the accepted text (only trailing blanks
// after it) or null.
const char* l_str2dloc(const char* s, double* result, int mode);

// Value of a hex digit character / of a binary digit character.
int cc_hexavalue(int c);
inline int luaO_binavalue(int c) { return c - '0'; }

// Writes the UTF-8 form (up to 6 bytes, values up to 0x7FFFFFFF) of x into
// the END of buff[8]; returns the number of bytes written.
int cc_utf8esc(char* buff, unsigned long x);
