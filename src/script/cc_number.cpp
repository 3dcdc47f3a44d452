// Numerals of the script language: text to number for the lexer and tonumber.
#include "script/cc_number.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "script/cc_ctype.h"
#include "script/rt_core.h"

namespace {

// str2d copies a numeral into a buffer of this size plus one for the locale retry, so a longer
// numeral that fails the first try is rejected outright.
constexpr int MAX_LEN_NUM = 200;  // longest numeral retried with the locale's point
// Past this many significant binary digits, a digit is no longer added to the mantissa; it only
// raises the exponent by one.
constexpr int MAX_BIN_SIG = 64;   // binary digits that still count

// The value is returned as an unsigned char so it compares equal to (unsigned char)*s in
// strb2number.
int locale_point() { return (unsigned char)localeconv()->decimal_point[0]; }

// Steps past at most one sign and returns true only for '-'.
bool take_sign(const char** s) {
    if (**s == '-') { (*s)++; return true; }
    if (**s == '+') (*s)++;
    return false;
}

// Hex and binary digits wrap modulo 2^64; decimal digits are checked against INT64_MAX. For
// "-9223372036854775808", at the last digit a equals max_by10 and d is 8, which is not above 7 +
// 1, so a becomes 2^63 and the negation gives INT64_MIN. Without the '-', the 8 fails the check
// and the text goes to the float reader.
const char* str2int(const char* s, int64_t* result) {
    uint64_t a = 0;
    bool empty = true;
    while (lisspace((unsigned char)*s)) s++;
    bool neg = take_sign(&s);
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (s += 2; lisxdigit((unsigned char)*s); s++) {
            a = a * 16 + (uint64_t)cc_hexavalue(*s);
            empty = false;
        }
    } else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        for (s += 2; lisbdigit((unsigned char)*s); s++) {
            a = a * 2 + (uint64_t)luaO_binavalue(*s);
            empty = false;
        }
    } else {
        // Here max_by10 is 922337203685477580 and max_last is 7; a '-' lets the last digit be one
        // larger.
        const uint64_t max_by10 = (uint64_t)INT64_MAX / 10;
        const int max_last = (int)((uint64_t)INT64_MAX % 10);
        for (; lisdigit((unsigned char)*s); s++) {
            int d = *s - '0';
            if (a >= max_by10 && (a > max_by10 || d > max_last + (int)neg))
                return nullptr;  // overflow: not an integer, try as a float
            a = a * 10 + (uint64_t)d;
            empty = false;
        }
    }
    while (lisspace((unsigned char)*s)) s++;
    // A bare "0x" or "0b" has no digits and fails, as does any non-blank character after the
    // digits.
    if (empty || *s != '\0') return nullptr;
    *result = (int64_t)(neg ? 0u - a : a);
    return s;
}

// Binary float: 0b digits [point digits] [p exponent], in the shape of a hex
// float reader with base 2.
double strb2number(const char* s, const char** endptr) {
    // This is the locale's point, so under a comma locale "0b1.1" stops at '.' and str2d retries
    // with the point swapped.
    const int dot = locale_point();
    double r = 0.0;
    // Leading zeros go to nosigdig and do not count toward MAX_BIN_SIG; e is the power of two
    // applied at the end.
    int sigdig = 0, nosigdig = 0, e = 0;
    bool hasdot = false;
    *endptr = s;
    while (lisspace((unsigned char)*s)) s++;
    bool neg = take_sign(&s);
    if (!(s[0] == '0' && (s[1] == 'b' || s[1] == 'B'))) return 0.0;
    for (s += 2;; s++) {
        if ((unsigned char)*s == dot) {
            if (hasdot) break;
            hasdot = true;
        } else if (lisbdigit((unsigned char)*s)) {
            if (sigdig == 0 && *s == '0')
                nosigdig++;
            else if (++sigdig <= MAX_BIN_SIG)
                r = r * 2.0 + luaO_binavalue(*s);
            else if (e < 1000000000)
                e++;  // dropped digit still scales the value
            // Each digit after the point lowers e by one: "0b1.1" gives r = 3 and e = -1, so the
            // result is 1.5.
            if (hasdot && e > -1000000000) e--;
        } else {
            break;
        }
    }
    // With no digit read, endptr is still the input, which l_str2dloc rejects.
    if (nosigdig + sigdig == 0) return 0.0;
    *endptr = s;
    // The exponent is decimal and scales by a power of two: "0b1p3" gives 8.
    if (*s == 'p' || *s == 'P') {
        int exp1 = 0;
        s++;
        bool neg1 = take_sign(&s);
        // endptr already points at the 'p', so l_str2dloc sees a non-blank tail and rejects.
        if (!lisdigit((unsigned char)*s)) return 0.0;  // 'p' needs a digit
        while (lisdigit((unsigned char)*s)) {
            // Digits beyond the cap are still consumed, but exp1 stops growing, which keeps it
            // within int.
            if (exp1 < 100000000) exp1 = exp1 * 10 + (*s - '0');
            s++;
        }
        e += neg1 ? -exp1 : exp1;
        *endptr = s;
    }
    if (neg) r = -r;
    return std::ldexp(r, e);
}

