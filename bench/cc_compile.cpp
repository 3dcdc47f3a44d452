// Compiler throughput: source text to closure, and binary chunk loading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "script/cc_undump.h"
#include "script/lua.h"
#include "script/rt_core.h"

namespace {

// Frees and returns null when the new size is 0; otherwise it reallocates. realloc on a null ptr
// allocates fresh memory, which covers first allocations.
void* bench_alloc(void*, void* ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

struct piece {
    const char* p;
    size_t n;
};

// Hands over the whole text on the first call and sets n to 0, so the next call returns null and
// ends the chunk. Every load therefore needs a fresh piece.
const char* read_all(lua_State*, void* ud, size_t* sz) {
    piece* d = (piece*)ud;
    if (d->n == 0) return nullptr;
    *sz = d->n;
    d->n = 0;
    return d->p;
}

// Appends each dumped piece to the std::string passed as ud; returning 0 lets the dump continue.
int append(lua_State*, const void* p, size_t sz, void* ud) {
    ((std::string*)ud)->append((const char*)p, sz);
    return 0;
}

// A script of typical shape: functions, loops, tables, strings, the
// dialect's shorthands.
std::string sample_source() {
    // Builds 100 copies of one function with its number spliced into names and literals, so the
    // functions are distinct but share one shape.
    std::string s;
    for (int i = 0; i < 100; i++) {
        std::string n = std::to_string(i);
        s += "local function f" + n + "(a, b, ...)\n"
             "  local t = {x = a, y = b, 'v" + n + "', ...}\n"
             "  for i = 1, #t do t[i] = (t[i] or 0) end\n"
             "  if (a != b) a += b * " + n + "\n"
             "  while (a > 0) a -= 1\n"
             "  local s = 'str' .. a .. \"" + n + "\"\n"
             "  return s, t.x, @a + %b, 0b101 ^^ a\n"
             "end\n";
    }
    return s;
}

void BM_compile_source(benchmark::State& st) {
    std::string src = sample_source();
    lua_State* L = lua_newstate(bench_alloc, nullptr);
    for (auto _ : st) {
        piece d{src.data(), src.size()};
        if (lua_load(L, read_all, &d, "=bench", "t") != LUA_OK) st.SkipWithError("compile failed");
        // Drops the compiled closure so the stack does not grow across iterations.
        lua_settop(L, 0);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)src.size());
    lua_close(L);
}
BENCHMARK(BM_compile_source);

void BM_load_binary(benchmark::State& st) {
    std::string src = sample_source(), bin;
    lua_State* L = lua_newstate(bench_alloc, nullptr);
    piece d{src.data(), src.size()};
    lua_load(L, read_all, &d, "=bench", "t");
    // The load leaves a closure on top of the stack, and its prototype is dumped into bin. The
    // final 0 keeps debug information.
    luaU_dump(L, clLvalue(s2v(L->top - 1))->p, append, &bin, 0);
    lua_settop(L, 0);
    for (auto _ : st) {
        piece b{bin.data(), bin.size()};
        // Mode "b" accepts only binary chunks, so this times loading the dump, not recompiling.
        if (lua_load(L, read_all, &b, "=bench", "b") != LUA_OK) st.SkipWithError("load failed");
        lua_settop(L, 0);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)bin.size());
    lua_close(L);
}
BENCHMARK(BM_load_binary);

}  // namespace
