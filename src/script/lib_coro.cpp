// Coroutine library.
//
// Budget stops. When a slice's budget runs out inside a coroutine the
// interpreter suspends the coroutine at the instruction it was about to run
// (a script frame on top of a suspended thread). Its resumer is then
// suspended in turn, inside its resume, and so on up to the kernel; when the
// kernel resumes the process, each resume goes on by resuming its coroutine
// again. No script code runs in between, nothing is charged for it, and the
// script sees what it would see without a budget. A coroutine resumed where
// its resumer could not be suspended (inside a call that cannot yield) is
// never stopped: it runs on like the code around it (rt_do.cpp, runs_on).
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script/rt_core.h"

static lua_State *get_co(lua_State *L) {
    StkId arg = L->ci->func + 1;
    if (l_likely(arg < L->top && ttisthread(s2v(arg)))) return thvalue(s2v(arg));
    luaL_typeerror(L, 1, "thread");
    return NULL;
}

static int resume_k(lua_State *L, int status, lua_KContext ctx);
static int wrap_k(lua_State *L, int status, lua_KContext ctx);

// A thread that came back suspended: stopped by the budget, or passing such
// a stop on from a coroutine of its own, rather than yielding?
static inline bool stopped(lua_State *co) {
    CallInfo *ci = co->ci;
    return isLua(ci) || ci->u.c.k == resume_k || ci->u.c.k == wrap_k;
}

#define RESUME_STOPPED (-2)

// Resumes co with narg values from L. On success pushes `lead` booleans
// (true) and then the results on L and returns the number of results; on
// failure returns -1 with the error value on L's top; when the budget
// stopped co, returns RESUME_STOPPED having pushed nothing. Putting the flag
// below the results as they come over saves rotating them afterwards. The
// values go straight from stack to stack, with one room check each way.
static inline __attribute__((always_inline)) int aux_resume(lua_State *L, lua_State *co, int narg, int lead) {
    int nres = 0;
    int status;
    if (l_likely(co != L) && (status = luaD_resumeplain(co, L, narg, &nres)) >= 0) goto done;
again:
    // A thread held in a stop is being resumed, as far as scripts can tell
    // (a finalizer may look while the process waits for its next slice).
    if (l_unlikely(co == L || co->held_stop)) {
        L->top -= narg;
        lua_pushliteral(L, "cannot resume non-suspended coroutine");
        return -1;
    }
    if (l_unlikely(co->stack_last - co->top <= narg)) {
        // Without values no room is needed: a thread stopped in a frame
        // that ends where its full stack ends goes on (to fail as it would).
        if (narg > 0 && !lua_checkstack(co, narg)) {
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
    status = luaD_resumescript(co, L, narg, &nres);
done:
    if (l_likely(status == LUA_OK || status == LUA_YIELD)) {
        if (l_unlikely(status == LUA_YIELD) && stopped(co)) {
            co->top -= nres;
            if (l_likely(stoppable(L))) return RESUME_STOPPED;
            // Not reached: a coroutine is stopped only where its resumer can
            // be. Were it so, going on at once is what the resumer would do.
            narg = 0;
            goto again;
        }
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

// The resumer of a stopped coroutine stops too; its continuation (k)
// resumes the coroutine when the resumer is resumed.
static int pass_stop(lua_State *L, lua_State *co, lua_KFunction k) {
    co->held_stop = 1;
    L->yielded_to_escape_slice = 1;
    L->stop_calls = (unsigned short)(getCcalls(L) - L->resume_calls);
    return lua_yieldk(L, 0, 0, k);
}

static int resume_end(lua_State *L, lua_State *co, int r) {
    if (l_unlikely(r < 0)) {
        if (r == RESUME_STOPPED) return pass_stop(L, co, resume_k);
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    return r + 1;
}

// A resumer going on after a stop (its continuation): drops all but its
// first `keep` values and resumes co, held until now, with no arguments.
static int resume_held(lua_State *L, lua_State *co, int keep, int lead) {
    L->top = L->ci->func + 1 + keep;
    co->held_stop = 0;
    return aux_resume(L, co, 0, lead);
}

static int cob_resume(lua_State *L) {
    lua_State *co = get_co(L);
    return resume_end(L, co, aux_resume(L, co, cast_int(L->top - L->ci->func) - 2, 1));
}

// coroutine.resume(co) going on after a stop: the thread is its argument.
static int resume_k(lua_State *L, int status, lua_KContext ctx) {
    (void)status;
    (void)ctx;
    lua_State *co = thvalue(s2v(L->ci->func + 1));
    return resume_end(L, co, resume_held(L, co, 1, 1));
}

static int wrap_end(lua_State *L, lua_State *co, int r) {
    if (l_unlikely(r < 0)) {
        if (r == RESUME_STOPPED) return pass_stop(L, co, wrap_k);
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

static inline lua_State *wrapped_co(lua_State *L) {
    return thvalue(&clCvalue(s2v(L->ci->func))->upvalue[0]);  // set by cob_wrap
}

static int aux_wrap(lua_State *L) {
    lua_State *co = wrapped_co(L);
    return wrap_end(L, co, aux_resume(L, co, cast_int(L->top - L->ci->func) - 1, 0));
}

static int wrap_k(lua_State *L, int status, lua_KContext ctx) {
    (void)status;
    (void)ctx;
    lua_State *co = wrapped_co(L);
    return wrap_end(L, co, resume_held(L, co, 0, 0));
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

// The kernel resumes the main function so that the budget can stop it, but
// to scripts it is not a coroutine.
static int cob_yield(lua_State *L) {
    if (l_unlikely(L == G(L)->mainthread)) luaG_runerror(L, "attempt to yield from outside a coroutine");
    return lua_yield(L, cast_int(L->top - L->ci->func) - 1);
}

enum { COS_RUN, COS_DEAD, COS_YIELD, COS_NORM };
static const char *const status_names[] = {"running", "dead", "suspended", "normal"};

static int aux_status(lua_State *L, lua_State *co) {
    if (L == co) return COS_RUN;
    switch (lua_status(co)) {
    case LUA_YIELD:
        return co->held_stop ? COS_NORM : COS_YIELD;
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

// The main thread is resumed by the kernel, which can suspend it, but to
// scripts it is no coroutine.
static int cob_isyieldable(lua_State *L) {
    lua_State *co = lua_isnone(L, 1) ? L : get_co(L);
    lua_pushboolean(L, co != G(co)->mainthread && lua_isyieldable(co));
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
