// String library: basic operations, patterns, format, pack and unpack, and
// the string metatable with its arithmetic coercions.
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <clocale>
#include <cstring>

#include "script/lib_args.h"
#include "script/lualib.h"

// Byte value 0-255 of a char whatever char's signedness, for indexing the class tables and
// comparing with integer byte values.
#define uchar(c) ((unsigned char)(c))

// Sizes that must also fit in an int.
static constexpr size_t MAXSIZE = (size_t)INT_MAX;

// Relative initial position: negative counts from the end; out of range
// goes to 1.
static size_t posrelat_i(lua_Integer pos, size_t len) {
    // Example with len 10: pos 3 gives 3, pos -3 gives 8, pos -20 gives 1 and pos 0 gives 1. A
    // positive pos past the end is returned as it is; callers compare it with the end position or
    // the length.
    if (pos > 0) return (size_t)pos;
    if (pos == 0) return 1;
    if (pos < -(lua_Integer)len) return 1;
    return len + (size_t)pos + 1;
}

// Relative end position, clipped to [0, len].
static size_t get_end_pos(lua_State *L, int arg, lua_Integer def, size_t len) {
    // The argument defaults to def, so an absent end with def -1 means the whole rest. Example
    // with len 10: 15 gives 10, -1 gives 10, -3 gives 8 and -11 gives 0.
    lua_Integer pos = libarg_optinteger(L, arg, def);
    if (pos > (lua_Integer)len) return len;
    if (pos >= 0) return (size_t)pos;
    if (pos < -(lua_Integer)len) return 0;
    return len + (size_t)pos + 1;
}

// Length in bytes; embedded zeros count.
static int str_len(lua_State *L) {
    size_t l;
    libarg_checklstring(L, 1, &l);
    lua_pushinteger(L, (lua_Integer)l);
    return 1;
}

// Example: sub("hello", 2, 4) gives start 2 and end 4 and copies 3 bytes from offset 1, "ell";
// sub("hello", -3) gives start 3 and end 5, "llo". When start lies after end (including a start
// past the length, since end is clipped to it) the result is the empty string.
static int str_sub(lua_State *L) {
    size_t l;
    const char *s = libarg_checklstring(L, 1, &l);
    size_t start = posrelat_i(libarg_checkinteger(L, 2), l);
    size_t end = get_end_pos(L, 3, -1, l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, (end - start) + 1);
    else
        lua_pushliteral(L, "");
    return 1;
}

// The buffer is sized to l at once and each byte is written to its mirrored place, so nothing is
// appended one byte at a time.
static int str_reverse(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = libarg_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = s[l - i - 1];
    luaL_pushresultsize(&b, l);
    return 1;
}

// Only ASCII 'A'..'Z' change (by 32), whatever the C locale; every other byte is copied unchanged.
static int str_lower(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = libarg_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = (char)(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]);
    luaL_pushresultsize(&b, l);
    return 1;
}

// Mirror of str_lower: only 'a'..'z' change, whatever the locale.
static int str_upper(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = libarg_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = (char)(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i]);
    luaL_pushresultsize(&b, l);
    return 1;
}

// An empty result returns at once, whatever the count: the copy loop
// would otherwise run n times without doing anything.
static int str_rep(lua_State *L) {
    // Example: rep("ab", 3, ",") has l 2, lsep 1 and totallen 3*2 + 2*1 = 8, giving "ab,ab,ab".
    size_t l, lsep;
    const char *s = libarg_checklstring(L, 1, &l);
    lua_Integer n = libarg_checkinteger(L, 2);
    const char *sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0 || l + lsep == 0) {
        lua_pushliteral(L, "");
    } else if (l + lsep < l || l + lsep > MAXSIZE / (size_t)n) {
        // Reached when l + lsep wraps around or n copies of it would pass MAXSIZE; since n * (l +
        // lsep) bounds totallen, any totallen that gets past this test also fits an int.
        return luaL_error(L, "resulting string too large");
    } else {
        size_t totallen = (size_t)n * l + (size_t)(n - 1) * lsep;
        luaL_Buffer b;
        char *p = luaL_buffinitsize(L, &b, totallen);
        // The loop writes n - 1 copies each followed by the separator; the last copy, written
        // after it, has none.
        while (n-- > 1) {
            memcpy(p, s, l);
            p += l;
            if (lsep > 0) {
                memcpy(p, sep, lsep);
                p += lsep;
            }
        }
        memcpy(p, s, l);
        luaL_pushresultsize(&b, totallen);
    }
    return 1;
}

// General path of byte, for every argument form, with full argument checks and errors.
static int __attribute__((noinline)) str_byte_any(lua_State *L) {
    size_t l;
    const char *s = libarg_checklstring(L, 1, &l);
    // The default end is the raw start argument pi, not the adjusted one, so byte("abc", -2) gets
    // posi and pose both 2 and returns the single value 98.
    lua_Integer pi = libarg_optinteger(L, 2, 1);
    size_t posi = posrelat_i(pi, l);
    size_t pose = get_end_pos(L, 3, pi, l);
    // An empty or reversed range returns no values at all, not nil.
    if (posi > pose) return 0;
    // The count must fit an int and the stack must have room for n values; either failure raises
    // an error rather than truncating.
    if (pose - posi >= (size_t)INT_MAX) return luaL_error(L, "string slice too long");
    int n = (int)(pose - posi) + 1;
    libarg_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++) lua_pushinteger(L, uchar(s[posi + i - 1]));
    return n;
}

static int str_byte(lua_State *L) {
    // The usual calls, byte(s) and byte(s, i) with i inside s, return one
    // value.
    StkId f = L->ci->func;
    // The argument count is read straight from the call frame, as the slots between the function
    // and the top.
    ptrdiff_t nargs = L->top - (f + 1);
    // The fast path needs the first argument to be a string already (no number coercion) and a
    // free slot below the frame's stack limit, since it writes the result at L->top itself.
    if ((nargs == 1 || nargs == 2) && ttisstring(s2v(f + 1)) && L->top + 1 < L->ci->top) {
        const TValue *a = s2v(f + 1);
        lua_Integer k = 1;
        // A non-integer second argument (a float, a numeral string) gets k = 0 and so goes to the
        // general path, which converts or rejects it.
        if (nargs == 2) k = ttisinteger(s2v(f + 2)) ? ivalue(s2v(f + 2)) : 0;
        // Negative and out-of-range positions fall through as well; the unsigned compare keeps k
        // within 1..length.
        if (k >= 1 && (lua_Unsigned)k <= (lua_Unsigned)vslen(a)) {
            setivalue(s2v(L->top), uchar(svalue(a)[k - 1]));
            L->top++;
            return 1;
        }
    }
    return str_byte_any(L);
}

// Each argument is a byte value; a negative one becomes huge as lua_Unsigned and so fails the
// range check like values over 255.
static int str_char(lua_State *L) {
    int n = lua_gettop(L);
    if (n == 1 && ttisinteger(s2v(L->top - 1))) {
        // one character: made directly, as the buffer would make it
        lua_Unsigned c = (lua_Unsigned)ivalue(s2v(L->top - 1));
        if (c <= (lua_Unsigned)UCHAR_MAX) {
            char ch = (char)uchar(c);
            lua_pushlstring(L, &ch, 1);
            return 1;
        }
    }
    // The buffer is sized to n at once, one byte per argument; any failed check raises an error
    // before a result is pushed.
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, (size_t)n);
    for (int i = 1; i <= n; i++) {
        lua_Unsigned c = (lua_Unsigned)libarg_checkinteger(L, i);
        luaL_argcheck(L, c <= (lua_Unsigned)UCHAR_MAX, i, "value out of range");
        p[i - 1] = (char)uchar(c);
    }
    luaL_pushresultsize(&b, (size_t)n);
    return 1;
}

// ---------------------------------------------------------------------------
// Arithmetic metamethods of strings

// Pushes the argument as a number if it is one or a numeral string.
static int to_num(lua_State *L, int arg) {
    // A number is pushed as it is; a string counts only when lua_stringtonumber takes all of it,
    // returning its length plus one. Otherwise the result is 0, though a string whose part before
    // an embedded zero is a numeral still leaves a number pushed; try_mt's lua_settop removes such
    // leftovers.
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_pushvalue(L, arg);
        return 1;
    }
    size_t len;
    const char *s = lua_tolstring(L, arg, &len);
    return s != NULL && lua_stringtonumber(L, s) == len + 1;
}

// Reached when an operand is neither a number nor a numeral. Only the second operand's metafield
// is looked up here; a string second operand, or one without the field, raises the error, which
// names both types, and mtname + 2 drops the leading "__" ("__add" gives "add").
static void try_mt(lua_State *L, const char *mtname) {
    // Drops anything to_num pushed, leaving just the two operands.
    lua_settop(L, 2);
    if (lua_type(L, 2) == LUA_TSTRING || !luaL_getmetafield(L, 2, mtname)) {
        luaL_error(L, "attempt to %s a '%s' with a '%s'", mtname + 2, luaL_typename(L, -2), luaL_typename(L, -1));
        return;
    }
    // The metamethod found is moved below the two operands, so lua_call calls it with them and
    // leaves one result.
    lua_insert(L, -3);
    lua_call(L, 2, 1);
}

// When both convert, the two numbers are on top and lua_arith pops them (only one for unary minus)
// and pushes the result, which is returned as the single value; otherwise try_mt calls a
// metamethod or raises an error.
static int arith(lua_State *L, int op, const char *mtname) {
    if (to_num(L, 1) && to_num(L, 2))
        lua_arith(L, op);
    else
        try_mt(L, mtname);
    return 1;
}

