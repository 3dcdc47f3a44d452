// Table library: concat, insert, pack, unpack, remove, move. The functions
// that move many elements charge the running slice for it.
#include <climits>

#include "base/cpu.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script/rt_core.h"

static int check_field(lua_State *L, const char *key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

LUALIB_API void checktab(lua_State *L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & TAB_R) || check_field(L, "__index", ++n)) &&
        (!(what & TAB_W) || check_field(L, "__newindex", ++n)) &&
        (!(what & TAB_L) || check_field(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

// Charges n element moves (at least 1 cycle) before they are made, so that
// a length a script controls meets the ceiling of a call that cannot yield
// instead of running on.
static void charge_moves(lua_State *L, lua_Integer n) {
    spend_cpu(n);
    lua_chargecycles(L, 0);
}

// Charges loops that used to cost nothing (move, concat) in whole batches of
// 64 elements, one cycle each: short ones stay free, a long one meets the
// ceiling.
static constexpr lua_Integer TAB_BATCH = 64;

static void charge_batches(lua_State *L, lua_Integer n) {
    if (n >= TAB_BATCH) lua_chargecycles(L, n - n % TAB_BATCH);
}

static lua_Integer aux_getn(lua_State *L, int n, int w) {
    checktab(L, n, w | TAB_L);
    return luaL_len(L, n);
}

static int tab_insert(lua_State *L) {
    lua_Integer e = aux_getn(L, 1, TAB_RW);
    e = luaL_intop(+, e, 1);  // first empty slot
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        lua_seti(L, 1, pos);
        return 0;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, (lua_Unsigned)pos - 1u < (lua_Unsigned)e, 2, "position out of bounds");
        // Charged before the moves: a length past the ceiling fails at once.
        charge_moves(L, e > pos ? e - pos : 0);  // e wraps for a __len of maxinteger
        if (!lua_rawmovearray(L, 1, luaL_intop(+, pos, 1), pos, luaL_intop(-, e, pos))) {
            for (lua_Integer i = e; i > pos; i--) {
                lua_geti(L, 1, i - 1);
                lua_seti(L, 1, i);
            }
        }
        lua_seti(L, 1, pos);
        return 0;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
}

static int tab_remove(lua_State *L) {
    lua_Integer size = aux_getn(L, 1, TAB_RW);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size) luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 1, "position out of bounds");
    if (pos <= size) charge_moves(L, size - pos);
    lua_geti(L, 1, pos);
    if (pos < size && lua_rawmovearray(L, 1, pos, luaL_intop(+, pos, 1), luaL_intop(-, size, pos))) pos = size;
    for (; pos < size; pos++) {
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

static int tab_move(lua_State *L) {
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    checktab(L, 1, TAB_R);
    checktab(L, tt, TAB_W);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        charge_batches(L, n);
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; i++) {
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; i--) {
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

static void add_field(lua_State *L, luaL_Buffer *b, lua_Integer i) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1), i);
    luaL_addvalue(b);
}

// A string element in the array part of the table (argument 1) that fits
// in the buffer as it stands is copied straight in: nothing can run,
// convert or move in between. Anything else goes through add_field.
static inline bool add_plain_field(lua_State *L, luaL_Buffer *b, lua_Integer i) {
    const TValue *t = s2v(L->ci->func + 1);
    if (!ttistable(t)) return false;
    Table *h = hvalue(t);
    if (l_castS2U(i) - 1u >= h->alimit) return false;
    const TValue *v = &h->array[i - 1];
    if (!ttisstring(v) || b->size - b->n < vslen(v)) return false;
    memcpy(b->b + b->n, svalue(v), vslen(v));
    luaL_addsize(b, vslen(v));
    return true;
}

static int tab_concat(lua_State *L) {
    luaL_Buffer b;
    lua_Integer last = aux_getn(L, 1, TAB_R);
    size_t lsep;
    const char *sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_buffinit(L, &b);
    for (lua_Integer k = 1; i < last; i++, k++) {
        if (k % TAB_BATCH == 0) charge_batches(L, TAB_BATCH);
        if (!add_plain_field(L, &b, i)) add_field(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last && !add_plain_field(L, &b, i)) add_field(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

static int tab_pack(lua_State *L) {
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; i--) lua_seti(L, 1, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    spend_cpu(2 * (int64_t)n);
    return 1;
}

// A full userdata (a typed array) is numbered from 0 to its length less one.
static int tab_unpack(lua_State *L) {
    bool zero_based = lua_type(L, 1) == LUA_TUSERDATA;
    lua_Integer i = luaL_optinteger(L, 2, zero_based ? 0 : 1);
    lua_Integer e;
    if (lua_isnoneornil(L, 3)) {
        e = luaL_len(L, 1);
        if (zero_based) e = luaL_intop(-, e, 1);
    } else {
        e = luaL_checkinteger(L, 3);
    }
    if (i > e) return 0;
    lua_Unsigned n = (lua_Unsigned)e - (lua_Unsigned)i;
    if (n >= (unsigned int)INT_MAX || !lua_checkstack(L, (int)(++n))) return luaL_error(L, "too many results to unpack");
    for (; i < e; i++) lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    spend_cpu(2 * (int64_t)n);
    return (int)n;
}

static const luaL_Reg tab_funcs[] = {
    {"concat", tab_concat}, {"insert", tab_insert}, {"pack", tab_pack}, {"unpack", tab_unpack},
    {"remove", tab_remove}, {"move", tab_move},     {NULL, NULL},
};

LUAMOD_API int luaopen_table(lua_State *L) {
    luaL_newlib(L, tab_funcs);
    return 1;
}
