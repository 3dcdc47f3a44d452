// The small-block pool: block contents across class changes, the balance at
// close, and a whole state on the pool with every allocation made to fail in
// turn (the pool trusts the old size it is given, so that is checked too).
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "script/gc_pool.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {

TEST(GcPool, ResizesKeepContentsAcrossClassesAndTheLargeLimit) {
    fwc_pool pool{};
    struct blk {
        unsigned char *p;
        size_t n;
        unsigned char fill;
    };
    std::vector<blk> live;
    std::mt19937 rng(7);
    // Sizes around every class edge and the 256-byte limit, plus large ones.
    const size_t sizes[] = {1, 15, 16, 17, 31, 32, 33, 100, 240, 255, 256, 257, 300, 1000, 5000};
    auto check = [](const blk &b) {
        for (size_t i = 0; i < b.n; i++)
            if (b.p[i] != b.fill) return false;
        return true;
    };
    for (int step = 0; step < 20000; step++) {
        size_t n = sizes[rng() % std::size(sizes)];
        unsigned op = rng() % 3;
        if (op == 0 || live.empty()) {
            auto *p = (unsigned char *)fwc_pool_realloc(&pool, nullptr, 0, n);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ((uintptr_t)p % 16, 0u);
            unsigned char f = (unsigned char)rng();
            memset(p, f, n);
            live.push_back({p, n, f});
        } else {
            size_t i = rng() % live.size();
            blk &b = live[i];
            ASSERT_TRUE(check(b)) << "block of " << b.n << " overwritten";
            if (op == 1) {
                auto *p = (unsigned char *)fwc_pool_realloc(&pool, b.p, b.n, n);
                ASSERT_NE(p, nullptr);
                size_t keep = b.n < n ? b.n : n;
                for (size_t k = 0; k < keep; k++) ASSERT_EQ(p[k], b.fill);
                memset(p, b.fill, n);
                b.p = p;
                b.n = n;
            } else {
                EXPECT_EQ(fwc_pool_realloc(&pool, b.p, b.n, 0), nullptr);
                live[i] = live.back();
                live.pop_back();
            }
        }
        ASSERT_EQ(pool.live, (int64_t)live.size());
    }
    for (auto &b : live) {
        EXPECT_TRUE(check(b));
        fwc_pool_realloc(&pool, b.p, b.n, 0);
    }
    EXPECT_EQ(pool.live, 0);
    EXPECT_GT(pool.chunk_count, 0);
    fwc_pool_release(&pool);
    EXPECT_EQ(pool.chunks, nullptr);
    EXPECT_EQ(pool.chunk_count, 0);
    // A released pool is usable again.
    void *p = fwc_pool_realloc(&pool, nullptr, 0, 48);
    ASSERT_NE(p, nullptr);
    fwc_pool_realloc(&pool, p, 48, 0);
    fwc_pool_release(&pool);
}

TEST(GcPool, FreedBlocksAreReusedByTheirClass) {
    fwc_pool pool{};
    void *a = fwc_pool_realloc(&pool, nullptr, 0, 40);
    void *b = fwc_pool_realloc(&pool, nullptr, 0, 40);
    fwc_pool_realloc(&pool, a, 40, 0);
    void *d = fwc_pool_realloc(&pool, nullptr, 0, 100);
    EXPECT_NE(d, a) << "a 100-byte block must not take a 48-byte slot";
    // Same class: the freed slot comes back; a resize inside a class stays put.
    void *c = fwc_pool_realloc(&pool, nullptr, 0, 33);
    EXPECT_EQ(c, a);
    EXPECT_EQ(fwc_pool_realloc(&pool, c, 33, 48), c);
    fwc_pool_realloc(&pool, c, 48, 0);
    fwc_pool_realloc(&pool, b, 40, 0);
    fwc_pool_realloc(&pool, d, 100, 0);
    EXPECT_EQ(pool.live, 0);
    fwc_pool_release(&pool);
}

