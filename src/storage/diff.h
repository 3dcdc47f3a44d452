// Deltas: an op list of literal runs and copies from the source, guarded by
// CRC-32s of source and target, wrapped as "dst\0", the raw length and one
// LZ4 block.
#pragma once
#include <cstddef>
#include <cstdint>

struct buffer;

constexpr size_t DIFF_RAW_HEADER = 12;   // target length, source CRC, target CRC
constexpr size_t DIFF_WRAP_HEADER = 8;   // "dst\0", raw length

// CRC-32 (IEEE 802.3); 0 for a length of 0 or less.
uint32_t crc32b(const uint8_t* data, int64_t length);

// The raw op list (no LZ4 wrapper) into a new buffer; NULL when a length
// does not fit 32 bits.
buffer* generate_raw_diff(const uint8_t* source, int64_t source_length, const uint8_t* target, int64_t target_length);
// The wrapped delta into a new buffer.
buffer* generate_diff(const uint8_t* source, int64_t source_length, const uint8_t* target, int64_t target_length);

// Rebuilds the target from a wrapped or raw delta. NULL when the delta is
// malformed, the source is not the one it was made from, or the result is not
// the target it names (length and CRC).
buffer* apply_diff(const uint8_t* source, int64_t source_length, const uint8_t* delta, int64_t delta_length);

// Search building blocks.
int64_t find_match_len(const uint8_t* a, const uint8_t* b, const uint8_t* a_end, const uint8_t* b_end);
