// Decoder of the older compressed script form read from ROM cartridges.
#include "storage/fxa.h"

#include <cstring>

namespace {

// Bit reader over the input; least significant bit of each byte first.
struct fxa_bits {
    const uint8_t* src;
    size_t len;
    size_t pos;  // byte offset
    int bit;     // 0..7
    bool eof;    // a read ran past the input
};

inline int getbit(fxa_bits& b) {
    if (b.pos >= b.len) {
        b.eof = true;
        return 0;
    }
    int v = (b.src[b.pos] >> b.bit) & 1;
    if (++b.bit == 8) {
        b.bit = 0;
        b.pos++;
    }
    return v;
}

// n bits, the first read being the least significant.
inline uint32_t getbits(fxa_bits& b, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)getbit(b) << i;
    return v;
}

}  // namespace

bool fxa_is_packed(const uint8_t* in, size_t in_len) {
    return in_len >= 4 && in[0] == 0 && in[1] == 'f' && in[2] == 'x' && in[3] == 'a';
}

int fxa_decompress(const uint8_t* in, size_t in_len, uint8_t* out, int capacity) {
    if (capacity < 0) capacity = 0;
    out[0] = 0;
    if (!in || in_len < FXA_HEADER_BYTES || !fxa_is_packed(in, in_len)) return 0;

    const int decoded_len = (in[4] << 8) | in[5];
    const size_t packed_len = (size_t)((in[6] << 8) | in[7]);
    const int limit = decoded_len < capacity ? decoded_len : capacity;

    uint8_t mtf[256];
    for (int i = 0; i < 256; i++) mtf[i] = (uint8_t)i;

    fxa_bits b{in, in_len, FXA_HEADER_BYTES, 0, false};
    int n = 0;

    while (b.pos < packed_len && n < limit && !b.eof) {
        if (getbit(b)) {
            // Literal through the move-to-front list.
            int u = 0;
            while (getbit(b)) {
                if (b.eof) break;
                if (++u >= 5) break;  // any index from here on is above 255
            }
            if (b.eof || u >= 5) break;
            int index = (int)getbits(b, 4 + u) + (1 << (4 + u)) - 16;
            if (b.eof || index > 255) break;
            uint8_t c = mtf[index];
            memmove(mtf + 1, mtf, (size_t)index);
            mtf[0] = c;
            out[n++] = c;
            continue;
        }

        // Back-reference, or a block of plain bytes.
        int field_bits;
        if (!getbit(b)) field_bits = 15;
        else field_bits = getbit(b) ? 5 : 10;
        uint32_t field = getbits(b, field_bits);
        if (b.eof) break;

        if (field_bits == 10 && field == 0) {
            while (n < limit) {
                uint8_t c = (uint8_t)getbits(b, 8);
                if (b.eof || c == 0) break;
                out[n++] = c;
            }
            continue;
        }

        int offset = (int)field + 1;
        int len = 0, groups = 0;
        for (;;) {
            int g = (int)getbits(b, 3);
            if (b.eof) break;
            len += g;
            groups++;
            if (g != 7 || 3 * groups > 99999) break;
        }
        if (b.eof) break;
        len += 3;
        // A reference before the first byte is corrupt input: stop there.
        if (offset > n) break;
        for (int i = 0; i < len && n < limit; i++, n++) out[n] = out[n - offset];
    }
    out[n] = 0;
    return n;
}
