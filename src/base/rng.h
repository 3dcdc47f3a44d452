// xoshiro256** generator on an explicit state; each process keeps its own.
#pragma once
#include <cstdint>

constexpr uint64_t rol64(uint64_t x, int k) { return (x << k) | (x >> ((64 - k) & 63)); }

// One step: returns the next value and advances the state.
inline uint64_t xoshiro256ss(uint64_t s[4]) {
    uint64_t result = rol64(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rol64(s[3], 45);
    return result;
}

// Seeds a state the way the per-process generator is seeded.
inline void xoshiro256ss_seed_state(uint64_t s[4], uint64_t seed) {
    s[0] = seed ^ 0xdeadbeefull;
    s[1] = 0xff;
    s[2] = rol64(seed, 32);
    s[3] = 0;
    for (int i = 0; i < 8; i++) xoshiro256ss(s);
}
