// Small helpers scripts use everywhere: sequence editing (add, deli, del,
// count), strings (split, chr, ord, _strindex), arithmetic, trigonometry in
// turns and the per-process random generator.
#include <cmath>
#include <cstring>
#include <ctime>

#include "api/api.h"
#include "api/api_args.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "script/lauxlib.h"

namespace {

// Pi as the trigonometric bindings use it: a full turn is 2 x this.
constexpr double TURN_PI = 3.141562;
// Trigonometric bindings take angles in turns: x times TURN is the radian argument, so 0.25 is a
// quarter turn.
constexpr double TURN = 2.0 * TURN_PI;

// Shared by every process; stepped by each srand.
uint32_t seed_entropy = 0x2545F491u;

// A table, or a value whose metatable gives __index, __newindex and __len;
// anything else raises the usual bad-argument error.
void check_sequence(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    bool ok = false;
    if (lua_getmetatable(L, arg)) {
        ok = true;
        for (const char* key : {"__index", "__newindex", "__len"}) {
            lua_pushstring(L, key);
            // lua_rawget reads the metatable raw, so a field supplied only through the metatable's
            // own __index does not count.
            if (lua_rawget(L, -2) == LUA_TNIL) ok = false;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    if (!ok) luaL_typeerror(L, arg, "table");
}

// Charges a loop of n steps over a sequence (at least 1 cycle) before it
// runs: a length that a script controls (a __len, say) then meets the ceiling
// of a call that cannot yield instead of running on.
void charge_moves(lua_State* L, int64_t n) {
    spend_cpu(n);
    lua_chargecycles(L, 0);
}

inline bool is_number(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }

// A number argument as a float; anything else 0.
inline double num_or_zero(lua_State* L, int i) {
    return is_number(L, i) ? (double)lua_tonumberx(L, i, nullptr) : 0.0;
}

// A number (or numeric string) as a float; anything else 0.
inline double read_number(lua_State* L, int i) {
    int ok = 0;
    double d = (double)lua_tonumberx(L, i, &ok);
    return ok ? d : 0.0;
}

// The string argument with its length, numbers taken as their text; null
// for anything else.
const char* string_arg(lua_State* L, int i, size_t* len) {
    int t = lua_type(L, i);
    // For a number, lua_tolstring converts the stack slot itself to a string, as Lua's API does.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return nullptr;
    return lua_tolstring(L, i, len);
}

// Pushes one piece of split: as a number when convert is set and the
// piece is a numeral, else as a string.
void push_piece(lua_State* L, const char* s, size_t n, bool convert) {
    // A piece shorter than 200 bytes with no NUL byte is copied into a terminated buffer.
    // lua_stringtonumber pushes the number and returns nonzero on success and pushes nothing
    // otherwise, so the string fallback below runs. Example: "12" becomes 12, while "1x" and ""
    // stay strings.
    if (convert && n > 0 && n < 200 && memchr(s, 0, n) == nullptr) {
        char text[200];
        memcpy(text, s, n);
        text[n] = 0;
        if (lua_stringtonumber(L, text) != 0) return;
    }
    lua_pushlstring(L, s, n);
}

}  // namespace

const char* strchr0(const char* s, int n, char c) {
    // The search is bounded by n, so s need not be NUL-terminated; a null s or n < 1 finds
    // nothing.
    if (!s || n < 1) return nullptr;
    return (const char*)memchr(s, (unsigned char)c, (size_t)n);
}

// ---- sequences --------------------------------------------------------------

int lua54_add(lua_State* L) {
    int top = lua_gettop(L);
    check_sequence(L, 1);
    // A lone table adds nothing and returns nothing. With two arguments the value is appended at
    // #t + 1 and returned.
    if (top == 1) return 0;
    if (top > 3) return luaL_error(L, "wrong number of arguments to 'insert'");
    lua_Integer n = luaL_len(L, 1);
    if (top == 2) {
        lua_pushvalue(L, 2);
        lua_seti(L, 1, n + 1);
        lua_pushvalue(L, 2);
        return 1;
    }
    int64_t i = fwc_intp(L, 3, 0);
    // When a position is given, it may be anywhere from 1 to #t + 1.
    if (i < 1 || i > (int64_t)n + 1) return luaL_argerror(L, 2, "position out of bounds");
    charge_moves(L, (int64_t)n + 1 - i);
    // Shifting from the top down moves each element before its slot is overwritten. Example: #t =
    // 3 and i = 2 moves t[3] to t[4] and t[2] to t[3], then stores the value at 2.
    for (lua_Integer k = n; k >= i; k--) {
        lua_geti(L, 1, k);
        lua_seti(L, 1, k + 1);
    }
    lua_pushvalue(L, 2);
    lua_seti(L, 1, i);
    lua_pushvalue(L, 2);
    return 1;
}

int lua54_deli(lua_State* L) {
    check_sequence(L, 1);
    lua_Integer n = luaL_len(L, 1);
    // Without an index the last element is removed; an index outside 1..#t removes nothing.
    int64_t i = lua_gettop(L) >= 2 ? fwc_intp(L, 2, 0) : (int64_t)n;
    if (i < 1 || i > (int64_t)n) return 0;
    charge_moves(L, (int64_t)n - i);
    // The removed value is pushed before the shift and stays on the stack as the result. Example:
    // #t = 4 and i = 2 gives t[2]=t[3], t[3]=t[4], t[4]=nil.
    lua_geti(L, 1, i);
    for (lua_Integer k = i; k < n; k++) {
        lua_geti(L, 1, k + 1);
        lua_seti(L, 1, k);
    }
    lua_pushnil(L);
    lua_seti(L, 1, n);
    return 1;
}

int lua54_del(lua_State* L) {
    // Only real tables are accepted, read and written raw, though lua_compare may still run __eq.
    // Only the first equal element is removed.
    if (lua_type(L, 1) != LUA_TTABLE || lua_gettop(L) < 2) return 0;
    lua_Integer n = luaL_len(L, 1);
    // The full length is charged up front, even when a match comes early.
    charge_moves(L, n);
    for (lua_Integer k = 1; k <= n; k++) {
        lua_rawgeti(L, 1, k);
        bool same = lua_compare(L, -1, 2, LUA_OPEQ);
        if (!same) {
            lua_pop(L, 1);
            continue;
        }
        // The removed element stays on the stack as the result.
        for (lua_Integer j = k; j < n; j++) {
            lua_rawgeti(L, 1, j + 1);
            lua_rawseti(L, 1, j);
        }
        lua_pushnil(L);
        lua_rawseti(L, 1, n);
        return 1;
    }
    return 0;
}

int lua54_count(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) return 0;
    lua_Integer n = luaL_len(L, 1);
    // Without a value to count, the call returns #t for one cycle.
    if (lua_gettop(L) < 2) {
        spend_cpu(1);
        lua_pushinteger(L, n);
        return 1;
    }
    charge_moves(L, n);
    lua_Integer c = 0;
    for (lua_Integer k = 1; k <= n; k++) {
        lua_rawgeti(L, 1, k);
        if (lua_compare(L, -1, 2, LUA_OPEQ)) c++;
        lua_pop(L, 1);
    }
    lua_pushinteger(L, c);
    return 1;
}

// ---- strings --------------------------------------------------------------

int lua54_split(lua_State* L) {
    size_t len = 0;
    const char* s = string_arg(L, 1, &len);
    if (!s) return 0;
    // Conversion of pieces to numbers is on unless a third argument is given; then it follows that
    // argument's truthiness.
    bool convert = lua_gettop(L) <= 2 ? true : lua_toboolean(L, 3) != 0;
    spend_cpu((int64_t)len);
    lua_newtable(L);
    int out = lua_gettop(L);
    lua_Integer k = 0;

    if (lua_type(L, 2) == LUA_TNUMBER) {
        int64_t n = fwc_intp(L, 2, 1);
        // A numeric separator gives chunks of n bytes, with n held in 1..len. Example: "abcde"
        // with 2 gives "ab", "cd", "e"; an empty string gives an empty table.
        if (n > (int64_t)len) n = (int64_t)len;
        if (n < 1) n = 1;
        for (size_t at = 0; at < len; at += (size_t)n) {
            size_t piece = len - at < (size_t)n ? len - at : (size_t)n;
            push_piece(L, s + at, piece, convert);
            lua_rawseti(L, out, ++k);
        }
        return 1;
    }

    size_t seplen = 0;
    // Any separator that is neither a string nor a number falls back to ",".
    const char* sep = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &seplen) : ",";
    if (lua_type(L, 2) != LUA_TSTRING) seplen = 1;

