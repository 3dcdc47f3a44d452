// Helpers for the runtime tests: a plain allocator, loading from strings,
// budgeted runs.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/cpu.h"
#include "script/lua.h"

inline void *rt_test_alloc(void *, void *ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

struct rt_str_reader {
    const char *s;
    size_t n;
};

inline const char *rt_read_str(lua_State *, void *ud, size_t *sz) {
    rt_str_reader *r = (rt_str_reader *)ud;
    if (r->n == 0) return nullptr;
    *sz = r->n;
    r->n = 0;
    return r->s;
}

// Loads code as a chunk named name (default "=test"); returns the status.
inline int rt_load(lua_State *L, const char *code, const char *name = "=test") {
    rt_str_reader r{code, strlen(code)};
    return lua_load(L, rt_read_str, &r, name, "t");
}

// Cycle counters for a run: count from c0, budget max, yield word 0.
inline void rt_set_budget(int32_t c0, int32_t max, int32_t yield_word = 0) {
    cpu_cycles = c0;
    cpu_cycles_max = max;
    cpu_superyielding = yield_word;
}

struct rt_state {
    lua_State *L = nullptr;
    rt_state() { L = lua_newstate(rt_test_alloc, nullptr); }
    ~rt_state() {
        if (L) lua_close(L);
    }
    rt_state(const rt_state &) = delete;
    rt_state &operator=(const rt_state &) = delete;
};
