// Charged allocation: the charge of each kind of block, the emergency
// collection with its single last try, and failures while a state is built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/rt_core.h"
#include "gc_recorder.h"

namespace {

// Each test gets a fresh state whose allocator logs every call into rec. TearDown closes the state
// and then requires a zero balance and an empty charge_of map. Any block a test takes directly
// through luaM_ must therefore be freed by the test itself, because closing the state does not
// return it.
struct AllocFixture : ::testing::Test {
    gc_recorder rec;
    lua_State *L = nullptr;
    void SetUp() override {
        L = lua_newstate(gc_recording_alloc, &rec);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) lua_close(L);
        EXPECT_EQ(rec.balance, 0);
        EXPECT_TRUE(rec.charge_of.empty());
    }
    // New blocks (ptr NULL) requested since mark m.
    std::vector<gc_call> news_since(size_t m) {
        std::vector<gc_call> out;
        for (auto &c : rec.since(m))
            if (c.ptr == nullptr && c.nsize > 0) out.push_back(c);
        return out;
    }
};

TEST_F(AllocFixture, StateCreationBillsMainBlockAndStringTable) {
    ASSERT_FALSE(rec.calls.empty());
    // The first call the recorder saw builds the state's main block. On a fresh block, osize
    // carries the basic type tag rather than an old size, which is why it reads 8 here.
    const gc_call &first = rec.calls[0];
    EXPECT_EQ(first.ptr, nullptr);
    EXPECT_EQ(first.osize, 8u);
    EXPECT_EQ(first.charge, 1616u);
    EXPECT_EQ(first.last_try, 0);
    bool strtab = false;
    for (auto &c : rec.calls)
        if (c.nsize == 128 * sizeof(void *) && c.charge == 2048 && c.osize == 0) strtab = true;
    EXPECT_TRUE(strtab) << "128-bucket string table billed 2048";
    // The collector counts bytes requested, exactly what is live.
    EXPECT_EQ(gc_count_bytes(L), rec.live_bytes());
}

// Each row: what to do, the basic type of the new object, and its charge.
TEST_F(AllocFixture, ObjectChargeRows) {
    struct row {
        const char *what;
        std::function<void(lua_State *)> make;
        int tag;
        size_t charge;
    };
    // The 40- and 41-byte strings straddle the short/long string boundary. Each string charge is
    // 32 plus its length: 40 gives 72, 41 gives 73, and "unique7" gives 39. The userdata rows show
    // that the number of user values does not change the 156 charge.
    std::string s40(40, 'q'), s41(41, 'r'), s7 = "unique7";
    row rows[] = {
        {"40-byte short string", [&](lua_State *L) { lua_pushlstring(L, s40.data(), 40); }, 4, 72},
        {"41-byte long string", [&](lua_State *L) { lua_pushlstring(L, s41.data(), 41); }, 4, 73},
        {"7-byte string", [&](lua_State *L) { lua_pushstring(L, s7.c_str()); }, 4, 39},
        {"userdata 100, no user value", [](lua_State *L) { lua_newuserdatauv(L, 100, 0); }, 7, 156},
        {"userdata 100, one user value", [](lua_State *L) { lua_newuserdatauv(L, 100, 1); }, 7, 156},
        {"userdata 100, three user values", [](lua_State *L) { lua_newuserdatauv(L, 100, 3); }, 7, 156},
        {"empty table", [](lua_State *L) { lua_createtable(L, 0, 0); }, 5, 56},
        {"native closure, 2 upvalues",
         [](lua_State *L) {
             lua_pushnil(L);
             lua_pushnil(L);
             lua_pushcclosure(L, [](lua_State *) { return 0; }, 2);
         },
         6, 72},
        {"thread", [](lua_State *L) { lua_newthread(L); }, 8, sizeof(LX)},
    };
    // An operation may create more than one block, such as a table part or a stack. So each row
    // only needs some new block whose tag (osize) and charge match; the rest only count toward
    // requested.
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        size_t m = rec.mark();
        size_t before = gc_count_bytes(L);
        r.make(L);
        auto news = news_since(m);
        ASSERT_FALSE(news.empty());
        bool found = false;
        size_t requested = 0;
        for (auto &c : news) {
            requested += c.nsize;
            if ((int)c.osize == r.tag && c.charge == r.charge) found = true;
        }
        EXPECT_TRUE(found);
        // The collector's count moves by the bytes requested, never by the charges.
        EXPECT_EQ(gc_count_bytes(L), before + requested);
        // Emptying the stack makes the row's objects garbage, and the next row starts from index 1
        // again. They stay allocated until a collection or the close.
        lua_settop(L, 0);
    }
}

