// Typed arrays as script values: the constructor, the metatable and text forms.
#include "userdata/userdata.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/buffer.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "base/fwc_num.h"
#include "kernel/mem.h"
#include "script/lua.h"

// All three start null, so hand_over returns no values for get, set and blit until something fills
// these pointers in.
ud_array_bindings ud_bindings = {nullptr, nullptr, nullptr};

namespace {

// Indexed directly by type code: only positions 3, 12, 13, 14 and 22 carry a name, and every other
// position reads "?".
const char* const utype_string[23] = {
    "?", "?", "?", "u8", "?", "?", "?", "?", "?", "?", "?", "?", "i16",
    "i32", "i64", "?", "?", "?", "?", "?", "?", "?", "f64",
};

// The pixel alphabet: 0-9, a-z, A-Z, '_', '-' give 0..63.
constexpr int b64_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 36;
    if (c == '_') return 62;
    if (c == '-') return 63;
    // Any other character reads as pixel 0 instead of failing, so stray characters in a bitmap
    // text draw as colour 0. Example: 'B' gives 'B' - 'A' + 36 = 37.
    return 0;
}

// Indexed by the unsigned byte, so every one of the 256 byte values is a valid index.
int hex_value(unsigned char c) { return hex_digit_value[c]; }

bool valid_type(uint8_t t) {
    // Only the low five bits are checked as the element type; any higher bits are ignored here.
    t &= 31;
    return t == UTYPE_U8 || t == UTYPE_I16 || t == UTYPE_I32 || t == UTYPE_I64 || t == UTYPE_F64;
}

// Expects the new userdata on top of the stack. Before add_userdata_metatable_functions has set
// the USERDATA global, the array gets no metatable, and the value that was looked up is popped so
// the stack stays balanced.
void attach_metatable(lua_State* L) {
    if (lua_getglobal(L, "USERDATA") == LUA_TTABLE) lua_setmetatable(L, -2);
    else lua_pop(L, 1);
}

// f64 init text: a comma-separated list, parsed without the locale and in
// one pass over the text.
void fill_f64(double* el, uint64_t count, const char* p, const char* end) {
    // Fills at most count elements and stops early when no comma follows. Elements the text never
    // reaches keep the zeros create_userdata wrote before calling.
    for (uint64_t i = 0; i < count; i++) {
        const char* q = p;
        while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) q++;
        bool neg = false;
        const char* num = q;
        // The sign is taken off here, so a leading '+' is accepted and a sign also applies to hex
        // values, which from_chars reads without their "0x".
        if (num < end && (*num == '+' || *num == '-')) { neg = *num == '-'; num++; }
        double v = 0;
        std::from_chars_result r{num, std::errc::invalid_argument};
        // Needs at least one character after "0x". Example "0x,5": the hex parse fails, so the
        // value is 0 and p stops on 'x'. The skip loop below then reaches the comma, and the next
        // element reads 5.
        if (end - num > 2 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X')) {
            r = std::from_chars(num + 2, end, v, std::chars_format::hex);
            if (r.ec == std::errc::invalid_argument) { v = 0; r = {num + 1, std::errc()}; } // "0x" alone reads 0
        } else if (num < end && *num != '+' && *num != '-') {
            r = std::from_chars(num, end, v, std::chars_format::general);
        }
        // An out-of-range number still moves p past its text. from_chars leaves v unchanged in
        // that case, so the element gets 0 (or -0 with a minus sign).
        if (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) {
            el[i] = neg ? -v : v;
            p = r.ptr;
        } else {
            // On a parse failure p is not advanced; the skip loop below searches from the
            // element's start for the next comma.
            el[i] = 0;
        }
        while (p < end && *p != ',' && *p != '"' && *p != ')') p++;
        if (p >= end || *p != ',') return;
        p++;
    }
}

