// Allocation and collection throughput through the embedding interface:
// short-lived tables and strings with a slowly changing live set, in both
// collector modes.
#include <benchmark/benchmark.h>

#include <cstdlib>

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
    if (mode == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
    lua_createtable(L, 1024, 0);  // live set
    int live = lua_gettop(L);
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++, n++) {
            lua_createtable(L, 2, 2);
            lua_pushinteger(L, n);
            lua_rawseti(L, -2, 1);
            lua_pushfstring(L, "k%d", (int)(n & 4095));
            lua_pushinteger(L, n);
            lua_rawset(L, -3);
            if ((n & 15) == 0) lua_rawseti(L, live, (n >> 4) % 1024 + 1);  // keep some
            else lua_pop(L, 1);
        }
    }
    state.SetItemsProcessed(n);
    lua_close(L);
}

static void BM_churn_incremental(benchmark::State &s) { churn(s, LUA_GCINC); }
static void BM_churn_generational(benchmark::State &s) { churn(s, LUA_GCGEN); }
BENCHMARK(BM_churn_incremental);
BENCHMARK(BM_churn_generational);