TEST_F(AllocFixture, BlockSizesOfStringsAndUserdata) {
    struct { size_t len; size_t charge; } cases[] = {{0, 32}, {40, 72}, {41, 73}, {1000, 1032}};
    for (auto &c : cases) {
        std::string s(c.len, 'z');
        s += "";  // distinct from anything the state holds
        if (c.len) s[0] = 'Z';
        size_t m = rec.mark();
        lua_pushlstring(L, s.data(), c.len);
        auto news = news_since(m);
        // The empty string may already be interned by the state, in which case pushing it
        // allocates nothing and the case is skipped.
        if (c.len == 0 && news.empty()) continue;  // "" already interned
        ASSERT_EQ(news.size(), 1u) << c.len;
        // The requested size follows sizelstring, while the charge is 32 + len: 0 gives 32, and
        // 1000 gives 1032.
        EXPECT_EQ(news[0].nsize, sizelstring(c.len));
        EXPECT_EQ(news[0].charge, c.charge);
    }
    struct { int nuv; } uvs[] = {{0}, {1}, {3}};
    for (auto &u : uvs) {
        size_t m = rec.mark();
        lua_newuserdatauv(L, 100, u.nuv);
        auto news = news_since(m);
        ASSERT_EQ(news.size(), 1u);
        // The block grows with the number of user values, but the charge stays 156 for 0, 1 or 3.
        EXPECT_EQ(news[0].nsize, sizeudata(u.nuv, 100));
        EXPECT_EQ(news[0].charge, 156u);
    }
}

TEST_F(AllocFixture, ThreadBilledWhatItHolds) {
    size_t m = rec.mark();
    size_t before = gc_count_bytes(L);
    lua_State *co = lua_newthread(L);
    ASSERT_NE(co, nullptr);
    auto news = news_since(m);
    ASSERT_GE(news.size(), 2u);
    // The first new block is the thread object itself, with tag 8 and a charge of exactly
    // sizeof(LX).
    EXPECT_EQ(news[0].osize, 8u);
    EXPECT_EQ(news[0].charge, sizeof(LX));
    // The stack holds BASIC_STACK_SIZE + EXTRA_STACK slots, 45 in all. At 720 bytes, that makes a
    // StackValue 16 bytes, and its charge equals its byte size.
    size_t stack_bytes = (size_t)(BASIC_STACK_SIZE + EXTRA_STACK) * sizeof(StackValue);
    bool stack = false;
    for (auto &c : news)
        if (c.nsize == stack_bytes && c.charge == stack_bytes) stack = true;
    EXPECT_TRUE(stack) << "45-slot stack billed by its bytes";
    EXPECT_EQ(stack_bytes, 720u);
    size_t requested = 0;
    size_t charged = 0;
    for (auto &c : news) requested += c.nsize, charged += c.charge;
    EXPECT_EQ(gc_count_bytes(L), before + requested);
    // An idle coroutine costs its account about a kilobyte, no more than it holds.
    EXPECT_LE(charged, requested);
    EXPECT_LT(charged, 1200u);
    // A thread that has just been created has never yielded.
    EXPECT_EQ(lua_getyieldedflag(co), 0);
}

TEST_F(AllocFixture, TableParts) {
    // Array part: 16 per slot.
    size_t m = rec.mark();
    // Ten array slots billed 160 gives 16 per slot.
    lua_createtable(L, 10, 0);
    bool arr = false;
    for (auto &c : news_since(m))
        if (c.osize == 0 && c.charge == 160) arr = true;
    EXPECT_TRUE(arr);
    // Hash part growing to 8 nodes: 16 per node whatever the node size.
    lua_createtable(L, 0, 0);
    int t = lua_gettop(L);
    bool hash8 = false;
    // The hash part is rehashed at some insert that the test does not fix in advance. So every
    // insert is checked for a new 8-node block billed 128, which is 8 × 16.
    for (int i = 0; i < 8; i++) {
        m = rec.mark();
        lua_pushinteger(L, i);
        lua_setfield(L, t, ("k" + std::to_string(i)).c_str());
        for (auto &c : news_since(m))
            if (c.osize == 0 && c.charge == 128 && c.nsize == 8 * sizeof(Node)) hash8 = true;
    }
    EXPECT_TRUE(hash8);
}

