// The fxu block: packing and unpacking u8 typed arrays inside object data.
#include "storage/fxu.h"

#include <cstring>

#include "base/buffer.h"
#include "userdata/userdata_header.h"

namespace {

// Little-endian 32-bit load, independent of the host's byte order.
inline uint32_t load_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Both tables start as the identity: slot s holds value s, and recency lists slots 0 to 255 in
// order. The writer and reader must start alike so their tables stay in step.
inline void reset_tables(uint8_t* value, uint8_t* recency) {
    for (int i = 0; i < 256; i++) value[i] = recency[i] = (uint8_t)i;
}

// Moves slot s to the front of the recency list (first e entries).
inline void touch(uint8_t* recency, int e, uint8_t s) {
    // If s is not among the first e entries, the list is left as it is.
    int i = 0;
    while (i < e && recency[i] != s) i++;
    if (i == e) return;
    memmove(recency + 1, recency, (size_t)i);
    recency[0] = s;
}

}  // namespace

// Layout: "fxu" with its zero byte; one byte with dims - 1 in the top two bits and the type in the
// low six; a form byte; one size per dimension, up to three; then the body.
int64_t fxu_write(buffer* out, uint8_t type, uint8_t dims, uint32_t width, uint32_t height, uint32_t depth,
                  const uint8_t* data, int k) {
    if (dims < 1) dims = 1;
    if (dims > 4) dims = 4;
    const int32_t start = out->len;
    out->pos = out->len;
    // If any dimension exceeds 255, all the written sizes become u32.
    const bool wide = (width | height | depth) > 255;
    const int form = (k == 0 ? FXU_FORM_PLAIN : FXU_FORM_PACKED) | (wide ? FXU_FORM_U32_SIZES : 0);

    bwrite("fxu", 1, 4, out);
    bwrite_uint8((uint8_t)(((dims - 1) << 6) | (type & 63)), out);
    bwrite_uint8((uint8_t)form, out);
    const uint32_t sizes[3] = {width, height, depth};
    // With dims of 4, still only three sizes are written.
    for (int i = 0; i < dims && i < 3; i++) {
        if (wide) bwrite_uint32(sizes[i], out);
        else bwrite_uint8((uint8_t)sizes[i], out);
    }
    const uint64_t n = (uint64_t)width * height * depth;

    if (k == 0) {
        bwrite(data, 1, (int64_t)n, out);
        return out->len - start;
    }
    // The clamp matches the reader, which rejects a k outside 1 to 6.
    if (k < 1) k = 1;
    if (k > 6) k = 6;
    bwrite_uint8((uint8_t)k, out);

    // A token holds a slot in its low k bits and a run field in the other 8 - k bits. Slots 0 to
    // e-1 name table values, and slot e means a literal byte follows. For example, k = 3 gives e =
    // 7 and r_max = 31.
    const int e = (1 << k) - 1;
    const uint32_t r_max = (1u << (8 - k)) - 1;
    uint8_t value[256], recency[256];
    reset_tables(value, recency);

    // Worst case is two bytes per element (token and literal); reserve once.
    ballocate(out, (int64_t)out->len + (int64_t)n * 2 + 16);
    uint64_t i = 0;
    while (i < n) {
        const uint8_t v = data[i];
        uint64_t j = i + 1;
        while (j < n && data[j] == v) j++;
        // r counts the repeats after the first element. For example, 40 equal bytes give r = 39;
        // with k = 3 that is field 31 plus an extension byte of 8.
        const uint64_t r = j - i - 1;
        const uint32_t field = r < r_max ? (uint32_t)r : r_max;

        // Linear search over the first e value slots.
        int s = 0;
        while (s < e && value[s] != v) s++;
        if (s < e) {
            bwrite_uint8((uint8_t)((field << k) | s), out);
            touch(recency, e, (uint8_t)s);
        } else {
            bwrite_uint8((uint8_t)((field << k) | e), out);
            bwrite_uint8(v, out);
            // A literal replaces the value in the least recently touched slot, recency[e-1], and
            // leaves recency unchanged. fxu_read_body does the same.
            value[recency[e - 1]] = v;
        }
        // A field at r_max is followed by extension bytes. Each 255 means more follows, and a byte
        // below 255 ends the run, so a run of exactly r_max repeats gets a single 0.
        if (r >= r_max) {
            uint64_t rest = r - r_max;
            while (rest >= 255) {
                bwrite_uint8(255, out);
                rest -= 255;
            }
            bwrite_uint8((uint8_t)rest, out);
        }
        i = j;
    }
    return out->len - start;
}

