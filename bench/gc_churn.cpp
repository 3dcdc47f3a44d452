// Allocation and collection throughput through the embedding interface:
// short-lived tables and strings with a slowly changing live set, in both
// collector modes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "script/lua.h"

static void *plain_alloc(void *, void *ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

static void churn(benchmark::State &state, int mode) {
    lua_State *L = lua_newstate(plain_alloc, nullptr);
    // Switches to generational collection before any allocation; LUA_GCINC keeps the default
    // incremental mode.
    if (mode == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
    // This table stays on the stack at index live for the whole run, so anything stored in it
    // stays reachable.
    lua_createtable(L, 1024, 0);  // live set
    int live = lua_gettop(L);
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++, n++) {
            // Each step builds a table with t[1] = n and t["k" .. (n & 4095)] = n. The string keys
            // repeat every 4096 steps.
            lua_createtable(L, 2, 2);
            lua_pushinteger(L, n);
            lua_rawseti(L, -2, 1);
            lua_pushfstring(L, "k%d", (int)(n & 4095));
            lua_pushinteger(L, n);
            lua_rawset(L, -3);
            // One table in 16 replaces an entry of the live table, cycling through its 1024 slots;
            // n = 32 goes to slot 3. The other 15 are popped and become garbage at once.
            if ((n & 15) == 0) lua_rawseti(L, live, (n >> 4) % 1024 + 1);  // keep some
            else lua_pop(L, 1);
        }
    }
    // n counts tables created over all iterations.
    state.SetItemsProcessed(n);
    lua_close(L);
}

static void BM_churn_incremental(benchmark::State &s) { churn(s, LUA_GCINC); }
static void BM_churn_generational(benchmark::State &s) { churn(s, LUA_GCGEN); }
BENCHMARK(BM_churn_incremental);
BENCHMARK(BM_churn_generational);

// Binary trees built and dropped by a script: the interpreter and the
// collector together.
static const char *trees_src = R"(
    local function make(d)
      if d == 0 then return {} end
      return {make(d - 1), make(d - 1)}
    end
    local function check(t)
      if t[1] == nil then return 1 end
      return 1 + check(t[1]) + check(t[2])
    end
    local long = make(12)
    local n = 0
    for i = 1, 20 do n = n + check(make(10)) end
    return n + check(long)
)";

struct src_reader {
    const char *s;
    size_t n;
};
// Returns the whole source on the first call and null on the next, because n is cleared.
static const char *read_src(lua_State *, void *ud, size_t *size) {
    src_reader *r = (src_reader *)ud;
    *size = r->n;
    r->n = 0;
    return *size ? r->s : nullptr;
}

static void trees(benchmark::State &state, int mode) {
    lua_State *L = lua_newstate(plain_alloc, nullptr);
    if (mode == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
    for (auto _ : state) {
        src_reader r{trees_src, strlen(trees_src)};
        // The source is compiled again in each iteration, so the timing includes compilation. The
        // pop below leaves the stack empty for the next pass.
        lua_load(L, read_src, &r, "=trees", "t");
        lua_pcall(L, 0, 1, 0);
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}
static void BM_trees_incremental(benchmark::State &s) { trees(s, LUA_GCINC); }
static void BM_trees_generational(benchmark::State &s) { trees(s, LUA_GCGEN); }
BENCHMARK(BM_trees_incremental)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trees_generational)->Unit(benchmark::kMillisecond);