// Each element is exactly two hex digits per element byte, most significant first, with no
// separators. Example: for i16, "ff9c" gives 0xff9c, stored as -100. Parsing stops when fewer
// digits than one element remain.
void fill_hex(userdata_header* u, uint64_t count, const char* p, const char* end) {
    uint32_t eb = utype_elem_bytes(u->type);
    uint32_t digits = eb * 2;
    uint8_t* d = userdata_data(u);
    for (uint64_t i = 0; i < count; i++) {
        if ((uint64_t)(end - p) < digits) return;
        uint64_t v = 0;
        for (uint32_t k = 0; k < digits; k++) v = (v << 4) | (uint64_t)hex_value((unsigned char)p[k]);
        p += digits;
        switch (userdata_elem_type(u)) {
        case UTYPE_U8: d[i] = (uint8_t)v; break;
        case UTYPE_I16: { int16_t x = (int16_t)(uint16_t)v; memcpy(d + i * 2, &x, 2); break; }
        case UTYPE_I32: { int32_t x = (int32_t)(uint32_t)v; memcpy(d + i * 4, &x, 4); break; }
        // Only i64 reaches this case; f64 text goes through fill_f64.
        default: memcpy(d + i * 8, &v, 8); break;
        }
    }
}

} // namespace

const char* get_utype_string(int code) {
    return (code >= 0 && code < 23) ? utype_string[code] : utype_string[0];
}

// Only the first two characters matter, and the second overrides the first. Example: "i32" gives
// i64 from 'i', then '3' turns it into i32; "u16" gives i16.
uint8_t str_to_utype(const char* text) {
    if (!text || !text[0]) return UTYPE_U8;
    uint8_t t = text[0] == 'f' ? UTYPE_F64 : text[0] == 'i' ? UTYPE_I64 : UTYPE_U8;
    // text[1] is always readable here, since text[0] is not NUL.
    if (text[1] == '3') t = UTYPE_I32;
    else if (text[1] == '1') t = UTYPE_I16;
    return t;
}

// Example: u8, 3 x 1 x 1 gives 3 bytes, rounded up to 8.
uint64_t ud_storage_bytes(const userdata_header* u) {
    uint64_t count = (uint64_t)u->width * u->height * u->depth;
    return (count * utype_elem_bytes(u->type) + 7) & ~(uint64_t)7;
}

userdata_header* ud_check(lua_State* L, int idx) {
    // Every method calls this before touching memory, so a foreign or malformed userdata makes the
    // method return no values.
    if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;
    auto* u = (userdata_header*)lua_touserdata(L, idx);
    size_t len = (size_t)lua_rawlen(L, idx);
    if (!u || len < sizeof(userdata_header)) return nullptr;
    if (!valid_type(u->type) || (u->dims != 1 && u->dims != 2)) return nullptr;
    // The record's shape must fit the block it lives in.
    if (ud_storage_bytes(u) > len - sizeof(userdata_header)) return nullptr;
    return u;
}