// The string table halves and doubles again with every collection cycle: a
// large block shrunk to half stays where it is, keeps its contents, and grows
// back in place; a shrink to a quarter really shrinks it.
TEST(GcPool, LargeBlockHalvedAndDoubledStaysInPlace) {
    fwc_pool pool{};
    const size_t sizes[] = {4096, 256 * 1024, 1 << 20};  // heap and mmap blocks
    for (size_t n : sizes) {
        auto *p = (unsigned char *)fwc_pool_realloc(&pool, nullptr, 0, n);
        ASSERT_NE(p, nullptr);
        for (size_t k = 0; k < n; k++) p[k] = (unsigned char)(k * 7);
        for (int round = 0; round < 3; round++) {
            auto *h = (unsigned char *)fwc_pool_realloc(&pool, p, n, n / 2);
            EXPECT_EQ(h, p) << n;
            EXPECT_GE(malloc_usable_size(h), n) << "the halved block was given back: " << n;
            for (size_t k = 0; k < n / 2; k++) ASSERT_EQ(h[k], (unsigned char)(k * 7)) << n;
            auto *d = (unsigned char *)fwc_pool_realloc(&pool, h, n / 2, n);
            ASSERT_NE(d, nullptr);
            for (size_t k = 0; k < n / 2; k++) ASSERT_EQ(d[k], (unsigned char)(k * 7)) << n;
            for (size_t k = n / 2; k < n; k++) d[k] = (unsigned char)(k * 7);
            p = d;
        }
        auto *q = (unsigned char *)fwc_pool_realloc(&pool, p, n, n / 4);
        ASSERT_NE(q, nullptr);
        EXPECT_LT(malloc_usable_size(q), n / 2 + 8192) << n;
        for (size_t k = 0; k < n / 4; k++) ASSERT_EQ(q[k], (unsigned char)(k * 7)) << n;
        fwc_pool_realloc(&pool, q, n / 4, 0);
    }
    EXPECT_EQ(pool.live, 0);
    fwc_pool_release(&pool);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The VmFlags line of the mapping that holds address a ("" if none).
std::string vm_flags_of(const void *a) {
    std::ifstream f("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(f, line)) {
        unsigned long lo, hi;
        char dash;
        std::istringstream head(line);
        if (line.find(':') == std::string::npos || line.find('-') < line.find(':')) {
            if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
                inside = (uintptr_t)a >= lo && (uintptr_t)a < hi;
                continue;
            }
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

// Large blocks stay in the heap (no mapping of their own, whose every page
// would be faulted in afresh), the heap keeps what is freed, and the part
// that blocks come from is marked for huge pages.
TEST(GcPool, LargeBlocksComeFromAHeapThatKeepsMemoryAndAsksForHugePages) {
    fwc_pool pool{};
    void *small = fwc_pool_realloc(&pool, nullptr, 0, 64);  // the first use sets the heap up
    ASSERT_NE(small, nullptr);
    struct mallinfo2 before = mallinfo2();
    const size_t n = 8u << 20;
    auto *big = (unsigned char *)fwc_pool_realloc(&pool, nullptr, 0, n);
    ASSERT_NE(big, nullptr);
    memset(big, 1, n);
    struct mallinfo2 during = mallinfo2();
    EXPECT_EQ(during.hblkhd, before.hblkhd) << "an 8 MB block got a mapping of its own";
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0) {
        EXPECT_NE(vm_flags_of(big + n / 2).find(" hg"), std::string::npos) << vm_flags_of(big + n / 2);
    }
    fwc_pool_realloc(&pool, big, n, 0);
    struct mallinfo2 after = mallinfo2();
    EXPECT_GE(after.arena, during.arena) << "the heap gave freed memory back";
    // Grown again, the heap is still advised past its old end.
    auto *again = (unsigned char *)fwc_pool_realloc(&pool, nullptr, 0, 3 * n);
    ASSERT_NE(again, nullptr);
    memset(again, 2, 3 * n);
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0) {
        EXPECT_NE(vm_flags_of(again + 3 * n - 4096).find(" hg"), std::string::npos);
    }
    fwc_pool_realloc(&pool, again, 3 * n, 0);
    fwc_pool_realloc(&pool, small, 64, 0);
    EXPECT_EQ(pool.live, 0);
    fwc_pool_release(&pool);
}
#endif

// A state's allocator on a pool that checks every old size against what it
// handed out and can fail the k-th allocation.
struct pooled_state {
    fwc_pool pool{};
    std::map<void *, size_t> size_of;
    int allocs = 0;
    int fail_at = 0;
    int failed = 0;
    int wrong_osize = 0;
};

void *pooled_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int, size_t) {
    pooled_state *s = (pooled_state *)ud;
    if (ptr != nullptr) {
        auto it = s->size_of.find(ptr);
        if (it == s->size_of.end() || it->second != osize) {
            s->wrong_osize++;
            return nullptr;
        }
    }
    if (nsize == 0) {
        if (ptr) s->size_of.erase(ptr);
        return fwc_pool_realloc(&s->pool, ptr, osize, 0);
    }
    if (++s->allocs == s->fail_at) {
        s->failed++;
        return nullptr;
    }
    void *nb = fwc_pool_realloc(&s->pool, ptr, ptr ? osize : 0, nsize);
    if (nb == nullptr) return nullptr;
    if (ptr) s->size_of.erase(ptr);
    s->size_of[nb] = nsize;
    return nb;
}