    if (seplen == 0) {
        for (size_t i = 0; i < len; i++) {
            unsigned char c = (unsigned char)s[i];
            // With an empty separator each byte is a piece, and with conversion on a digit byte
            // becomes its integer directly.
            if (convert && c >= '0' && c <= '9') lua_pushinteger(L, c - '0');
            else lua_pushlstring(L, s + i, 1);
            lua_rawseti(L, out, ++k);
        }
        return 1;
    }

    // Each byte of the separator string is a separator on its own: ",;" splits "a,b;c" into three
    // pieces.
    bool is_sep[256] = {};
    for (size_t i = 0; i < seplen; i++) is_sep[(unsigned char)sep[i]] = true;
    size_t start = 0;
    // The loop runs to i == len so the last piece is emitted. Adjacent separators and a trailing
    // one give empty strings, so "a," gives "a" and "".
    for (size_t i = 0; i <= len; i++) {
        if (i < len && !is_sep[(unsigned char)s[i]]) continue;
        push_piece(L, s + start, i - start, convert);
        lua_rawseti(L, out, ++k);
        start = i + 1;
    }
    return 1;
}

int lua54_chr(lua_State* L) {
    int n = lua_gettop(L);
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, (size_t)n);
    // Each argument keeps only its low byte: 257 gives byte 1.
    for (int i = 1; i <= n; i++) p[i - 1] = (char)(uint8_t)fwc_intp(L, i, 0);
    luaL_pushresultsize(&b, (size_t)n);
    spend_cpu(n);
    return 1;
}

