// PNG through LodePNG, to and from the system's byte buffers. Every result is
// LodePNG's error code (0 = success) or one of the codes below; decoded
// pixels are malloc'ed and the caller frees them.
#pragma once
#include <cstdint>

struct buffer;

constexpr unsigned PNG_ERR_NO_BUFFER = 100;   // missing buffer or pixels
constexpr unsigned PNG_ERR_TOO_LARGE = 1001;  // more pixels than PNG_MAX_PIXELS
constexpr unsigned PNG_ERR_NO_ROOM = 1002;    // the buffer could not take the PNG
constexpr uint64_t PNG_MAX_PIXELS = 16u * 1024 * 1024;
// Decoding is refused from the header alone above this many pixels: 16 MiB of
// RGBA, the most a decoded image can become (an i32 array holds 16 MiB).
constexpr uint64_t PNG_MAX_DECODE_PIXELS = 4u * 1024 * 1024;

// The size the PNG's header claims, without decoding (read position set to 0).
unsigned LodePNG_inspect_pbuffer(unsigned* w, unsigned* h, buffer* b);

// Decodes the whole buffer (read position set to 0 first) to 8-bit RGBA.
unsigned LodePNG_decode32_pbuffer(uint8_t** out, unsigned* w, unsigned* h, buffer* b);
// The same for any LodePNG colour type and bit depth.
unsigned LodePNG_decode_pbuffer(uint8_t** out, unsigned* w, unsigned* h, buffer* b, int colortype,
                                unsigned bitdepth);
// Encodes 8-bit RGBA pixels and appends the PNG at the buffer's write position.
unsigned LodePNG_encode32_pbuffer(const uint8_t* pixels, unsigned w, unsigned h, buffer* b);
// The same from pixels of any LodePNG colour type and bit depth.
unsigned LodePNG_encode_pbuffer(const uint8_t* pixels, unsigned w, unsigned h, int colortype, unsigned bitdepth,
                                buffer* b);
