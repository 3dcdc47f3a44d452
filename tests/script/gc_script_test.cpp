// The collector under running scripts: closures and their upvalues,
// suspended coroutines, finalizers that allocate or collect, and a memory
// cap that forces emergency collections inside the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/rt_core.h"
#include "gc_recorder.h"

namespace {

// Integers written by the scripts' `log` function. SetUp clears it, so the finalizer tests can
// compare the exact order in which finalizers ran.
std::vector<int> g_log;

// Runs a full collection from script code. This lets a test collect at a chosen point, including
// from inside a running finalizer.
int l_collect(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
// Padding to two slots makes a missing second argument nil, so lua_setmetatable always has a value
// to pop; nil clears the metatable. After the pop the object is on top, and it is returned so
// scripts can use the call as an expression.
int l_setmetatable(lua_State *L) {
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}
// lua_tointeger gives 0 for a value that is not an integer, so a bad id shows up in g_log as 0.
int l_log(lua_State *L) {
    g_log.push_back((int)lua_tointeger(L, 1));
    return 0;
}
// Counts the entries of the table at index 1. Each value is popped so that only the key stays for
// the next lua_next; the loop ends when lua_next pushes nothing.
int l_count(lua_State *L) {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        n++;
        lua_pop(L, 1);
    }
    lua_pushinteger(L, n);
    return 1;
}
// Yields with no values, so the enclosing lua_resume returns LUA_YIELD.
int l_yield(lua_State *L) { return lua_yield(L, 0); }
// The collector's count in whole kilobytes; the remainder in bytes is dropped.
int l_kb(lua_State *L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT));
    return 1;
}

// The part of one chunk not yet handed to the loader.
struct reader_state {
    const char *s;
    size_t n;
};
// The first call returns the whole text and zeroes n, so the next call returns nullptr with size 0
// and the chunk ends. Empty code ends it at once.
const char *read_all(lua_State *, void *ud, size_t *size) {
    reader_state *r = (reader_state *)ud;
    *size = r->n;
    r->n = 0;
    return *size ? r->s : nullptr;
}

// Parameterised by the collector mode constant, so each test runs once with incremental and once
// with generational collection.
struct GcScripts : ::testing::TestWithParam<int> {
    gc_recorder rec;
    lua_State *L = nullptr;
    void SetUp() override {
        g_log.clear();
        // Nothing is appended to calls, but the balance and live-byte counters still change on
        // every call. This keeps the end-of-test balance check working without a growing log.
        rec.recording = false;
        L = lua_newstate(gc_recording_alloc, &rec);
        ASSERT_NE(L, nullptr);
        // Only the generational case needs a switch, since the incremental run keeps the state's
        // starting mode.
        if (GetParam() == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
        lua_register(L, "collect", l_collect);
        lua_register(L, "setmetatable", l_setmetatable);
        lua_register(L, "log", l_log);
        lua_register(L, "count", l_count);
        lua_register(L, "yield", l_yield);
        lua_register(L, "kb", l_kb);
    }
    // A test that closes the state itself sets L to nullptr so it is not closed twice. The balance
    // check still runs and requires every billed block to have been freed.
    void TearDown() override {
        if (L) lua_close(L);
        EXPECT_EQ(rec.balance, 0);
    }
    // Compile code and leave the function on the stack.
    void load(const std::string &code) {
        reader_state r{code.data(), code.size()};
        // Mode "t" accepts only text chunks.
        int st = lua_load(L, read_all, &r, "=test", "t");
        // If loading fails, the error message is on the stack for the failure output, and the
        // assertion returns from load early.
        ASSERT_EQ(st, LUA_OK) << lua_tostring(L, -1);
    }
    // Run code; returns the status, leaving one result (or the error) on top.
    int run(const std::string &code) {
        load(code);
        // Asking for exactly one result leaves one value on top on success, or the error message
        // on failure.
        return lua_pcall(L, 0, 1, 0);
    }
    // The value is popped, so repeated calls leave the stack as they found it. A non-integer
    // result reads as 0.
    lua_Integer run_int(const std::string &code) {
        int st = run(code);
        EXPECT_EQ(st, LUA_OK) << lua_tostring(L, -1);
        lua_Integer v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }
};

TEST_P(GcScripts, ClosuresKeepTheirUpvalues) {
    // Counter i starts at i and is called once, returning i + 1. Over i = 1..200 that sums to
    // 200*201/2 + 200 = 20300. A lost box makes the script return -i instead.
    EXPECT_EQ(run_int(R"(
        local function counter(start)
          local n = start
          local box = {tag = "box" .. start}
          return function() n = n + 1; return n, box.tag end
        end
        local cs = {}
        for i = 1, 200 do cs[i] = counter(i) end
        collect()
        local junk = {}
        for i = 1, 5000 do junk[i % 50 + 1] = {i, "s" .. i} end
        collect()
        local s = 0
        for i = 1, 200 do
          local v, tag = cs[i]()
          if tag ~= "box" .. i then return -i end
          s = s + v
        end
        return s
    )"),
              201 * 200 / 2 + 200);
}

// A suspended coroutine's open upvalue, reachable only through a closure:
// the value must survive the coroutine being collected.
TEST_P(GcScripts, OpenUpvaluesOfADeadCoroutine) {
    // The new thread is pushed onto L. Storing it in the registry pops it and keeps it reachable
    // until the test drops it.
    lua_State *co = lua_newthread(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "co");
    load(R"(
        local a = {v = "kept through an open upvalue"}
        local b = {v = "dropped"}
        keep = function() return a.v end
        yield()
        return b.v
    )");
    // The compiled chunk moves onto co's stack to become the coroutine's body.
    lua_xmove(L, co, 1);
    int nres = 0;
    // The chunk stops at yield() with a and b still locals of the suspended frame. The upvalue of
    // keep is therefore still open on co's stack.
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD);
    lua_pushnil(L);
    // The registry held the only reference to co.
    lua_setfield(L, LUA_REGISTRYINDEX, "co");  // the coroutine is garbage now
    // Several rounds give the collector more than one cycle after the thread became garbage. Each
    // round checks that keep still reaches a.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(run_int(R"(
            local t = {}
            for i = 1, 3000 do t[i % 100 + 1] = {i} end
            collect()
            return keep() == "kept through an open upvalue" and 1 or 0
        )"),
                  1);
    }
}