// Strings, tables grown in both parts, closures with upvalues, coroutines,
// buffers, errors caught and a forced collection.
const char *pool_script = R"(
local t, parts = {}, {}
for i = 1, 60 do
  t[i] = {i, tostring(i) .. "x", f = function() return i end}
  t["k" .. i] = string.rep("ab", i)
  parts[#parts + 1] = ("%d:%s"):format(i, t[i][2])
end
local co = coroutine.wrap(function(a) for i = 1, 5 do a = a + coroutine.yield(a) end return a end)
local acc = co(1)
for i = 1, 5 do acc = co(i) end
local ok = pcall(error, {code = 1})
collectgarbage()
local s = table.concat(parts, ",")
t = nil
collectgarbage()
return #s + acc + (ok and 1 or 0)
)";

int run_pooled(pooled_state &s, lua_Integer *result) {
    lua_State *L = lua_newstate(pooled_alloc, &s);
    if (L == nullptr) return -1;
    int status = LUA_ERRMEM;
    // Opening the libraries raises on failure: run it protected too.
    lua_pushcfunction(L, [](lua_State *S) -> int {
        luaL_openlibs(S);
        return 0;
    });
    if (lua_pcall(L, 0, 0, 0) == LUA_OK) {
        status = luaL_loadstring(L, pool_script);
        if (status == LUA_OK) status = lua_pcall(L, 0, 1, 0);
        if (status == LUA_OK && result) *result = lua_tointeger(L, -1);
    }
    lua_close(L);
    return status;
}

TEST(GcPool, WholeStateReturnsEveryBlockWithEachAllocationFailedInTurn) {
    pooled_state clean;
    lua_Integer expect = 0;
    ASSERT_EQ(run_pooled(clean, &expect), LUA_OK);
    EXPECT_EQ(clean.wrong_osize, 0);
    EXPECT_EQ(clean.pool.live, 0);
    EXPECT_TRUE(clean.size_of.empty());
    EXPECT_GT(expect, 0);
    int total = clean.allocs;
    ASSERT_GT(total, 500);
    fwc_pool_release(&clean.pool);

    int reached = 0, failures_seen = 0;
    for (int k = 1; k <= total; k++) {
        pooled_state s;
        s.fail_at = k;
        lua_Integer got = 0;
        int status = run_pooled(s, &got);
        reached += s.failed;
        // The failure either surfaces as a memory error (or no state), or an
        // emergency collection's last try gets past it with the same result.
        if (status == LUA_OK) EXPECT_EQ(got, expect) << "k=" << k;
        else failures_seen++;
        EXPECT_EQ(s.wrong_osize, 0) << "k=" << k;
        EXPECT_EQ(s.pool.live, 0) << "k=" << k;
        EXPECT_TRUE(s.size_of.empty()) << "k=" << k;
        fwc_pool_release(&s.pool);
    }
    EXPECT_EQ(reached, total) << "every allocation point is reached by the injection";
    EXPECT_GT(failures_seen, 0);
}

}  // namespace
