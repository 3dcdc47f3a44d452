// Typed-array bindings: userdata, vec, get, set and blit (also the array
// methods of the same names), and the bitmap colour conversions.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_draw.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata.h"

int lua54_userdata(lua_State* L) {
    const int n = lua_gettop(L);
    const char* type = lua_tolstring(L, 1, nullptr);
    // Strings and numbers count as type text, with lua_tolstring converting a number in place; any
    // other type passes null.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) type = nullptr;
    // The init text is looked for at argument 4 when there are four or more arguments, else at 3,
    // so userdata("u8", 4, "..") has it at 3 and userdata("u8", 4, 2, "..") at 4.
    const int init_at = n >= 4 ? 4 : 3;
    const char* init = nullptr;
    size_t init_len = 0;
    if (n >= init_at && lua_type(L, init_at) == LUA_TSTRING) init = lua_tolstring(L, init_at, &init_len);
    // k counts the size arguments: all arguments minus the type, and minus the init text when
    // found. Four arguments with text give k = 2, a two-dimensional array.
    const int k = init ? n - 2 : n - 1;
    int32_t dims = 1, width = -1, height = 1;
    if (k >= 1) {
        dims = k == 1 ? 1 : 2;
        // Sizes are truncated to 32 bits, and a size that is not a number is passed as -1.
        width = lua_type(L, 2) == LUA_TNUMBER ? api_trunc_i32(L, 2) : -1;
        if (dims == 2) height = lua_type(L, 3) == LUA_TNUMBER ? api_trunc_i32(L, 3) : -1;
    }
    // A string found in place of type text is read by the constructor.
    if (!create_userdata(L, type, dims, width, height, 1, init, init ? init_len : SIZE_MAX)) return 0;
    return 1;
}

int lua54_vec(lua_State* L) {
    const int n = lua_gettop(L);
    // Every argument becomes one f64 element and values that do not convert give 0.0, so vec(1,
    // "a", 3) holds 1, 0, 3.
    if (lua_type(L, 1) != LUA_TNUMBER) return 0;
    userdata_header* u = create_userdata(L, "f64", 1, n, 1, 1, nullptr);
    if (!u) return 0;
    double* d = reinterpret_cast<double*>(userdata_data(u));
    for (int i = 0; i < n; i++) {
        int ok = 0;
        lua_Number v = lua_tonumberx(L, i + 1, &ok);
        d[i] = ok ? (double)v : 0.0;
    }
    return 1;
}

namespace {

// i counts elements rather than bytes; memcpy lets elements be read at any alignment, and element
// types not listed read as 0.
void push_element(lua_State* L, const userdata_header* u, int64_t i) {
    const uint8_t* d = userdata_data(u);
    switch (userdata_elem_type(u)) {
    case UTYPE_U8: lua_pushinteger(L, d[i]); break;
    case UTYPE_I16: { int16_t v; memcpy(&v, d + 2 * i, 2); lua_pushinteger(L, v); break; }
    case UTYPE_I32: { int32_t v; memcpy(&v, d + 4 * i, 4); lua_pushinteger(L, v); break; }
    case UTYPE_I64: { int64_t v; memcpy(&v, d + 8 * i, 8); lua_pushinteger(L, (lua_Integer)v); break; }
    case UTYPE_F64: { double v; memcpy(&v, d + 8 * i, 8); lua_pushnumber(L, v); break; }
    default: lua_pushinteger(L, 0); break;
    }
}

void store_element(lua_State* L, userdata_header* u, int64_t i, int arg) {
    uint8_t* d = userdata_data(u);
    if (userdata_is_type(u, UTYPE_F64)) {
        // For f64, only number values are stored and every other type stores 0.0.
        double v = lua_type(L, arg) == LUA_TNUMBER ? (double)lua_tonumberx(L, arg, nullptr) : 0.0;
        memcpy(d + 8 * i, &v, 8);
        return;
    }
    // Integer types keep the low bits of the value: 300 stored in a u8 gives 44, and 40000 stored
    // in an i16 reads back as -25536.
    int64_t v = fwc_intp(L, arg, 0);
    switch (userdata_elem_type(u)) {
    case UTYPE_U8: d[i] = (uint8_t)v; break;
    case UTYPE_I16: { uint16_t w = (uint16_t)v; memcpy(d + 2 * i, &w, 2); break; }
    case UTYPE_I32: { uint32_t w = (uint32_t)v; memcpy(d + 4 * i, &w, 4); break; }
    case UTYPE_I64: memcpy(d + 8 * i, &v, 8); break;
    default: break;
    }
}

// Elements a record holds that its storage can back (a record reshaped in
// place never claims more, but reading past storage must be impossible).
int64_t element_count(const userdata_header* u) {
    // Worked case: width 10, height 10, depth 1 over 50 bytes of u8 storage gives min(100, 50) =
    // 50.
    uint64_t n = (uint64_t)u->width * u->height * u->depth;
    uint64_t fit = ud_storage_bytes(u) / utype_elem_bytes(u->type);
    return (int64_t)std::min(n, fit);
}

}  // namespace