userdata_header* create_userdata(lua_State* L, const char* type_text, int32_t dims, int32_t width,
                                 int32_t height, int32_t depth, const char* init_text, size_t init_len) {
    uint8_t type = str_to_utype(type_text);
    // Sizes of unused dimensions are forced to 1, so whatever the caller passed for them is
    // ignored.
    if (dims <= 1) { height = 1; depth = 1; }
    else if (dims == 2) depth = 1;
    // A "[gfx]" type text carries its own shape: two hex digits of width and two of height follow
    // the prefix, then the pixels. Example: "[gfx]1010..." gives 16 x 16 u8. The type text also
    // becomes the init text, read up to its NUL.
    if (type_text && strncmp(type_text, "[gfx]", 5) == 0 && strlen(type_text) > 8) {
        type = UTYPE_U8;
        dims = 2;
        depth = 1;
        width = hex_value((unsigned char)type_text[5]) * 16 + hex_value((unsigned char)type_text[6]);
        height = hex_value((unsigned char)type_text[7]) * 16 + hex_value((unsigned char)type_text[8]);
        init_text = type_text;
        init_len = SIZE_MAX;
    } else if (dims < 1 || dims > 2) {
        return nullptr;
    }
    if (dims < 1) dims = 1;
    // Negative sizes wrap to large unsigned values here, so they meet the same limit checks as
    // oversized ones.
    uint64_t w = (uint32_t)width, h = (uint32_t)height, d = (uint32_t)depth;
    if (w == 0 || h == 0 || d == 0) return nullptr;
    uint64_t eb = utype_elem_bytes(type);
    // Checked in stages, so each product is bounded by the limit before the next multiplication.
    if (w > USERDATA_MAX_BYTES || h > USERDATA_MAX_BYTES || d > USERDATA_MAX_BYTES) return nullptr;
    uint64_t count = w * h;
    if (count > USERDATA_MAX_BYTES) return nullptr;
    count *= d;
    if (count * eb > USERDATA_MAX_BYTES) return nullptr;
    uint64_t storage = (count * eb + 7) & ~(uint64_t)7;

    auto* u = (userdata_header*)lua_newuserdatauv(L, sizeof(userdata_header) + storage, 0);
    attach_metatable(L);
    u->type = type;
    u->dims = (uint8_t)dims;
    u->width = (uint32_t)w;
    u->height = (uint32_t)h;
    u->depth = (uint32_t)d;
    // Zeroing covers the round-up padding too, and leaves any element the init text does not reach
    // at 0.
    memset(userdata_data(u), 0, storage);
    if (!init_text) return u;

    // Costs a quarter CPU unit per storage byte. Example: 16 x 16 u8 is 256 bytes, costing 64.
    spend_cpu((int64_t)(count * eb * 8 / 32));
    size_t len = init_len == SIZE_MAX ? strlen(init_text) : init_len;
    const char* p = init_text;
    const char* end = init_text + len;
    // This also applies to an init text passed in directly with a "[gfx]" prefix. Each following
    // character is one pixel.
    if (len >= 5 && strncmp(p, "[gfx]", 5) == 0) {
        uint8_t* bytes = userdata_data(u);
        // Skips the prefix and the four size digits. A text of 5 to 8 characters jumps straight to
        // its end, and no pixel is filled.
        p += len >= 9 ? 9 : len;
        for (uint64_t i = 0; i < count && p < end; i++, p++) bytes[i] = (uint8_t)b64_value((unsigned char)*p);
        return u;
    }
    // The optional "hex:" prefix is dropped for both formats, including the f64 list.
    if (len >= 4 && strncmp(p, "hex:", 4) == 0) p += 4;
    if (utype_code(type) == UTYPE_F64) fill_f64((double*)userdata_data(u), count, p, end);
    else fill_hex(u, count, p, end);
    return u;
}

// src must be well formed, since storage is derived from its shape. The copy takes the header as
// well, so type, dims and shape match the source.
userdata_header* push_duplicate_userdata(lua_State* L, const userdata_header* src) {
    uint64_t storage = ud_storage_bytes(src);
    auto* u = (userdata_header*)lua_newuserdatauv(L, sizeof(userdata_header) + storage, 0);
    memcpy(u, src, sizeof(userdata_header) + storage);
    attach_metatable(L);
    return u;
}

int32_t get_userdata_len2(const userdata_header* a, const userdata_header* b, int32_t a_off, int32_t len,
                          int32_t b_off) {
    // Shrinks len to what remains in each given record after its offset. Example: a has 10
    // elements at a_off 4, b has 8 at b_off 5, len 100: min(100, 6, 3) = 3. A result of 0 or less
    // means nothing to process.
    int64_t n = len;
    if (a) n = std::min<int64_t>(n, (int64_t)userdata_count(a) - a_off);
    if (b) n = std::min<int64_t>(n, (int64_t)userdata_count(b) - b_off);
    if (!a && !b) n = std::min<int64_t>(n, -(int64_t)a_off);
    // n never exceeds len, so only the lower end needs clamping before the cast.
    return (int32_t)std::max<int64_t>(n, INT32_MIN);
}

// ---- element access and object methods ----

namespace {

int component_index(const char* s) {
    // Only the first character is read; callers pass only one-character names. "x" is element 0
    // and "t" is element 6.
    switch (s[0]) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'u': return 3;
    case 'v': return 4;
    case 'w': return 5;
    case 't': return 6;
    default: return -1;
    }
}

// i must already be in range. memcpy reads elements at any alignment, and the default case pushes
// f64 as a float.
void push_element(lua_State* L, const userdata_header* u, uint32_t i) {
    const uint8_t* d = userdata_data(u);
    switch (userdata_elem_type(u)) {
    case UTYPE_U8: lua_pushinteger(L, d[i]); break;
    case UTYPE_I16: { int16_t v; memcpy(&v, d + i * 2, 2); lua_pushinteger(L, v); break; }
    case UTYPE_I32: { int32_t v; memcpy(&v, d + i * 4, 4); lua_pushinteger(L, v); break; }
    case UTYPE_I64: { int64_t v; memcpy(&v, d + i * 8, 8); lua_pushinteger(L, v); break; }
    default: { double v; memcpy(&v, d + i * 8, 8); lua_pushnumber(L, v); break; }
    }
}

} // namespace

