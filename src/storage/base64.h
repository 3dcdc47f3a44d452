// Streaming base64 with this system's alphabet (62 is '_', 63 is '-').
// The decoder skips every byte outside the alphabet, '=' included.
#pragma once
#include <cstddef>
#include <cstdint>

struct base64_encodestate {
    int step;         // bytes of the current three-byte group consumed: 0, 1 or 2
    uint8_t result;   // pending bits of the next character
    int stepcount;    // group counter, 0..17; never produces output
};

struct base64_decodestate {
    int step;          // which character of the four-character group comes next
    uint8_t plainchar; // partly built output byte
};

extern int last_base64_mode;  // 1 once the decode table is built

void base64_init_encodestate(base64_encodestate* s);
// Encodes length bytes into out (no NUL); returns the characters written.
// Output is at most 4 * ceil(length / 3) + 4 characters across a whole stream.
size_t base64_encode_block(const uint8_t* in, size_t length, char* out, base64_encodestate* s);
// Writes the last pending character and its padding; returns the count (0, 2 or 3).
size_t base64_encode_blockend(char* out, base64_encodestate* s);
char base64_encode_value(int v);

void base64_init_decodestate(base64_decodestate* s);
// Decodes length characters into out; returns the complete bytes written
// (at most length * 3 / 4 + 1).
size_t base64_decode_block(const char* in, size_t length, uint8_t* out, base64_decodestate* s);
int base64_decode_value(int c);  // 0..63, or -1 for a byte outside the alphabet

// Bytes needed to encode n bytes whole (without a NUL).
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }
