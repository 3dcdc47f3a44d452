// Base library: the functions installed straight into the global table.
#include <cctype>
#include <cstring>

#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script/rt_core.h"

// Each argument goes through luaL_tolstring, so __tostring and __name are honoured; the converted
// string it pushes is popped once written, keeping the stack at the argument count.
static int base_print(lua_State *L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t l;
        const char *s = luaL_tolstring(L, i, &l);
        if (i > 1) lua_writestring("\t", 1);
        lua_writestring(s, l);
        lua_pop(L, 1);
    }
    lua_writeline();
    return 0;
}

// Checks its arguments like any warning call; states carry no warning
// function, so nothing is shown.
static int base_warn(lua_State *L) {
    int n = lua_gettop(L);
    luaL_checkstring(L, 1);
    for (int i = 2; i <= n; i++) luaL_checkstring(L, i);
    // Every argument but the last is sent with the continue flag set, so all the pieces join into
    // one message that the final call ends.
    for (int i = 1; i < n; i++) lua_warning(L, lua_tostring(L, i), 1);
    lua_warning(L, lua_tostring(L, n), 0);
    return 0;
}

// These are the characters that str_to_int_base skips on both sides of the digits.
static const char SPACECHARS[] = " \f\n\r\t\v";

// Integer in the given base; returns the end of the accepted text or NULL.
static const char *str_to_int_base(const char *s, int base, lua_Integer *pn) {
    lua_Unsigned n = 0;
    int neg = 0;
    s += strspn(s, SPACECHARS);
    if (*s == '-') {
        s++;
        neg = 1;
    } else if (*s == '+') {
        s++;
    }
    // At least one letter or digit must follow the optional sign, so "", "  " and "-" all fail.
    if (!isalnum((unsigned char)*s)) return NULL;
    do {
        // Letters count from ten regardless of case. For example, "Ff" in base 16 gives 15*16+15 =
        // 255.
        int digit = isdigit((unsigned char)*s) ? *s - '0' : (toupper((unsigned char)*s) - 'A') + 10;
        if (digit >= base) return NULL;
        // Accumulation is unsigned, so a numeral too long for lua_Integer wraps around instead of
        // failing.
        n = n * (lua_Unsigned)base + (lua_Unsigned)digit;
        s++;
    } while (isalnum((unsigned char)*s));
    // Trailing spaces are consumed so the caller can compare the returned end with the string's
    // real end. The sign is applied by unsigned negation, which wraps the same way.
    s += strspn(s, SPACECHARS);
    *pn = (lua_Integer)(neg ? (0u - n) : n);
    return s;
}

static int base_tonumber(lua_State *L) {
    // With no base, numbers pass through unchanged and strings (or numbers the call converts) go
    // through the ordinary numeral parser.
    if (lua_isnoneornil(L, 2)) {
        if (lua_type(L, 1) == LUA_TNUMBER) {
            lua_settop(L, 1);
            return 1;
        }
        size_t l;
        const char *s = lua_tolstring(L, 1, &l);
        // lua_stringtonumber returns the consumed size including the terminator. For example, "10"
        // has l=2 and succeeds only with 3, so an embedded zero or trailing junk fails.
        if (s != NULL && lua_stringtonumber(L, s) == l + 1) return 1;
        // This raises only when no argument was given; any other non-convertible value falls
        // through to fail.
        luaL_checkany(L, 1);
    } else {
        size_t l;
        lua_Integer n = 0;
        lua_Integer base = luaL_checkinteger(L, 2);
        luaL_checktype(L, 1, LUA_TSTRING);
        const char *s = lua_tolstring(L, 1, &l);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        // The whole string must be accepted. For example, "7fz" in base 16 stops at 'z', does not
        // reach s+l, and gives fail.
        if (str_to_int_base(s, (int)base, &n) == s + l) {
            lua_pushinteger(L, n);
            return 1;
        }
    }
    luaL_pushfail(L);
    return 1;
}

