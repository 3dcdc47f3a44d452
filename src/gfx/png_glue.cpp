// PNG glue over LodePNG.
#include "gfx/png_glue.h"

#include <lodepng.h>

#include <cstdlib>

#include "base/buffer.h"

namespace {

// Reads the header only, so that an image too large to hold is refused
// before LodePNG allocates for it.
unsigned inspect(const uint8_t* data, size_t len, unsigned* w, unsigned* h) {
    LodePNGState st;
    lodepng_state_init(&st);
    unsigned err = lodepng_inspect(w, h, &st, data, len);
    lodepng_state_cleanup(&st);
    return err;
}

// Width and height are multiplied in 64 bits. 65536 by 65536 is 2^32, which would wrap to 0 as an
// unsigned 32-bit product and slip under the limit.
unsigned check_size(const uint8_t* data, size_t len) {
    unsigned w = 0, h = 0;
    unsigned err = inspect(data, len, &w, &h);
    if (err) return err;
    if ((uint64_t)w * h > PNG_MAX_DECODE_PIXELS) return PNG_ERR_TOO_LARGE;
    return 0;
}

// Outputs are cleared first so that every failing return leaves *out null and the size 0. An empty
// buffer is passed as a zero-length, non-null pointer so that LodePNG reports its own error for
// it.
unsigned decode(uint8_t** out, unsigned* w, unsigned* h, buffer* b, LodePNGColorType ct, unsigned depth) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    if (!b || !out || !w || !h) return PNG_ERR_NO_BUFFER;
    b->pos = 0;
    const size_t len = b->len > 0 && b->data ? (size_t)b->len : 0;
    const uint8_t* data = len ? b->data : (const uint8_t*)"";
    unsigned err = check_size(data, len);
    if (err) return err;
    unsigned char* px = nullptr;
    err = lodepng_decode_memory(&px, w, h, data, len, ct, depth);
    // LodePNG may already have stored the header's size, so the size is zeroed again on failure.
    if (err) {
        free(px);
        *w = *h = 0;
        return err;
    }
    *out = px;
    return 0;
}

unsigned encode(const uint8_t* pixels, unsigned w, unsigned h, LodePNGColorType ct, unsigned depth, buffer* b) {
    if (!b || !pixels) return PNG_ERR_NO_BUFFER;
    // Encoding allows PNG_MAX_PIXELS, which is four times the decode limit.
    if ((uint64_t)w * h > PNG_MAX_PIXELS) return PNG_ERR_TOO_LARGE;
    unsigned char* png = nullptr;
    size_t size = 0;
    unsigned err = lodepng_encode_memory(&png, &size, pixels, w, h, ct, depth);
    // A short write from bwrite becomes PNG_ERR_NO_ROOM. An error from LodePNG is kept as it is,
    // and the encoded block is freed on every path.
    if (!err && size > 0 && bwrite(png, 1, (int64_t)size, b) != (int64_t)size) err = PNG_ERR_NO_ROOM;
    free(png);
    return err;
}

} // namespace

unsigned LodePNG_inspect_pbuffer(unsigned* w, unsigned* h, buffer* b) {
    if (w) *w = 0;
    if (h) *h = 0;
    if (!b || !w || !h) return PNG_ERR_NO_BUFFER;
    b->pos = 0;
    const size_t len = b->len > 0 && b->data ? (size_t)b->len : 0;
    unsigned err = inspect(len ? b->data : (const uint8_t*)"", len, w, h);
    // This is the same size test as check_size, applied to the header values just read, so
    // inspecting refuses exactly what decoding would.
    if (!err && (uint64_t)*w * *h > PNG_MAX_DECODE_PIXELS) err = PNG_ERR_TOO_LARGE;
    if (err) *w = *h = 0;
    return err;
}

unsigned LodePNG_decode32_pbuffer(uint8_t** out, unsigned* w, unsigned* h, buffer* b) {
    return decode(out, w, h, b, LCT_RGBA, 8);
}

unsigned LodePNG_decode_pbuffer(uint8_t** out, unsigned* w, unsigned* h, buffer* b, int colortype,
                                unsigned bitdepth) {
    return decode(out, w, h, b, (LodePNGColorType)colortype, bitdepth);
}

unsigned LodePNG_encode32_pbuffer(const uint8_t* pixels, unsigned w, unsigned h, buffer* b) {
    return encode(pixels, w, h, LCT_RGBA, 8, b);
}

unsigned LodePNG_encode_pbuffer(const uint8_t* pixels, unsigned w, unsigned h, int colortype, unsigned bitdepth,
                                buffer* b) {
    return encode(pixels, w, h, (LodePNGColorType)colortype, bitdepth, b);
}