// Each metamethod passes its operator code and the event name that try_mt looks up and quotes in
// errors.
static int arith_add(lua_State *L) { return arith(L, LUA_OPADD, "__add"); }
static int arith_sub(lua_State *L) { return arith(L, LUA_OPSUB, "__sub"); }
static int arith_mul(lua_State *L) { return arith(L, LUA_OPMUL, "__mul"); }
static int arith_mod(lua_State *L) { return arith(L, LUA_OPMOD, "__mod"); }
static int arith_pow(lua_State *L) { return arith(L, LUA_OPPOW, "__pow"); }
static int arith_div(lua_State *L) { return arith(L, LUA_OPDIV, "__div"); }
static int arith_idiv(lua_State *L) { return arith(L, LUA_OPIDIV, "__idiv"); }
static int arith_unm(lua_State *L) { return arith(L, LUA_OPUNM, "__unm"); }

// Installed in the metatable shared by all strings; the __index entry only reserves the field,
// which create_metatable then sets to the library table.
static const luaL_Reg string_metamethods[] = {
    {"__add", arith_add}, {"__sub", arith_sub},   {"__mul", arith_mul}, {"__mod", arith_mod},
    {"__pow", arith_pow}, {"__div", arith_div},   {"__idiv", arith_idiv}, {"__unm", arith_unm},
    {"__index", NULL},    {NULL, NULL},
};

// ---------------------------------------------------------------------------
// Pattern matching

static constexpr int MAXCCALLS = 200;
// Upper bound on the captures one match may hold; level, an unsigned char, never passes it.
static constexpr int MAXCAPTURES = 32;
// The escape byte of patterns, of gsub replacement strings and of format directives.
static constexpr char L_ESC = '%';
// Any of these bytes in the pattern makes find run a pattern match instead of a plain substring
// search.
static const char SPECIALS[] = "^$*+?.([%-";
// Values of a capture's len that are not lengths: the capture is still open, or it is "()" and
// records only a position.
static constexpr ptrdiff_t CAP_UNFINISHED = -1;
static constexpr ptrdiff_t CAP_POSITION = -2;

// State of one match of one pattern against one subject, shared by every recursive call of
// do_match; captures are set by start_capture and end_capture and read back when the results are
// pushed.
struct match_state {
    // Start of the subject; %f and position captures measure from here.
    const char *src_init;
    // One past the subject's last byte.
    const char *src_end;
    // One past the pattern's last byte; the pattern is walked by pointer, not up to a terminating
    // zero.
    const char *p_end;
    lua_State *L;
    int matchdepth;  // recursion budget left
    int steps;       // matching steps left before the next charge
    // Number of captures opened so far, whether still open or closed.
    unsigned char level;
    struct {
        const char *init;
        ptrdiff_t len;
    } capture[MAXCAPTURES];
};

// Declared ahead because the expansion and capture helpers recurse into it.
static const char *do_match(match_state *ms, const char *s, const char *p);

// Matching is charged to the running slice: four cycles a step (a step is
// one pattern item tried at one place, or one more character taken by a
// repetition), billed in batches; a match of fewer steps than a batch is not
// billed. A step takes about as long as two to six cycles of script code,
// so a match that cannot end soon meets the ceiling of cycles a call that
// cannot yield may run, and fails, after about as much wall time as script
// code would take to get there.
static constexpr int MATCH_STEP_BATCH = 4096;
// Example: a search of 10000 steps charges two batches of 4096 steps, 2 * 4096 * 4 = 32768 cycles,
// and leaves its other 1808 steps uncharged in the current batch.
static constexpr int MATCH_CYCLES_PER_STEP = 4;

// Refills the batch and charges all of it at once.
static void __attribute__((noinline)) charge_steps(match_state *ms) {
    ms->steps = MATCH_STEP_BATCH;
    lua_chargesteps(ms->L, MATCH_STEP_BATCH * MATCH_CYCLES_PER_STEP);
}

// The charge comes on the step that empties the batch, so the counter is never zero between calls.
static inline void count_step(match_state *ms) {
    if (--ms->steps == 0) charge_steps(ms);
}

// n steps at once, billed exactly as n calls of count_step would be.
static void count_steps(match_state *ms, size_t n) {
    // Example: with 10 steps left, n = 25 charges once (covering 10 of the 25), refills to 4096
    // and leaves 4096 - 15 = 4081, the same as 25 calls of count_step. An n equal to the steps
    // left also charges, as the last count_step would.
    while (n >= (size_t)ms->steps) {
        n -= (size_t)ms->steps;
        charge_steps(ms);
    }
    ms->steps -= (int)n;
}

