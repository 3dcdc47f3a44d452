// Argument readers shared by the bindings.
#pragma once
#include <cstdint>

#include "base/fwc_num.h"
#include "script/lua.h"

// A number truncated toward zero to 32 bits; anything else 0.
inline int32_t api_trunc_i32(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TNUMBER) return 0;
    if (lua_isinteger(L, i)) return (int32_t)(uint32_t)(uint64_t)lua_tointegerx(L, i, nullptr);
    return fwc_double_to_i32((double)lua_tonumberx(L, i, nullptr));
}

// A number with an exact integer value; fractions and non-numbers give 0.
inline int64_t api_exact_int(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TNUMBER) return 0;
    return (int64_t)lua_tointegerx(L, i, nullptr);
}

// A number truncated toward zero to 64 bits (floats saturate); anything else 0.
inline int64_t api_trunc_i64(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TNUMBER) return 0;
    if (lua_isinteger(L, i)) return (int64_t)lua_tointegerx(L, i, nullptr);
    return fwc_double_to_i64((double)lua_tonumberx(L, i, nullptr));
}
