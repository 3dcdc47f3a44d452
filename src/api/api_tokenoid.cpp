// tokenoid: one rough token of a source line for syntax colouring. Long
// comments and long strings carry over to the next line through a small
// state number the caller passes back.
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "base/cpu.h"
#include "kernel/process.h"

namespace {

enum : int { TOK_BLANK = 0, TOK_NAME = 1, TOK_NUMBER = 2, TOK_COMMENT = 3, TOK_STRING = 4, TOK_OTHER = 5 };
constexpr int MAX_LEVEL = 60;  // '=' signs a long bracket may hold

// Identifier characters: letters, '_', the bytes 30 and 31, and 128-255.
constexpr auto make_alpha_table() {
    struct table {
        bool v[256];
    } t{};
    for (int c = 0; c < 256; c++)
        t.v[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 30 || c == 31 || c >= 128;
    return t;
}
constexpr auto is_alpha_dat = make_alpha_table();

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A number character at index j of the token.
inline bool is_number_char(unsigned char c, size_t j) {
    if (is_digit(c)) return true;
    if (c == '.') return j >= 1;
    if (j == 1 && (c == 'b' || c == 'x')) return true;
    return j >= 2 && c >= 'a' && c <= 'f';
}

// End (exclusive) of the first "]", level '=' signs, "]" at or after from;
// 0 when there is none.
size_t find_close(const unsigned char* s, size_t len, size_t from, int level) {
    for (size_t i = from; i + (size_t)level + 1 < len; i++) {
        if (s[i] != ']') continue;
        size_t j = i + 1;
        int n = 0;
        while (n < level && s[j] == '=') j++, n++;
        if (n == level && s[j] == ']') return j + 1;
    }
    return 0;
}

// Counts '=' signs from at; the count, or -1 past MAX_LEVEL.
int count_level(const unsigned char* s, size_t len, size_t at, size_t* after) {
    int n = 0;
    while (at < len && s[at] == '=') {
        if (++n > MAX_LEVEL) return -1;
        at++;
    }
    *after = at;
    return n;
}

}  // namespace

int lua54_tokenoid(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    size_t len = 0;
    const unsigned char* s = (const unsigned char*)lua_tolstring(L, 1, &len);
    int64_t p = 0;
    if (lua_isinteger(L, 2)) {
        lua_Integer pos = lua_tointegerx(L, 2, nullptr);
        p = pos == INT64_MIN ? -1 : (int64_t)pos - 1;
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        p = fwc_double_to_i64((double)lua_tonumberx(L, 2, nullptr) - 1.0);
    }
    int64_t state = fwc_intp(L, 3, 0);
    if (p < 0 || p >= (int64_t)len) return 0;

    size_t start = (size_t)p, end = start + 1;
    int kind = TOK_OTHER;
    int64_t carry = -1;  // state for the next line, when a bracket stays open
    unsigned char c = s[start];

    if (state & 0xF00) {
        kind = (int)((state >> 8) & 0xF);
        int level = (int)(state & 0xFF);
        end = find_close(s, len, start, level);
        if (!end) {
            // The rest up to a zero byte, but never an empty token.
            const void* zero = memchr(s + start, 0, len - start);
            end = zero ? (size_t)((const unsigned char*)zero - s) : len;
            if (end == start) end = start + 1;
            carry = state;
        }
    } else if (c == ' ' || c == '\t') {
        kind = TOK_BLANK;
        while (end < len && (s[end] == ' ' || s[end] == '\t')) end++;
    } else if (c == '[') {
        size_t after = 0;
        int level = count_level(s, len, start + 1, &after);
        if (level >= 0 && after < len && s[after] == '[') {
            kind = TOK_STRING;
            end = find_close(s, len, after + 1, level);
            if (!end) {
                end = len;
                carry = 0x400 + level;
            }
        }
    } else if (is_alpha_dat.v[c]) {
        kind = TOK_NAME;
        while (end < len && (is_alpha_dat.v[s[end]] || is_digit(s[end]))) end++;
    } else if (is_digit(c)) {
        kind = TOK_NUMBER;
        while (end < len && is_number_char(s[end], end - start)) end++;
    } else if (c == '-') {
        if (start + 1 < len && s[start + 1] == '-') {
            kind = TOK_COMMENT;
            size_t after = 0;
            int level = start + 2 < len && s[start + 2] == '[' ? count_level(s, len, start + 3, &after) : -1;
            if (level >= 0 && after < len && s[after] == '[') {
                end = find_close(s, len, after + 1, level);
                if (!end) {
                    end = len;
                    carry = 0x300 + level;
                }
            } else {
                const void* nl = memchr(s + start, '\n', len - start);
                end = nl ? (size_t)((const unsigned char*)nl - s) : len;
            }
        }
    } else if (c == '"') {
        // Taken byte by byte after the opening quote; a backslash followed
        // by a backslash or a quote is taken as one escape.
        kind = TOK_STRING;
        size_t j = start;  // last byte taken
        for (;;) {
            if (j + 2 < len && s[j + 1] == '\\' && (s[j + 2] == '\\' || s[j + 2] == '"')) {
                j += 2;
                continue;
            }
            if (j + 1 >= len || s[j + 1] == 0) {
                end = j + 1;
                break;
            }
            if (s[j + 1] == '"') {
                end = j + 2;
                break;
            }
            j++;
        }
    }

    size_t n = end - start;
    spend_cpu((int64_t)n);
    lua_pushlstring(L, (const char*)s + start, n);
    lua_pushinteger(L, (lua_Integer)end + 1);
    lua_pushinteger(L, kind);
    if (carry < 0) return 3;
    lua_pushinteger(L, carry);
    return 4;
}
