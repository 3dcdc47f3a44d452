// Fetched bytes to script values: text cleaned of byte-order marks and
// carriage returns, PNG images as 2-D arrays of RGB words, object-data text
// as the values it holds, anything else as one string.
#include "api/api_convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/png_glue.h"
#include "kernel/cpu.h"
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

int push_png(lua_State* L, buffer* b) {
    uint8_t* rgba = nullptr;
    unsigned w = 0, h = 0;
    const unsigned err = LodePNG_decode32_pbuffer(&rgba, &w, &h, b);
    if (err != 0 || !rgba) {
        free(rgba);
        printf(" ** couldn't load png\n");
        fflush(stdout);
        return 0;
    }
    spend_cpu((int64_t)w * h / 2);
    userdata_header* u = create_userdata(L, "i32", 2, (int32_t)w, (int32_t)h, 1, nullptr, 0);
    if (!u) {
        free(rgba);
        printf(" ** couldn't load png\n");
        fflush(stdout);
        return 0;
    }
    uint32_t* out = reinterpret_cast<uint32_t*>(userdata_data(u));
    const uint64_t n = (uint64_t)w * h;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t* p = rgba + 4 * i;
        out[i] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    free(rgba);
    return 1;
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
    char ext[MAX_EXT];
    const char* e = get_ext(name ? name : "");
    const size_t en = strlen(e);
    if (en >= (size_t)MAX_EXT) {
        ext[0] = 0;
    } else {
        memcpy(ext, e, en + 1);
    }

    buffer* cleaned = nullptr;
    // Object data as stored is binary (LZ4 lengths may hold a 13), so bytes
    // that already begin with a header are read as they are, never cleaned.
    const bool header = starts_with(b, OLD_HEADER) || starts_with(b, "--[[fod");
    if (!header && (!strcmp(ext, "txt") || !strcmp(ext, "pn") || !strcmp(ext, "lua"))) {
        cleaned = clean_windows_text_file(b);
        b = cleaned;
    }
    int pushed;
    if (!strcmp(ext, "png")) {
        pushed = push_png(L, b);
    } else if (strcmp(ext, "fod") != 0 && !starts_with(b, OLD_HEADER) && !starts_with(b, "--[[fod")) {
        lua_pushlstring(L, (const char*)b->data, (size_t)(b->len > 0 ? b->len : 0));
        pushed = 1;
    } else {
        const char* text = to_cstr(b);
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
    destroy_buffer(cleaned);
    return pushed;
}