int lua54_ud_index(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    int kt = lua_type(L, 2);
    int64_t k;
    if (kt == LUA_TNUMBER) {
        // lua_tointeger gives 0 for a float with no exact integer value, so such a key reads
        // element 0.
        k = (int32_t)lua_tointeger(L, 2);
    } else if (kt == LUA_TSTRING) {
        size_t len;
        const char* s = lua_tolstring(L, 2, &len);
        // Longer names are looked up raw in the metatable, so a method call like a:width() finds
        // its function. One-letter names always mean components, so no one-letter method is
        // reachable this way.
        if (len != 1) {
            if (!lua_getmetatable(L, 1)) return 0;
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            return 1;
        }
        k = component_index(s);
    } else {
        return 0;
    }
    // A key out of range returns no values, which reads as nil.
    if (k < 0 || k >= (int64_t)userdata_count(u)) return 0;
    push_element(L, u, (uint32_t)k);
    return 1;
}

int lua54_ud_newindex(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    int64_t k;
    int kt = lua_type(L, 2);
    if (kt == LUA_TNUMBER) {
        k = (int32_t)fwc_intp(L, 2, 0);
    } else if (kt == LUA_TSTRING) {
        size_t len;
        const char* s = lua_tolstring(L, 2, &len);
        if (len != 1) return 0;
        k = component_index(s);
    } else {
        return 0;
    }
    // Writes outside the array are dropped silently.
    if (k < 0 || k >= (int64_t)userdata_count(u)) return 0;
    uint8_t* d = userdata_data(u);
    if (userdata_is_type(u, UTYPE_F64)) {
        double v = lua_tonumber(L, 3);
        memcpy(d + k * 8, &v, 8);
        return 0;
    }
    // The value is truncated to the element width. Example: 300 stored into u8 gives 44; 40000
    // stored into i16 gives -25536.
    int64_t v = fwc_intp(L, 3, 0);
    switch (userdata_elem_type(u)) {
    case UTYPE_U8: d[k] = (uint8_t)v; break;
    case UTYPE_I16: { int16_t x = (int16_t)(uint16_t)v; memcpy(d + k * 2, &x, 2); break; }
    case UTYPE_I32: { int32_t x = (int32_t)(uint32_t)v; memcpy(d + k * 4, &x, 4); break; }
    default: memcpy(d + k * 8, &v, 8); break;
    }
    return 0;
}

int lua54_ud_len(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    lua_pushinteger(L, userdata_count(u));
    return 1;
}

int lua54_ud_tostring(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    char buf[512];
    const double* e = (const double*)userdata_data(u);
    uint32_t count = userdata_count(u);
    bool f64 = userdata_is_type(u, UTYPE_F64);
    uint32_t w = u->width;
    // A 3 x 4 f64 prints as four rows of three. f64 2 to 5 wide prints the first row as a tuple,
    // and anything else prints the low 32 bits of its data address. The double pointer is read
    // only in the f64 cases.
    if (f64 && w == 3 && u->height == 4 && count >= 12) {
        snprintf(buf, sizeof buf,
                 "(%0.14g, %0.14g, %0.14g),\n(%0.14g, %0.14g, %0.14g),\n(%0.14g, %0.14g, %0.14g),\n"
                 "(%0.14g, %0.14g, %0.14g)",
                 e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11]);
    } else if (f64 && w >= 2 && w <= 5 && count >= w) {
        int n = snprintf(buf, sizeof buf, "(%0.14g", e[0]);
        // At most five values are printed, each far shorter than the buffer, so n stays inside
        // buf.
        for (uint32_t i = 1; i < w; i++) n += snprintf(buf + n, sizeof buf - (size_t)n, ", %0.14g", e[i]);
        snprintf(buf + n, sizeof buf - (size_t)n, ")");
    } else {
        snprintf(buf, sizeof buf, "userdata: 0x%x", (unsigned)(uintptr_t)userdata_data(u));
    }
    lua_pushstring(L, buf);
    return 1;
}

int lua54_ud_width(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    lua_pushinteger(L, u->width);
    return 1;
}

int lua54_ud_height(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    // A 1-D array has no height and returns nil.
    if (u->dims == 2) lua_pushinteger(L, u->height);
    else lua_pushnil(L);
    return 1;
}

