// Bitmaps and draw state over plain arrays for the graphics tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"

// Holds a header and its pixel bytes in one vector of 64-bit words, with h pointing into that
// vector, so h must be set again whenever store is copied or reassigned.
struct test_array {
    std::vector<uint64_t> store; // 8-byte aligned like a real array
    userdata_header* h = nullptr;
    test_array() = default;
    test_array(uint32_t w, uint32_t hh, uint8_t type = UTYPE_U8, uint8_t fill = 0) {
        size_t bytes = (size_t)w * hh * utype_elem_bytes(type);
        // Two leading words hold the header, followed by the pixel bytes rounded up to whole
        // words; a 5x3 U8 array is 15 bytes, so 2 + 2 = 4 words.
        store.assign(2 + (bytes + 7) / 8, 0);
        h = reinterpret_cast<userdata_header*>(store.data());
        h->type = type;
        h->dims = 2;
        h->width = w;
        h->height = hh;
        h->depth = 1;
        // memset writes fill into every byte, so for element types wider than one byte each byte
        // of an element gets fill.
        memset(userdata_data(h), fill, bytes);
    }
    // Points h at the copy's own storage; a member-wise copy would leave h pointing at the
    // source's vector.
    test_array(const test_array& o) : store(o.store), h(reinterpret_cast<userdata_header*>(store.data())) {}
    test_array& operator=(const test_array& o) {
        store = o.store;
        h = reinterpret_cast<userdata_header*>(store.data());
        return *this;
    }
    uint8_t* px() { return userdata_data(h); }
    // Indexes as y * width + x, treating each element as one byte; the coordinates are not
    // checked.
    uint8_t at(int x, int y) const { return userdata_data(h)[(size_t)y * h->width + x]; }
    std::vector<uint8_t> bytes() const {
        const uint8_t* p = userdata_data(h);
        // Returns only the pixel bytes, without the header.
        return std::vector<uint8_t>(p, p + (size_t)h->width * h->height * utype_elem_bytes(h->type));
    }
    // Rows of characters: '.' for 0, else the low 6 bits as 0-9a-zA-Z...
    std::string art() const {
        static const char* d = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#";
        std::string s;
        for (uint32_t y = 0; y < h->height; y++) {
            for (uint32_t x = 0; x < h->width; x++) {
                uint8_t c = at((int)x, (int)y);
                // Only the low 6 bits pick the character, so the bank bits are dropped: 7 shows as
                // '7', and 0x45 shows as '5'.
                s += c == 0 ? '.' : d[c & 63];
            }
            s += '\n';
        }
        return s;
    }
};

// A process's draw state in plain memory: the register page and four colour
// tables, loaded into a view.
struct test_state {
    // Register bytes are read from offset 0x500: the fill pattern at 0x500-0x507 and the four
    // masks at 0x508-0x50B.
    uint8_t page5[4096] = {};
    uint8_t coltab[4][4096] = {};
    gfx_view v{};

    explicit test_state(uint8_t rmask = 0x3F, uint8_t wmask = 0x3F, uint8_t spr_mask = 0x3F, uint8_t shape_mask = 0) {
        init_default_coltabs();
        memcpy(coltab, default_coltabs, sizeof coltab);
        page5[0x508] = rmask;
        page5[0x509] = wmask;
        page5[0x50A] = spr_mask;
        page5[0x50B] = shape_mask;
        load();
        // The 2^20 square clip leaves the target bitmap as the only bound on drawing until a test
        // narrows it.
        clip(0, 0, 1 << 20, 1 << 20);
    }
    // Plain "destination = source" tables: colour c drawn gives c.
    void opaque_tables() {
        for (int t = 0; t < 4; t++)
            for (int r = 0; r < 64; r++)
                for (int d = 0; d < 64; d++) coltab[t][r * 64 + d] = (uint8_t)(r | (t << 6));
    }
    void load() {
        const uint8_t* ct[4] = {coltab[0], coltab[1], coltab[2], coltab[3]};
        // The clip, inverted_fill and sprites are saved here and put back after the reload, so
        // settings a test made on the view survive it.
        int32_t l = v.clip_l, r = v.clip_r, t = v.clip_t, b = v.clip_b;
        uint32_t inv = v.inverted_fill;
        auto sprites = v.sprites;
        gfx_view_load_regs(v, page5 + 0x500, ct);
        v.clip_l = l, v.clip_r = r, v.clip_t = t, v.clip_b = b;
        v.inverted_fill = inv;
        v.sprites = sprites;
    }
    void fillp(const uint8_t p[8]) {
        // The pattern is the first 8 register bytes; the reload passes it into the view.
        memcpy(page5 + 0x500, p, 8);
        load();
    }
    void clip(int32_t l, int32_t t, int32_t r, int32_t b) {
        // The right and bottom edges are exclusive: a clip of (2, 3, 6, 7) lets x 2-5 and y 3-6
        // through.
        v.clip_l = l, v.clip_t = t, v.clip_r = r, v.clip_b = b;
    }
};