// l arrives as the byte after '%' ('1'..'9', or '0', which gives -1 and so an error); it must name
// a capture already opened and closed. Returns the index counted from 0.
static int check_capture(match_state *ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Finds the innermost capture still open, scanning from the newest; a ')' with none open is an
// error.
static int capture_to_close(match_state *ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// p is at the start of a single-character item; returns one past it. In a set the byte after '['
// or "[^" is taken before any test for ']', so "[]]" is a set holding ']', and an escaped byte is
// skipped, so "[%]]" also ends at the second ']'.
static const char *class_end(match_state *ms, const char *p) {
    switch (*p++) {
    case L_ESC:
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        do {
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == L_ESC && p < ms->p_end) p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Pattern classes for the C locale, as bit sets: of_char gives the classes a
// byte belongs to, of_letter the class a class letter (either case) names.
enum : uint16_t {
    // Bit i stands for the i-th letter of "acdglpsuwx", the order in which make_pattern_classes
    // fills of_letter.
    PC_A = 1, PC_C = 2, PC_D = 4, PC_G = 8, PC_L = 16,
    PC_P = 32, PC_S = 64, PC_U = 128, PC_W = 256, PC_X = 512
};
// Both tables are indexed by byte value; of_letter is zero for any byte that is not a class
// letter, 'z' included, which match_class handles on its own.
struct pattern_classes {
    uint16_t of_char[256];
    uint16_t of_letter[256];
};
// Built at compile time from ASCII ranges only, so bytes 128-255 belong to no class and the C
// locale is never consulted. Example: 'f' gets PC_A | PC_G | PC_L | PC_W | PC_X.
constexpr pattern_classes make_pattern_classes() {
    pattern_classes t{};
    for (int c = 0; c < 256; c++) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        bool digit = c >= '0' && c <= '9', alpha = lower || upper;
        bool graph = c >= 0x21 && c <= 0x7e;
        uint16_t m = 0;
        if (alpha) m |= PC_A;
        if (c < 0x20 || c == 0x7f) m |= PC_C;
        if (digit) m |= PC_D;
        if (graph) m |= PC_G;
        if (lower) m |= PC_L;
        if (graph && !alpha && !digit) m |= PC_P;
        if (c == ' ' || (c >= '\t' && c <= '\r')) m |= PC_S;
        if (upper) m |= PC_U;
        if (alpha || digit) m |= PC_W;
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) m |= PC_X;
        t.of_char[c] = m;
    }
    const char *letters = "acdglpsuwx";
    for (int i = 0; letters[i]; i++) {
        t.of_letter[(unsigned char)letters[i]] = (uint16_t)(1u << i);
        // The upper-case letter, 32 below the lower-case one, names the same bit; match_class
        // takes the complement from the letter's case.
        t.of_letter[(unsigned char)letters[i] - 32] = (uint16_t)(1u << i);
    }
    return t;
}
static constexpr pattern_classes pclass = make_pattern_classes();

// c and cl are bytes (0-255). An upper-case class letter is the complement.
static inline int match_class(int c, int cl) {
    // Example: match_class('5', 'D') finds PC_D set for '5', then inverts it since 'D' is upper
    // case, and returns 0. For a byte naming no class, such as '.', the byte is compared as a
    // literal and its case makes no complement.
    uint16_t want = pclass.of_letter[cl & 0xff];
    int res;
    if (want != 0)
        res = (pclass.of_char[c & 0xff] & want) != 0;
    else if ((cl | 0x20) == 'z')
        res = c == 0;
    else
        return cl == c;
    return cl >= 'a' ? res : !res;
}

// p is at the '[' and ec at the closing ']'. A leading '^' makes sig 0, so a hit returns 0 and
// running off the end returns 1. A '-' makes a range only when a byte follows it before ec, so in
// "[a-]" the '-' is literal. Example: "[a-f%d]" accepts 'c' by the range and '7' by %d.
static int match_bracket_class(int c, const char *p, const char *ec) {
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && (p + 2 < ec)) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// A set of bytes, 256 bits.
struct byte_set {
    // Bit c & 63 of word c >> 6 stands for byte c.
    uint64_t w[4];
};
static inline bool byte_set_has(const byte_set &b, int c) { return (b.w[c >> 6] >> (c & 63)) & 1; }
static inline void byte_set_add(byte_set &b, int c) { b.w[c >> 6] |= (uint64_t)1 << (c & 63); }

// The bytes of each class of pattern_classes, by bit number.
struct class_sets {
    // of_bit[i] holds every byte whose of_char entry has bit i, built at compile time.
    byte_set of_bit[10];
};
constexpr class_sets make_class_sets() {
    class_sets t{};
    for (int i = 0; i < 10; i++)
        for (int c = 0; c < 256; c++)
            if (pclass.of_char[c] & (1u << i)) t.of_bit[i].w[c >> 6] |= (uint64_t)1 << (c & 63);
    return t;
}
static constexpr class_sets csets = make_class_sets();

// The bytes match_bracket_class(c, p, ec) accepts, walking the set as it does.
static byte_set bracket_byte_set(const char *p, const char *ec) {
    // Gives the same answer as match_bracket_class for all 256 bytes at once, so a long search
    // tests one bit per byte. An escaped class letter adds its whole class (complemented for upper
    // case), %z and %Z add byte 0 or all the others, any other escaped byte adds itself, and a
    // range whose low end is above its high end adds nothing, as it matches nothing there either.
    byte_set b = {};
    bool neg = false;
    if (*(p + 1) == '^') {
        neg = true;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            int cl = uchar(*p);
            uint16_t want = pclass.of_letter[cl];
            if (want == 0 && (cl | 0x20) != 'z') {
                byte_set_add(b, cl);
                continue;
            }
            byte_set one = {};
            // of_letter has one bit per letter, so its count of trailing zeros is that class's
            // index in csets.
            if (want != 0)
                one = csets.of_bit[__builtin_ctz(want)];
            else
                byte_set_add(one, 0);
            // An upper-case letter stands for the complement, so every bit of its class's set is
            // flipped before merging.
            uint64_t flip = cl >= 'a' ? 0 : ~(uint64_t)0;
            for (int i = 0; i < 4; i++) b.w[i] |= one.w[i] ^ flip;
        } else if (*(p + 1) == '-' && (p + 2 < ec)) {
            p += 2;
            for (int c = uchar(*(p - 2)); c <= uchar(*p); c++) byte_set_add(b, c);
        } else {
            byte_set_add(b, uchar(*p));
        }
    }
    // Negation comes last, after the union of all members, like the inverted sig of
    // match_bracket_class.
    if (neg)
        for (int i = 0; i < 4; i++) b.w[i] = ~b.w[i];
    return b;
}

// Tests one subject byte against the item [p, ep); there is no byte at the subject's end, so that
// is never a match. For a set, ep - 1 is its closing ']'.
static inline __attribute__((always_inline)) int single_match(match_state *ms, const char *s, const char *p,
                                                               const char *ep) {
    if (s >= ms->src_end) return 0;
    int c = uchar(*s);
    switch (*p) {
    case '.': return 1;
    case L_ESC: return match_class(c, uchar(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

// Where an unanchored match can start. A pattern that begins, after at most
// four plain captures, with one single-character item (a literal, a class
// such as %a, or a set) not followed by '*', '?' or '-' matches only where
// that item matches; an attempt anywhere else fails after 1 + (number of
// captures) steps. The searches jump from one such place to the next and
// count the steps of the attempts they leave out, so the bill is the same.
enum : int { START_ANY, START_CHAR, START_CLASS, START_SET };
// A pattern that is only its start item followed by '+', maybe inside one
// capture ("%a+", "([%w_]+)"), is marked `run`: a match from a start place
// is the whole run of bytes the item takes, and is found without do_match.
struct pattern_start {
    // One of START_ANY, START_CHAR, START_CLASS or START_SET.
    int8_t kind;
    bool run;               // the pattern is the start item, '+', and nothing else
    // -1 when there is no start item. For an escaped non-letter such as "%." it is the byte after
    // '%', with kind START_CHAR.
    int c;                  // START_CHAR: the byte; START_CLASS: the class letter
    const char *p, *ep;     // the item (START_SET: the set, as class_end bounds it)
    // One for the item plus one per capture opened ahead of it; 0 for START_ANY.
    int steps;              // steps of a failed attempt
};

// Tests turn this off to get plain matching, attempt by attempt and step by
// step, to compare the shortcuts with.
bool pattern_shortcuts = true;

// gmatch keeps one in its userdata, whose size is charged as memory.
static_assert(sizeof(pattern_start) == 32);

// class_end of a set, or NULL where class_end would raise an error.
static const char *set_end_quiet(const char *p, const char *p_end) {
    // p is at the '['; walks as class_end does, so the first member may be ']'.
    p++;
    if (*p == '^') p++;
    do {
        if (p == p_end) return NULL;
        if (*(p++) == L_ESC && p < p_end) p++;
    } while (*p != ']');
    return p + 1;
}

// Gives up (START_ANY, no shortcut) when shortcuts are off, on more than four leading '(', a
// position capture "()", a pattern ending among its captures, a back-reference, %b or %f, a
// malformed escape or set, a lone special byte, and an item followed by '*', '?' or '-'. Example:
// "(%d+)" gives START_CLASS with c 'd', steps 2 and run true.
static pattern_start pattern_start_of(const char *p, const char *p_end) {
    const pattern_start none = {START_ANY, false, -1, NULL, NULL, 0};
    if (!pattern_shortcuts) return none;
    int k = 0;
    while (p < p_end && *p == '(') {
        if (p + 1 >= p_end || p[1] == ')' || k == 4) return none;
        p++;
        k++;
    }
    if (p >= p_end) return none;
    pattern_start st = {START_CHAR, false, uchar(*p), p, p + 1, 1 + k};
    if (st.c == L_ESC) {
        if (p + 1 >= p_end) return none;
        int e = uchar(p[1]);
        if (isdigit(e) || e == 'b' || e == 'f') return none;
        // Any letter after '%' is a class (find_start falls back to match_class for letters
        // outside the table); a non-letter is the escaped byte itself, matched as a plain
        // character.
        if (isalpha(e)) st.kind = START_CLASS;
        st.c = e;
        st.ep = p + 2;
    } else if (st.c == '[') {
        st.ep = set_end_quiet(p, p_end);
        if (st.ep == NULL) return none;
        st.kind = START_SET;
    } else if (!isalnum(st.c) && (st.c == '\0' || strchr("^$*+?.([%-)]", st.c) != NULL)) {
        // Reached for a lone special byte or a zero byte; the zero test comes first because strchr
        // also finds a string's terminating zero.
        return none;
    }
    // An optional item may match an empty string anywhere, so no place could be ruled out.
    if (st.ep < p_end && (*st.ep == '*' || *st.ep == '?' || *st.ep == '-')) return none;
    // run needs the whole pattern to be item '+' or '(' item '+' ')', with nothing after.
    if (k <= 1 && st.ep < p_end && *st.ep == '+')
        st.run = k == 0 ? st.ep + 1 == p_end : st.ep + 2 == p_end && st.ep[1] == ')';
    return st;
}

// The first place in [s, e) where the start item matches, or NULL.
static const char *find_start(const pattern_start &st, const char *s, const char *e) {
    // START_CHAR uses memchr; a class with a table bit compares each byte's membership with the
    // letter's case; other class letters go through match_class.
    switch (st.kind) {
    case START_CHAR:
        return (const char *)memchr(s, st.c, (size_t)(e - s));
    case START_CLASS: {
        uint16_t want = pclass.of_letter[st.c];
        if (want != 0) {
            bool in = st.c >= 'a';
            for (; s < e; s++)
                if (((pclass.of_char[uchar(*s)] & want) != 0) == in) return s;
        } else {
            for (; s < e; s++)
                if (match_class(uchar(*s), st.c)) return s;
        }
        return NULL;
    }
    default:
        // Under 16 bytes the set is walked for each byte; longer spans pay once for
        // bracket_byte_set and then test one bit per byte.
        if (e - s < 16) {
            for (; s < e; s++)
                if (match_bracket_class(uchar(*s), st.p, st.ep - 1)) return s;
        } else {
            byte_set b = bracket_byte_set(st.p, st.ep - 1);
            for (; s < e; s++)
                if (byte_set_has(b, uchar(*s))) return s;
        }
        return NULL;
    }
}

// Jumps s to the next place at or after it where a match may start (a
// no-op when s is one, or the pattern has no start item) and counts the
// steps of the attempts passed over. Returns NULL when no place is left
// (the attempt at the end of the subject is counted too).
static const char *next_start(match_state *ms, const char *s, const pattern_start &st) {
    // Example: with three bytes left, no start place and steps 2, it counts (3 + 1) * 2 = 8, the
    // last attempt being the one at the very end. When a place is found, only the attempts
    // strictly before it are counted.
    if (st.kind == START_ANY) return s;
    const char *nx = s < ms->src_end ? find_start(st, s, ms->src_end) : NULL;
    if (nx == s) return s;
    size_t passed = nx ? (size_t)(nx - s) : (size_t)(ms->src_end - s) + 1;
    count_steps(ms, passed * (size_t)st.steps);
    return nx;
}

// p is at the two delimiter bytes. The subject byte must equal the opening one; each following
// byte costs a step and moves a nesting counter, and the match ends just past the byte that brings
// it to zero. The closing byte is tested first, so with equal delimiters ("%b''") the next one
// closes. Example: "%b()" on "(a(b))c" returns the place of 'c'.
static const char *match_balance(match_state *ms, const char *s, const char *p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p) return NULL;
    int b = *p;
    int e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        count_step(ms);
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return NULL;
}

// How many places in a row from s the single-character item [p, ep) matches.
static ptrdiff_t match_run(match_state *ms, const char *s, const char *p, const char *ep) {
    // The tests of single_match, repeated over a run; '.' takes the whole rest. Counts no steps;
    // callers charge them.
    const char *e = ms->src_end, *q = s;
    switch (*p) {
    case '.':
        return s < e ? e - s : 0;
    case L_ESC: {
        int cl = uchar(p[1]);
        uint16_t want = pclass.of_letter[cl];
        if (want != 0) {
            bool in = cl >= 'a';
            while (q < e && ((pclass.of_char[uchar(*q)] & want) != 0) == in) q++;
        } else {
            while (q < e && match_class(uchar(*q), cl)) q++;
        }
        break;
    }
    case '[':
        while (q < e && match_bracket_class(uchar(*q), p, ep - 1)) q++;
        break;
    default: {
        char c = *p;
        while (q < e && *q == c) q++;
        break;
    }
    }
    return q - s;
}

// s is where the repetition may start taking bytes (already past the first one for '+'). The item
// takes i bytes greedily, then the rest of the pattern is tried from s + i back down to s, and the
// first success wins.
static const char *max_expand(match_state *ms, const char *s, const char *p, const char *ep) {
    // One step for every character taken; nothing is observable between the
    // steps, so they are counted together.
    ptrdiff_t i = 0;
    if (l_likely(pattern_shortcuts)) {
        i = match_run(ms, s, p, ep);
        count_steps(ms, (size_t)i);
    } else {
        while (single_match(ms, s + i, p, ep)) {
            i++;
            count_step(ms);
        }
    }
    // With only the end of the pattern left, the longest run succeeds at once.
    if (ep + 1 == ms->p_end && pattern_shortcuts) {
        // What do_match does at the end of the pattern: the longest run wins.
        if (ms->matchdepth == 0) luaL_error(ms->L, "pattern too complex");
        count_step(ms);
        return s + i;
    }
    // Each failed try of the rest of the pattern gives back one byte, down to none taken.
    while (i >= 0) {
        const char *res = do_match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return NULL;
}

// The match of a `run` pattern at s, a place where its item matches: the
// whole run. Counts the steps plain matching takes (the item, the bytes
// after it, the end of the pattern, and the capture's open and close) and
// sets the capture as plain matching leaves it.
static const char *run_match(match_state *ms, const char *s, const pattern_start &st) {
    // s is known to match, so the run is measured from s + 1. Example: "%a+" at "abc1" gives e - s
    // = 3 and counts 4 steps; "(%a+)" counts 6 and sets capture 0 to "abc".
    const char *e = s + 1 + match_run(ms, s + 1, st.p, st.ep);
    if (st.steps == 1) {
        count_steps(ms, (size_t)(e - s) + 1);
    } else {
        count_steps(ms, (size_t)(e - s) + 3);
        ms->level = 1;
        ms->capture[0].init = s;
        ms->capture[0].len = e - s;
    }
    return e;
}

// The next match of a `run` pattern from s on (s <= the subject's end), or
// NULL, with the steps of the attempts passed over and of the match, as
// next_start and run_match count them. *from gets the match's start.
template <class In>
static const char *run_scan(match_state *ms, const char *s, const pattern_start &st, const char **from, In in) {
    // in is the item's byte test. Example: "%d+" from "ab12c" with steps 1 counts 2 failed
    // attempts plus 2 + 1 for the match, returns the place of 'c' and sets *from to '1'. With no
    // byte passing the test, all e - s + 1 attempts are counted as failed.
    const char *e = ms->src_end, *q = s;
    while (q < e && !in(uchar(*q))) q++;
    if (q == e) {
        count_steps(ms, (size_t)(e - s + 1) * (size_t)st.steps);
        return NULL;
    }
    const char *r = q + 1;
    while (r < e && in(uchar(*r))) r++;
    count_steps(ms, (size_t)(q - s) * (size_t)st.steps + (size_t)(r - q) + (st.steps == 1 ? 1 : 3));
    if (st.steps != 1) {
        ms->level = 1;
        ms->capture[0].init = q;
        ms->capture[0].len = r - q;
    }
    *from = q;
    return r;
}

// Class letters with a table bit, and sets, get a one-pass scan with an inline test (for an
// upper-case letter, bytes outside the class); plain bytes and letters outside the table go
// through next_start and run_match.
static const char *run_search(match_state *ms, const char *s, const pattern_start &st, const char **from) {
    if (st.kind == START_CLASS && pclass.of_letter[st.c] != 0) {
        uint16_t want = pclass.of_letter[st.c];
        bool out = st.c < 'a';
        return run_scan(ms, s, st, from, [=](int c) { return ((pclass.of_char[c] & want) != 0) != out; });
    }
    if (st.kind == START_SET) {
        byte_set b = bracket_byte_set(st.p, st.ep - 1);
        return run_scan(ms, s, st, from, [&b](int c) { return byte_set_has(b, c); });
    }
    const char *q = next_start(ms, s, st);
    if (q == NULL) return NULL;
    *from = q;
    return run_match(ms, q, st);
}

// Non-greedy: the rest of the pattern is tried first at each place, and the item takes one more
// byte only after that fails; when the item fails as well, there is no match.
static const char *min_expand(match_state *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        const char *res = do_match(ms, s, ep + 1);
        if (res != NULL) return res;
        if (single_match(ms, s, p, ep))
            s++;
        else
            return NULL;
    }
}

// Opens a capture at s with len CAP_UNFINISHED or CAP_POSITION and matches the rest; when the rest
// fails the level is dropped again, so a later alternative starts with the captures as they were.
static const char *start_capture(match_state *ms, const char *s, const char *p, ptrdiff_t what) {
    int level = ms->level;
    if (level >= MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = (unsigned char)(level + 1);
    const char *res = do_match(ms, s, p);
    if (res == NULL) ms->level--;
    return res;
}

// Closes the innermost open capture at s; on failure it is reopened, so backtracking into an
// earlier choice sees it still open.
static const char *end_capture(match_state *ms, const char *s, const char *p) {
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = do_match(ms, s, p);
    if (res == NULL) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

// A back-reference matches only the same bytes as the closed capture, compared with memcmp, and
// only if that many bytes remain.
static const char *match_capture(match_state *ms, const char *s, int l) {
    l = check_capture(ms, l);
    size_t len = (size_t)ms->capture[l].len;
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return NULL;
}

// Each call takes one unit of the depth budget and returns it on the way out; nesting deeper than
// MAXCCALLS raises "pattern too complex". Items that go on in the same frame use goto init instead
// of a new call, so a plain sequence such as "abc" costs one level. Returns the end of the match
// or NULL.
static const char *do_match(match_state *ms, const char *s, const char *p) {
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
init:
    // Each item tried, and reaching the end of the pattern, is one step.
    count_step(ms);
    // Reaching the pattern's end is a success at s.
    if (p != ms->p_end) {
        switch (*p) {
        case '(':
            // "()" records a position, so it opens a capture with CAP_POSITION and skips both
            // parentheses.
            if (*(p + 1) == ')')
                s = start_capture(ms, s, p + 2, CAP_POSITION);
            else
                s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
            break;
        case ')':
            s = end_capture(ms, s, p + 1);
            break;
        case '$':
            // '$' anchors only as the pattern's last byte; elsewhere it is an ordinary byte.
            if ((p + 1) != ms->p_end) goto dflt;
            s = (s == ms->src_end) ? s : NULL;
            break;
        case L_ESC:
            switch (*(p + 1)) {
            case 'b':
                s = match_balance(ms, s, p + 2);
                if (s != NULL) {
                    // After "%bxy" the pattern goes on four bytes later.
                    p += 4;
                    goto init;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char *ep = class_end(ms, p);
                // Outside the subject the frontier compares against '\0': the previous byte at the
                // start, the current one at the end. Example: "%f[%w]" at the start of "ab"
                // matches without taking a byte, as '\0' is not in %w and 'a' is.
                char previous = (s == ms->src_init) ? '\0' : *(s - 1);
                char current = (s < ms->src_end) ? *s : '\0';
                if (!match_bracket_class(uchar(previous), p, ep - 1) && match_bracket_class(uchar(current), p, ep - 1)) {
                    p = ep;
                    goto init;
                }
                s = NULL;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = match_capture(ms, s, uchar(*(p + 1)));
                if (s != NULL) {
                    p += 2;
                    goto init;
                }
                break;
            default:
                goto dflt;
            }
            break;
        default:
        dflt: {
            // class_end, inline for the items that cannot be malformed.
            const char *ep;
            // A set, or a '%' that is the pattern's last byte, goes through class_end for its
            // checks and errors; any other item is one or two bytes long.
            if (*p == '[' || (*p == L_ESC && p + 1 == ms->p_end))
                ep = class_end(ms, p);
            else
                ep = p + (*p == L_ESC ? 2 : 1);
            if (!single_match(ms, s, p, ep)) {
                // A failed item is no failure when it may repeat zero times; matching goes on
                // after its quantifier.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1;
                    goto init;
                }
                s = NULL;
            } else {
                switch (*ep) {
                case '?': {
                    // '?' tries first with the byte taken and, if the rest fails, again from the
                    // same s without it.
                    const char *res = do_match(ms, s + 1, ep + 1);
                    if (res != NULL) {
                        s = res;
                    } else {
                        p = ep + 1;
                        goto init;
                    }
                    break;
                }
                case '+':
                    // '+' has already taken one byte, so the expansion starts after it.
                    s = max_expand(ms, s + 1, p, ep);
                    break;
                case '*':
                    s = max_expand(ms, s, p, ep);
                    break;
                case '-':
                    s = min_expand(ms, s, p, ep);
                    break;
                default:
                    // A plain item takes its byte and the next item follows in the same frame.
                    s++;
                    p = ep;
                    goto init;
                }
            }
            break;
        }
        }
    }
    // The depth unit is given back only on a normal return; reprep_state restores the budget after
    // an error.
    ms->matchdepth++;
    return s;
}

// Capture i (or the whole match when there are no captures); pushes the
// position for a position capture.
static ptrdiff_t get_one_capture(match_state *ms, int i, const char *s, const char *e, const char **cap) {
    // An index at or past level is valid only as 0: with no captures, capture 1 is the whole match
    // [s, e). A position capture pushes its 1-based position here and returns CAP_POSITION, which
    // tells callers the value is already on the stack.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return e - s;
    }
    ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (capl == CAP_UNFINISHED)
        luaL_error(ms->L, "unfinished capture");
    else if (capl == CAP_POSITION)
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return capl;
}

// Pushes capture i as a string, unless it was a position, which get_one_capture has already
// pushed.
static void push_one_capture(match_state *ms, int i, const char *s, const char *e) {
    const char *cap;
    ptrdiff_t l = get_one_capture(ms, i, s, e, &cap);
    if (l != CAP_POSITION) lua_pushlstring(ms->L, cap, (size_t)l);
}

static int push_captures(match_state *ms, const char *s, const char *e) {
    // With no captures and a match (s not NULL) the whole match is the one value; find passes s as
    // NULL so that nothing follows its two positions.
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    libarg_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) push_one_capture(ms, i, s, e);
    return nlevels;
}

// strpbrk stops at a zero byte, so the pattern is checked piece by piece between embedded zeros.
// Example: "a\0b" with l 3 checks "a" (upto 0) and then "b" (upto 2), and stops once upto is 4.
static int no_specials(const char *p, size_t l) {
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, SPECIALS)) return 0;
        upto += strlen(p + upto) + 1;
    } while (upto <= l);
    return 1;
}

// Sets the subject, the pattern's end and full budgets of depth and steps; callers still run
// reprep_state before each attempt.
static void prep_state(match_state *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp) {
    ms->L = L;
    ms->matchdepth = MAXCCALLS;
    ms->steps = MATCH_STEP_BATCH;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
}

// Before each match attempt. The depth is reset too, so that an error in
// an earlier attempt (gmatch keeps its state) leaves no trace.
static void reprep_state(match_state *ms) {
    ms->level = 0;
    ms->matchdepth = MAXCCALLS;
}

// Returns the first occurrence of s2 in s1 or NULL; an empty s2 is found at s1. memchr finds each
// candidate first byte and memcmp checks the rest. Example: s1 "xabab" (5) and s2 "ab" (2): l2
// becomes 1 and l1 4, the number of places a match can start; memchr finds 'a' at 1 and the
// compare of "b" succeeds.
static const char *lmemfind(const char *s1, size_t l1, const char *s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return NULL;
    l2--;
    l1 = l1 - l2;
    const char *init;
    while (l1 > 0 && (init = (const char *)memchr(s1, *s2, l1)) != NULL) {
        init++;
        if (memcmp(init, s2 + 1, l2) == 0) return init - 1;
        l1 -= (size_t)(init - s1);
        s1 = init;
    }
    return NULL;
}

static int str_find_aux(lua_State *L, int find) {
    size_t ls, lp;
    const char *s = libarg_checklstring(L, 1, &ls);
    const char *p = libarg_checklstring(L, 2, &lp);
    size_t init = posrelat_i(libarg_optinteger(L, 3, 1), ls) - 1;
    // An offset past the end fails at once; one equal to the length is tried, so an empty pattern
    // still matches at the end.
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    // find does a plain substring search when the fourth argument asks for it or the pattern has
    // no special byte; match always matches patterns.
    if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
        // The returned positions are 1-based and inclusive: a hit at offset 2 of length 3 gives 3
        // and 5.
        const char *s2 = lmemfind(s + init, ls - init, p, lp);
        if (s2) {
            lua_pushinteger(L, (s2 - s) + 1);
            lua_pushinteger(L, (lua_Integer)((size_t)(s2 - s) + lp));
            return 2;
        }
    } else {
        match_state ms;
        const char *s1 = s + init;
        // A leading '^' is removed from the pattern and allows one attempt only; an anchored
        // pattern takes no start shortcut, since it may match only at init.
        int anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        prep_state(&ms, L, s, ls, p, lp);
        pattern_start st = anchor ? pattern_start{START_ANY, false, -1, NULL, NULL, 0} : pattern_start_of(p, ms.p_end);
        // Attempts run from init up to and including the subject's end, one place at a time unless
        // next_start or run_search jumps ahead.
        do {
            const char *res;
            if (st.run) {
                // The first start place is the match.
                reprep_state(&ms);
                // run_search moves s1 to the match's start.
                if ((res = run_search(&ms, s1, st, &s1)) == NULL) break;
            } else {
                if ((s1 = next_start(&ms, s1, st)) == NULL) break;
                reprep_state(&ms);
                res = do_match(&ms, s1, p);
            }
            if (res != NULL) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, res - s);
                    // find returns the start and end positions followed by any captures, but not
                    // the whole match.
                    return push_captures(&ms, NULL, 0) + 2;
                }
                return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    luaL_pushfail(L);
    return 1;
}