// OR-ing 0x20 lowercases the first of these letters. Any 'n' (as in "inf" or "nan") is refused.
// Mode 'b' selects the binary reader.
const char* str2d(const char* s, double* result) {
    const char* pmode = std::strpbrk(s, ".xXnNbB");
    int mode = pmode ? (*pmode | 0x20) : 0;
    if (mode == 'n') return nullptr;  // no 'inf' or 'nan'
    const char* endptr = l_str2dloc(s, result, mode);
    if (endptr == nullptr) {
        // the text may use '.' where the locale wants another point
        const char* pdot = std::strchr(s, '.');
        size_t len = std::strlen(s);
        if (pdot == nullptr || len > (size_t)MAX_LEN_NUM) return nullptr;
        char buff[MAX_LEN_NUM + 1];
        std::memcpy(buff, s, len + 1);
        // The '.' is replaced by the locale's point in the copy; the end found in buff is then
        // mapped back into s.
        buff[pdot - s] = (char)locale_point();
        endptr = l_str2dloc(buff, result, mode);
        if (endptr != nullptr) endptr = s + (endptr - buff);
    }
    return endptr;
}

}  // namespace

// The caller must pass a hex digit; 'F' | 0x20 is 'f', which gives 15.
int cc_hexavalue(int c) {
    if (lisdigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

const char* l_str2dloc(const char* s, double* result, int mode) {
    const char* endptr;
    if (mode == 'b') {
        *result = strb2number(s, &endptr);
    } else {
        char* e;
        *result = std::strtod(s, &e);
        endptr = e;
    }
    // Nothing was consumed, so the text is not a numeral.
    if (endptr == s) return nullptr;
    while (lisspace((unsigned char)*endptr)) endptr++;
    return *endptr == '\0' ? endptr : nullptr;
}

// The integer reader is tried first, so "10" stays an integer while "10.0" and overflowing
// decimals become floats.
size_t cc_str2number(const char* s, cc_number* out) {
    int64_t i;
    double n;
    const char* e;
    if ((e = str2int(s, &i)) != nullptr) {
        out->is_int = true;
        out->i = i;
        out->n = 0;
    } else if ((e = str2d(s, &n)) != nullptr) {
        out->is_int = false;
        out->i = 0;
        out->n = n;
    } else {
        return 0;
    }
    // The +1 counts the terminating zero, so "12" returns 3 and 0 stays free to mean failure.
    return (size_t)(e - s) + 1;
}

// For 0xE9, buff[7] becomes 0xA9 and x becomes 3, which fits mfb = 0x1f. The lead byte is then
// (~0x1f << 1) | 3, which is 0xC3, and n is 2.
int cc_utf8esc(char* buff, unsigned long x) {
    int n = 1;  // bytes written, filled from the end
    if (x < 0x80) {
        buff[7] = (char)x;
    } else {
        // mfb halves with each continuation byte, because the lead byte loses one payload bit per
        // extra byte.
        unsigned int mfb = 0x3f;  // largest value that fits in the first byte
        do {
            buff[8 - (n++)] = (char)(0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buff[8 - n] = (char)((~mfb << 1) | x);
    }
    return n;
}

size_t luaO_str2num(const char* s, TValue* o) {
    cc_number n;
    size_t r = cc_str2number(s, &n);
    // On failure, o is left unchanged.
    if (r == 0) return 0;
    if (n.is_int) {
        setivalue(o, n.i);
    } else {
        setfltvalue(o, n.n);
    }
    return r;
}