int lua54_get(lua_State* L) {
    userdata_header* a = ud_check(L, 1);
    if (!a) return 0;
    // Any dims other than 2 is treated as one-dimensional, and y is then 0.
    const int dims = a->dims == 2 ? 2 : 1;
    const int64_t x = fwc_intp(L, 2, 0), y = dims == 2 ? fwc_intp(L, 3, 0) : 0;
    // The count follows the coordinates, at argument 3 in one dimension or 4 in two, and defaults
    // to 1.
    int64_t count = fwc_intp(L, dims + 2, 1);
    const int64_t total = element_count(a);
    // Without a number at argument 2, the count becomes the total element count.
    if (lua_type(L, 2) != LUA_TNUMBER) count = total;
    const bool inside = x >= 0 && y >= 0 && x < a->width && y < a->height;
    if (count <= 0) {
        // A position outside the array still answers 0.0; inside, a count of
        // 0 returns nothing (and a negative one nothing either).
        if (!inside) {
            lua_pushnumber(L, 0.0);
            return 1;
        }
        spend_cpu(count == 0 ? 0 : -1);
        return 0;
    }
    // The cap keeps the cast to int in range, and if lua_checkstack cannot grow the stack, no
    // values are returned.
    if (count > INT_MAX - 64 || !lua_checkstack(L, (int)count)) {
        printf(" ********** too many get() results (%lld) stack limit reached **********\n", (long long)count);
        return 0;
    }
    if (inside) {
        const int64_t off = x + y * (int64_t)a->width;
        // Elements past the backed storage come back as integer 0: with 10 elements, off 8 and
        // count 5, m is 2 and three zeros follow.
        const int64_t m = std::max<int64_t>(0, std::min(total - off, count));
        for (int64_t i = 0; i < m; i++) push_element(L, a, off + i);
        for (int64_t i = m; i < count; i++) lua_pushinteger(L, 0);
        // The cost charged is half the count of values returned.
        spend_cpu(count / 2);
        return (int)count;
    }
    // A position outside the array returns one 0.0 whatever the count.
    lua_pushnumber(L, 0.0);
    return 1;
}

int lua54_set(lua_State* L) {
    userdata_header* a = ud_check(L, 1);
    if (!a) return 0;
    const int dims = a->dims == 2 ? 2 : 1;
    const int64_t x = api_trunc_i32(L, 2), y = dims == 2 ? api_trunc_i32(L, 3) : 0;
    // A position outside the array stores nothing.
    if (x < 0 || y < 0 || x >= a->width || y >= a->height) return 0;
    const int64_t off = x + y * (int64_t)a->width;
    const int first = dims + 2, top = lua_gettop(L);
    // Values from argument dims + 2 on are stored in row order and stop at the last backed
    // element: set(a, 8, p, q, r) on 10 elements stores only p and q.
    const int64_t m = std::min<int64_t>(top - first + 1, element_count(a) - off);
    for (int64_t i = 0; i < m; i++) store_element(L, a, off + i, first + (int)i);
    return 0;
}

