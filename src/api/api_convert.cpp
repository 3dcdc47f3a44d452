// Fetched bytes to script values: text cleaned of byte-order marks and
// carriage returns, PNG images as 2-D arrays of RGB words, object-data text
// as the values it holds, anything else as one string.
#include "api/api_convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/png_glue.h"
#include "base/cpu.h"
#include "storage/fod.h"
#include "storage/pdisk.h"
#include "userdata/userdata.h"

namespace {

constexpr int MAX_EXT = 64;
constexpr const char* OLD_HEADER = "-- fernwick object data";

bool starts_with(const buffer* b, const char* s) {
    const size_t n = strlen(s);
    return b->len >= 0 && (size_t)b->len >= n && memcmp(b->data, s, n) == 0;
}

// The array is made before the pixels are decoded: making it may raise a
// script error, which must find nothing of ours to leak.
int push_png(lua_State* L, buffer* b) {
    unsigned w = 0, h = 0;
    userdata_header* u = nullptr;
    if (LodePNG_inspect_pbuffer(&w, &h, b) == 0) u = create_userdata(L, "i32", 2, (int32_t)w, (int32_t)h, 1, nullptr, 0);
    uint8_t* rgba = nullptr;
    unsigned dw = 0, dh = 0;
    const unsigned err = u ? LodePNG_decode32_pbuffer(&rgba, &dw, &dh, b) : 1;
    if (err != 0 || !rgba || dw != w || dh != h) {
        free(rgba);
        if (u) lua_pop(L, 1);
        printf(" ** couldn't load png\n");
        fflush(stdout);
        return 0;
    }
    spend_cpu((int64_t)w * h / 2);
    uint32_t* out = reinterpret_cast<uint32_t*>(userdata_data(u));
    const uint64_t n = (uint64_t)w * h;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t* p = rgba + 4 * i;
        out[i] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    free(rgba);
    return 1;
}

// A buffer record over bytes owned by a script string (not to be freed).
buffer view_of(const char* p, size_t n) {
    buffer v;
    v.size = (uint64_t)n + 1;
    v.data = (uint8_t*)const_cast<char*>(p);
    v.tag = BUFTAG_FILE;
    v.len = (int32_t)n;
    v.pos = 0;
    return v;
}

int convert(lua_State* L, buffer* b, const char* name) {
    char ext[MAX_EXT];
    const char* e = get_ext(name ? name : "");
    const size_t en = strlen(e);
    if (en >= (size_t)MAX_EXT) {
        ext[0] = 0;
    } else {
        memcpy(ext, e, en + 1);
    }

    // Object data as stored is binary (LZ4 lengths may hold a 13), so bytes
    // that already begin with a header are read as they are, never cleaned.
    // The cleaned copy is held by a script string, so that an error raised
    // while reading leaves nothing to free.
    const bool header = starts_with(b, OLD_HEADER) || starts_with(b, "--[[fod");
    int held = 0;
    buffer cleaned_view;
    if (!header && (!strcmp(ext, "txt") || !strcmp(ext, "pn") || !strcmp(ext, "lua"))) {
        buffer* cleaned = clean_windows_text_file(b);
        const size_t n = cleaned->len > 0 ? (size_t)cleaned->len : 0;
        lua_pushlstring(L, n ? (const char*)cleaned->data : "", n);
        destroy_buffer(cleaned);
        held = lua_gettop(L);
        size_t k = 0;
        const char* s = lua_tolstring(L, held, &k);
        cleaned_view = view_of(s, k);
        b = &cleaned_view;
    }
    int pushed;
    if (!strcmp(ext, "png")) {
        pushed = push_png(L, b);
    } else if (strcmp(ext, "fod") != 0 && !starts_with(b, OLD_HEADER) && !starts_with(b, "--[[fod")) {
        lua_pushlstring(L, (const char*)b->data, (size_t)(b->len > 0 ? b->len : 0));
        pushed = 1;
    } else {
        const char* text = (const char*)b->data;
        int64_t len = b->len;
        // The older header is one comment line; the value follows it.
        if (starts_with(b, OLD_HEADER)) {
            const char* nl = (const char*)memchr(text, '\n', (size_t)len);
            const int64_t skip = nl ? (int64_t)(nl - text) + 1 : len;
            text += skip;
            len -= skip;
        }
        pushed = destringify_object(L, text, len);
    }
    if (held) {
        if (pushed == 0) lua_settop(L, held);
        lua_remove(L, held);
    }
    return pushed;
}

}  // namespace

buffer* clean_windows_text_file(const buffer* b) {
    if (!b) return nullptr;
    const int64_t len = b->len > 0 ? b->len : 0;
    auto at = [&](int64_t i) -> uint8_t { return i < len ? b->data[i] : 0; };
    const uint8_t b0 = at(0), b1 = at(1), b2 = at(2), b3 = at(3);
    int64_t k = 1, s = 0;
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) {
        s = 3;
    } else if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) {
        k = 4;
        s = 7;
    } else if (b0 == 0xFF && b1 == 0xFE) {
        if (b2 == 0 && b3 == 0) {
            k = 4;
            s = 4;
        } else {
            k = 2;
            s = 2;
        }
    } else if (b0 == 0xFE && b1 == 0xFF && (b2 != 0 || b3 != 0)) {
        k = 2;
        s = 3;
    }
    buffer* out = create_buffer_2(len, BUFTAG_FILE);
    if (s >= len) return out;
    if (k == 1) {
        // Plain bytes: copy runs between carriage returns.
        const uint8_t* p = b->data + s;
        const uint8_t* end = b->data + len;
        while (p < end) {
            const uint8_t* cr = (const uint8_t*)memchr(p, 13, (size_t)(end - p));
            const uint8_t* stop = cr ? cr : end;
            if (stop > p) bwrite(p, 1, stop - p, out);
            p = cr ? cr + 1 : end;
        }
    } else {
        for (int64_t i = s; i < len; i += k) {
            const uint8_t c = b->data[i];
            if (c != 13) bwrite_uint8(c, out);
        }
    }
    return out;
}

int unfod_from_fetched_buffer(lua_State* L, buffer* b, const char* name) {
    if (!b) return 0;
    return unfod_from_fetched_bytes(L, b->data, b->len > 0 ? (size_t)b->len : 0, name);
}

int unfod_from_fetched_bytes(lua_State* L, const void* p, size_t n, const char* name) {
    lua_pushlstring(L, n ? (const char*)p : "", n);
    return unfod_from_fetched_string(L, name);
}

int unfod_from_fetched_string(lua_State* L, const char* name) {
    const int at = lua_gettop(L);
    size_t k = 0;
    const char* s = lua_tolstring(L, at, &k);
    buffer v = view_of(s ? s : "", s ? k : 0);
    const int pushed = convert(L, &v, name);
    if (pushed == 0) lua_settop(L, at);
    lua_remove(L, at);
    return pushed;
}