int lua54_ud_attribs(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    lua_pushinteger(L, u->width);
    // Unlike height, this returns the stored height of 1 for 1-D arrays.
    lua_pushinteger(L, u->height);
    lua_pushstring(L, get_utype_string(userdata_elem_type(u)));
    lua_pushinteger(L, u->dims);
    return 4;
}

int lua54_ud_mutate(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    // A number type argument is turned into text. With no type argument tt is NULL, which means
    // u8, so the element type changes to u8 unless a type is given.
    const char* tt = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
    uint8_t nt = str_to_utype(tt);
    bool w_given = lua_type(L, 3) == LUA_TNUMBER, h_given = lua_type(L, 4) == LUA_TNUMBER;
    int64_t w = w_given ? fwc_double_to_i64(lua_tonumber(L, 3)) : 0;
    int64_t h = h_given ? fwc_double_to_i64(lua_tonumber(L, 4)) : 0;
    // A width alone makes the array 1-D with height 1.
    if (w_given && !h_given) h = 1;
    uint8_t ot = userdata_elem_type(u);
    // Reinterprets the same bytes in place and never moves data; errors come back as a string
    // rather than being raised.
    if (nt != ot && (nt == UTYPE_F64 || ot == UTYPE_F64)) {
        lua_pushstring(L, "can not mutate between integer and float data types");
        return 1;
    }
    uint64_t oeb = utype_elem_bytes(ot), neb = utype_elem_bytes(nt);
    // The default width keeps each row's byte size. Example: i32 width 4 (16 bytes) becomes u8
    // width 16; u8 width 3 becomes i16 width 1 by truncating division.
    if (w < 1) w = (int64_t)(oeb * u->width / neb);
    if (h < 1) h = u->height;
    uint64_t old_bytes = (uint64_t)userdata_count(u) * oeb;
    // Checked in 64 bits: a shape beyond 32-bit fields never fits.
    if (w > UINT32_MAX || h > UINT32_MAX || (unsigned __int128)neb * (uint64_t)w * (uint64_t)h > old_bytes) {
        lua_pushstring(L, "new size is larger than old size");
        return 1;
    }
    u->width = (uint32_t)w;
    u->height = (uint32_t)h;
    u->type = nt;
    // Without a width argument, dims keeps its old value.
    if (w_given) u->dims = h_given ? 2 : 1;
    return 0;
}

int lua54_ud_clear(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    uint64_t bytes = (uint64_t)userdata_count(u) * utype_elem_bytes(u->type);
    // Clears element bytes only; the round-up padding is already zero from creation.
    memset(userdata_data(u), 0, bytes);
    spend_cpu((int64_t)(bytes / 64));
    return 0;
}

static int hand_over(lua_State* L, int (*fn)(lua_State*)) {
    // The first argument is checked here, so a binding only ever receives a well-formed array.
    if (!ud_check(L, 1) || !fn) return 0;
    return fn(L);
}
int lua54_ud_get(lua_State* L) { return hand_over(L, ud_bindings.get); }
int lua54_ud_set(lua_State* L) { return hand_over(L, ud_bindings.set); }
int lua54_ud_blit(lua_State* L) { return hand_over(L, ud_bindings.blit); }

