// QOI encoder and decoder.
#include "gfx/qoi.h"

#include <cstdlib>
#include <cstring>

namespace {

// Four ops are 2-bit tags in the top bits. OP_RGB and OP_RGBA are whole bytes that share OP_RUN's
// tag, which is why a run chunk never stores a length above 61 (62 pixels).
constexpr uint8_t OP_INDEX = 0x00, OP_DIFF = 0x40, OP_LUMA = 0x80, OP_RUN = 0xC0, OP_RGB = 0xFE, OP_RGBA = 0xFF;
constexpr uint8_t MASK_2 = 0xC0;
constexpr uint8_t END_MARKER[QOI_END_SIZE] = {0, 0, 0, 0, 0, 0, 0, 1};

struct rgba {
    uint8_t r, g, b, a;
};
inline bool same(rgba x, rgba y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline int hash(rgba p) { return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64; }

inline void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Comparing height with QOI_PIXELS_MAX / width avoids a product that could overflow. For example,
// width 20000 allows heights up to 19999, which is at most 399,980,000 pixels.
bool valid_desc(const qoi_desc* d) {
    return d->width != 0 && d->height != 0 && (d->channels == 3 || d->channels == 4) && d->colorspace <= 1 &&
           d->height < QOI_PIXELS_MAX / d->width;
}

} // namespace

void* qoi_encode(const void* pixels, const qoi_desc* desc, int* out_len) {
    if (out_len) *out_len = 0;
    if (!pixels || !desc || !out_len || !valid_desc(desc)) return nullptr;
    const uint64_t npx = (uint64_t)desc->width * desc->height;
    const int ch = desc->channels;
    // The worst case is ch + 1 bytes per pixel (an OP_RGBA chunk for 4 channels, OP_RGB for 3),
    // plus the header and end marker. The cap keeps the length representable in the int result.
    const uint64_t max_size = npx * (uint64_t)(ch + 1) + QOI_HEADER_SIZE + QOI_END_SIZE;
    if (max_size > (uint64_t)INT32_MAX) return nullptr;
    uint8_t* out = (uint8_t*)malloc((size_t)max_size);
    if (!out) return nullptr;
    memcpy(out, "qoif", 4);
    put32(out + 4, desc->width);
    put32(out + 8, desc->height);
    out[12] = desc->channels;
    out[13] = desc->colorspace;
    uint64_t p = QOI_HEADER_SIZE;

    rgba index[64];
    memset(index, 0, sizeof index);
    rgba prev = {0, 0, 0, 255};
    int run = 0;
    const uint8_t* px = (const uint8_t*)pixels;
    for (uint64_t i = 0; i < npx; i++, px += ch) {
        // With 3 channels, alpha is carried over from prev, so it stays 255 and OP_RGBA is never
        // chosen.
        rgba cur = {px[0], px[1], px[2], ch == 4 ? px[3] : prev.a};
        if (same(cur, prev)) {
            run++;
            // A run is flushed when it reaches 62 or at the last pixel: 62 repeats give the single
            // byte 0xC0 | 61.
            if (run == 62 || i == npx - 1) {
                out[p++] = (uint8_t)(OP_RUN | (run - 1));
                run = 0;
            }
            continue;
        }
        if (run > 0) {
            out[p++] = (uint8_t)(OP_RUN | (run - 1));
            run = 0;
        }
        int h = hash(cur);
        if (same(index[h], cur)) {
            out[p++] = (uint8_t)(OP_INDEX | h);
        } else {
            index[h] = cur;
            if (cur.a == prev.a) {
                // Differences wrap as int8. For example, prev.r 255 and cur.r 0 give vr = 1, and
                // the decoder's uint8 sum 255 + 1 wraps back to 0.
                int8_t vr = (int8_t)(cur.r - prev.r), vg = (int8_t)(cur.g - prev.g), vb = (int8_t)(cur.b - prev.b);
                int8_t vg_r = (int8_t)(vr - vg), vg_b = (int8_t)(vb - vg);
                // DIFF takes each channel's difference in -2..1, biased by 2 into two bits.
                if (vr > -3 && vr < 2 && vg > -3 && vg < 2 && vb > -3 && vb < 2) {
                    out[p++] = (uint8_t)(OP_DIFF | (vr + 2) << 4 | (vg + 2) << 2 | (vb + 2));
                } else if (vg_r > -9 && vg_r < 8 && vg > -33 && vg < 32 && vg_b > -9 && vg_b < 8) {
                    out[p++] = (uint8_t)(OP_LUMA | (vg + 32));
                    out[p++] = (uint8_t)((vg_r + 8) << 4 | (vg_b + 8));
                } else {
                    out[p++] = OP_RGB;
                    out[p++] = cur.r, out[p++] = cur.g, out[p++] = cur.b;
                }
            } else {
                out[p++] = OP_RGBA;
                out[p++] = cur.r, out[p++] = cur.g, out[p++] = cur.b, out[p++] = cur.a;
            }
        }
        prev = cur;
    }
    memcpy(out + p, END_MARKER, QOI_END_SIZE);
    p += QOI_END_SIZE;
    *out_len = (int)p;
    return out;
}

void* qoi_decode(const void* bytes, int size, qoi_desc* desc, int channels) {
    // size must cover the header and the end marker before either is read.
    if (!bytes || !desc || size < QOI_HEADER_SIZE + QOI_END_SIZE) return nullptr;
    if (channels != 0 && channels != 3 && channels != 4) return nullptr;
    const uint8_t* in = (const uint8_t*)bytes;
    if (memcmp(in, "qoif", 4) != 0) return nullptr;
    qoi_desc d;
    d.width = get32(in + 4);
    d.height = get32(in + 8);
    d.channels = in[12];
    d.colorspace = in[13];
    if (!valid_desc(&d)) return nullptr;
    // The marker must sit in the last 8 bytes. Chunks are read only up to it, so its bytes are
    // never parsed as chunks.
    if (memcmp(in + size - QOI_END_SIZE, END_MARKER, QOI_END_SIZE) != 0) return nullptr;
    const int64_t chunks_end = size - QOI_END_SIZE;
    const uint64_t npx = (uint64_t)d.width * d.height;
    // Every chunk is at least one byte and covers at most 62 pixels: data
    // that short cannot hold the image, so refuse before allocating.
    if (npx > (uint64_t)(chunks_end - QOI_HEADER_SIZE) * 62) return nullptr;
    const int ch = channels ? channels : d.channels;
    // The pixel count is below 400,000,000 and ch is at most 4, so the allocation stays under
    // 1.6e9 bytes.
    uint8_t* out = (uint8_t*)malloc((size_t)(npx * (uint64_t)ch));
    if (!out) return nullptr;

    rgba index[64];
    memset(index, 0, sizeof index);
    rgba px = {0, 0, 0, 255};
    int64_t p = QOI_HEADER_SIZE;
    int run = 0;
    uint8_t* o = out;
    for (uint64_t i = 0; i < npx; i++, o += ch) {
        // A run chunk sets run to its 6-bit value n and outputs px once; then n more pixels repeat
        // px. For example, 0xC2 gives three pixels.
        if (run > 0) {
            run--;
        } else {
            if (p >= chunks_end) goto truncated;
            uint8_t b1 = in[p++];
            // The two full-byte ops are tested before the 2-bit tags, since their tag bits equal
            // OP_RUN's.
            if (b1 == OP_RGB) {
                if (p + 3 > chunks_end) goto truncated;
                px.r = in[p], px.g = in[p + 1], px.b = in[p + 2];
                p += 3;
            } else if (b1 == OP_RGBA) {
                if (p + 4 > chunks_end) goto truncated;
                px.r = in[p], px.g = in[p + 1], px.b = in[p + 2], px.a = in[p + 3];
                p += 4;
            } else if ((b1 & MASK_2) == OP_INDEX) {
                px = index[b1];
            } else if ((b1 & MASK_2) == OP_DIFF) {
                px.r = (uint8_t)(px.r + ((b1 >> 4) & 3) - 2);
                px.g = (uint8_t)(px.g + ((b1 >> 2) & 3) - 2);
                px.b = (uint8_t)(px.b + (b1 & 3) - 2);
            } else if ((b1 & MASK_2) == OP_LUMA) {
                if (p + 1 > chunks_end) goto truncated;
                uint8_t b2 = in[p++];
                int vg = (b1 & 0x3F) - 32;
                px.r = (uint8_t)(px.r + vg - 8 + ((b2 >> 4) & 15));
                px.g = (uint8_t)(px.g + vg);
                px.b = (uint8_t)(px.b + vg - 8 + (b2 & 15));
            } else {
                run = b1 & 0x3F;
            }
            index[hash(px)] = px;
        }
        o[0] = px.r, o[1] = px.g, o[2] = px.b;
        if (ch == 4) o[3] = px.a;
    }
    *desc = d;
    return out;
truncated:
    free(out);
    return nullptr;
}