// The rules of the allocation layer itself, driven directly.
TEST_F(AllocFixture, FailedAllocationGetsOneEmergencyCollectionAndOneLastTry) {
    // Garbage for the emergency collection to find (and no other cycle).
    lua_gc(L, LUA_GCSTOP);
    // With the collector stopped, only the emergency collection inside the failing allocation can
    // free these 50 tables.
    for (int i = 0; i < 50; i++) lua_createtable(L, 4, 4), lua_pop(L, 1);
    lua_settop(L, 0);
    bool failed_once = false;
    rec.fail = [&](const gc_call &c, int) {
        // Only the first 777-byte request fails, so the retry after the collection succeeds.
        if (!failed_once && c.nsize == 777) { failed_once = true; return true; }
        return false;
    };
    size_t m = rec.mark();
    // The third argument, 0, is passed through as the recorded osize, and 4321 is the charge. The
    // retry must repeat both.
    void *b = luaM_malloc_(L, 777, 0, 4321);
    ASSERT_NE(b, nullptr);
    auto calls = rec.since(m);
    // The least that can be recorded is three calls: the failed try, at least one free from the
    // collection, and the last try.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().nsize, 777u);
    EXPECT_EQ(calls.front().last_try, 0);
    EXPECT_EQ(calls.back().nsize, 777u);
    EXPECT_EQ(calls.back().charge, 4321u);
    EXPECT_EQ(calls.back().last_try, 1);
    EXPECT_EQ(calls.back().osize, calls.front().osize);
    size_t frees = 0, tries = 0;
    for (auto &c : calls) {
        if (c.nsize == 0 && c.ptr) frees++;
        if (c.nsize == 777) tries++;
    }
    // Exactly two attempts at 777 bytes are made. There is no loop of retries beyond the single
    // last try.
    EXPECT_EQ(tries, 2u);
    EXPECT_GE(frees, 50u) << "the collection in between freed the garbage";
    luaM_free_(L, b, 777);
}

// Runs inside lua_pcall so that an allocation failure surfaces as a Lua error status instead of
// escaping the test.
static int alloc_777(lua_State *L) {
    void *b = luaM_malloc_(L, 777, 0, 1);
    luaM_free_(L, b, 777);
    return 0;
}

TEST_F(AllocFixture, FailedLastTryRaisesMemoryError) {
    int tries = 0;
    // Every 777-byte request fails, so both the first try and the last try fail. tries counts them
    // and ends at 2.
    rec.fail = [&](const gc_call &c, int) { return c.nsize == 777 && ++tries > 0; };
    lua_pushcfunction(L, alloc_777);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    EXPECT_EQ(tries, 2);
    lua_pop(L, 1);
}

TEST_F(AllocFixture, ResizeRules) {
    void *b = luaM_malloc_(L, 1000, 0, 1000);
    // A failing shrink: NULL at once, no collection, no last try.
    rec.fail = [](const gc_call &c, int) { return c.ptr != nullptr; };
    size_t m = rec.mark();
    EXPECT_EQ(luaM_realloc_(L, b, 1000, 500, 500), nullptr);
    auto calls = rec.since(m);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].last_try, 0);
    // A failing growth: a collection, then exactly one last try.
    m = rec.mark();
    EXPECT_EQ(luaM_realloc_(L, b, 1000, 2000, 2000), nullptr);
    calls = rec.since(m);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().last_try, 0);
    EXPECT_EQ(calls.back().last_try, 1);
    // The last try resizes the same block at the same new size and charge; it is not a fresh
    // allocation.
    EXPECT_EQ(calls.back().ptr, b);
    EXPECT_EQ(calls.back().nsize, 2000u);
    EXPECT_EQ(calls.back().charge, 2000u);
    // The block is untouched and still billed as before.
    EXPECT_EQ(rec.charge_of[b], 1000u);
    rec.fail = nullptr;
    // With failures off, the growth succeeds, and the block is re-billed at its new charge of
    // 3000.
    b = luaM_realloc_(L, b, 1000, 3000, 3000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rec.charge_of[b], 3000u);
    m = rec.mark();
    luaM_free_(L, b, 3000);
    calls = rec.since(m);
    ASSERT_EQ(calls.size(), 1u);
    // A free carries charge 0 and the old size. The recorder presumably releases the block's
    // recorded charge from charge_of.
    EXPECT_EQ(calls[0].charge, 0u);
    EXPECT_EQ(calls[0].nsize, 0u);
    EXPECT_EQ(calls[0].osize, 3000u);
}

