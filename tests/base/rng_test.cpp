/*
 * Checks the xoshiro256** generator against known outputs. It tests both a four-word state given
 * directly and states expanded from one 64-bit seed. It then checks that the seeded wrappers keep
 * a separate stream for each process record reached through cproc.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernel/process.h"
#include "base/rng.h"

namespace {

// Expected values come from an independent implementation of the published
// generator (and, for {1,2,3,4}, from its well-known first outputs).
TEST(Rng, KnownAnswers) {
    uint64_t s[4] = {1, 2, 3, 4};
    // 0 is the expected second output for this state, so a single 0 does not by itself mean an
    // unseeded generator.
    EXPECT_EQ(xoshiro256ss(s), 0x2d00ull);
    EXPECT_EQ(xoshiro256ss(s), 0x0ull);
    EXPECT_EQ(xoshiro256ss(s), 0x5a007080ull);

    struct Case {
        uint64_t seed;
        uint64_t first[3];
    };
    const Case cases[] = {
        {0, {0xd3dcb6dba861219bull, 0x71cb7e3a6dad09afull, 0x45461dd5ae8f2732ull}},
        {1, {0x8ab7e00330101e75ull, 0x8beb1678648b9317ull, 0xdac4efc63b4f6a19ull}},
        {0x12345678, {0xb813f388ec87a5a1ull, 0x2dc4254b8c34c161ull, 0x869732af1f89de9cull}},
        {~0ull, {0x8fa896dda861219bull, 0xba3454281a74282full, 0xf8e5e2178272f732ull}},
    };
    for (const Case& c : cases) {
        uint64_t st[4];
        xoshiro256ss_seed_state(st, c.seed);
        for (uint64_t want : c.first) EXPECT_EQ(xoshiro256ss(st), want) << c.seed;
    }
}

TEST(Rng, PerProcessStreams) {
    process_record* saved = cproc;
    std::unique_ptr<process_record> a(new process_record{}), b(new process_record{});

    cproc = a.get();
    for (int i = 0; i < 3; i++) EXPECT_EQ(xoshiro256ss_rand(), 0u);  // never seeded

    xoshiro256ss_srand(1);
    cproc = b.get();
    xoshiro256ss_srand(1);
    cproc = a.get();
    // Seeding with 1 yields the same outputs as seed 1 in KnownAnswers, so the wrapper uses the
    // same seed expansion.
    EXPECT_EQ(xoshiro256ss_rand(), 0x8ab7e00330101e75ull);
    EXPECT_EQ(xoshiro256ss_rand(), 0x8beb1678648b9317ull);
    cproc = b.get();  // b did not move
    // b still returns its first output, because a's draws advanced only a's state.
    EXPECT_EQ(xoshiro256ss_rand(), 0x8ab7e00330101e75ull);

    cproc = nullptr;
    // With no current process, rand returns 0 and srand must return without touching any record.
    EXPECT_EQ(xoshiro256ss_rand(), 0u);
    xoshiro256ss_srand(5);
    cproc = saved;
}

}  // namespace