static int str_find(lua_State *L) { return str_find_aux(L, 1); }
static int str_match(lua_State *L) { return str_find_aux(L, 0); }

// The iterator's state, kept in a userdata that is the closure's third upvalue.
struct gmatch_state {
    const char *src;
    const char *p;
    // End of the last match; an empty match ending there is passed over, so the iterator always
    // moves on.
    const char *lastmatch;
    pattern_start start;
    match_state ms;
};

// Each call resumes at src, finds the next match and records where it ended. ms.L is set again
// because the lua_State calling the iterator may differ between calls.
static int gmatch_aux(lua_State *L) {
    gmatch_state *gm = (gmatch_state *)lua_touserdata(L, lua_upvalueindex(3));
    gm->ms.L = L;
    if (gm->start.run) {
        // Every start place is a match, and never an empty one.
        const char *src = gm->src, *e;
        // The iteration ends once src has passed the end, which happens when the start offset lay
        // beyond the subject.
        if (src > gm->ms.src_end || (e = run_search(&gm->ms, src, gm->start, &src)) == NULL) return 0;
        gm->src = gm->lastmatch = e;
        lua_pushlstring(L, src, (size_t)(e - src));
        return 1;
    }
    // The end itself is tried too, so an empty match there is found once.
    for (const char *src = gm->src; src <= gm->ms.src_end; src++) {
        if ((src = next_start(&gm->ms, src, gm->start)) == NULL) break;
        reprep_state(&gm->ms);
        const char *e = do_match(&gm->ms, src, gm->p);
        if (e != NULL && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

static int str_gmatch(lua_State *L) {
    size_t ls, lp;
    const char *s = libarg_checklstring(L, 1, &ls);
    const char *p = libarg_checklstring(L, 2, &lp);
    size_t init = posrelat_i(libarg_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2);  // the closure keeps both strings alive
    // The userdata becomes the third upvalue, after the subject and the pattern.
    gmatch_state *gm = (gmatch_state *)lua_newuserdatauv(L, sizeof(gmatch_state), 0);
    // An offset past the end makes the first call find nothing.
    if (init > ls) init = ls + 1;
    prep_state(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = NULL;
    gm->start = pattern_start_of(p, gm->ms.p_end);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// The replacement is argument 3 read as a string (a number is converted). %% gives '%', %0 the
// whole match and %1 to %9 the captures, %1 being the whole match when the pattern has none; a
// position capture is appended as its number. Any other byte after '%' is an error. Example: with
// captures "a" and "b", "%2-%1" gives "b-a".
static void add_s(match_state *ms, luaL_Buffer *b, const char *s, const char *e) {
    size_t l;
    lua_State *L = ms->L;
    const char *news = lua_tolstring(L, 3, &l);
    const char *p;
    while ((p = (const char *)memchr(news, L_ESC, l)) != NULL) {
        luaL_addlstring(b, news, (size_t)(p - news));
        p++;
        if (*p == L_ESC) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, (size_t)(e - s));
        } else if (isdigit(uchar(*p))) {
            const char *cap;
            ptrdiff_t resl = get_one_capture(ms, *p - '1', s, e, &cap);
            if (resl == CAP_POSITION)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, (size_t)resl);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", L_ESC);
        }
        l -= (size_t)(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Adds the replacement of one match; returns whether the text changed.
static int add_value(match_state *ms, luaL_Buffer *b, const char *s, const char *e, int tr) {
    // A function is called with all the captures and a table is indexed by the first capture (or
    // the whole match); a false or nil result keeps the original text and counts as no change. Any
    // other result must be a string or a number.
    lua_State *L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        add_s(ms, b, s, e);
        return 1;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, (size_t)(e - s));
        return 0;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return 1;
}

// Replaces up to max_s matches of the pattern with a string, a table lookup or a function result,
// and returns the new string and the number of matches.
static int str_gsub(lua_State *L) {
    size_t srcl, lp;
    const char *src = libarg_checklstring(L, 1, &srcl);
    const char *p = libarg_checklstring(L, 2, &lp);
    const char *lastmatch = NULL;
    int tr = lua_type(L, 3);
    // The default, one more than the length, allows a match at every place, the end included.
    lua_Integer max_s = libarg_optinteger(L, 4, (lua_Integer)srcl + 1);
    int anchor = (*p == '^');
    lua_Integer n = 0;
    int changed = 0;
    match_state ms;
    luaL_Buffer b;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prep_state(&ms, L, src, srcl, p, lp);
    pattern_start st = anchor ? pattern_start{START_ANY, false, -1, NULL, NULL, 0} : pattern_start_of(p, ms.p_end);
    while (n < max_s) {
        if (st.kind != START_ANY) {
            // The text passed over is copied as the failed attempts would.
            const char *to = next_start(&ms, src, st);
            const char *stop = to ? to : ms.src_end;
            while (src < stop) luaL_addchar(&b, *src++);
            // No start place left: the rest of the subject is already in the buffer.
            if (to == NULL) break;
        }
        reprep_state(&ms);
        // At a start place a run pattern always matches, so run_match stands in for do_match.
        const char *e = st.run ? run_match(&ms, src, st) : do_match(&ms, src, p);
        // An empty match ending where the previous one ended is not counted; one byte is copied,
        // if any remains, and matching goes on past it.
        if (e != NULL && e != lastmatch) {
            n++;
            changed = add_value(&ms, &b, src, e, tr) | changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        // An anchored pattern is tried at the first place only.
        if (anchor) break;
    }
    // When no replacement changed the text, the buffer's text goes unused and the original string
    // is returned; the count still includes matches whose replacement kept the text.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, (size_t)(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------------------
// format

static constexpr int MAX_ITEMF = 110 + DBL_MAX_10_EXP;  // room for '%99.99f' of a huge number
// Room for one formatted item other than '%f'.
static constexpr int MAX_ITEM = 120;
// Room for '%', up to five flags, two width digits, '.', two precision digits, a length modifier,
// the conversion and the terminating zero.
static constexpr int MAX_FORMAT = 32;
// The flag bytes a directive may start with.
static const char L_FMTFLAGS[] = "-+ #0";

// Double quote, backslash and newline get a backslash before them (the newline itself is kept).
// Other control bytes become decimal escapes, three digits wide when a digit follows so the escape
// cannot run into it: byte 1 followed by '2' gives "\0012".
static void add_quoted(luaL_Buffer *b, const char *s, size_t len) {
    luaL_addchar(b, '"');
    while (len--) {
        if (*s == '"' || *s == '\\' || *s == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, *s);
        } else if (iscntrl(uchar(*s))) {
            char buff[10];
            if (!isdigit(uchar(*(s + 1))))
                snprintf(buff, sizeof(buff), "\\%d", (int)uchar(*s));
            else
                snprintf(buff, sizeof(buff), "\\%03d", (int)uchar(*s));
            luaL_addstring(b, buff);
        } else {
            luaL_addchar(b, *s);
        }
        s++;
    }
    luaL_addchar(b, '"');
}

// An integer as "%lld" ('d', 'i', 'u'), "%llx" ('x'), "%llX" ('X'), or
// "0x%llx" ('q'), without the formatter; returns the length.
static int int_text(lua_Integer n, char conv, char *buff) {
    // Digits are written backwards from the end of tmp, whose 24 bytes hold any of these forms. A
    // negative decimal is made positive in unsigned arithmetic, so LUA_MININTEGER prints too; 'u'
    // and the hex forms print the two's complement bits. Example: 255 gives "FF" with 'X' and
    // "0xff" with 'q'; -5 with 'd' gives "-5".
    char tmp[24];
    char *p = tmp + sizeof(tmp);
    unsigned long long u = (unsigned long long)n;
    if (conv == 'x' || conv == 'X' || conv == 'q') {
        const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--p = digits[u & 15];
            u >>= 4;
        } while (u != 0);
        if (conv == 'q') {
            *--p = 'x';
            *--p = '0';
        }
    } else {
        bool neg = conv != 'u' && n < 0;
        if (neg) u = 0ull - u;
        do {
            *--p = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (neg) *--p = '-';
    }
    int len = (int)(tmp + sizeof(tmp) - p);
    memcpy(buff, p, (size_t)len);
    return len;
}

// "%W.Pf" (no flags, W and P at most two digits, P under 18) without the
// formatter: the value is m * 2^e exactly, so m * 10^P * 2^e, rounded half
// to even as the formatter does, is computed in 128-bit integers. Returns
// -1 when the form has flags, the value is not finite or its digits would
// not fit 64 bits.
static int fixed_text(double v, const char *form, char *buff) {
    // Example: 2.5 with "%.0f": frexp gives 0.625 and e 2, so m = 5 * 2^50, sh 51 and x = m; the
    // low 51 bits equal half exactly and q = 2 is even, so it stays and the text is "2".
    const char *f = form + 1;
    int width = 0, prec = 6;
    while (*f >= '0' && *f <= '9') {
        if (f == form + 1 && *f == '0') return -1;  // the '0' flag
        width = width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
        f++;
        prec = 0;
        while (*f >= '0' && *f <= '9') prec = prec * 10 + (*f++ - '0');
    }
    if (*f != 'f' || prec > 17 || !std::isfinite(v)) return -1;
    int e;
    double fr = frexp(fabs(v), &e);                        // |v| = fr * 2^e, fr in [0.5, 1)
    unsigned long long m = (unsigned long long)ldexp(fr, 53);  // |v| = m * 2^(e - 53)
    int sh = 53 - e;                                       // |v| = m / 2^sh
    static constexpr unsigned long long p10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
        10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
        100000000000000000ull};
    // x / 2^sh is |v| * 10^prec; the rest of the function rounds it to the integer q whose digits
    // are printed.
    unsigned __int128 x = (unsigned __int128)m * p10[prec];
    unsigned long long q;
    if (m == 0) {
        q = 0;
    } else if (sh <= 0) {
        // For large values (sh at most 0) the shift left must lose no bits and the result must fit
        // 63 bits; sh below -10 is ruled out first.
        if (sh < -10 || (x << -sh) >> -sh != x) return -1;
        x <<= -sh;
        if (x >> 63) return -1;
        q = (unsigned long long)x;
    } else if (sh >= 127) {
        q = 0;  // far below half a unit of the last digit
    } else {
        // r is the part shifted out; comparing it with half of 2^sh rounds to nearest, and a tie
        // goes to the even q.
        unsigned __int128 r = x & (((unsigned __int128)1 << sh) - 1);
        unsigned __int128 half = (unsigned __int128)1 << (sh - 1);
        x >>= sh;
        if (x >> 63) return -1;
        q = (unsigned long long)x;
        if (r > half || (r == half && (q & 1))) q++;
    }
    char tmp[48];
    char *p = tmp + sizeof(tmp);
    // The low prec digits of q are the fraction and the rest the integer part; the point is the
    // locale's, as the formatter would write it.
    for (int k = 0; k < prec; k++) {
        *--p = (char)('0' + q % 10);
        q /= 10;
    }
    if (prec > 0) *--p = lua_getlocaledecpoint();
    do {
        *--p = (char)('0' + q % 10);
        q /= 10;
    } while (q != 0);
    // signbit keeps the sign of -0.0 and of negatives that round to zero, so -0.0 with "%.0f"
    // gives "-0".
    if (std::signbit(v)) *--p = '-';
    int len = (int)(tmp + sizeof(tmp) - p);
    // The width pads with spaces on the left, as it does with no flags.
    int pad = width > len ? width - len : 0;
    memset(buff, ' ', (size_t)pad);
    memcpy(buff + pad, p, (size_t)len);
    return pad + len;
}

// Clamped length of a snprintf result.
static int fmt_len(int nb, int maxitem) {
    // A negative result (an encoding error) adds nothing; a truncated one adds what fit, maxitem -
    // 1 bytes.
    if (nb < 0) return 0;
    return nb >= maxitem ? maxitem - 1 : nb;
}

// A float that reads back exactly: hexadecimal, with the special values
// spelled as expressions.
static int quote_float(char *buff, lua_Number n) {
    // Infinity and NaN have no hexadecimal numeral, so they are written as expressions with the
    // same value.
    if (n == (lua_Number)HUGE_VAL) {
        strcpy(buff, "1e9999");
    } else if (n == -(lua_Number)HUGE_VAL) {
        strcpy(buff, "-1e9999");
    } else if (n != n) {
        strcpy(buff, "(0/0)");
    } else {
        int nb = fmt_len(snprintf(buff, MAX_ITEM, "%a", n), MAX_ITEM);
        // A decimal point other than '.', taken from the locale by "%a", is replaced by '.'.
        if (memchr(buff, '.', (size_t)nb) == NULL) {
            char point = lua_getlocaledecpoint();
            char *ppoint = (char *)memchr(buff, point, (size_t)nb);
            if (ppoint) *ppoint = '.';
        }
        return nb;
    }
    return (int)strlen(buff);
}

// Strings are quoted, numbers written so they read back with the same value and subtype, nil and
// booleans by name; any other type is an error.
static void add_literal(lua_State *L, luaL_Buffer *b, int arg) {
    switch (lua_type(L, arg)) {
    case LUA_TSTRING: {
        size_t len;
        const char *s = lua_tolstring(L, arg, &len);
        add_quoted(b, s, len);
        break;
    }
    case LUA_TNUMBER: {
        char *buff = luaL_prepbuffsize(b, MAX_ITEM);
        int nb;
        if (!lua_isinteger(L, arg)) {
            nb = quote_float(buff, lua_tonumber(L, arg));
        } else {
            lua_Integer n = lua_tointeger(L, arg);
            // LUA_MININTEGER has no decimal numeral that reads back as an integer (its magnitude
            // is one past the maximum), so it is written in hexadecimal, which wraps around to it.
            nb = int_text(n, n == LUA_MININTEGER ? 'q' : 'd', buff);
        }
        luaL_addsize(b, (size_t)nb);
        break;
    }
    case LUA_TNIL:
    case LUA_TBOOLEAN:
        luaL_tolstring(L, arg, NULL);
        luaL_addvalue(b);
        break;
    default:
        luaL_argerror(L, arg, "value has no literal form");
    }
}

// Copies one format directive ("%" flags width precision
// conversion) into form; at most two digits each for width and precision.
static const char *scan_format(lua_State *L, const char *strfrmt, char *form) {
    // Copies "%" and the directive from strfrmt up to and including the conversion byte, and
    // returns a pointer to that byte. Up to five flag bytes pass (so "--" is accepted but six
    // fail), and a third digit in the width or the precision is an error, keeping form within
    // MAX_FORMAT.
    const char *p = strfrmt;
    while (*p != '\0' && strchr(L_FMTFLAGS, *p) != NULL) p++;
    if ((size_t)(p - strfrmt) >= sizeof(L_FMTFLAGS)) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit(uchar(*p))) p++;
    if (isdigit(uchar(*p))) p++;
    if (*p == '.') {
        p++;
        if (isdigit(uchar(*p))) p++;
        if (isdigit(uchar(*p))) p++;
    }
    if (isdigit(uchar(*p))) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    memcpy(form, strfrmt, (size_t)((p - strfrmt) + 1));
    form += (p - strfrmt) + 1;
    *form = '\0';
    return p;
}

// Inserts a length modifier before the conversion character.
static void add_len_mod(char *form, const char *lenmod) {
    // Example: "%5d" with "ll" gives "%5lld"; the conversion byte is saved, overwritten by the
    // modifier and put back after it.
    size_t l = strlen(form);
    size_t lm = strlen(lenmod);
    char conv = form[l - 1];
    strcpy(form + l - 1, lenmod);
    form[l + lm - 1] = conv;
    form[l + lm] = '\0';
}

// Copies plain text and "%%" into the buffer and formats each other directive with the next
// argument; MAX_ITEM bytes are reserved before the directive is read, and each directive then adds
// the bytes it wrote with luaL_addsize.
static int str_format(lua_State *L) {
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char *strfrmt = libarg_checklstring(L, arg, &sfl);
    const char *strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else if (*++strfrmt == L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else {
            char form[MAX_FORMAT];
            int maxitem = MAX_ITEM;
            char *buff = luaL_prepbuffsize(&b, (size_t)maxitem);
            int nb = 0;
            // A directive with no argument left is an error naming that argument's position.
            if (++arg > top) return luaL_argerror(L, arg, "no value");
            strfrmt = scan_format(L, strfrmt, form);
            switch (*strfrmt++) {
            case 'c':
                nb = snprintf(buff, (size_t)maxitem, form, (int)libarg_checkinteger(L, arg));
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                lua_Integer n = libarg_checkinteger(L, arg);
                if (form[2] == '\0' && strfrmt[-1] != 'o') {  // no flags, width or precision
                    nb = int_text(n, strfrmt[-1], buff);
                    break;
                }
                // int_text has no octal form and no padding, so 'o' and any form with modifiers
                // get the integer length modifier and go to snprintf.
                add_len_mod(form, LUA_INTEGER_FRMLEN);
                nb = snprintf(buff, (size_t)maxitem, form, (long long)n);
                break;
            }
            case 'a':
            case 'A':
                add_len_mod(form, LUA_NUMBER_FRMLEN);
                nb = snprintf(buff, (size_t)maxitem, form, (double)libarg_checknumber(L, arg));
                break;
            case 'f':
                // '%f' of a large value can produce over 300 digits, so it reserves MAX_ITEMF
                // bytes instead.
                maxitem = MAX_ITEMF;
                buff = luaL_prepbuffsize(&b, (size_t)maxitem);
                [[fallthrough]];
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                lua_Number n = libarg_checknumber(L, arg);
                // '%f' is tried without the formatter first; fixed_text returns -1 for the forms
                // it does not handle, and snprintf then does them.
                if (strfrmt[-1] == 'f' && (nb = fixed_text((double)n, form, buff)) >= 0) break;
                add_len_mod(form, LUA_NUMBER_FRMLEN);
                nb = snprintf(buff, (size_t)maxitem, form, (double)n);
                break;
            }
            case 'p': {
                const void *p = lua_topointer(L, arg);
                // A value with no pointer is formatted as the string "(null)", with the conversion
                // changed to 's'.
                if (p == NULL) {
                    p = "(null)";
                    form[strlen(form) - 1] = 's';
                }
                nb = snprintf(buff, (size_t)maxitem, form, p);
                break;
            }
            case 'q':
                // %q takes no flags, width or precision: form must be just "%q".
                if (form[2] != '\0') return luaL_error(L, "specifier '%%q' cannot have modifiers");
                // add_literal appends to the buffer itself, so nb stays 0.
                add_literal(L, &b, arg);
                break;
            case 's': {
                size_t l;
                const char *s = luaL_tolstring(L, arg, &l);
                // A bare "%s" appends the whole string, zeros included; with modifiers the string
                // goes through snprintf and must have no embedded zero.
                if (form[2] == '\0') {
                    luaL_addvalue(&b);
                } else {
                    luaL_argcheck(L, l == strlen(s), arg, "string contains zeros");
                    if (!strchr(form, '.') && l >= 100) {
                        luaL_addvalue(&b);  // no precision and long: keep it whole
                    } else {
                        nb = snprintf(buff, (size_t)maxitem, form, s);
                        lua_pop(L, 1);
                    }
                }
                break;
            }
            default:
                return luaL_error(L, "invalid conversion '%s' to 'format'", form);
            }
            luaL_addsize(&b, (size_t)fmt_len(nb, maxitem));
        }
    }
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------
// pack, packsize, unpack

static constexpr int MAXINTSIZE = 16;
// Bits per byte in packed data.
static constexpr int NB = CHAR_BIT;
// Mask of one byte, 255 with 8-bit bytes.
static constexpr int MC = (1 << NB) - 1;
// Integers wider than this are extended with sign or zero bytes on pack and checked on unpack.
static constexpr int SZINT = (int)sizeof(lua_Integer);
static constexpr char PACKPADBYTE = 0x00;

// The offset of u after a char equals the strictest alignment among the types LUAI_MAXALIGN lists.
struct max_align_probe {
    char c;
    union {
        LUAI_MAXALIGN;
    } u;
};
// Default for '!' with no number.
static constexpr int MAXALIGN = (int)offsetof(max_align_probe, u);

// Reads the first byte of the int 1: 1 on a little-endian machine, 0 on a big-endian one.
static inline int native_little() {
    const int one = 1;
    return *(const char *)&one;
}

// Settings that format options change as they are read: byte order by '<', '>' and '=', and the
// alignment limit by '!'. init_header starts native with alignment 1, so there is no alignment
// padding until a '!'.
struct pack_header {
    lua_State *L;
    int islittle;
    int maxalign;
};

// Kinds of format options: integers, floats of three widths, fixed strings ('c'), length-prefixed
// strings ('s'), zero-terminated strings ('z'), one padding byte ('x'), alignment padding ('X')
// and options that take no data.
enum k_option { Kint, Kuint, Kfloat, Knumber, Kdouble, Kchar, Kstring, Kzstr, Kpadding, Kpaddalign, Knop };

static int is_digit(int c) { return '0' <= c && c <= '9'; }

// Reads a decimal count from *fmt, or returns df when none is there. Digits stop being read once a
// passes (MAXSIZE - 9) / 10, so a * 10 + 9 cannot overflow an int; any further digits are left for
// the next option.
static int get_num(const char **fmt, int df) {
    if (!is_digit(**fmt)) return df;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (is_digit(**fmt) && a <= ((int)MAXSIZE - 9) / 10);
    return a;
}

// Sizes for 'i', 'I', 's' and '!' must be 1 to MAXINTSIZE bytes.
static int get_num_limit(pack_header *h, const char **fmt, int df) {
    int sz = get_num(fmt, df);
    if (sz > MAXINTSIZE || sz <= 0) return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, MAXINTSIZE);
    return sz;
}

static void init_header(lua_State *L, pack_header *h) {
    h->L = L;
    h->islittle = native_little();
    h->maxalign = 1;
}

// The option parser runs once per option of every pack and unpack: inlined
// into its three callers, it needs no frame and its results stay in
// registers.
static inline __attribute__((always_inline)) k_option get_option(pack_header *h, const char **fmt, int *size) {
    // Reads one option and its count, advancing *fmt. Byte-order and alignment options change h
    // and return Knop; a space is skipped.
    int opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
    case 'b': *size = sizeof(char); return Kint;
    case 'B': *size = sizeof(char); return Kuint;
    case 'h': *size = sizeof(short); return Kint;
    case 'H': *size = sizeof(short); return Kuint;
    case 'l': *size = sizeof(long); return Kint;
    case 'L': *size = sizeof(long); return Kuint;
    case 'j': *size = sizeof(lua_Integer); return Kint;
    case 'J': *size = sizeof(lua_Integer); return Kuint;
    case 'T': *size = sizeof(size_t); return Kuint;
    case 'f': *size = sizeof(float); return Kfloat;
    case 'n': *size = sizeof(lua_Number); return Knumber;
    case 'd': *size = sizeof(double); return Kdouble;
    // 'i' and 'I' default to the size of int.
    case 'i': *size = get_num_limit(h, fmt, sizeof(int)); return Kint;
    case 'I': *size = get_num_limit(h, fmt, sizeof(int)); return Kuint;
    case 's': *size = get_num_limit(h, fmt, sizeof(size_t)); return Kstring;
    case 'c':
        *size = get_num(fmt, -1);
        // 'c' has no default size; "c0" is allowed.
        if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
        return Kchar;
    case 'z': return Kzstr;
    case 'x': *size = 1; return Kpadding;
    case 'X': return Kpaddalign;
    case ' ': break;
    case '<': h->islittle = 1; break;
    case '>': h->islittle = 0; break;
    case '=': h->islittle = native_little(); break;
    case '!': h->maxalign = get_num_limit(h, fmt, MAXALIGN); break;
    default: luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return Knop;
}

// Reads one option and works out the padding needed before it at offset totalsize. The alignment
// is the option's size capped at h->maxalign and must then be a power of two; 'c' and sizes up to
// 1 need none. Example: after "!4", an "i4" at offset 5 gets (4 - (5 & 3)) & 3 = 3 padding bytes.
static inline __attribute__((always_inline)) k_option get_details(pack_header *h, size_t totalsize, const char **fmt,
                                                                   int *psize, int *ntoalign) {
    k_option opt = get_option(h, fmt, psize);
    int align = *psize;
    if (opt == Kpaddalign) {
        // 'X' aligns to the size of the option after it, which is read and consumed here; it must
        // exist, have a size and not be 'c'.
        if (**fmt == '\0' || get_option(h, fmt, &align) == Kchar || align == 0)
            luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    }
    if (align <= 1 || opt == Kchar) {
        *ntoalign = 0;
    } else {
        if (align > h->maxalign) align = h->maxalign;
        if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
        *ntoalign = (align - (int)(totalsize & (size_t)(align - 1))) & (align - 1);
    }
    return opt;
}

// Writes the low size bytes of n, least significant first or last as islittle says. Bytes past the
// width of lua_Integer come out 0 (n has been shifted to zero) and are set to 0xff for negatives,
// so the value stays sign-extended.
static void pack_int(luaL_Buffer *b, lua_Unsigned n, int islittle, int size, int neg) {
    char *buff = luaL_prepbuffsize(b, (size_t)size);
    buff[islittle ? 0 : size - 1] = (char)(n & MC);
    for (int i = 1; i < size; i++) {
        n >>= NB;
        buff[islittle ? i : size - 1 - i] = (char)(n & MC);
    }
    if (neg && size > SZINT) {
        for (int i = SZINT; i < size; i++) buff[islittle ? i : size - 1 - i] = (char)MC;
    }
    luaL_addsize(b, (size_t)size);
}

// Copies size bytes, reversed when the requested byte order is not the machine's.
static void copy_with_endian(char *dest, const char *src, int size, int islittle) {
    if (islittle == native_little()) {
        memcpy(dest, src, (size_t)size);
    } else {
        dest += size - 1;
        while (size-- != 0) *(dest--) = *(src++);
    }
}

// Double to float as the hardware rounds it (to nearest, ties to even),
// without undefined behaviour for values out of range: from the largest
// float plus half an ulp on, the result is infinity. A NaN keeps its sign
// and the top of its payload, made quiet.
static float to_float(double d) {
    // overflow is FLT_MAX plus half its ulp (2^104 at that exponent); between FLT_MAX and it the
    // value rounds down to FLT_MAX.
    static const double overflow = (double)FLT_MAX + 0x1p103;
    if (d != d) {
        uint64_t u;
        memcpy(&u, &d, sizeof u);
        uint32_t v = (uint32_t)(u >> 32) & 0x80000000u;
        // The quiet bit plus the 22 payload bits below the double's quiet bit (bits 50 to 29).
        v |= 0x7FC00000u | (uint32_t)((u >> 29) & 0x3FFFFFu);
        float f;
        memcpy(&f, &v, sizeof f);
        return f;
    }
    if (d >= overflow) return INFINITY;
    if (d <= -overflow) return -INFINITY;
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return (float)d;
}

// Builds the result option by option, reading one argument per data option; totalsize tracks the
// offset so each option's alignment can be worked out.
static int str_pack(lua_State *L) {
    luaL_Buffer b;
    pack_header h;
    const char *fmt = luaL_checkstring(L, 1);
    int arg = 1;
    size_t totalsize = 0;
    init_header(L, &h);
    lua_pushnil(L);  // keeps the arguments apart from the buffer
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        int size, ntoalign;
        k_option opt = get_details(&h, totalsize, &fmt, &size, &ntoalign);
        totalsize += (size_t)ntoalign + (size_t)size;
        while (ntoalign-- > 0) luaL_addchar(&b, PACKPADBYTE);
        arg++;
        switch (opt) {
        case Kint: {
            lua_Integer n = libarg_checkinteger(L, arg);
            if (size < SZINT) {
                // Example: size 2 gives lim 32768, so -32768 to 32767 fit.
                lua_Integer lim = (lua_Integer)1 << ((size * NB) - 1);
                luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
            }
            pack_int(&b, (lua_Unsigned)n, h.islittle, size, n < 0);
            break;
        }
        case Kuint: {
            lua_Integer n = libarg_checkinteger(L, arg);
            // Sizes below lua_Integer's need n under 2^(size*8); a negative n converts to a huge
            // unsigned value and fails. Wider sizes take every value.
            if (size < SZINT)
                luaL_argcheck(L, (lua_Unsigned)n < ((lua_Unsigned)1 << (size * NB)), arg, "unsigned overflow");
            pack_int(&b, (lua_Unsigned)n, h.islittle, size, 0);
            break;
        }
        case Kfloat: {
            float f = to_float(libarg_checknumber(L, arg));
            char *buff = luaL_prepbuffsize(&b, sizeof(f));
            copy_with_endian(buff, (const char *)&f, sizeof(f), h.islittle);
            luaL_addsize(&b, (size_t)size);
            break;
        }
        case Knumber:
        case Kdouble: {
            double f = libarg_checknumber(L, arg);
            char *buff = luaL_prepbuffsize(&b, sizeof(f));
            copy_with_endian(buff, (const char *)&f, sizeof(f), h.islittle);
            luaL_addsize(&b, (size_t)size);
            break;
        }
        case Kchar: {
            size_t len;
            const char *s = libarg_checklstring(L, arg, &len);
            // A 'c' string shorter than its size is padded with zero bytes.
            luaL_argcheck(L, len <= (size_t)size, arg, "string longer than given size");
            luaL_addlstring(&b, s, len);
            while (len++ < (size_t)size) luaL_addchar(&b, PACKPADBYTE);
            break;
        }
        case Kstring: {
            size_t len;
            const char *s = libarg_checklstring(L, arg, &len);
            // The length prefix is size bytes; sizes of size_t or wider hold any length.
            luaL_argcheck(L, size >= (int)sizeof(size_t) || len < ((size_t)1 << (size * NB)), arg,
                          "string length does not fit in given size");
            pack_int(&b, (lua_Unsigned)len, h.islittle, size, 0);
            luaL_addlstring(&b, s, len);
            // The string's bytes add to totalsize beyond the prefix counted by get_details,
            // keeping later alignment right.
            totalsize += len;
            break;
        }
        case Kzstr: {
            size_t len;
            const char *s = libarg_checklstring(L, arg, &len);
            // A 'z' string must hold no zero, since its terminator marks its end.
            luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
            luaL_addlstring(&b, s, len);
            luaL_addchar(&b, '\0');
            totalsize += len + 1;
            break;
        }
        case Kpadding:
            luaL_addchar(&b, PACKPADBYTE);
            [[fallthrough]];
        case Kpaddalign:
        case Knop:
            // Options that take no data give back the argument slot taken above.
            arg--;
            break;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

// Only fixed-size formats have a size: 's' and 'z' are rejected, and the sum must stay within
// MAXSIZE.
static int str_packsize(lua_State *L) {
    pack_header h;
    const char *fmt = luaL_checkstring(L, 1);
    size_t totalsize = 0;
    init_header(L, &h);
    while (*fmt != '\0') {
        int size, ntoalign;
        k_option opt = get_details(&h, totalsize, &fmt, &size, &ntoalign);
        luaL_argcheck(L, opt != Kstring && opt != Kzstr, 1, "variable-length format");
        size += ntoalign;
        luaL_argcheck(L, totalsize <= MAXSIZE - (size_t)size, 1, "format result too large");
        totalsize += (size_t)size;
    }
    lua_pushinteger(L, (lua_Integer)totalsize);
    return 1;
}

// Reads at most SZINT bytes into res, most significant first. Narrower signed values are
// sign-extended by the xor-and-subtract; wider ones may hold only sign or zero fill in their extra
// bytes. Example: bytes FF FE little-endian, signed, size 2: res 0xFEFF, mask 0x8000, 0x7EFF -
// 0x8000 = -257.
static lua_Integer unpack_int(lua_State *L, const char *str, int islittle, int size, int issigned) {
    lua_Unsigned res = 0;
    int limit = (size <= SZINT) ? size : SZINT;
    for (int i = limit - 1; i >= 0; i--) {
        res <<= NB;
        res |= (lua_Unsigned)uchar(str[islittle ? i : size - 1 - i]);
    }
    if (size < SZINT) {
        if (issigned) {
            lua_Unsigned mask = (lua_Unsigned)1 << (size * NB - 1);
            res = ((res ^ mask) - mask);
        }
    } else if (size > SZINT) {
        int fill = (!issigned || (lua_Integer)res >= 0) ? 0 : MC;
        for (int i = limit; i < size; i++) {
            if (uchar(str[islittle ? i : size - 1 - i]) != fill)
                luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return (lua_Integer)res;
}

// Reads values from data starting at the offset in argument 3 and returns them followed by the
// position just after the last byte read.
static int str_unpack(lua_State *L) {
    pack_header h;
    const char *fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char *data = libarg_checklstring(L, 2, &ld);
    size_t pos = posrelat_i(libarg_optinteger(L, 3, 1), ld) - 1;
    int n = 0;
    luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
    init_header(L, &h);
    while (*fmt != '\0') {
        int size, ntoalign;
        k_option opt = get_details(&h, pos, &fmt, &size, &ntoalign);
        // Each option checks that its padding and fixed size lie within the data before reading.
        luaL_argcheck(L, (size_t)ntoalign + (size_t)size <= ld - pos, 2, "data string too short");
        pos += (size_t)ntoalign;
        // Room for this value and for the final position.
        libarg_checkstack(L, 2, "too many results");
        n++;
        switch (opt) {
        case Kint:
        case Kuint:
            lua_pushinteger(L, unpack_int(L, data + pos, h.islittle, size, opt == Kint));
            break;
        case Kfloat: {
            float f;
            copy_with_endian((char *)&f, data + pos, sizeof(f), h.islittle);
            lua_pushnumber(L, (lua_Number)f);
            break;
        }
        case Knumber:
        case Kdouble: {
            double f;
            copy_with_endian((char *)&f, data + pos, sizeof(f), h.islittle);
            lua_pushnumber(L, (lua_Number)f);
            break;
        }
        case Kchar:
            lua_pushlstring(L, data + pos, (size_t)size);
            break;
        case Kstring: {
            // 's' reads its length prefix, then checks that that many bytes follow it.
            size_t len = (size_t)unpack_int(L, data + pos, h.islittle, size, 0);
            luaL_argcheck(L, len <= ld - pos - (size_t)size, 2, "data string too short");
            lua_pushlstring(L, data + pos + size, len);
            pos += len;
            break;
        }
        case Kzstr: {
            size_t len = strlen(data + pos);
            // The terminating zero must lie inside the data.
            luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
            lua_pushlstring(L, data + pos, len);
            pos += len + 1;
            break;
        }
        case Kpaddalign:
        case Kpadding:
        case Knop:
            // Options that take no data produce no value.
            n--;
            break;
        }
        // pos already includes any string contents; here the option's fixed size (the prefix for
        // 's') is added.
        pos += (size_t)size;
    }
    lua_pushinteger(L, (lua_Integer)pos + 1);
    return n + 1;
}

// ---------------------------------------------------------------------------

static const luaL_Reg str_funcs[] = {
    {"byte", str_byte},       {"char", str_char},     {"find", str_find},   {"format", str_format},
    {"gmatch", str_gmatch},   {"gsub", str_gsub},     {"len", str_len},     {"lower", str_lower},
    {"match", str_match},     {"rep", str_rep},       {"reverse", str_reverse}, {"sub", str_sub},
    {"upper", str_upper},     {"pack", str_pack},     {"packsize", str_packsize}, {"unpack", str_unpack},
    {NULL, NULL},
};

// The metatable shared by all strings: indexing goes to the library,
// arithmetic converts numeral strings.
static void create_metatable(lua_State *L) {
    // Entered with the library table on top. Creates the metatable, sets it on an empty string
    // (strings share one metatable), points its __index at the library and leaves only the library
    // on the stack.
    luaL_newlibtable(L, string_metamethods);
    luaL_setfuncs(L, string_metamethods, 0);
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

// Returns the library table; setting up the string metatable is a side effect.
LUAMOD_API int luaopen_string(lua_State *L) {
    luaL_newlib(L, str_funcs);
    create_metatable(L);
    return 1;
}

// The interpreter runs byte(s) and byte(s, i) in place when i is in the string.
extern const lua_CFunction lua54_str_byte = str_byte;
