// Reading a script's global back in a C++ test, strictly: nil is not 0.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "script/lua.h"

// Read back when a global is nil or holds no integer; no binding returns it,
// so an EXPECT_EQ on it fails as well as the failure recorded here.
constexpr int64_t FWT_NOT_A_NUMBER = INT64_MIN;

// The integer value of global `name` in L: an integer as it is, a float only
// when it holds a whole number. Anything else (nil above all: a binding
// that returned nothing) records a test failure that names the global and
// what it held, and reads as FWT_NOT_A_NUMBER.
inline int64_t fwt_num(lua_State* L, const char* name) {
    lua_checkstack(L, 1);
    lua_getglobal(L, name);
    int64_t v = FWT_NOT_A_NUMBER;
    int isnum = 0;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        lua_Integer i = lua_tointegerx(L, -1, &isnum);
        if (isnum) v = (int64_t)i;
    }
    if (!isnum) {
        const char* kind = lua_typename(L, lua_type(L, -1));
        if (lua_type(L, -1) == LUA_TNUMBER)
            ADD_FAILURE() << "global " << name << " is " << lua_tonumber(L, -1) << ", not a whole number";
        else
            ADD_FAILURE() << "global " << name << " is " << kind << ", not a number";
    }
    lua_pop(L, 1);
    return v;
}

// Global `name` of L as text ("<nil>" when it is not a string or number).
inline std::string fwt_str(lua_State* L, const char* name) {
    lua_checkstack(L, 1);
    lua_getglobal(L, name);
    const char* s = lua_tostring(L, -1);
    std::string out = s ? s : "<nil>";
    lua_pop(L, 1);
    return out;
}

// Global `name` of L as a condition: false only for nil and false.
inline bool fwt_truth(lua_State* L, const char* name) {
    lua_checkstack(L, 1);
    lua_getglobal(L, name);
    bool v = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return v;
}