int lua54_blit(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    userdata_header* target = draw_target_of(p);
    userdata_header* src = ud_check(L, 1);
    userdata_header* dst = ud_check(L, 2);
    // A missing source or destination stands for the current draw target.
    if (!src) src = target;
    if (!dst) dst = target;
    if (!src || !dst) return 0;
    // Only a copy into the draw target refreshes and keeps the process's clip rectangle.
    if (dst == target) refresh_clip_rect(p);
    int64_t sx = fwc_intp(L, 3, 0), sy = fwc_intp(L, 4, 0), dx = fwc_intp(L, 5, 0), dy = fwc_intp(L, 6, 0);
    // Width and height default to the whole source.
    int64_t w = fwc_intp(L, 7, src->width), h = fwc_intp(L, 8, src->height);
    gfx_view v;
    draw_view(v, p);
    if (dst != target) {
        // Clipped to the whole destination for this copy only.
        v.clip_l = 0, v.clip_t = 0;
        // Sizes above INT32_MAX are capped so that the cast stays in range.
        v.clip_r = (int32_t)std::min<uint32_t>(dst->width, INT32_MAX);
        v.clip_b = (int32_t)std::min<uint32_t>(dst->height, INT32_MAX);
    }
    // Arrays reshaped past what their storage backs are not copied.
    if ((uint64_t)dst->width * dst->height * utype_elem_bytes(dst->type) > ud_storage_bytes(dst) ||
        (uint64_t)src->width * src->height * utype_elem_bytes(src->type) > ud_storage_bytes(src)) {
        spend_cpu(0);
        return 0;
    }
    // The cost charged is blit's result divided by 64.
    spend_cpu(blit(v, src, dst, sx, sy, dx, dy, w, h) / 64);
    return 0;
}

// These _0 entry points forward to the same bindings unchanged.
int lua54_get_0(lua_State* L) { return lua54_get(L); }
int lua54_set_0(lua_State* L) { return lua54_set(L); }
int lua54_blit_0(lua_State* L) { return lua54_blit(L); }

namespace {

void palette0(uint32_t pal[64]) {
    // Reads 64 entries 4 bytes apart from MEM_PALETTES in the current process's memory; without a
    // process every entry is 0.
    for (uint32_t i = 0; i < 64; i++) pal[i] = cproc ? mem_peek4(&cproc->mem, MEM_PALETTES + 4 * i) : 0;
}

}  // namespace

void convert_bitmap_8_to_32(const uint8_t* src, uint8_t* dst, int64_t n) {
    uint32_t pal[64];
    palette0(pal);
    for (int64_t i = 0; i < n; i++) {
        // Bytes of 64 and more take the entry of their low six bits.
        uint32_t e = pal[src[i] & 63];
        // Entry bits 16 to 23, 8 to 15 and 0 to 7 become the first three bytes, and the fourth
        // byte is always 255, so entry 0x112233 gives 11 22 33 FF.
        dst[4 * i] = (uint8_t)(e >> 16);
        dst[4 * i + 1] = (uint8_t)(e >> 8);
        dst[4 * i + 2] = (uint8_t)e;
        dst[4 * i + 3] = 255;
    }
}

void convert_bitmap_32_to_8(const uint8_t* src, uint8_t* dst, int64_t n) {
    uint32_t pal[64];
    palette0(pal);
    for (int64_t i = 0; i < n; i++) {
        // The fourth byte of each source pixel is not read.
        const int r = src[4 * i], g = src[4 * i + 1], b = src[4 * i + 2];
        int best = 0;
        int64_t best_d = INT64_MAX;
        for (int k = 0; k < 64; k++) {
            int dr = r - (int)((pal[k] >> 16) & 255), dg = g - (int)((pal[k] >> 8) & 255), db = b - (int)(pal[k] & 255);
            int64_t d = (int64_t)dr * dr + (int64_t)dg * dg + (int64_t)db * db;
            // Squared RGB distance is used, and the strict less-than keeps the lowest index when
            // two entries tie.
            if (d < best_d) best_d = d, best = k;
        }
        dst[i] = (uint8_t)best;
    }
}
