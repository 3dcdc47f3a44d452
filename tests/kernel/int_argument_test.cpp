/*
 * Checks how fwc_intp reads a Lua stack slot as a 64-bit integer, with -99 as the fallback. Floats
 * and float strings round down (-2.5 gives -3). Integer strings keep all 64 bits, and " 0x10 "
 * parses as hex. NaN gives 0 and out-of-range floats saturate. Non-numbers and an absent slot give
 * the fallback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kernel/process.h"
#include "script/lua.h"

namespace {

// Allocator for lua_newstate. A new size of 0 frees and returns null. Otherwise realloc grows,
// shrinks or, from a null pointer, allocates. The other arguments are ignored.
void* plain_alloc(void*, void* ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

TEST(IntArgument, Conversions) {
    lua_State* L = lua_newstate(plain_alloc, nullptr);
    struct Case {
        void (*push)(lua_State*);
        int64_t want;
    };
    const Case cases[] = {
        {[](lua_State* L) { lua_pushinteger(L, 7); }, 7},
        {[](lua_State* L) { lua_pushinteger(L, INT64_MIN); }, INT64_MIN},
        {[](lua_State* L) { lua_pushnumber(L, 2.7); }, 2},
        {[](lua_State* L) { lua_pushnumber(L, -2.5); }, -3},
        {[](lua_State* L) { lua_pushnumber(L, -0.0); }, 0},
        {[](lua_State* L) { lua_pushstring(L, "12"); }, 12},
        {[](lua_State* L) { lua_pushstring(L, " 0x10 "); }, 16},
        {[](lua_State* L) { lua_pushstring(L, "-1.5"); }, -2},
        {[](lua_State* L) { lua_pushstring(L, "9007199254740993"); }, 9007199254740993LL},
        {[](lua_State* L) { lua_pushstring(L, "abc"); }, -99},
        {[](lua_State* L) { lua_pushnil(L); }, -99},
        {[](lua_State* L) { lua_pushboolean(L, 1); }, -99},
        {[](lua_State* L) { lua_newtable(L); }, -99},
        {[](lua_State* L) { lua_pushnumber(L, NAN); }, 0},
        {[](lua_State* L) { lua_pushnumber(L, HUGE_VAL); }, INT64_MAX},
        {[](lua_State* L) { lua_pushnumber(L, -HUGE_VAL); }, INT64_MIN},
        {[](lua_State* L) { lua_pushnumber(L, 1e300); }, INT64_MAX},
        {[](lua_State* L) { lua_pushnumber(L, 9223372036854775807.0); }, INT64_MAX},
    };
    for (const Case& c : cases) {
        c.push(L);
        // The pushed value's type name labels a failing case.
        EXPECT_EQ(fwc_intp(L, 1, -99), c.want) << lua_typename(L, lua_type(L, 1));
        // Empties the stack so the next case again sits at index 1.
        lua_settop(L, 0);
    }
    // The stack is empty here, so index 3 is absent and the fallback comes back.
    EXPECT_EQ(fwc_intp(L, 3, 42), 42);  // absent
    lua_close(L);
}

}  // namespace
