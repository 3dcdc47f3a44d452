// QOI image format: lossless RGB/RGBA with 8-bit channels, row-major, top
// row first. Results are malloc'ed; the caller frees them.
#pragma once
#include <cstdint>

struct qoi_desc {
    uint32_t width;
    uint32_t height;
    uint8_t channels;   // 3 or 4
    uint8_t colorspace; // 0 sRGB with linear alpha, 1 all linear
};

constexpr uint32_t QOI_PIXELS_MAX = 400000000u;
constexpr int QOI_HEADER_SIZE = 14;
constexpr int QOI_END_SIZE = 8;

// Encodes width x height pixels of desc->channels bytes. Returns the block and
// its length in *out_len, or null (and *out_len 0) for a missing argument,
// an empty or too large image, channels other than 3 or 4, or a colour space
// above 1.
void* qoi_encode(const void* pixels, const qoi_desc* desc, int* out_len);

// Decodes size bytes into pixels of `channels` bytes each (0: as stored),
// filling *desc. Returns null for anything that is not a whole, valid QOI
// image: short or truncated data, wrong magic, a bad header, a missing end
// marker, or a pixel count of QOI_PIXELS_MAX or more.
void* qoi_decode(const void* bytes, int size, qoi_desc* desc, int channels);
