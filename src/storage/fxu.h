// The fxu block: the byte form of a u8 typed array inside object data, plain
// or packed as runs over a small move-to-front table of recent values.
#pragma once
#include <cstddef>
#include <cstdint>

struct buffer;
struct userdata_header;

constexpr int FXU_FORM_PLAIN = 0x10;
constexpr int FXU_FORM_PACKED = 0x20;
constexpr int FXU_FORM_U32_SIZES = 0x08;

struct fxu_header {
    uint8_t type;    // element type code
    uint8_t dims;    // 1..4 (the old layout always gives 2)
    uint32_t width, height, depth;
    uint8_t form;    // high four bits of the form byte: 0x10 plain, 0x20 packed, other: no body
    uint8_t k;       // packed form: bits of the slot field, 1..6
    uint64_t count;  // width * height * depth: element bytes the body fills
};

// Appends the block of the given shape and n = width * height * depth data
// bytes to out. k = 0 writes the plain form, otherwise the packed form with
// k clamped to 1..6 (the reader's range). Returns the bytes appended.
int64_t fxu_write(buffer* out, uint8_t type, uint8_t dims, uint32_t width, uint32_t height, uint32_t depth,
                  const uint8_t* data, int k);
// The same for a typed array.
int64_t write_binary_fxu(const userdata_header* u, buffer* out, int k);

// Reads the header of the block at p (p at the magic). Returns the bytes it
// took (the k byte of a packed block included), or -1 when the input ends
// early, the magic is wrong, or a packed block's k is outside 1..6.
int64_t fxu_read_header(const uint8_t* p, size_t len, fxu_header* h);
// Decodes the body that follows a header of hdr_len bytes into dst (the
// first h.count bytes; dst_len must be at least that). Returns the position
// after the block, or -1 when the input ends before the body does.
int64_t fxu_read_body(const uint8_t* p, size_t len, int64_t hdr_len, const fxu_header& h, uint8_t* dst,
                      size_t dst_len);
