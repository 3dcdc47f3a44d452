// Object-data text: writing and reading an event-sized message and a large
// table of mixed values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/buffer.h"
#include "script/lua.h"
#include "storage/fod.h"

namespace {

void* plain_alloc(void*, void* ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

// {event="mouse",x=..,y=..,mb=1,_from=3} or 2000 rows of {id=i,name="row i",vals={..}}
void push_value(lua_State* L, bool big) {
    // Leaves exactly one table on top of the stack in both shapes.
    lua_newtable(L);
    if (!big) {
        lua_pushstring(L, "mouse");
        lua_setfield(L, -2, "event");
        // Together with "event", gives the small message seven fields, the six numeric ones all
        // 123.
        for (const char* k : {"x", "y", "mb", "_from", "_sent_t", "_flags"}) {
            lua_pushinteger(L, 123);
            lua_setfield(L, -2, k);
        }
        return;
    }
    for (int i = 1; i <= 2000; i++) {
        lua_newtable(L);
        lua_pushinteger(L, i);
        lua_setfield(L, -2, "id");
        // Names contain double quotes, so the writer has to escape them.
        std::string name = "row \"" + std::to_string(i) + "\"";
        lua_pushstring(L, name.c_str());
        lua_setfield(L, -2, "name");
        lua_newtable(L);
        for (int k = 1; k <= 8; k++) {
            // Values are fractional for most rows: row 3, k = 1 gives 1.75.
            lua_pushnumber(L, i * 0.25 + k);
            lua_rawseti(L, -2, k);
        }
        lua_setfield(L, -2, "vals");
        // Stores row i in the outer table and pops it, leaving only the outer table on the stack.
        lua_rawseti(L, -2, i);
    }
}

void BM_fod_write(benchmark::State& st) {
    lua_State* L = lua_newstate(plain_alloc, nullptr);
    push_value(L, st.range(0) != 0);
    buffer* b = create_buffer_2(1 << 16, 0);
    for (auto _ : st) {
        bclear(b);
        stringify_object(L, -1, b, 0, 0);
        benchmark::DoNotOptimize(b->data);
    }
    // b->len after the loop is the length of one written text, the same in every pass.
    st.SetBytesProcessed(st.iterations() * b->len);
    destroy_buffer(b);
    lua_close(L);
}
BENCHMARK(BM_fod_write)->Arg(0)->Arg(1);

void BM_fod_read(benchmark::State& st) {
    lua_State* L = lua_newstate(plain_alloc, nullptr);
    push_value(L, st.range(0) != 0);
    buffer* b = create_buffer_2(1 << 16, 0);
    stringify_object(L, -1, b, 0, 0);
    // The text is written once before timing and copied into a std::string. The stack is emptied
    // so each parse starts clean.
    lua_settop(L, 0);
    std::string text((const char*)b->data, (size_t)b->len);
    for (auto _ : st) {
        int n = destringify_object(L, text.c_str(), (int64_t)text.size());
        // Removes whatever destringify_object pushed, so the stack does not grow across
        // iterations.
        lua_settop(L, 0);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)text.size());
    destroy_buffer(b);
    lua_close(L);
}
BENCHMARK(BM_fod_read)->Arg(0)->Arg(1);

}  // namespace
