// utf8 library.
#include <climits>

#include "script/lauxlib.h"
#include "script/lualib.h"

typedef unsigned int utfint;

// Strict decoding refuses any value above this; lax decoding accepts values up to MAXUTF.
static constexpr utfint MAXUNICODE = 0x10FFFFu;
// The largest value the six-byte form can carry (2^31-1), the bound for lax decoding and for
// utf8.char.
static constexpr utfint MAXUTF = 0x7FFFFFFFu;

// UTF-8 continuation bytes have the top two bits 10; lead and ASCII bytes never do.
static inline bool is_cont(const char *p) { return (*p & 0xC0) == 0x80; }

// Negative positions count from the end, so -1 is len: with len 5, pos -2 gives 4, and pos -7
// gives 0, which the callers' bound checks then reject. Negating through size_t keeps LLONG_MIN
// from overflowing.
static lua_Integer u_posrelat(lua_Integer pos, size_t len) {
    if (pos >= 0) return pos;
    if (0u - (size_t)pos > len) return 0;
    return (lua_Integer)len + pos + 1;
}

// Decodes one sequence (up to 6 bytes, values up to 2^31-1); strict mode
// also refuses surrogates and values past U+10FFFF. NULL when invalid.
static const char *utf8_decode(const char *s, utfint *val, int strict) {
    // limits[count] is the smallest value that needs count continuation bytes, so a smaller result
    // is an overlong form. limits[0] is all ones, which rejects a stray continuation byte used as
    // a lead.
    static const utfint limits[] = {~(utfint)0, 0x80, 0x800, 0x10000u, 0x200000u, 0x4000000u};
    unsigned int c = (unsigned char)s[0];
    utfint res = 0;
    if (c < 0x80) {
        res = c;
    } else {
        int count = 0;
        // Each 1 bit after the top one in the lead byte announces one continuation byte. For E2 82
        // AC the loop runs twice, count ends at 2 and res is 0xAC. Shifting c left walks those
        // bits.
        for (; c & 0x40; c <<= 1) {
            unsigned int cc = (unsigned char)s[++count];
            // A non-continuation byte, such as the zero that ends a Lua string, stops a short
            // sequence, so decoding stops before that zero.
            if ((cc & 0xC0) != 0x80) return NULL;
            res = (res << 6) | (cc & 0x3F);
        }
        // c has been shifted count times, so its payload already sits count bits higher and needs
        // only count*5 more. For E2 82 AC, 0x08 << 10 gives 0x2000, and with 0xAC that makes
        // 0x20AC.
        res |= ((utfint)(c & 0x7F) << (count * 5));
        if (count > 5 || res > MAXUTF || res < limits[count]) return NULL;
        s += count;
    }
    if (strict && (res > MAXUNICODE || (0xD800u <= res && res <= 0xDFFFu))) return NULL;
    if (val) *val = res;
    return s + 1;
}

// Counts the sequences that start at bytes posi..posj, where the last one may run past posj.
// Starting inside a sequence fails, because a continuation byte is rejected as a lead.
static int utf_len(lua_State *L) {
    lua_Integer n = 0;
    size_t len;
    const char *s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
    lua_Integer posj = u_posrelat(luaL_optinteger(L, 3, -1), len);
    int lax = lua_toboolean(L, 4);
    // After the decrement posi is 0-based and may equal len, the empty range: utf8.len("") gives
    // 0.
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 2, "initial position out of bounds");
    luaL_argcheck(L, --posj < (lua_Integer)len, 3, "final position out of bounds");
    while (posi <= posj) {
        const char *s1 = utf8_decode(s + posi, NULL, !lax);
        if (s1 == NULL) {
            luaL_pushfail(L);
            // The failure result carries the 1-based byte position of the first bad sequence.
            lua_pushinteger(L, posi + 1);
            return 2;
        }
        posi = s1 - s;
        n++;
    }
    lua_pushinteger(L, n);
    return 1;
}