int lua54_ord(lua_State* L) {
    size_t len = 0;
    const char* s = string_arg(L, 1, &len);
    int64_t i = lua_isnoneornil(L, 2) ? 1 : api_trunc_i32(L, 2);
    int64_t n = lua_isnoneornil(L, 3) ? 1 : api_trunc_i32(L, 3);
    // At most 65536 values are returned; a count below 1 returns nothing.
    if (n < 1 || n > 65536) return 0;
    spend_cpu(n);
    if (!lua_checkstack(L, (int)n)) return 0;
    for (int64_t j = 0; j < n; j++) {
        int64_t at = i + j - 1;
        // Positions are 1-based from i. Each one outside the string gives nil, and so does every
        // one when argument 1 is not a string or number. Example: ord("abc", 2, 3) gives the codes
        // of b and c, then nil.
        if (s && at >= 0 && at < (int64_t)len) lua_pushinteger(L, (unsigned char)s[at]);
        else lua_pushnil(L);
    }
    return (int)n;
}

int lua54__strindex(lua_State* L) {
    size_t len = 0;
    const char* s = string_arg(L, 1, &len);
    int64_t i = fwc_intp(L, 2, -1);
    // The index is 1-based; out of range gives nil.
    if (s && i >= 1 && i <= (int64_t)len) lua_pushlstring(L, s + i - 1, 1);
    else lua_pushnil(L);
    return 1;
}

// ---- numbers ----------------------------------------------------------------

namespace {

// Integer when a is an integer and b is an integer or no number at all.
template <bool Max>
int min_max(lua_State* L) {
    // The result is an integer only when argument 1 is an integer and argument 2 is an integer or
    // not a number.
    if (lua_isinteger(L, 1) && (lua_isinteger(L, 2) || !is_number(L, 2))) {
        int64_t a = fwc_intp(L, 1, 0), b = fwc_intp(L, 2, 0);
        lua_pushinteger(L, Max ? (b > a ? b : a) : (b < a ? b : a));
        return 1;
    }
    // In the float path a non-number counts as 0: min(2.5) gives 0.0 and max(-2.5) gives 0.0.
    double a = num_or_zero(L, 1), b = num_or_zero(L, 2);
    lua_pushnumber(L, Max ? (b > a ? b : a) : (b < a ? b : a));
    return 1;
}

template <typename T>
T median(T a, T b, T c) {
    // Orders a and b, then clamps c into [lo, hi]. Example (1, 5, 9): lo is 1, hi is 5, m = min(9,
    // 5) = 5, and the result is 5; (1, 5, 3) gives 3.
    T lo = a < b ? a : b, hi = a < b ? b : a;
    T m = c < hi ? c : hi;
    return m > lo ? m : lo;
}

}  // namespace

int lua54_min(lua_State* L) { return min_max<false>(L); }
int lua54_max(lua_State* L) { return min_max<true>(L); }

int lua54_mid(lua_State* L) {
    auto int_or_none = [L](int i) { return lua_isinteger(L, i) || !is_number(L, i); };
    if (lua_isinteger(L, 1) && int_or_none(2) && int_or_none(3)) {
        // In the integer path a non-number argument reads as 0.
        auto v = [L](int i) -> int64_t { return lua_isinteger(L, i) ? (int64_t)lua_tointegerx(L, i, nullptr) : 0; };
        lua_pushinteger(L, median(v(1), v(2), v(3)));
        return 1;
    }
    lua_pushnumber(L, median(num_or_zero(L, 1), num_or_zero(L, 2), num_or_zero(L, 3)));
    return 1;
}

int lua54_sgn(lua_State* L) {
    bool negative = false;
    if (lua_isinteger(L, 1)) negative = lua_tointegerx(L, 1, nullptr) < 0;
    else if (is_number(L, 1)) negative = lua_tonumberx(L, 1, nullptr) < 0;
    // Zero and non-numbers give 1.
    lua_pushinteger(L, negative ? -1 : 1);
    return 1;
}

