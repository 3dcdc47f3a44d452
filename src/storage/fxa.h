// Decoder of the older compressed script form: a zero byte and "fxa", the
// decoded length and the packed length (u16 big-endian each), then a bit
// stream of move-to-front literals and back-references.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t FXA_HEADER_BYTES = 8;
constexpr int FXA_MAX_OUTPUT = 65536;

// True when the bytes begin with the fxa magic.
bool fxa_is_packed(const uint8_t* in, size_t in_len);

// Decodes in[0..in_len) into out, which holds capacity + 1 bytes. Never reads
// past in_len nor writes past out[capacity]; a zero byte always follows the
// output. Returns the number of bytes produced (0 for a bad header).
int fxa_decompress(const uint8_t* in, size_t in_len, uint8_t* out, int capacity);
