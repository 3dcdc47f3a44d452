// Debug library. It refuses the operations that would let a script break
// native code's assumptions: replacing upvalues of native functions,
// touching the stack slots of native frames, and overwriting the hidden
// control slots of a for loop.
#include <climits>
#include <cstdio>
#include <cstring>

#include "script/lauxlib.h"
#include "script/lualib.h"

// Registry key of the table that maps threads to their hook functions.
static const char HOOKKEY[] = "_HOOKKEY";

static void check_stack(lua_State *L, lua_State *L1, int n) {
    if (L != L1 && !lua_checkstack(L1, n)) luaL_error(L, "stack overflow");
}

static int db_getregistry(lua_State *L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

static int db_getmetatable(lua_State *L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

static int db_setmetatable(lua_State *L) {
    int t = lua_type(L, 2);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

static int db_getuservalue(lua_State *L) {
    int n = (int)luaL_optinteger(L, 2, 1);
    if (lua_type(L, 1) != LUA_TUSERDATA) {
        luaL_pushfail(L);
    } else if (lua_getiuservalue(L, 1, n) != LUA_TNONE) {
        lua_pushboolean(L, 1);
        return 2;
    }
    return 1;
}

static int db_setuservalue(lua_State *L) {
    int n = (int)luaL_optinteger(L, 3, 1);
    luaL_checktype(L, 1, LUA_TUSERDATA);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    if (!lua_setiuservalue(L, 1, n)) luaL_pushfail(L);
    return 1;
}

// Optional thread argument: arg is 1 when the first argument is a thread.
static lua_State *get_thread(lua_State *L, int *arg) {
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

static void set_ss(lua_State *L, const char *k, const char *v) {
    lua_pushstring(L, v);
    lua_setfield(L, -2, k);
}

static void set_si(lua_State *L, const char *k, int v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, k);
}

static void set_sb(lua_State *L, const char *k, int v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, k);
}

// Moves the value that lua_getinfo pushed on L1 into the result table.
static void treat_stack_option(lua_State *L, lua_State *L1, const char *fname) {
    if (L == L1)
        lua_rotate(L, -2, 1);
    else
        lua_xmove(L1, L, 1);
    lua_setfield(L, -2, fname);
}

static int db_getinfo(lua_State *L) {
    lua_Debug ar;
    int arg;
    lua_State *L1 = get_thread(L, &arg);
    const char *options = luaL_optstring(L, arg + 2, "flnSrtu");
    check_stack(L, L1, 3);
    // '>' would make the core take a function off the stack that nobody put there.
    luaL_argcheck(L, options[0] != '>', arg + 2, "invalid option '>'");
    if (lua_isfunction(L, arg + 1)) {
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else if (!lua_getstack(L1, (int)luaL_checkinteger(L, arg + 1), &ar)) {
        luaL_pushfail(L);
        return 1;
    }
    memset(ar.short_src, 0, sizeof(ar.short_src));
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    lua_newtable(L);
    if (strchr(options, 'S')) {
        lua_pushlstring(L, ar.source, ar.srclen);
        lua_setfield(L, -2, "source");
        set_ss(L, "short_src", ar.short_src);
        set_si(L, "linedefined", ar.linedefined);
        set_si(L, "lastlinedefined", ar.lastlinedefined);
        set_ss(L, "what", ar.what);
    }
    if (strchr(options, 'l')) set_si(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) {
        set_si(L, "nups", ar.nups);
        set_si(L, "nparams", ar.nparams);
        set_sb(L, "isvararg", ar.isvararg);
    }
    if (strchr(options, 'n')) {
        set_ss(L, "name", ar.name);
        set_ss(L, "namewhat", ar.namewhat);
    }
    if (strchr(options, 'r')) {
        set_si(L, "ftransfer", ar.ftransfer);
        set_si(L, "ntransfer", ar.ntransfer);
    }
    if (strchr(options, 't')) set_sb(L, "istailcall", ar.istailcall);
    if (strchr(options, 'L')) treat_stack_option(L, L1, "activelines");
    if (strchr(options, 'f')) treat_stack_option(L, L1, "func");
    return 1;
}

// True when the frame of `ar` runs a native function.
static bool is_native_frame(lua_State *L1, lua_Debug *ar) {
    if (!lua_getinfo(L1, "S", ar)) return true;
    return ar->what != NULL && strcmp(ar->what, "C") == 0;
}

static int db_getlocal(lua_State *L) {
    int arg;
    lua_State *L1 = get_thread(L, &arg);
    int nvar = (int)luaL_checkinteger(L, arg + 2);
    if (lua_isfunction(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);
        lua_pushstring(L, lua_getlocal(L, NULL, nvar));  // parameter names only
        return 1;
    }
    lua_Debug ar;
    int level = (int)luaL_checkinteger(L, arg + 1);
    if (!lua_getstack(L1, level, &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    check_stack(L, L1, 1);
    const char *name = lua_getlocal(L1, &ar, nvar);
    if (name) {
        // A native frame's slots may hold a buffer's box, whose block the
        // native code writes through: show it as nil.
        if (luaL_isbuffbox(L1, -1) && is_native_frame(L1, &ar)) {
            lua_pop(L1, 1);
            lua_pushnil(L1);
        }
        lua_xmove(L1, L, 1);
        lua_pushstring(L, name);
        lua_rotate(L, -2, 1);
        return 2;
    }
    luaL_pushfail(L);
    return 1;
}

// The hidden slots of a for loop hold the loop's own state; the
// interpreter trusts their types.
static bool is_loop_state(const char *name) { return name != NULL && strncmp(name, "(for ", 5) == 0; }

static int db_setlocal(lua_State *L) {
    int arg;
    lua_State *L1 = get_thread(L, &arg);
    lua_Debug ar;
    int level = (int)luaL_checkinteger(L, arg + 1);
    int nvar = (int)luaL_checkinteger(L, arg + 2);
    if (!lua_getstack(L1, level, &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    luaL_checkany(L, arg + 3);
    lua_settop(L, arg + 3);
    check_stack(L, L1, 1);
    if (is_native_frame(L1, &ar)) {
        lua_pushnil(L);
        return 1;
    }
    const char *current = lua_getlocal(L1, &ar, nvar);
    if (current == NULL || is_loop_state(current)) {
        if (current != NULL) lua_pop(L1, 1);
        lua_pushnil(L);
        return 1;
    }
    lua_pop(L1, 1);
    lua_xmove(L, L1, 1);
    const char *name = lua_setlocal(L1, &ar, nvar);
    if (name == NULL) lua_pop(L1, 1);
    lua_pushstring(L, name);
    return 1;
}

static int aux_upvalue(lua_State *L, int get) {
    int n = (int)luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char *name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == NULL) return 0;
    lua_pushstring(L, name);
    lua_insert(L, -(get + 1));
    return get + 1;
}

static int db_getupvalue(lua_State *L) { return aux_upvalue(L, 1); }

// Native functions keep private state in their upvalues: they cannot be set.
static int db_setupvalue(lua_State *L) {
    luaL_checkany(L, 3);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1)) {
        luaL_checkinteger(L, 2);
        return 0;
    }
    return aux_upvalue(L, 0);
}

static void *check_upval(lua_State *L, int argf, int argnup, int *pnup) {
    int nup = (int)luaL_checkinteger(L, argnup);
    luaL_checktype(L, argf, LUA_TFUNCTION);
    void *id = lua_upvalueid(L, argf, nup);
    if (pnup) {
        luaL_argcheck(L, id != NULL, argnup, "invalid upvalue index");
        *pnup = nup;
    }
    return id;
}

static int db_upvalueid(lua_State *L) {
    void *id = check_upval(L, 1, 2, NULL);
    if (id != NULL)
        lua_pushlightuserdata(L, id);
    else
        luaL_pushfail(L);
    return 1;
}

static int db_upvaluejoin(lua_State *L) {
    int n1, n2;
    check_upval(L, 1, 2, &n1);
    check_upval(L, 3, 4, &n2);
    luaL_argcheck(L, !lua_iscfunction(L, 1), 1, "Lua function expected");
    luaL_argcheck(L, !lua_iscfunction(L, 3), 3, "Lua function expected");
    lua_upvaluejoin(L, 1, n1, 3, n2);
    return 0;
}

// The hook installed for every script hook: calls the thread's function
// from the registry with the event name and the current line.
static void hook_f(lua_State *L, lua_Debug *ar) {
    static const char *const hooknames[] = {"call", "return", "line", "count", "tail call"};
    lua_getfield(L, LUA_REGISTRYINDEX, HOOKKEY);
    lua_pushthread(L);
    if (lua_rawget(L, -2) == LUA_TFUNCTION) {
        lua_pushstring(L, hooknames[(int)ar->event]);
        if (ar->currentline >= 0)
            lua_pushinteger(L, ar->currentline);
        else
            lua_pushnil(L);
        lua_call(L, 2, 0);
    }
}

static int make_mask(const char *smask, int count) {
    int mask = 0;
    if (strchr(smask, 'c')) mask |= LUA_MASKCALL;
    if (strchr(smask, 'r')) mask |= LUA_MASKRET;
    if (strchr(smask, 'l')) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

static char *unmake_mask(int mask, char *smask) {
    int i = 0;
    if (mask & LUA_MASKCALL) smask[i++] = 'c';
    if (mask & LUA_MASKRET) smask[i++] = 'r';
    if (mask & LUA_MASKLINE) smask[i++] = 'l';
    smask[i] = '\0';
    return smask;
}

static int db_sethook(lua_State *L) {
    int arg, mask, count;
    lua_Hook func;
    lua_State *L1 = get_thread(L, &arg);
    if (lua_isnoneornil(L, arg + 1)) {
        lua_settop(L, arg + 1);
        func = NULL;
        mask = 0;
        count = 0;
    } else {
        const char *smask = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = (int)luaL_optinteger(L, arg + 3, 0);
        func = hook_f;
        mask = make_mask(smask, count);
    }
    if (!luaL_getsubtable(L, LUA_REGISTRYINDEX, HOOKKEY)) {
        // weak keys, so that hooks do not keep dead threads alive
        lua_pushstring(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);
    }
    check_stack(L, L1, 1);
    lua_pushthread(L1);
    lua_xmove(L1, L, 1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_sethook(L1, func, mask, count);
    return 0;
}

static int db_gethook(lua_State *L) {
    int arg;
    lua_State *L1 = get_thread(L, &arg);
    char buff[5];
    int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    if (hook == NULL) {
        luaL_pushfail(L);
        return 1;
    }
    if (hook != hook_f) {
        lua_pushliteral(L, "external hook");
    } else {
        lua_getfield(L, LUA_REGISTRYINDEX, HOOKKEY);
        check_stack(L, L1, 1);
        lua_pushthread(L1);
        lua_xmove(L1, L, 1);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    lua_pushstring(L, unmake_mask(mask, buff));
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

int lua_debug_console = 0;

// With the console on (the stand-alone runner), reads command lines from
// standard input until "cont". Off (inside the machine), it returns at once:
// no script may hold the whole program on the host's standard input.
static int db_debug(lua_State *L) {
    if (!lua_debug_console) return 0;
    for (;;) {
        char buffer[250];
        lua_writestringerror("%s", "lua_debug> ");
        if (fgets(buffer, sizeof(buffer), stdin) == NULL || strcmp(buffer, "cont\n") == 0) return 0;
        if (luaL_loadbuffer(L, buffer, strlen(buffer), "=(debug command)") || lua_pcall(L, 0, 0, 0))
            lua_writestringerror("%s\n", luaL_tolstring(L, -1, NULL));
        lua_settop(L, 0);
    }
}

static int db_traceback(lua_State *L) {
    int arg;
    lua_State *L1 = get_thread(L, &arg);
    const char *msg = lua_tostring(L, arg + 1);
    if (msg == NULL && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);  // a non-string message is returned untouched
    } else {
        // The level wraps to an int as for the other level arguments; then
        // any level below 0 or past the deepest shows no frames, held where
        // the traceback's level arithmetic stays inside int.
        int level = (int)(lua_Unsigned)luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0);
        level = level < 0 ? -1 : level > (INT_MAX >> 2) ? (INT_MAX >> 2) : level;
        luaL_traceback(L, L1, msg, level);
    }
    return 1;
}

static const luaL_Reg db_funcs[] = {
    {"debug", db_debug},
    {"getuservalue", db_getuservalue},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"upvaluejoin", db_upvaluejoin},
    {"upvalueid", db_upvalueid},
    {"setuservalue", db_setuservalue},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {NULL, NULL},
};

LUAMOD_API int luaopen_debug(lua_State *L) {
    luaL_newlib(L, db_funcs);
    return 1;
}
