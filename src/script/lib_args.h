// Quick reads of call arguments for the libraries: an argument that already
// has the wanted type is read straight from the stack; anything else (a
// conversion, a missing value, an error) goes through the lauxlib checks,
// which behave exactly as before. arg is a plain argument number (>= 1).
#pragma once
#include "script/lauxlib.h"
#include "script/rt_core.h"

// The argument's value, or NULL when the call has fewer arguments.
static inline const TValue *libarg_at(lua_State *L, int arg) {
    StkId o = L->ci->func + arg;
    return o < L->top ? s2v(o) : NULL;
}

static inline const char *libarg_checklstring(lua_State *L, int arg, size_t *len) {
    const TValue *o = libarg_at(L, arg);
    if (l_likely(o != NULL && ttisstring(o))) {
        *len = vslen(o);
        return svalue(o);
    }
    return luaL_checklstring(L, arg, len);
}

static inline lua_Integer libarg_checkinteger(lua_State *L, int arg) {
    const TValue *o = libarg_at(L, arg);
    if (l_likely(o != NULL && ttisinteger(o))) return ivalue(o);
    return luaL_checkinteger(L, arg);
}

static inline lua_Integer libarg_optinteger(lua_State *L, int arg, lua_Integer def) {
    const TValue *o = libarg_at(L, arg);
    if (o == NULL || ttisnil(o)) return def;
    if (l_likely(ttisinteger(o))) return ivalue(o);
    return luaL_checkinteger(L, arg);
}

static inline lua_Number libarg_checknumber(lua_State *L, int arg) {
    const TValue *o = libarg_at(L, arg);
    if (l_likely(o != NULL)) {
        if (ttisfloat(o)) return fltvalue(o);
        if (ttisinteger(o)) return cast_num(ivalue(o));
    }
    return luaL_checknumber(L, arg);
}

// Room for n more values below the frame's top is room lua_checkstack would
// find without growing or moving anything.
static inline void libarg_checkstack(lua_State *L, int n, const char *msg) {
    if (l_likely(n >= 0 && L->top + n < L->ci->top)) return;
    luaL_checkstack(L, n, msg);
}