TEST_F(AllocFixture, VectorsBilledSixteenPerElement) {
    struct { int elem; } sizes[] = {{1}, {4}, {8}, {24}};
    for (auto &s : sizes) {
        void *v = nullptr;
        int size = 0;
        size_t m = rec.mark();
        // The first growth from empty gives 4 elements, the next doubles to 8, and the shrink sets
        // 5. The charges are 64, 128 and 80, which is 16 per element for every element size from 1
        // to 24 bytes.
        v = luaM_growaux_(L, v, 0, &size, s.elem, 1000, "things");
        EXPECT_EQ(size, 4);
        v = luaM_growaux_(L, v, 4, &size, s.elem, 1000, "things");
        EXPECT_EQ(size, 8);
        v = luaM_shrinkvector_(L, v, &size, 5, s.elem);
        EXPECT_EQ(size, 5);
        auto calls = rec.since(m);
        // Three calls and no more, so none of these resizes triggered a collection.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].charge, 64u);
        EXPECT_EQ(calls[0].nsize, 4u * s.elem);
        EXPECT_EQ(calls[1].charge, 128u);
        EXPECT_EQ(calls[2].charge, 80u);
        EXPECT_EQ(calls[2].nsize, 5u * s.elem);
        luaM_free_(L, v, 5u * s.elem);
    }
}

// Kept at file scope so the vector survives the error raised inside grow_past_limit, and the test
// can still free it afterwards.
static void *g_vec = nullptr;
static int g_vec_size = 0;

static int grow_past_limit(lua_State *L) {
    for (int n = 0; n <= 10; n++)
        g_vec = luaM_growaux_(L, g_vec, n, &g_vec_size, 4, 10, "widgets");
    return 0;
}

TEST_F(AllocFixture, VectorLimit) {
    lua_pushcfunction(L, grow_past_limit);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("too many widgets (limit is 10)"), std::string::npos);
    // The vector keeps its last size of 10. That size is what the free below must pass.
    EXPECT_EQ(g_vec_size, 10);
    lua_pop(L, 1);
    luaM_free_(L, g_vec, (size_t)g_vec_size * 4);
}

TEST(GcNewstate, EveryFailingAllocationGivesNullAndZeroBalance) {
    gc_recorder probe;
    lua_State *L = lua_newstate(gc_recording_alloc, &probe);
    ASSERT_NE(L, nullptr);
    // A probe state counts how many allocations a successful build makes. Each later pass fails
    // exactly the k-th of them, with index counted the same way as probe.allocs.
    int total = probe.allocs;
    lua_close(L);
    EXPECT_EQ(probe.balance, 0);
    ASSERT_GT(total, 10);
    for (int k = 1; k <= total; k++) {
        gc_recorder rec;
        rec.fail = [k](const gc_call &, int index) { return index == k; };
        lua_State *S = lua_newstate(gc_recording_alloc, &rec);
        EXPECT_EQ(S, nullptr) << "k=" << k;
        EXPECT_EQ(rec.balance, 0) << "k=" << k;
        EXPECT_TRUE(rec.charge_of.empty()) << "k=" << k;
        // Failures during construction never get an emergency collection, so no call ever carries
        // last_try.
        for (auto &c : rec.calls) EXPECT_EQ(c.last_try, 0) << "no last try while building";
        if (S) lua_close(S);
    }
}

