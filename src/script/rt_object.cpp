// Values: number conversions, arithmetic, text formatting, chunk ids.
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "script/rt_core.h"

int luaO_ceillog2(unsigned int x) {
    int l = 0;
    x--;
    // Each pass drops eight low bits and adds 8 to the count, so the table lookup that follows
    // only ever sees an index below 256.
    while (x >= 256) { l += 8; x >>= 8; }
    static const lu_byte log_2[256] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    return l + log_2[x];
}

// ---------------------------------------------------------------------------
// Division family. Division and modulo by zero never raise here.

static inline lua_Number num_idiv(lua_Number a, lua_Number b) {
    // A zero divisor skips the floor and returns luaV_fdiv's quotient as it is.
    if (b == 0) return luaV_fdiv(a, b);
    return floor(a / b);
}

// Applies an integer operator to two integers; op codes with no case here give 0. Mod and floor
// division go through the luaV helpers, which take L.
static lua_Integer intarith(lua_State *L, int op, lua_Integer v1, lua_Integer v2) {
    switch (op) {
        case LUA_OPADD: return intop(+, v1, v2);
        case LUA_OPSUB: return intop(-, v1, v2);
        case LUA_OPMUL: return intop(*, v1, v2);
        case LUA_OPMOD: return luaV_mod(L, v1, v2);
        case LUA_OPIDIV: return luaV_idiv(L, v1, v2);
        case LUA_OPBAND: return intop(&, v1, v2);
        case LUA_OPBOR: return intop(|, v1, v2);
        case LUA_OPBXOR: return intop(^, v1, v2);
        case LUA_OPSHL: return luaV_shiftl(v1, v2);
        // Right shift reuses the left shift with a negated count, so 8 >> 1 becomes luaV_shiftl(8,
        // -1).
        case LUA_OPSHR: return luaV_shiftl(v1, intop(-, 0, v2));
        case LUA_OPUNM: return intop(-, 0, v1);
        // XOR with all bits set flips every bit of v1; v2 is not read for this unary op.
        case LUA_OPBNOT: return intop(^, ~l_castS2U(0), v1);
        default: return 0;
    }
}

// Float counterpart of intarith. The bitwise ops have no case here; luaO_rawarith sends them only
// to intarith, so the default of 0 is reached only for op codes neither switch knows.
static lua_Number numarith(lua_State *L, int op, lua_Number v1, lua_Number v2) {
    switch (op) {
        case LUA_OPADD: return v1 + v2;
        case LUA_OPSUB: return v1 - v2;
        case LUA_OPMUL: return v1 * v2;
        case LUA_OPDIV: return luaV_fdiv(v1, v2);
        // An exponent of exactly 2 is done as a multiply; every other exponent goes to pow.
        case LUA_OPPOW: return (v2 == 2) ? v1 * v1 : pow(v1, v2);
        case LUA_OPIDIV: return num_idiv(v1, v2);
        case LUA_OPUNM: return -v1;
        case LUA_OPMOD: return luaV_modf(L, v1, v2);
        default: return 0;
    }
}

// Returns 1 and writes res when the operands suit op, and 0 otherwise so the caller can try
// metamethods. Bitwise ops need both operands to convert to integers. DIV and POW always give
// floats, so 7 / 2 gives 3.5. The other ops stay integer only when both operands already are, so 1
// + 2.0 goes through numarith.
int luaO_rawarith(lua_State *L, int op, const TValue *p1, const TValue *p2, TValue *res) {
    switch (op) {
        case LUA_OPBAND: case LUA_OPBOR: case LUA_OPBXOR:
        case LUA_OPSHL: case LUA_OPSHR: case LUA_OPBNOT: {
            lua_Integer i1, i2;
            if (tointegerns(p1, &i1) && tointegerns(p2, &i2)) {
                setivalue(res, intarith(L, op, i1, i2));
                return 1;
            }
            return 0;
        }
        case LUA_OPDIV: case LUA_OPPOW: {
            lua_Number n1, n2;
            if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
                setfltvalue(res, numarith(L, op, n1, n2));
                return 1;
            }
            return 0;
        }
        default: {
            lua_Number n1, n2;
            if (ttisinteger(p1) && ttisinteger(p2)) {
                setivalue(res, intarith(L, op, ivalue(p1), ivalue(p2)));
                return 1;
            } else if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
                setfltvalue(res, numarith(L, op, n1, n2));
                return 1;
            }
            return 0;
        }
    }
}

