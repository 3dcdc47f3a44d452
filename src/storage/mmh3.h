// MurmurHash3: the 32-bit and 128-bit x86 variants and the x64 128-bit one.
// The file history names its blobs by the x64 128-bit hash.
#pragma once
#include <cstddef>
#include <cstdint>

void murmurhash3_x86_32(const void* key, size_t len, uint32_t seed, void* out);   // 4 bytes
void murmurhash3_x86_128(const void* key, size_t len, uint32_t seed, void* out);  // 16 bytes
void murmurhash3_x64_128(const void* key, size_t len, uint32_t seed, void* out);  // 16 bytes: h1, h2 little-endian

// The 32 lower-case hex digits of the x64 128-bit hash with seed 0, and a NUL.
void murmurhash3_blob_name(const void* data, size_t len, char out[33]);