// Pushes one code point for each sequence that starts in bytes posi..pose. Unlike len, any invalid
// sequence raises an error rather than returning fail.
static int utf_codepoint(lua_State *L) {
    size_t len;
    const char *s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
    lua_Integer pose = u_posrelat(luaL_optinteger(L, 3, posi), len);
    int lax = lua_toboolean(L, 4);
    luaL_argcheck(L, posi >= 1, 2, "out of bounds");
    luaL_argcheck(L, pose <= (lua_Integer)len, 3, "out of bounds");
    if (posi > pose) return 0;
    // Keeps n + 1 below INT_MAX before the cast.
    if (pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
    int n = (int)(pose - posi) + 1;
    // Every code point takes at least one byte, so one stack slot per byte always suffices.
    luaL_checkstack(L, n, "string slice too long");
    n = 0;
    const char *se = s + pose;
    for (s += posi - 1; s < se;) {
        utfint code;
        s = utf8_decode(s, &code, !lax);
        if (s == NULL) return luaL_error(L, "invalid UTF-8 code");
        lua_pushinteger(L, code);
        n++;
    }
    return n;
}

static void push_utf_char(lua_State *L, int arg) {
    // Casting to unsigned turns negative arguments into huge values that fail the range check
    // below.
    lua_Unsigned code = (lua_Unsigned)luaL_checkinteger(L, arg);
    luaL_argcheck(L, code <= MAXUTF, arg, "value out of range");
    // In lua_pushfstring, %U writes the value as its UTF-8 byte sequence.
    lua_pushfstring(L, "%U", (long)code);
}

static int utf_char(lua_State *L) {
    int n = lua_gettop(L);
    // A single argument is returned directly, with no buffer.
    if (n == 1) {
        push_utf_char(L, 1);
    } else {
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 1; i <= n; i++) {
            push_utf_char(L, i);
            // luaL_addvalue pops the string just pushed into the buffer.
            luaL_addvalue(&b);
        }
        luaL_pushresult(&b);
    }
    return 1;
}

// For n == 0 this finds the start of the character holding byte posi. Otherwise it walks n
// characters forward or back, counting the one at posi as the first. For "a\xC3\xA9" (len 3),
// offset(s, 3) ends at 4, which is len+1, and offset(s, 4) returns fail.
static int utf_offset(lua_State *L) {
    size_t len;
    const char *s = luaL_checklstring(L, 1, &len);
    lua_Integer n = luaL_checkinteger(L, 2);
    // The default start is 1 when moving forward and len+1 when moving back.
    lua_Integer posi = (n >= 0) ? 1 : (lua_Integer)len + 1;
    posi = u_posrelat(luaL_optinteger(L, 3, posi), len);
    // posi may equal len after the decrement; that byte is the terminating zero, which is never a
    // continuation byte.
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 3, "position out of bounds");
    if (n == 0) {
        while (posi > 0 && is_cont(s + posi)) posi--;
    } else {
        if (is_cont(s + posi)) return luaL_error(L, "initial position is a continuation byte");
        if (n < 0) {
            while (n < 0 && posi > 0) {
                do {
                    posi--;
                } while (posi > 0 && is_cont(s + posi));
                n++;
            }
        } else {
            // The character at posi itself counts as the first.
            n--;
            while (n > 0 && posi < (lua_Integer)len) {
                do {
                    posi++;
                } while (is_cont(s + posi));
                n--;
            }
        }
    }
    // A nonzero n means the string ended before n characters were found.
    if (n == 0)
        lua_pushinteger(L, posi + 1);
    else
        luaL_pushfail(L);
    return 1;
}

// The control value is the 1-based position of the previous character, 0 at the start. The loop
// steps over that character's lead byte and any continuation bytes, and returning nothing at the
// end stops the generic for.
static int iter_aux(lua_State *L, int strict) {
    size_t len;
    const char *s = luaL_checklstring(L, 1, &len);
    // A non-integer control reads as 0, so n starts at -1 and iteration begins at byte 0.
    lua_Integer n = lua_tointeger(L, 2) - 1;
    if (n < 0) {
        n = 0;
    } else if (n < (lua_Integer)len) {
        n++;
        while (is_cont(s + n)) n++;
    }
    if (n >= (lua_Integer)len) return 0;
    utfint code;
    const char *next = utf8_decode(s + n, &code, strict);
    if (next == NULL) return luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, n + 1);
    lua_pushinteger(L, code);
    return 2;
}

static int iter_aux_strict(lua_State *L) { return iter_aux(L, 1); }
static int iter_aux_lax(lua_State *L) { return iter_aux(L, 0); }

// Returns the iterator, the string and 0 as the generic-for triple; the lax flag only picks the
// iterator.
static int utf_codes(lua_State *L) {
    int lax = lua_toboolean(L, 2);
    luaL_checkstring(L, 1);
    lua_pushcfunction(L, lax ? iter_aux_lax : iter_aux_strict);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

// One UTF-8 sequence: a lead byte, then any continuation bytes.
static const char UTF8PATT[] = "[\0-\x7F\xC2-\xFD][\x80-\xBF]*";

// The NULL entry for charpattern makes luaL_newlib store false as a placeholder, which
// luaopen_utf8 then replaces.
static const luaL_Reg utf8_funcs[] = {
    {"offset", utf_offset}, {"codepoint", utf_codepoint}, {"char", utf_char}, {"len", utf_len},
    {"codes", utf_codes},   {"charpattern", NULL},        {NULL, NULL},
};

LUAMOD_API int luaopen_utf8(lua_State *L) {
    luaL_newlib(L, utf8_funcs);
    // The pattern holds an embedded zero byte, so the length comes from sizeof rather than strlen.
    lua_pushlstring(L, UTF8PATT, sizeof(UTF8PATT) - 1);
    lua_setfield(L, -2, "charpattern");
    return 1;
}