void luaO_arith(lua_State *L, int op, const TValue *p1, const TValue *p2, StkId res) {
    // On failure the op code is mapped to its event by offset: (op - LUA_OPADD) + TM_ADD. This
    // needs both enumerations to list the operators in the same order.
    if (!luaO_rawarith(L, op, p1, p2, s2v(res)))
        luaT_trybinTM(L, p1, p2, res, cast(TMS, (op - LUA_OPADD) + TM_ADD));
}

// Assumes c is a hex digit and does no range check. OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so 'B'
// gives 'b' - 'a' + 10 = 11.
int luaO_hexavalue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// ---------------------------------------------------------------------------
// UTF-8 of x written backwards, ending at buff[UTF8BUFFSZ - 1].
int luaO_utf8esc(char *buff, unsigned long x) {
    // Continuation bytes are written from the end, six payload bits each. mfb is the largest value
    // that still fits in the lead byte, and it halves each round. E.g. x = 0xE9: the continuation
    // byte is 0x80 | 0x29 = 0xA9, x becomes 3 and mfb 0x1f. 3 fits, so the lead byte is (~0x1f <<
    // 1) | 3, which is 0xC3 as a char, and n = 2.
    int n = 1;
    if (x < 0x80) {
        buff[UTF8BUFFSZ - 1] = cast(char, x);
    } else {
        unsigned int mfb = 0x3f;
        do {
            buff[UTF8BUFFSZ - (n++)] = cast(char, 0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buff[UTF8BUFFSZ - n] = cast(char, ((~mfb << 1) | x));
    }
    // n is the byte count, so the sequence starts at buff + UTF8BUFFSZ - n, as the 'U' case below
    // reads it.
    return n;
}

// ---------------------------------------------------------------------------
// Number to text.
// Decimal digits of an integer, two at a time from a pair table; same text
// as "%lld" without the trip through the formatter.
static int int_to_text(lua_Integer v, char *buff) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char tmp[24];
    char *p = tmp + sizeof(tmp);
    // The magnitude is taken in unsigned arithmetic, so the most negative integer negates without
    // signed overflow.
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    while (u >= 100) {
        // d indexes the pair for the two lowest digits. For u = 1234, d = 68 selects "34" and u
        // becomes 12, which the branch after the loop writes.
        unsigned d = (unsigned)(u % 100) * 2;
        u /= 100;
        *--p = pairs[d + 1];
        *--p = pairs[d];
    }
    if (u >= 10) {
        unsigned d = (unsigned)u * 2;
        *--p = pairs[d + 1];
        *--p = pairs[d];
    } else {
        *--p = (char)('0' + u);
    }
    if (v < 0) *--p = '-';
    int len = (int)(tmp + sizeof(tmp) - p);
    // buff needs room for len bytes plus the terminator.
    memcpy(buff, p, (size_t)len);
    buff[len] = '\0';
    return len;
}

// "%.14g" without the formatter for the common floats: those that are the
// nearest double to a decimal m / 10^d with m under 10^14 (so at most 14
// significant digits) and that print without an exponent (1e-4 <= |v| <
// 1e14). Such a value lies within half an ulp of that decimal, far inside
// half a step of the 14-digit grid, so rounding it to 14 digits gives the
// decimal itself, written in fixed notation without trailing zeros. The
// smallest such d has no trailing zero in m. Returns -1 for any other value.
int luaO_flt14g_fast(double v, char *buff) {
    static constexpr double p10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                     1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    double a = fabs(v);
    // The test is negated so that NaN, which fails every comparison, also returns -1.
    if (!(a >= 1e-4 && a < 1e14)) return -1;  // also NaN
    // Tries scales 10^0 to 10^17 and takes the first d where a * 10^d rounds to an m that divides
    // back to exactly a. For 0.25, d = 0 gives m = 0 and is rejected. d = 1 gives llrint(2.5) = 2
    // under the default ties-to-even rounding, and 0.2 differs from 0.25. d = 2 gives 25, and 25 /
    // 100 == 0.25, so it is accepted.
    for (int d = 0; d < 18; d++) {
        double s = a * p10[d];
        // s only grows with d, so once it reaches 10^14 no larger scale can succeed.
        if (!(s < 1e14)) return -1;
        long long m = llrint(s);
        if (m >= 100000000000000LL || (double)m / p10[d] != a) continue;
        char tmp[40];
        char *p = tmp + sizeof(tmp);
        unsigned long long u = (unsigned long long)m;
        for (int k = 0; k < d; k++) {
            *--p = (char)('0' + u % 10);
            u /= 10;
        }
        char *frac_end = tmp + sizeof(tmp);
        while (frac_end > p && frac_end[-1] == '0') frac_end--;
        bool has_frac = frac_end > p;
        if (has_frac) *--p = lua_getlocaledecpoint();
        do {
            *--p = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) *--p = '-';
        // With a fraction, the text ends at frac_end. Otherwise all d fraction digits were zeros,
        // and the text ends just before them.
        int len = (int)((has_frac ? frac_end : tmp + sizeof(tmp) - d) - p);
        memcpy(buff, p, (size_t)len);
        buff[len] = '\0';
        return len;
    }
    return -1;
}

// A float whose text holds only a sign and digits gets the locale's decimal point and a '0'
// appended, so it stays distinguishable from an integer. For example, 3.0 gives "3" and then
// "3.0". A value such as 1e15 leaves the fast path, and the "%.14g" text contains 'e', so nothing
// is appended.
int luaO_tostringbuff(const TValue *obj, char *buff) {
    int len;
    if (ttisinteger(obj)) {
        len = int_to_text(ivalue(obj), buff);
    } else if ((len = luaO_flt14g_fast(fltvalue(obj), buff)) >= 0) {
        if (buff[strspn(buff, "-0123456789")] == '\0') {  // looks like an int?
            buff[len++] = lua_getlocaledecpoint();
            buff[len++] = '0';
        }
    } else {
        len = snprintf(buff, MAXNUMBER2STR, "%.14g", fltvalue(obj));
        if (buff[strspn(buff, "-0123456789")] == '\0') {  // looks like an int?
            buff[len++] = lua_getlocaledecpoint();
            buff[len++] = '0';
        }
    }
    return len;
}

void luaO_tostring(lua_State *L, TValue *obj) {
    char buff[MAXNUMBER2STR];
    int len = luaO_tostringbuff(obj, buff);
    // Replaces the number in obj with its text as a new string.
    setsvalue(L, obj, luaS_newlstr(L, buff, len));
}

// ---------------------------------------------------------------------------
// Formatted messages. Pieces gather in a 200-byte buffer pushed as a
// string whenever it fills; the pieces are concatenated at the end.
#define BUFVFS 200

struct BuffFS {
    lua_State *L;
    int pushed;  // pieces on the stack
    // Bytes of space in use; getbuff keeps this at most BUFVFS.
    int blen;
    char space[BUFVFS];
};

// Pushes a piece and, once two are on the stack, concatenates them into one. The concatenation is
// skipped when no slot is left above the top.
static void pushstr(BuffFS *b, const char *str, size_t l) {
    lua_State *L = b->L;
    setsvalue2s(L, L->top, luaS_newlstr(L, str, l));
    L->top++;
    b->pushed++;
    if (b->pushed > 1 && L->stack_last - L->top > 0) {
        luaV_concat(L, 2);
        b->pushed--;
    }
}

static void clearbuff(BuffFS *b) {
    pushstr(b, b->space, b->blen);
    b->blen = 0;
}

// Flushes the buffer when sz bytes would not fit, so the returned pointer has sz free bytes. This
// needs sz to be at most BUFVFS.
static char *getbuff(BuffFS *b, int sz) {
    if (sz > BUFVFS - b->blen) clearbuff(b);
    return b->space + b->blen;
}
#define addsize(b, sz) ((b)->blen += (sz))

// A piece longer than the buffer bypasses it. The buffer is flushed first so the pieces keep their
// order.
static void addstr2buff(BuffFS *b, const char *str, size_t slen) {
    if (slen <= BUFVFS) {
        char *bf = getbuff(b, cast_int(slen));
        memcpy(bf, str, slen);
        addsize(b, cast_int(slen));
    } else {
        clearbuff(b);
        pushstr(b, str, slen);
    }
}

static void addnum2buff(BuffFS *b, TValue *num) {
    // Reserves the full MAXNUMBER2STR bytes, but only the length actually written is counted.
    char *numbuff = getbuff(b, MAXNUMBER2STR);
    int len = luaO_tostringbuff(num, numbuff);
    addsize(b, len);
}

// Walks fmt from one '%' to the next. The text before each '%' goes to the buffer, then the
// directive's argument; an unknown directive raises an error. The final clearbuff pushes the last
// piece, and the function returns the text of the string on top.
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    BuffFS buff;
    buff.L = L;
    buff.pushed = 0;
    buff.blen = 0;
    const char *e;
    while ((e = strchr(fmt, '%')) != NULL) {
        addstr2buff(&buff, fmt, e - fmt);
        switch (*(e + 1)) {
            case 's': {
                const char *s = va_arg(argp, char *);
                if (s == NULL) s = "(null)";
                addstr2buff(&buff, s, strlen(s));
                break;
            }
            case 'c': {
                // Only the low byte of the int argument is kept.
                char c = cast(unsigned char, va_arg(argp, int));
                addstr2buff(&buff, &c, sizeof(char));
                break;
            }
            case 'd': {
                TValue num;
                setivalue(&num, va_arg(argp, int));
                addnum2buff(&buff, &num);
                break;
            }
            case 'I': {
                TValue num;
                setivalue(&num, cast(lua_Integer, va_arg(argp, long long)));
                addnum2buff(&buff, &num);
                break;
            }
            case 'f': {
                TValue num;
                setfltvalue(&num, cast_num(va_arg(argp, double)));
                addnum2buff(&buff, &num);
                break;
            }
            case 'p': {
                const int sz = 3 * sizeof(void *) + 8;
                char *bf = getbuff(&buff, sz);
                void *p = va_arg(argp, void *);
                int len = snprintf(bf, sz, "%p", p);
                addsize(&buff, len);
                break;
            }
            case 'U': {
                char bf[UTF8BUFFSZ];
                // luaO_utf8esc fills bf from its end, so the encoding starts len bytes before
                // UTF8BUFFSZ.
                int len = luaO_utf8esc(bf, va_arg(argp, long));
                addstr2buff(&buff, bf + UTF8BUFFSZ - len, len);
                break;
            }
            case '%': {
                addstr2buff(&buff, "%", 1);
                break;
            }
            default: {
                luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", *(e + 1));
            }
        }
        // Skips both the '%' and its directive character.
        fmt = e + 2;
    }
    addstr2buff(&buff, fmt, strlen(fmt));
    clearbuff(&buff);
    return svalue(s2v(L->top - 1));
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char *msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

// ---------------------------------------------------------------------------
// Chunk identifiers. A string chunk (no '=' or '@') has an empty identifier.
#define RETS "..."
// Character count of a string literal, not counting its terminator.
#define LL(x) (sizeof(x) / sizeof(char) - 1)
// Copies l characters and advances the destination pointer a past them.
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

// Writes into out, which holds LUA_IDSIZE bytes. The copy of srclen bytes from source + 1 takes
// the text after the mark and one byte more, so the terminator comes along when srclen is source's
// full length.
void luaO_chunkid(char *out, const char *source, size_t srclen) {
    size_t bufflen = LUA_IDSIZE;
    if (*source == '=') {
        if (srclen <= bufflen)
            memcpy(out, source + 1, srclen * sizeof(char));
        else {
            // An '=' name that is too long is cut to its first LUA_IDSIZE - 1 characters and then
            // terminated.
            addstr(out, source + 1, bufflen - 1);
            *out = '\0';
        }
    } else if (*source == '@') {
        if (srclen <= bufflen)
            memcpy(out, source + 1, srclen * sizeof(char));
        else {
            // An '@' name that is too long keeps its tail behind "...". If LUA_IDSIZE were 60, the
            // last 57 bytes would be copied, and those end with the terminator.
            addstr(out, RETS, LL(RETS));
            bufflen -= LL(RETS);
            memcpy(out, source + 1 + srclen - bufflen, bufflen * sizeof(char));
        }
    } else {
        *out = '\0';
    }
}