int64_t write_binary_fxu(const userdata_header* u, buffer* out, int k) {
    return fxu_write(out, u->type, u->dims, u->width, u->height, u->depth, userdata_data(u), k);
}

int64_t fxu_read_header(const uint8_t* p, size_t len, fxu_header* h) {
    if (len < 6 || memcmp(p, "fxu", 4) != 0) return -1;
    size_t at;
    // A zero high nibble in byte 5 selects the older layout.
    if ((p[5] & 0xF0) == 0) {
        // Older layout: u32 width, height, depth, then the type byte; packed, 2-D.
        if (len < 4 + 12 + 1) return -1;
        h->width = load_u32(p + 4);
        h->height = load_u32(p + 8);
        h->depth = load_u32(p + 12);
        h->type = p[16];
        h->dims = 2;
        h->form = FXU_FORM_PACKED;
        at = 17;
    } else {
        h->type = p[4] & 63;
        h->dims = (uint8_t)((p[4] >> 6) + 1);
        h->form = p[5] & 0xF0;
        const bool wide = (p[5] & FXU_FORM_U32_SIZES) != 0;
        // Dimensions that are not stored default to 1, so count is still the product.
        uint32_t sizes[3] = {1, 1, 1};
        at = 6;
        for (int i = 0; i < h->dims && i < 3; i++) {
            if (wide) {
                if (len - at < 4) return -1;
                sizes[i] = load_u32(p + at);
                at += 4;
            } else {
                if (len - at < 1) return -1;
                sizes[i] = p[at++];
            }
        }
        h->width = sizes[0];
        h->height = sizes[1];
        h->depth = sizes[2];
    }
    h->count = (uint64_t)h->width * h->height * h->depth;
    h->k = 0;
    if (h->form == FXU_FORM_PACKED) {
        if (len - at < 1) return -1;
        h->k = p[at++];
        if (h->k < 1 || h->k > 6) return -1;
    }
    return (int64_t)at;
}

int64_t fxu_read_body(const uint8_t* p, size_t len, int64_t hdr_len, const fxu_header& h, uint8_t* dst,
                      size_t dst_len) {
    // h.count must fit in dst, and the header length must lie within the input.
    if (hdr_len < 0 || (size_t)hdr_len > len || h.count > dst_len) return -1;
    size_t at = (size_t)hdr_len;
    const uint64_t n = h.count;

    if (h.form == FXU_FORM_PLAIN) {
        if (len - at < n) return -1;
        if (n > 0) memcpy(dst, p + at, (size_t)n);
        return (int64_t)(at + n);
    }
    // For any form other than plain or packed, the body is not read and dst is left as it was.
    if (h.form != FXU_FORM_PACKED) return (int64_t)at;  // unknown form: zeroed array, nothing read

    const int k = h.k;
    const int e = (1 << k) - 1;
    const uint32_t r_max = (1u << (8 - k)) - 1;
    uint8_t value[256], recency[256];
    reset_tables(value, recency);

    uint64_t written = 0;
    while (written < n) {
        if (at >= len) return -1;
        const uint8_t tok = p[at++];
        // Mirrors fxu_write: same tables, same slot rules, same update order.
        const int s = tok & e;
        uint64_t run = tok >> k;
        uint8_t v;
        if (s < e) {
            v = value[s];
            touch(recency, e, (uint8_t)s);
        } else {
            if (at >= len) return -1;
            v = p[at++];
            value[recency[e - 1]] = v;
        }
        if (run == r_max) {
            for (;;) {
                if (at >= len) return -1;
                const uint8_t add = p[at++];
                run += add;
                if (add != 255) break;
            }
        }
        uint64_t count = run + 1;
        // A run reaching past the end is clipped to the remaining count, so dst is never overrun.
        if (count > n - written) count = n - written;
        memset(dst + written, v, (size_t)count);
        written += count;
    }
    return (int64_t)at;
}
