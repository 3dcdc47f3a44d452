// Coroutine library.
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script/rt_core.h"

static lua_State *get_co(lua_State *L) {
    StkId arg = L->ci->func + 1;
    if (l_likely(arg < L->top && ttisthread(s2v(arg)))) return thvalue(s2v(arg));
    luaL_typeerror(L, 1, "thread");
    return NULL;
}

// Resumes co with narg values from L. On success pushes `lead` booleans
// (true) and then the results on L and returns the number of results; on
// failure returns -1 with the error value on L's top. Putting the flag below
// the results as they come over saves rotating them afterwards. The values
// go straight from stack to stack, with one room check each way.
static inline __attribute__((always_inline)) int aux_resume(lua_State *L, lua_State *co, int narg, int lead) {
    int nres = 0;
    int status;
    if (l_likely(co != L) && (status = luaD_resumeplain(co, L, narg, &nres)) >= 0) goto done;
    if (l_unlikely(co->stack_last - co->top <= narg)) {
        if (!lua_checkstack(co, narg)) {
            lua_pushliteral(L, "too many arguments to resume");
            return -1;
        }
    } else if (co->ci->top < co->top + narg)
        co->ci->top = co->top + narg;
    if (l_likely(co != L)) {
        StkId from = L->top - narg;
        StkId to = co->top;
        luaD_copyslots(to, from, narg);
        L->top = from;
        co->top = to + narg;
    }
    status = lua_resume(co, L, narg, &nres);
done:
    if (l_likely(status == LUA_OK || status == LUA_YIELD)) {
        if (l_unlikely(L->stack_last - L->top <= nres + 1)) {
            if (!lua_checkstack(L, nres + 1)) {
                co->top -= nres;
                lua_pushliteral(L, "too many results to resume");
                return -1;
            }
        } else if (L->ci->top < L->top + nres + 1)
            L->ci->top = L->top + nres + 1;
        StkId to = L->top;
        if (lead) setbtvalue(s2v(to++));
        StkId from = co->top - nres;
        luaD_copyslots(to, from, nres);
        L->top = to + nres;
        co->top = from;
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

static int cob_resume(lua_State *L) {
    lua_State *co = get_co(L);
    int r = aux_resume(L, co, cast_int(L->top - L->ci->func) - 2, 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    return r + 1;
}

static int aux_wrap(lua_State *L) {
    lua_State *co = thvalue(&clCvalue(s2v(L->ci->func))->upvalue[0]);  // set by cob_wrap
    int r = aux_resume(L, co, cast_int(L->top - L->ci->func) - 1, 0);
    if (r < 0) {
        int stat = lua_status(co);
        if (stat != LUA_OK && stat != LUA_YIELD) lua_resetthread(co);  // close its pending variables
        if (lua_type(L, -1) == LUA_TSTRING) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

static int cob_create(lua_State *L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State *NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    return 1;
}

static int cob_wrap(lua_State *L) {
    cob_create(L);
    lua_pushcclosure(L, aux_wrap, 1);
    return 1;
}

static int cob_yield(lua_State *L) { return lua_yield(L, cast_int(L->top - L->ci->func) - 1); }

enum { COS_RUN, COS_DEAD, COS_YIELD, COS_NORM };
static const char *const status_names[] = {"running", "dead", "suspended", "normal"};

static int aux_status(lua_State *L, lua_State *co) {
    if (L == co) return COS_RUN;
    switch (lua_status(co)) {
    case LUA_YIELD:
        return COS_YIELD;
    case LUA_OK: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar)) return COS_NORM;  // it resumed another one
        if (lua_gettop(co) == 0) return COS_DEAD;
        return COS_YIELD;  // not started yet
    }
    default:
        return COS_DEAD;
    }
}

static int cob_status(lua_State *L) {
    lua_State *co = get_co(L);
    lua_pushstring(L, status_names[aux_status(L, co)]);
    return 1;
}

static int cob_running(lua_State *L) {
    int ismain = lua_pushthread(L);
    lua_pushboolean(L, ismain);
    return 2;
}

static int cob_isyieldable(lua_State *L) {
    lua_State *co = lua_isnone(L, 1) ? L : get_co(L);
    lua_pushboolean(L, lua_isyieldable(co));
    return 1;
}

static int cob_close(lua_State *L) {
    lua_State *co = get_co(L);
    int status = aux_status(L, co);
    switch (status) {
    case COS_DEAD:
    case COS_YIELD:
        status = lua_resetthread(co);
        if (status == LUA_OK) {
            lua_pushboolean(L, 1);
            return 1;
        }
        lua_pushboolean(L, 0);
        lua_xmove(co, L, 1);
        return 2;
    default:
        return luaL_error(L, "cannot close a %s coroutine", status_names[status]);
    }
}

static const luaL_Reg co_funcs[] = {
    {"create", cob_create},   {"resume", cob_resume},   {"running", cob_running},
    {"status", cob_status},   {"wrap", cob_wrap},       {"yield", cob_yield},
    {"isyieldable", cob_isyieldable}, {"close", cob_close}, {NULL, NULL},
};

LUAMOD_API int luaopen_coroutine(lua_State *L) {
    luaL_newlib(L, co_funcs);
    return 1;
}