TEST(GcNewstate, CloseReturnsEveryCharge) {
    gc_recorder rec;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    // Each round builds a table holding a string, a userdata and a thread with a value on its
    // stack. The table is anchored in the registry at 1000 + i, so everything is still live at
    // close.
    for (int i = 0; i < 200; i++) {
        lua_createtable(L, i % 7, i % 5);
        lua_pushfstring(L, "string number %d with some length to it, long enough", i);
        lua_setfield(L, -2, "s");
        lua_newuserdatauv(L, (size_t)i, i % 3);
        lua_setfield(L, -2, "u");
        lua_State *co = lua_newthread(L);
        lua_pushinteger(co, i);
        lua_setfield(L, -2, "co");
        lua_rawseti(L, LUA_REGISTRYINDEX, 1000 + i);
    }
    // The 200 threads alone charge 200 × sizeof(LX), so a balance above that shows the threads are
    // all still billed.
    EXPECT_GT(rec.balance, 200 * sizeof(LX));
    lua_close(L);
    EXPECT_EQ(rec.balance, 0);
    EXPECT_TRUE(rec.charge_of.empty());
    for (auto &c : rec.calls) {
        if (c.nsize == 0) {
            // Frees never carry a charge. The recorder must find the block's charge through
            // charge_of instead.
            EXPECT_EQ(c.charge, 0u);
        }
    }
}

}  // namespace

namespace {

struct chunk_reader {
    const char *s;
    size_t n;
};
// Hands the whole buffer over on the first call and returns NULL on every later call, which ends
// the chunk.
const char *read_chunk(lua_State *, void *ud, size_t *size) {
    chunk_reader *r = (chunk_reader *)ud;
    *size = r->n;
    r->n = 0;
    return *size ? r->s : nullptr;
}

// Every vector of a compiled prototype ends up billed 16 per element,
// whatever its element size; prototypes 128; script closures 32 + 16n.
void expect_proto_charges(gc_recorder &rec, Proto *p) {
    SCOPED_TRACE("proto at line " + std::to_string(p->linedefined));
    // A prototype is billed a flat 128.
    EXPECT_EQ(rec.charge_of[p], 128u);
    struct { void *v; int n; const char *what; } vecs[] = {
        {p->code, p->sizecode, "code"},
        {p->lineinfo, p->sizelineinfo, "lineinfo"},
        {p->abslineinfo, p->sizeabslineinfo, "abslineinfo"},
        {p->k, p->sizek, "constants"},
        {p->p, p->sizep, "protos"},
        {p->locvars, p->sizelocvars, "locvars"},
        {p->upvalues, p->sizeupvalues, "upvalues"},
    };
    for (auto &v : vecs) {
        // Empty vectors may be NULL and have nothing billed, so they are skipped.
        if (v.n == 0) continue;
        ASSERT_NE(v.v, nullptr) << v.what;
        EXPECT_EQ(rec.charge_of[v.v], 16u * (size_t)v.n) << v.what;
    }
    // Recurses into nested prototypes, so f and the closure inside it are checked as well.
    for (int i = 0; i < p->sizep; i++) expect_proto_charges(rec, p->p[i]);
}

TEST(GcCompile, PrototypeVectorsAndClosuresBilledByElementCount) {
    gc_recorder rec;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    std::string code = "local a, b, c = 1, 2.5, 'three'\n"
                       "local function f(x, y)\n"
                       "  local z = x + y + a\n"
                       "  return function() return z + b end\n"
                       "end\n";
    // Enough code and line gaps for absolute line entries.
    for (int i = 0; i < 150; i++) code += "a = a + " + std::to_string(i) + "\n";
    // A run of blank lines before the return widens the line gaps, so lineinfo has to add absolute
    // entries. The EXPECT_GT below confirms sizeabslineinfo is nonzero.
    code += "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "return f(1, 2)\n";
    chunk_reader r{code.data(), code.size()};
    ASSERT_EQ(lua_load(L, read_chunk, &r, "=chunk", "t"), LUA_OK) << lua_tostring(L, -1);
    LClosure *cl = clLvalue(s2v(L->top - 1));
    // The main chunk closure costs 32 plus 16 per upvalue.
    EXPECT_EQ(rec.charge_of[cl], 32u + 16u * cl->nupvalues);
    EXPECT_GT(cl->p->sizeabslineinfo, 0);
    expect_proto_charges(rec, cl->p);
    // Running it makes the nested closure: 32 + 16 per upvalue.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    LClosure *inner = clLvalue(s2v(L->top - 1));
    EXPECT_EQ(inner->nupvalues, 2);
    // The inner function captures z and b: 32 + 16 × 2 = 64. Each of its upvalue objects is billed
    // 40.
    EXPECT_EQ(rec.charge_of[inner], 64u);
    for (int i = 0; i < inner->nupvalues; i++) EXPECT_EQ(rec.charge_of[inner->upvals[i]], 40u);
    lua_close(L);
    EXPECT_EQ(rec.balance, 0);
}

}  // namespace