int lua54_abs(lua_State* L) {
    if (lua_isinteger(L, 1)) {
        lua_Integer v = lua_tointegerx(L, 1, nullptr);
        // INT64_MIN has no positive counterpart in 64 bits, so it maps to INT64_MAX instead of
        // being negated.
        lua_pushinteger(L, v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v));
        return 1;
    }
    // An argument that is not a number raises luaL_checknumber's error.
    lua_pushnumber(L, std::fabs((double)luaL_checknumber(L, 1)));
    return 1;
}

int lua54_flr(lua_State* L) {
    if (lua_isinteger(L, 1)) {
        // An integer is returned as it is, because the stack is cut down to argument 1.
        lua_settop(L, 1);
        return 1;
    }
    lua_pushinteger(L, fwc_floor_to_i64(read_number(L, 1)));
    return 1;
}

int lua54_ceil(lua_State* L) {
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);
        return 1;
    }
    lua_pushinteger(L, fwc_double_to_i64(std::ceil(read_number(L, 1))));
    return 1;
}

int lua54_sqrt(lua_State* L) {
    spend_cpu(6);
    lua_pushnumber(L, std::sqrt(read_number(L, 1)));
    return 1;
}

int lua54_sin(lua_State* L) {
    double x = read_number(L, 1);
    // std::fmod keeps the sign of x, so only non-negative quarter turns hit the exact cases; -0.25
    // goes through std::sin. Results are negated, so 0.25 gives -1.
    double f = std::fmod(x, 1.0);
    double r;
    if (f == 0.0) r = 0.0;
    else if (f == 0.25) r = -1.0;
    else if (f == 0.5) r = 0.0;
    else if (f == 0.75) r = 1.0;
    else r = -std::sin(TURN * x);
    lua_pushnumber(L, r);
    return 1;
}

int lua54_cos(lua_State* L) {
    double x = read_number(L, 1);
    // Uses the same exact quarter-turn cases as sin but without negation: 0.5 gives -1.
    double f = std::fmod(x, 1.0);
    double r;
    if (f == 0.0) r = 1.0;
    else if (f == 0.25) r = 0.0;
    else if (f == 0.5) r = -1.0;
    else if (f == 0.75) r = 0.0;
    else r = std::cos(TURN * x);
    lua_pushnumber(L, r);
    return 1;
}

int lua54_atan2(lua_State* L) {
    double dx = read_number(L, 1), dy = read_number(L, 2);
    // dy is negated to match sin's sign, and the result is in turns: atan2(0, -1) is about 0.25.
    // Negative angles are returned as they are, not wrapped into 0..1.
    lua_pushnumber(L, std::atan2(-dy, dx) / TURN);
    return 1;
}

// ---- random numbers ---------------------------------------------------------

int lua54_rnd(lua_State* L) {
    spend_cpu(4);
    if (lua_type(L, 1) == LUA_TTABLE) {
        // lua_rawlen ignores __len, and an empty table returns nothing. The index is r % n + 1,
        // read with lua_geti, which may run __index.
        uint64_t n = (uint64_t)lua_rawlen(L, 1);
        if (n == 0) return 0;
        uint64_t r = xoshiro256ss_rand();
        lua_geti(L, 1, (lua_Integer)(r % n) + 1);
        return 1;
    }
    double m = is_number(L, 1) ? (double)lua_tonumberx(L, 1, nullptr) : 1.0;
    // Only the low 32 bits are used, and low / 2^32 lies in [0, 1), so the result is in [0, m) for
    // positive m. Example: low = 2^31 and m = 10 gives 5. A missing or non-number m counts as 1.
    uint32_t low = (uint32_t)xoshiro256ss_rand();
    lua_pushnumber(L, (double)low * m / 4294967296.0);
    return 1;
}

int lua54_srand(lua_State* L) {
    uint32_t e = seed_entropy;
    // seed_entropy is stepped on every call, so two srand calls in the same second still get
    // different default seeds.
    uint32_t v = (e << 7) ^ 0x56DF7780u ^ ((e >> 16) & 0xFFu);
    seed_entropy = (v + 331u) * (v + 42863u);
    uint64_t id = cproc ? cproc->id : 0;
    uint64_t state_tag = (uint64_t)(uintptr_t)L;
    uint64_t mix = ((uint64_t)time(nullptr) + state_tag) * 3001u;
    // The default seed mixes the process id, the Lua state address and the time, ORed with the
    // sign-extended entropy; an explicit argument 1 replaces it.
    int64_t def = (int64_t)(((id << 5) ^ mix) | (uint64_t)(int64_t)(int32_t)seed_entropy);
    xoshiro256ss_srand((uint64_t)fwc_intp(L, 1, def));
    return 0;
}