TEST_P(GcScripts, FinalizersThatAllocateAndCollect) {
    // Ids 3, 6 and 9 run a full collection from inside their finalizer. Id 5 makes a new
    // finalizable object while finalizers are running.
    EXPECT_EQ(run_int(R"(
        local mt = {}
        mt.__gc = function(o)
          log(o.id)
          local t = {}
          for i = 1, 200 do t[i] = {i} end   -- allocate inside the finalizer
          if o.id % 3 == 0 then collect() end -- and collect inside it
          if o.id == 5 then
            -- a new object with a finalizer, made during finalization
            setmetatable({id = 100}, mt)
          end
        end
        for i = 1, 9 do setmetatable({id = i}, mt) end
        collect()
        collect()
        collect()
        return 0
    )"),
              0);
    // Nine original objects plus id 100 give at least ten entries.
    ASSERT_GE(g_log.size(), 10u);
    std::vector<int> first(g_log.begin(), g_log.begin() + 9);
    // The nine finalizers run in reverse order of when their metatables were set.
    EXPECT_EQ(first, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // The object made during finalization is finalized only after all nine originals.
    EXPECT_EQ(g_log[9], 100);
}

TEST_P(GcScripts, WeakCachesUnderLoad) {
    // Each tenth object out of 4000 is held strongly, so 400 survive in the weak-valued cache. A
    // surviving entry whose n differs from its key returns -1.
    EXPECT_EQ(run_int(R"(
        local cache = setmetatable({}, {__mode = "v"})
        local strong = {}
        for i = 1, 4000 do
          local o = {n = i}
          cache[i] = o
          if i % 10 == 0 then strong[#strong + 1] = o end
        end
        collect()
        local alive = 0
        for i = 1, 4000 do
          local v = cache[i]
          if v then
            if v.n ~= i then return -1 end
            alive = alive + 1
          end
        end
        return alive
    )"),
              400);
}

// Closing a state runs pending finalizers even while it is busy with
// everything else still alive.
TEST_P(GcScripts, CloseWithLiveFinalizers) {
    // The global objs keeps all five objects alive until the state is closed.
    EXPECT_EQ(run_int(R"(
        local mt = {__gc = function(o) log(o.id) end}
        objs = {}
        for i = 1, 5 do objs[i] = setmetatable({id = i}, mt) end
        return 0
    )"),
              0);
    // Closing runs the pending finalizers. L is cleared so TearDown only checks the balance.
    lua_close(L);
    L = nullptr;
    // Same reverse order of creation as with a collection.
    EXPECT_EQ(g_log, (std::vector<int>{5, 4, 3, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Modes, GcScripts, ::testing::Values(LUA_GCINC, LUA_GCGEN),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // The suffix of each test name, chosen from the mode parameter.
                             return std::string(i.param == LUA_GCGEN ? "generational" : "incremental");
                         });

// A process-like cap on live bytes: allocations beyond it fail on the first
// try and succeed on the last try only if the emergency collection made room.
struct capped {
    gc_recorder rec;
    // A cap of 0 means no limit.
    size_t cap = 0;
    int first_failures = 0, last_try_failures = 0;
};

// For a non-free call while capped, the live total after the call is computed. The old size of a
// block being resized is dropped and the new size added. For example, live 1000, old 100, nsize
// 300 and cap 1100 gives 1200 > 1100, so the call fails. Frees always go through. A refused call
// never reaches the recorder, so it is neither logged nor counted in rec.allocs.
void *capped_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    capped *c = (capped *)ud;
    if (nsize > 0 && c->cap) {
        size_t old = ptr ? c->rec.size_of[ptr] : 0;
        if (c->rec.live_bytes() - old + nsize > c->cap) {
            (last_try ? c->last_try_failures : c->first_failures)++;
            return nullptr;
        }
    }
    return gc_recording_alloc(&c->rec, ptr, osize, nsize, last_try, charge);
}

TEST(GcEmergency, ScriptsRunUnderAMemoryCap) {
    capped c;
    c.rec.recording = false;
    lua_State *L = lua_newstate(capped_alloc, &c);
    ASSERT_NE(L, nullptr);
    // With the collector stopped, memory comes back only through collections started by a failed
    // allocation.
    lua_gc(L, LUA_GCSTOP);  // only emergency collections from here on
    // The limit is 256 KiB above what the new state already uses.
    c.cap = c.rec.live_bytes() + 256 * 1024;
    std::string churn = R"(
        local keep = {}
        for i = 1, 20000 do
          local t = {i, i + 1, s = "x" .. i}
          if i % 1000 == 0 then keep[#keep + 1] = t end
        end
        local n = 0
        for i = 1, #keep do n = n + keep[i][1] end
        return n
    )";
    reader_state r{churn.data(), churn.size()};
    ASSERT_EQ(lua_load(L, read_all, &r, "=churn", "t"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    // keep holds the tables for i = 1000, 2000, ..., 20000, so the sum is 1000 * (1 + ... + 20) =
    // 210000.
    EXPECT_EQ(lua_tointeger(L, -1), 210000);
    lua_pop(L, 1);
    // A first-try failure shows the cap was reached. No last-try failures shows that each
    // emergency collection freed enough for the retry.
    EXPECT_GT(c.first_failures, 0);
    EXPECT_EQ(c.last_try_failures, 0);
    EXPECT_LE(c.rec.live_bytes(), c.cap);

    // Holding on to everything: the error is "not enough memory" and the
    // state stays usable.
    std::string hoard = R"(
        hoard = {}
        for i = 1, 1000000 do hoard[i] = {i} end
    )";
    r = {hoard.data(), hoard.size()};
    ASSERT_EQ(lua_load(L, read_all, &r, "=hoard", "t"), LUA_OK);
    // Every table stays reachable through hoard, so the emergency collection cannot make room. The
    // retry fails too, and the call ends with a memory error.
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    EXPECT_GT(c.last_try_failures, 0);
    // Drop the hoard and lift the cap, so the full collection can free it all and the counters can
    // be compared.
    lua_pushnil(L);
    lua_setglobal(L, "hoard");
    c.cap = 0;
    lua_gc(L, LUA_GCCOLLECT);
    // The collector's own count (kilobytes * 1024 plus the remaining bytes) must match the bytes
    // the recorder sees as live.
    EXPECT_EQ(gc_count_bytes(L), c.rec.live_bytes());
    lua_close(L);
    EXPECT_EQ(c.rec.balance, 0);
}

}  // namespace
