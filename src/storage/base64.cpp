// Streaming base64 encoder and decoder with this system's alphabet.
#include "storage/base64.h"

namespace {

// The decoder's table is built from this same string, so changing any character changes encoding
// and decoding together.
const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// Maps each byte to its 6-bit value, with -1 for bytes the decoder skips. It is filled on first
// use by build_decode_mapping.
int8_t decode_mapping[256];

void build_decode_mapping() {
    for (int i = 0; i < 256; i++) decode_mapping[i] = -1;
    // The cast keeps characters as table indexes in 0..255.
    for (int i = 0; i < 64; i++) decode_mapping[(uint8_t)base64_alphabet[i]] = (int8_t)i;
    // Marks the table as built so later decode calls do not rebuild it.
    last_base64_mode = 1;
}

}  // namespace

int last_base64_mode = 0;

void base64_init_encodestate(base64_encodestate* s) {
    s->step = 0;
    s->result = 0;
    s->stepcount = 0;
}

char base64_encode_value(int v) {
    // A value outside 0..63 gives the padding character rather than reading past the alphabet.
    if (v < 0 || v > 63) return '=';
    return base64_alphabet[v];
}

size_t base64_encode_block(const uint8_t* in, size_t length, char* out, base64_encodestate* s) {
    char* o = out;
    const uint8_t* p = in;
    const uint8_t* end = in + length;
    uint8_t result = s->result;
    int step = s->step;
    // Resume a group that an earlier call left open.
    if (step == 1 && p < end) {
        // In step 1, result holds the first byte's low 2 bits, already shifted into the top of the
        // next 6-bit character.
        uint8_t b = *p++;
        *o++ = base64_alphabet[result | (b >> 4)];
        result = (uint8_t)((b & 15) << 2);
        step = 2;
    }
    if (step == 2 && p < end) {
        uint8_t b = *p++;
        *o++ = base64_alphabet[result | (b >> 6)];
        *o++ = base64_alphabet[b & 63];
        result = 0;
        step = 0;
        // stepcount wraps to 0 at 18 and does not affect the output.
        if (++s->stepcount == 18) s->stepcount = 0;
    }
    if (step == 0) {
        while (end - p >= 3) {
            // For example, "Man" (0x4D 0x61 0x6E) gives v = 0x4D616E and indexes 19, 22, 5, 46,
            // which is "TWFu".
            uint32_t v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
            o[0] = base64_alphabet[v >> 18];
            o[1] = base64_alphabet[(v >> 12) & 63];
            o[2] = base64_alphabet[(v >> 6) & 63];
            o[3] = base64_alphabet[v & 63];
            o += 4;
            p += 3;
            if (++s->stepcount == 18) s->stepcount = 0;
        }
        // A 1- or 2-byte tail sets step to 1 or 2 and keeps its pending bits in result for the
        // next call or for blockend.
        if (p < end) {
            uint8_t b = *p++;
            *o++ = base64_alphabet[b >> 2];
            result = (uint8_t)((b & 3) << 4);
            step = 1;
            if (p < end) {
                b = *p++;
                *o++ = base64_alphabet[result | (b >> 4)];
                result = (uint8_t)((b & 15) << 2);
                step = 2;
            }
        }
    }
    s->result = result;
    s->step = step;
    return (size_t)(o - out);
}

size_t base64_encode_blockend(char* out, base64_encodestate* s) {
    size_t n = 0;
    // For example, a lone "M" has written 'T' and left result 16, so this adds "Q==" to make
    // "TQ==".
    if (s->step == 1) {
        out[n++] = base64_alphabet[s->result];
        out[n++] = '=';
        out[n++] = '=';
    } else if (s->step == 2) {
        out[n++] = base64_alphabet[s->result];
        out[n++] = '=';
    }
    // stepcount is left as it is.
    s->step = 0;
    s->result = 0;
    return n;
}

void base64_init_decodestate(base64_decodestate* s) {
    s->step = 0;
    s->plainchar = 0;
}

int base64_decode_value(int c) {
    if (!last_base64_mode) build_decode_mapping();
    return decode_mapping[(uint8_t)c];
}

size_t base64_decode_block(const char* in, size_t length, uint8_t* out, base64_decodestate* s) {
    if (!last_base64_mode) build_decode_mapping();
    uint8_t* o = out;
    int step = s->step;
    uint8_t pc = s->plainchar;
    for (size_t i = 0; i < length; i++) {
        int v = decode_mapping[(uint8_t)in[i]];
        // Bytes outside the alphabet, such as '=' or line breaks, leave step and pc unchanged.
        if (v < 0) continue;
        switch (step) {
            // Each character adds 6 bits, and a byte is complete at steps 1, 2 and 3. For example,
            // "TQ" gives pc 76, then 76|1 = 0x4D.
            case 0:
                pc = (uint8_t)(v << 2);
                step = 1;
                break;
            case 1:
                *o++ = (uint8_t)(pc | ((v >> 4) & 3));
                pc = (uint8_t)((v & 15) << 4);
                step = 2;
                break;
            case 2:
                *o++ = (uint8_t)(pc | ((v >> 2) & 15));
                pc = (uint8_t)((v & 3) << 6);
                step = 3;
                break;
            default:
                *o++ = (uint8_t)(pc | v);
                pc = 0;
                step = 0;
                break;
        }
    }
    // A partly built byte stays in pc for the next call and is never written on its own.
    s->step = step;
    s->plainchar = pc;
    return (size_t)(o - out);
}