void add_userdata_metatable_functions(lua_State* L) {
    static const struct { const char* name; lua_CFunction fn; } entries[] = {
        {"sort", lua54_ud_sort}, {"convert", lua54_ud_convert}, {"copy", lua54_ud_copy},
        {"take", lua54_ud_take}, {"clear", lua54_ud_clear}, {"__add", lua54_ud_add},
        {"__sub", lua54_ud_sub}, {"__mul", lua54_ud_mul}, {"__div", lua54_ud_div},
        {"__idiv", lua54_ud_idiv}, {"__mod", lua54_ud_mod}, {"__pow", lua54_ud_pow},
        {"__band", lua54_ud_band}, {"__bor", lua54_ud_bor}, {"__bxor", lua54_ud_bxor},
        {"__shl", lua54_ud_shl}, {"__shr", lua54_ud_shr}, {"add", lua54_ud_add},
        {"sub", lua54_ud_sub}, {"mul", lua54_ud_mul}, {"div", lua54_ud_div},
        {"idiv", lua54_ud_idiv}, {"mod", lua54_ud_mod}, {"pow", lua54_ud_pow},
        {"band", lua54_ud_band}, {"bor", lua54_ud_bor}, {"bxor", lua54_ud_bxor},
        {"shl", lua54_ud_shl}, {"shr", lua54_ud_shr}, {"max", lua54_ud_max},
        {"min", lua54_ud_min}, {"abs", lua54_ud_abs}, {"sgn", lua54_ud_sgn},
        {"sgn0", lua54_ud_sgn0}, {"__len", lua54_ud_len}, {"__tostring", lua54_ud_tostring},
        {"__index", lua54_ud_index}, {"__newindex", lua54_ud_newindex}, {"set", lua54_ud_set},
        {"get", lua54_ud_get}, {"blit", lua54_ud_blit}, {"peek", lua54_ud_peek},
        {"poke", lua54_ud_poke}, {"width", lua54_ud_width}, {"height", lua54_ud_height},
        {"attribs", lua54_ud_attribs}, {"mutate", lua54_ud_mutate}, {"lerp", lua54_ud_lerp},
        {"magnitude", lua54_ud_magnitude}, {"distance", lua54_ud_distance}, {"dot", lua54_ud_dot},
        {"cross", lua54_ud_cross}, {"matmul", lua54_ud_matmul}, {"matmul3d", lua54_ud_matmul3d},
        {"matmul2d", lua54_ud_matmul2d}, {"transpose", lua54_ud_transpose}, {"row", lua54_ud_row},
        {"column", lua54_ud_column},
    };
    // Keeps the table in step with the header's count of 58 entries.
    static_assert(sizeof(entries) / sizeof(entries[0]) == 58);
    lua_createtable(L, 0, 64);
    // Some functions are stored under both a metamethod name and a method name, so a + b and
    // a:add(b) run the same code.
    for (const auto& e : entries) {
        lua_pushcfunction(L, e.fn);
        lua_setfield(L, -2, e.name);
    }
    lua_setglobal(L, "USERDATA");
}

// ---- transfer to and from process memory ----

namespace {

// Elements offset .. offset + n - 1, one memory access of the element's
// width each; returns n (0 or less when nothing moves), or -1 for f64.
template <bool Write> int transfer(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    // f64 arrays are not moved, and the call returns no values.
    if (!u || userdata_is_type(u, UTYPE_F64)) return 0;
    int32_t addr = (int32_t)fwc_intp(L, 2, 0);
    int64_t offset = fwc_intp(L, 3, 0);
    // A negative offset counts from element 0.
    if (offset < 0) offset = 0;
    int64_t count = userdata_count(u);
    // The count defaults to the rest of the array after offset. When n is 0 or less, the loop does
    // nothing and d is not moved past the data.
    int64_t n = std::min(fwc_intp(L, 4, count), count - offset);
    const uint32_t eb = utype_elem_bytes(u->type);
    uint8_t* d = userdata_data(u) + (n > 0 ? offset * eb : 0);
    for (int64_t i = 0; i < n; i++) {
        // Addresses advance by the element width and wrap in 32 bits.
        int32_t at = (int32_t)((uint32_t)addr + (uint32_t)(i * eb));
        uint8_t* e = d + i * eb;
        switch (userdata_elem_type(u)) {
        case UTYPE_U8:
            if (Write) poke(at, *e); else *e = peek(at);
            break;
        case UTYPE_I16: {
            int16_t v;
            if (Write) { memcpy(&v, e, 2); poke2(at, v); }
            else { v = (int16_t)peek2(at); memcpy(e, &v, 2); }
            break;
        }
        case UTYPE_I32: {
            int32_t v;
            if (Write) { memcpy(&v, e, 4); poke4(at, v); }
            else { v = peek4(at); memcpy(e, &v, 4); }
            break;
        }
        default: {
            int64_t v;
            if (Write) { memcpy(&v, e, 8); poke8(at, v); }
            else { v = peek8(at); memcpy(e, &v, 8); }
            break;
        }
        }
    }
    spend_cpu(n >> 2);
    // Returns the array itself, so calls can be chained.
    lua_pushvalue(L, 1);
    return 1;
}

} // namespace

int lua54_ud_peek(lua_State* L) { return transfer<false>(L); }
int lua54_ud_poke(lua_State* L) { return transfer<true>(L); }