// Lenient conversion: booleans to 1/0, numbers unchanged, numeral strings
// converted; anything else gives no value. Never raises.
static int base_tonum(lua_State *L) {
    // Strings that are not numerals and other types return zero values rather than fail.
    switch (lua_type(L, 1)) {
    case LUA_TBOOLEAN:
        lua_pushinteger(L, lua_toboolean(L, 1) ? 1 : 0);
        return 1;
    case LUA_TNUMBER:
        lua_settop(L, 1);
        return 1;
    case LUA_TSTRING: {
        size_t l;
        const char *s = lua_tolstring(L, 1, &l);
        if (lua_stringtonumber(L, s) == l + 1) return 1;
        return 0;
    }
    default:
        return 0;
    }
}

static int base_error(lua_State *L) {
    int level = (int)luaL_optinteger(L, 2, 1);
    lua_settop(L, 1);
    // Only string messages with a positive level get the position prefix. For example, level 2
    // names the caller of the function that called error.
    if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

static int base_getmetatable(lua_State *L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    // If __metatable exists it is pushed and returned in place of the real metatable; otherwise
    // nothing is pushed and the metatable stays on top.
    luaL_getmetafield(L, 1, "__metatable");
    return 1;
}

static int base_setmetatable(lua_State *L) {
    // The usual call, a class given to a new object: a table without a
    // metatable (so none protected) and a table, set here directly.
    StkId base = L->ci->func + 1;
    // The pair test requires exactly two arguments; extra arguments or a nil second argument take
    // the checked path below.
    if (L->top - base == 2 && ttistable(s2v(base)) && ttistable(s2v(base + 1)) &&
        hvalue(s2v(base))->metatable == NULL) {
        Table *h = hvalue(s2v(base));
        Table *mt = hvalue(s2v(base + 1));
        h->metatable = mt;
        // The barrier keeps the collector's invariants when a black table comes to point at a
        // white metatable.
        luaC_objbarrier(L, h, mt);
        // A metatable with __gc must register the table for finalization, as lua_setmetatable
        // would.
        if (gfasttm(G(L), mt, TM_GC) != NULL) luaC_checkfinalizer(L, obj2gco(h), mt);
        // Dropping the metatable leaves the first argument as the single result.
        L->top = base + 1;
        return 1;
    }
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    // A first table carrying __metatable is refused, even when the new value is nil.
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

static int base_rawequal(lua_State *L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

static int base_rawlen(lua_State *L) {
    int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string");
    lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
    return 1;
}

static int base_rawget(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int base_rawset(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

static int push_gc_mode(lua_State *L, int oldmode) {
    if (oldmode == -1)
        luaL_pushfail(L);
    else
        lua_pushstring(L, oldmode == LUA_GCINC ? "incremental" : "generational");
    return 1;
}

static int base_collectgarbage(lua_State *L) {
    static const char *const opts[] = {"stop",       "restart",   "collect",      "count",       "step", "setpause",
                                       "setstepmul", "isrunning", "generational", "incremental", NULL};
    static const int optsnum[] = {LUA_GCSTOP,       LUA_GCRESTART,   LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP,
                                  LUA_GCSETPAUSE,   LUA_GCSETSTEPMUL, LUA_GCISRUNNING, LUA_GCGEN, LUA_GCINC};
    // opts and optsnum are parallel; an option's index in one must match its code in the other.
    // The default option is "collect".
    int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
    switch (o) {
    case LUA_GCCOUNT: {
        int k = lua_gc(L, o);
        int b = lua_gc(L, LUA_GCCOUNTB);
        // Kilobytes plus the remaining bytes as a fraction. For example, k=3 and b=512 give 3.5.
        lua_pushnumber(L, (lua_Number)k + ((lua_Number)b / 1024));
        return 1;
    }
    case LUA_GCSTEP: {
        int step = (int)luaL_optinteger(L, 2, 0);
        lua_pushboolean(L, lua_gc(L, o, step));
        return 1;
    }
    case LUA_GCSETPAUSE:
    case LUA_GCSETSTEPMUL: {
        int p = (int)luaL_optinteger(L, 2, 0);
        lua_pushinteger(L, lua_gc(L, o, p));
        return 1;
    }
    case LUA_GCISRUNNING:
        lua_pushboolean(L, lua_gc(L, o));
        return 1;
    case LUA_GCGEN: {
        int minormul = (int)luaL_optinteger(L, 2, 0);
        int majormul = (int)luaL_optinteger(L, 3, 0);
        return push_gc_mode(L, lua_gc(L, o, minormul, majormul));
    }
    case LUA_GCINC: {
        int pause = (int)luaL_optinteger(L, 2, 0);
        int stepmul = (int)luaL_optinteger(L, 3, 0);
        int stepsize = (int)luaL_optinteger(L, 4, 0);
        return push_gc_mode(L, lua_gc(L, o, pause, stepmul, stepsize));
    }
    // The remaining options (stop, restart, collect) return lua_gc's integer directly.
    default:
        lua_pushinteger(L, lua_gc(L, o));
        return 1;
    }
}

static int base_type(lua_State *L) {
    int t = lua_type(L, 1);
    luaL_argcheck(L, t != LUA_TNONE, 1, "value expected");
    lua_pushstring(L, lua_typename(L, t));
    return 1;
}

static int base_next(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Padding to two makes a missing key nil, which starts the traversal.
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    // At the end of the table a single nil is returned.
    lua_pushnil(L);
    return 1;
}

// This is the continuation if __pairs yields; its three results are already on the stack.
static int pairs_cont(lua_State *L, int, lua_KContext) { return 3; }

static int base_pairs(lua_State *L) {
    luaL_checkany(L, 1);
    // Without __pairs the iterator is next, the value and a nil start key. Otherwise __pairs is
    // called with the value and must supply three results.
    if (luaL_getmetafield(L, 1, "__pairs") == LUA_TNIL) {
        lua_pushcfunction(L, base_next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, 1);
        lua_callk(L, 1, 3, 0, pairs_cont);
    }
    return 3;
}

static int ipairs_aux(lua_State *L) {
    lua_Integer i = luaL_checkinteger(L, 2);
    // The index increment wraps instead of overflowing.
    i = luaL_intop(+, i, 1);
    lua_pushinteger(L, i);
    // On a nil element only that nil is returned, which ends the loop.
    return lua_geti(L, 1, i) == LUA_TNIL ? 1 : 2;
}

static int base_ipairs(lua_State *L) {
    luaL_checkany(L, 1);
    lua_pushcfunction(L, ipairs_aux);
    lua_pushvalue(L, 1);
    // The control value starts at 0 so the first step reads index 1.
    lua_pushinteger(L, 0);
    return 3;
}

// ---------------------------------------------------------------------------
// load

static int load_aux(lua_State *L, int status, int envidx) {
    if (status == LUA_OK) {
        // Any fourth argument, even nil, replaces the chunk's first upvalue. If the function has
        // no upvalue, the pushed value is popped.
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        return 1;
    }
    luaL_pushfail(L);
    // On failure the message is moved above fail, giving fail, message.
    lua_insert(L, -2);
    return 2;
}

// Slot that keeps the reader's last piece alive while it is compiled.
static constexpr int RESERVEDSLOT = 5;

// Scripts load text only: a binary chunk is unverified code that could
// corrupt the host. It is refused with the loader's own mode message.
static const char *const BINARY_REFUSED = "attempt to load a binary chunk (mode is 't')";

static const char *generic_reader(lua_State *L, void *first_piece, size_t *size) {
    // The reader calls back into Lua, so stack room is ensured before pushing.
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return NULL;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // Stack slots 1 to 4 hold load's arguments. Slot 5 holds the current piece, so its text stays
    // reachable until the next call replaces it.
    lua_replace(L, RESERVEDSLOT);
    const char *piece = lua_tolstring(L, RESERVEDSLOT, size);
    int *first = (int *)first_piece;
    // Only the first non-empty piece is checked; an empty piece ends the load anyway.
    if (*first && *size > 0) {
        *first = 0;
        if (piece[0] == LUA_SIGNATURE[0]) {
            lua_pushstring(L, BINARY_REFUSED);
            // The error raised inside the reader surfaces as lua_load's failing status, so load
            // returns fail and this message.
            lua_error(L);
        }
    }
    return piece;
}

LUAMOD_API int luaB_load(lua_State *L) {
    int status;
    size_t l;
    const char *s = lua_tolstring(L, 1, &l);
    const char *mode = luaL_optstring(L, 3, "bt");
    // Whether the environment argument is present is decided before the stack is changed.
    int env = !lua_isnone(L, 4) ? 4 : 0;
    if (s != NULL) {
        // By default a string chunk is named by its own text.
        const char *chunkname = luaL_optstring(L, 2, s);
        // A binary string is rejected before compilation, whatever mode was given.
        if (l > 0 && s[0] == LUA_SIGNATURE[0]) {
            luaL_pushfail(L);
            lua_pushstring(L, BINARY_REFUSED);
            return 2;
        }
        status = luaL_loadbufferx(L, s, l, chunkname, mode);
    } else {
        const char *chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        // The stack is fixed at five entries so that RESERVEDSLOT exists and is empty.
        lua_settop(L, RESERVEDSLOT);
        int first_piece = 1;
        status = lua_load(L, generic_reader, &first_piece, chunkname, mode);
    }
    return load_aux(L, status, env);
}

// ---------------------------------------------------------------------------

static int base_assert(lua_State *L) {
    // On success every argument is returned unchanged.
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    luaL_checkany(L, 1);
    lua_remove(L, 1);
    lua_pushliteral(L, "assertion failed!");
    // If a message was given it is now at index 1 and the literal is dropped; otherwise the
    // literal remains. base_error then uses its default level.
    lua_settop(L, 1);
    return base_error(L);
}

static int base_select(lua_State *L) {
    int n = lua_gettop(L);
    // select('#', ...) counts the values after the selector.
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i = luaL_checkinteger(L, 1);
    // Negative indexes count back from the end and large ones clamp. With n=4, select(-1, a, b, c)
    // gives i=3 and returns c alone; select(9, ...) returns nothing.
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    // Results are the top n-i stack values. For example, select(2, a, b, c) gives i=2 and returns
    // b, c.
    return n - (int)i;
}

static int finish_pcall(lua_State *L, int status, lua_KContext extra) {
    // YIELD arrives here when the call resumes after a coroutine yield, and it counts as success.
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    // extra is 0, so every value is returned, including the true placed at index 1.
    return lua_gettop(L) - (int)extra;
}

static int base_pcall(lua_State *L) {
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1);
    // The true sits below the function, so on success it precedes the call's results.
    lua_insert(L, 1);
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, finish_pcall);
    return finish_pcall(L, status, 0);
}

static int base_tostring(lua_State *L) {
    luaL_checkany(L, 1);
    // The converted string is pushed above the argument and is the single result.
    luaL_tolstring(L, 1, NULL);
    return 1;
}

// Entries with NULL functions reserve names that luaopen_base then fills in.
static const luaL_Reg base_funcs[] = {
    {"assert", base_assert},
    {"collectgarbage", base_collectgarbage},
    {"error", base_error},
    {"getmetatable", base_getmetatable},
    {"ipairs", base_ipairs},
    {"next", base_next},
    {"pairs", base_pairs},
    {"pcall", base_pcall},
    {"print", base_print},
    {"warn", base_warn},
    {"rawequal", base_rawequal},
    {"rawlen", base_rawlen},
    {"rawget", base_rawget},
    {"rawset", base_rawset},
    {"select", base_select},
    {"setmetatable", base_setmetatable},
    {"tonumber", base_tonumber},
    {"tonum", base_tonum},
    {"tostring", base_tostring},
    {"type", base_type},
    {LUA_GNAME, NULL},
    {"_VERSION", NULL},
    {NULL, NULL},
};

LUAMOD_API int luaopen_base(lua_State *L) {
    lua_pushglobaltable(L);
    luaL_setfuncs(L, base_funcs, 0);
    // The global table is stored in itself under LUA_GNAME.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, LUA_GNAME);
    lua_pushliteral(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}

// The interpreter runs ipairs' and next's steps in place (see its generic for).
extern const lua_CFunction lua54_ipairs_step = ipairs_aux, lua54_next = base_next;
