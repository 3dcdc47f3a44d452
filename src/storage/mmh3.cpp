// MurmurHash3: the 32-bit and 128-bit hash functions.
#include "storage/mmh3.h"

#include <cstring>

namespace {

// r must be between 1 and 31, as a shift by the full width is undefined; every call here passes a
// constant in that range.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Bytes are assembled little-endian one at a time, so the hash is the same on any host byte order
// and at any alignment of the input.
inline uint32_t load32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t load64(const uint8_t* p) { return (uint64_t)load32(p) | ((uint64_t)load32(p + 4) << 32); }

// Writes little-endian byte by byte, so the output bytes do not depend on the host's byte order.
inline void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline void store64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Final mixing applied once after all input, so that every input bit can change every output bit.
inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

inline uint64_t fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

}  // namespace

// Each 4-byte block is mixed into h1, then the 0 to 3 leftover bytes, then the length, then
// fmix32; the 4 result bytes go to out. For len 7 there is one block and a 3-byte tail.
void murmurhash3_x86_32(const void* key, size_t len, uint32_t seed, void* out) {
    const uint8_t* data = (const uint8_t*)key;
    const size_t nblocks = len / 4;
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    uint32_t h1 = seed;
    for (size_t i = 0; i < nblocks; i++) {
        uint32_t k1 = load32(data + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }
    const uint8_t* tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // The cases fall through: with 3 leftover bytes, tail[2], tail[1] and tail[0] form one
    // little-endian value in k1, which is mixed once.
    switch (len & 3) {
        case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }
    // A tail of zero bytes mixes in nothing (k1 stays 0), so the length is what separates "ab"
    // from "ab" followed by a zero byte.
    h1 ^= (uint32_t)len;
    store32((uint8_t*)out, fmix32(h1));
}

// Four 32-bit lanes each take one quarter of every 16-byte block, and each lane adds the next one
// (h4 adds h1), so a change in one quarter reaches all four.
void murmurhash3_x86_128(const void* key, size_t len, uint32_t seed, void* out) {
    const uint8_t* data = (const uint8_t*)key;
    const size_t nblocks = len / 16;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    const uint32_t c1 = 0x239b961bu, c2 = 0xab0e9789u, c3 = 0x38b34ae5u, c4 = 0xa1e38b93u;
    for (size_t i = 0; i < nblocks; i++) {
        const uint8_t* b = data + i * 16;
        uint32_t k1 = load32(b), k2 = load32(b + 4), k3 = load32(b + 8), k4 = load32(b + 12);
        k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bu;
        k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747u;
        k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35u;
        k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17u;
    }
    const uint8_t* tail = data + nblocks * 16;
    uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    // Leftover bytes 12 to 14 go to k4, 8 to 11 to k3, 4 to 7 to k2 and 0 to 3 to k1; a lane is
    // mixed when its lowest byte is reached. For len 21: one block, 5 leftover bytes, case 5 fills
    // k2 from tail[4] and k1 from tail[0..3].
    switch (len & 15) {
        case 15: k4 ^= (uint32_t)tail[14] << 16; [[fallthrough]];
        case 14: k4 ^= (uint32_t)tail[13] << 8; [[fallthrough]];
        case 13:
            k4 ^= (uint32_t)tail[12];
            k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
            [[fallthrough]];
        case 12: k3 ^= (uint32_t)tail[11] << 24; [[fallthrough]];
        case 11: k3 ^= (uint32_t)tail[10] << 16; [[fallthrough]];
        case 10: k3 ^= (uint32_t)tail[9] << 8; [[fallthrough]];
        case 9:
            k3 ^= (uint32_t)tail[8];
            k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
            [[fallthrough]];
        case 8: k2 ^= (uint32_t)tail[7] << 24; [[fallthrough]];
        case 7: k2 ^= (uint32_t)tail[6] << 16; [[fallthrough]];
        case 6: k2 ^= (uint32_t)tail[5] << 8; [[fallthrough]];
        case 5:
            k2 ^= (uint32_t)tail[4];
            k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
            [[fallthrough]];
        case 4: k1 ^= (uint32_t)tail[3] << 24; [[fallthrough]];
        case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= (uint32_t)tail[0];
            k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    }
    uint32_t n = (uint32_t)len;
    h1 ^= n; h2 ^= n; h3 ^= n; h4 ^= n;
    // The lanes are summed into each other before and after fmix32, so each output word depends on
    // all four.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    uint8_t* o = (uint8_t*)out;
    store32(o, h1); store32(o + 4, h2); store32(o + 8, h3); store32(o + 12, h4);
}

// The 32-bit seed starts both 64-bit lanes.
void murmurhash3_x64_128(const void* key, size_t len, uint32_t seed, void* out) {
    const uint8_t* data = (const uint8_t*)key;
    const size_t nblocks = len / 16;
    uint64_t h1 = seed, h2 = seed;
    const uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    for (size_t i = 0; i < nblocks; i++) {
        uint64_t k1 = load64(data + i * 16), k2 = load64(data + i * 16 + 8);
        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729u;
        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5u;
    }
    const uint8_t* tail = data + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    // Leftover bytes 8 to 14 go to k2 and 0 to 7 to k1; with 10 leftover bytes k2 takes tail[8..9]
    // and k1 takes tail[0..7].
    switch (len & 15) {
        case 15: k2 ^= (uint64_t)tail[14] << 48; [[fallthrough]];
        case 14: k2 ^= (uint64_t)tail[13] << 40; [[fallthrough]];
        case 13: k2 ^= (uint64_t)tail[12] << 32; [[fallthrough]];
        case 12: k2 ^= (uint64_t)tail[11] << 24; [[fallthrough]];
        case 11: k2 ^= (uint64_t)tail[10] << 16; [[fallthrough]];
        case 10: k2 ^= (uint64_t)tail[9] << 8; [[fallthrough]];
        case 9:
            k2 ^= (uint64_t)tail[8];
            k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
            [[fallthrough]];
        case 8: k1 ^= (uint64_t)tail[7] << 56; [[fallthrough]];
        case 7: k1 ^= (uint64_t)tail[6] << 48; [[fallthrough]];
        case 6: k1 ^= (uint64_t)tail[5] << 40; [[fallthrough]];
        case 5: k1 ^= (uint64_t)tail[4] << 32; [[fallthrough]];
        case 4: k1 ^= (uint64_t)tail[3] << 24; [[fallthrough]];
        case 3: k1 ^= (uint64_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint64_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= (uint64_t)tail[0];
            k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    }
    h1 ^= (uint64_t)len; h2 ^= (uint64_t)len;
    h1 += h2; h2 += h1;
    h1 = fmix64(h1); h2 = fmix64(h2);
    h1 += h2; h2 += h1;
    // h1 fills bytes 0 to 7 and h2 bytes 8 to 15, each little-endian.
    store64((uint8_t*)out, h1);
    store64((uint8_t*)out + 8, h2);
}

// Two hex digits per hash byte, high nibble first, in byte order: a first byte of 0x3c gives "3c".
// out must hold 33 chars.
void murmurhash3_blob_name(const void* data, size_t len, char out[33]) {
    static const char hex[] = "0123456789abcdef";
    uint8_t h[16];
    murmurhash3_x64_128(data, len, 0, h);
    for (int i = 0; i < 16; i++) {
        out[i * 2] = hex[h[i] >> 4];
        out[i * 2 + 1] = hex[h[i] & 15];
    }
    out[32] = 0;
}
