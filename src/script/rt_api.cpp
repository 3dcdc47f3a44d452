// The embedding interface: stack manipulation, values, tables, calls.
#include "base/cpu.h"
#include "script/noyield_ceiling.h"
#include "script/cc_parse.h"
#include "script/rt_core.h"

// Pseudo-indices are the registry index and everything below it; upvalue indices are strictly
// below it.
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
#define isupvalue(i) ((i) < LUA_REGISTRYINDEX)
// index2value returns the shared nilvalue object for an absent slot; a value counts as valid
// unless it is that very object.
#define isvalid(L, o) (!ttisnil(o) || o != &G(L)->nilvalue)

// Positive indices count from the function slot, and one beyond the top yields the shared nil.
// Negative indices count down from the top. Indices below the registry index name upvalues:
// lua_upvalueindex(2) gives idx 2, which is upvalue[1]. Light C functions have no upvalues and
// read nil.
static TValue *index2value(lua_State *L, int idx) {
    CallInfo *ci = L->ci;
    if (idx > 0) {
        StkId o = ci->func + idx;
        api_check(L, idx <= ci->top - (ci->func + 1), "unacceptable index");
        if (o >= L->top) return &G(L)->nilvalue;
        return s2v(o);
    } else if (!ispseudo(idx)) {
        api_check(L, idx != 0 && -idx <= L->top - (ci->func + 1), "invalid index");
        return s2v(L->top + idx);
    } else if (idx == LUA_REGISTRYINDEX) {
        return &G(L)->l_registry;
    } else {
        idx = LUA_REGISTRYINDEX - idx;
        api_check(L, idx <= MAXUPVAL + 1, "upvalue index too large");
        if (ttisCclosure(s2v(ci->func))) {
            CClosure *func = clCvalue(s2v(ci->func));
            return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : &G(L)->nilvalue;
        }
        api_check(L, ttislcf(s2v(ci->func)), "caller not a C function");
        return &G(L)->nilvalue;
    }
}

// Unlike index2value, this accepts only live stack slots, so pseudo-indices and indices above the
// top fail the checks.
static StkId index2stack(lua_State *L, int idx) {
    CallInfo *ci = L->ci;
    if (idx > 0) {
        api_check(L, ci->func + idx < L->top, "invalid index");
        return ci->func + idx;
    }
    api_check(L, idx != 0 && -idx <= L->top - (ci->func + 1), "invalid index");
    api_check(L, !ispseudo(idx), "invalid index");
    return L->top + idx;
}

// The growing half stays out of line so that the common case (room
// already there) inlines into its callers.
static int __attribute__((noinline)) checkstack_grow(lua_State *L, int n) {
    CallInfo *ci = L->ci;
    // EXTRA_STACK is counted so that the slots kept beyond the top never push the stack past
    // LUAI_MAXSTACK.
    int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
    if (inuse > LUAI_MAXSTACK - n) return 0;
    if (!luaD_growstack(L, n, 0)) return 0;
    // Raising the frame's top lets the api checks accept the n new slots.
    if (ci->top < L->top + n) ci->top = L->top + n;
    return 1;
}

int lua_checkstack(lua_State *L, int n) {
    api_check(L, n >= 0, "negative 'n'");
    // The fast path also raises ci->top, because the slots may exist in the stack but lie above
    // the frame's limit.
    if (l_likely(L->stack_last - L->top > n)) {
        CallInfo *ci = L->ci;
        if (ci->top < L->top + n) ci->top = L->top + n;
        return 1;
    }
    return checkstack_grow(L, n);
}

// Pops n values from one thread and pushes them onto the other in the same order; the target frame
// needs n free slots.
void lua_xmove(lua_State *from, lua_State *to, int n) {
    if (from == to) return;
    api_checknelems(from, n);
    api_check(from, G(from) == G(to), "moving among independent states");
    api_check(from, to->ci->top - to->top >= n, "stack overflow");
    // The source top is lowered first and the copies run upward, so the bottom-most moved value is
    // pushed first.
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobjs2s(to, to->top, from->top + i);
        to->top++;
    }
}

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

lua_Number lua_version(lua_State *L) {
    (void)L;
    return LUA_VERSION_NUM;
}

int lua_absindex(lua_State *L, int idx) {
    // With three values (L->top - func == 4), idx -1 gives 3. Positive and pseudo indices pass
    // unchanged.
    return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State *L, int idx) {
    CallInfo *ci = L->ci;
    StkId func = ci->func;
    ptrdiff_t diff;
    if (idx >= 0) {
        // Growing fills the new slots with nil. For a positive idx diff may also come out negative
        // and shrink the stack.
        api_check(L, idx <= ci->top - (func + 1), "new top too large");
        diff = ((func + 1) + idx) - L->top;
        for (; diff > 0; diff--) setnilvalue(s2v(L->top++));
    } else {
        api_check(L, -(idx + 1) <= (L->top - (func + 1)), "invalid new top");
        // idx -1 gives diff 0, so the top is kept; idx -3 drops two values.
        diff = idx + 1;
    }
    // A closing method may move the stack: keep the new top as an offset.
    ptrdiff_t newtop = savestack(L, L->top + diff);
    // To-be-closed variables in the dropped part have their closing methods run before the top is
    // lowered.
    if (diff < 0 && L->tbclist >= restorestack(L, newtop)) luaF_close(L, restorestack(L, newtop), CLOSEKTOP, 0);
    L->top = restorestack(L, newtop);
}

// Only the most recently marked to-be-closed slot may be closed. Its method runs and the slot is
// then set to nil.
void lua_closeslot(lua_State *L, int idx) {
    ptrdiff_t level = savestack(L, index2stack(L, idx));
    api_check(L, hastocloseCfunc(L->ci->nresults) && L->tbclist == restorestack(L, level),
              "no variable to close at given level");
    luaF_close(L, restorestack(L, level), CLOSEKTOP, 0);
    setnilvalue(s2v(restorestack(L, level)));
}

static void reverse(lua_State *L, StkId from, StkId to) {
    for (; from < to; from++, to--) {
        TValue temp;
        setobj(L, &temp, s2v(from));
        setobjs2s(L, from, to);
        setobj2s(L, to, &temp);
    }
}

// Rotation by three reversals. For a b c d e with p at a and n = 1, m is d, and the reversals give
// d c b a e, then e a b c d.
void lua_rotate(lua_State *L, int idx, int n) {
    StkId t = L->top - 1;
    StkId p = index2stack(L, idx);
    api_check(L, (n >= 0 ? n : -n) <= (t - p + 1), "invalid 'n'");
    // A negative n puts m at p + |n| - 1, so values move toward p instead.
    StkId m = (n >= 0 ? t - n : p - n - 1);
    reverse(L, p, m);
    reverse(L, m + 1, t);
    reverse(L, p, t);
}

void lua_copy(lua_State *L, int fromidx, int toidx) {
    TValue *fr = index2value(L, fromidx);
    TValue *to = index2value(L, toidx);
    // The target must be a real slot or an upvalue, never the shared nil.
    api_check(L, isvalid(L, to), "invalid index");
    setobj(L, to, fr);
    // Only a copy into a C closure's upvalue writes into a collectable object that the collector
    // may already have marked.
    if (isupvalue(toidx)) luaC_barrier(L, clCvalue(s2v(L->ci->func)), fr);
}

void lua_pushvalue(lua_State *L, int idx) {
    setobj2s(L, L->top, index2value(L, idx));
    api_incr_top(L);
}

// ---------------------------------------------------------------------------
// Access.

int lua_type(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    // An absent index gives LUA_TNONE rather than LUA_TNIL.
    return (isvalid(L, o) ? ttype(o) : LUA_TNONE);
}

const char *lua_typename(lua_State *L, int t) {
    (void)L;
    return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    return (ttislcf(o) || (ttisCclosure(o)));
}

int lua_isinteger(lua_State *L, int idx) { return ttisinteger(index2value(L, idx)); }

int lua_isnumber(lua_State *L, int idx) {
    lua_Number n;
    const TValue *o = index2value(L, idx);
    // True for numbers and for strings that convert to numbers.
    return tonumber(o, &n);
}

int lua_isstring(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    // Numbers count too, because they convert to strings.
    return (ttisstring(o) || cvt2str(o));
}

int lua_isuserdata(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    return (ttisfulluserdata(o) || ttislightuserdata(o));
}

int lua_rawequal(lua_State *L, int index1, int index2) {
    const TValue *o1 = index2value(L, index1);
    const TValue *o2 = index2value(L, index2);
    // An absent index never compares equal, not even to another absent one.
    return (isvalid(L, o1) && isvalid(L, o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

void lua_arith(lua_State *L, int op) {
    if (op != LUA_OPUNM && op != LUA_OPBNOT)
        api_checknelems(L, 2);
    else {
        api_checknelems(L, 1);
        setobjs2s(L, L->top, L->top - 1);
        api_incr_top(L);
    }
    luaO_arith(L, op, s2v(L->top - 2), s2v(L->top - 1), L->top - 2);
    L->top--;
}

int lua_compare(lua_State *L, int index1, int index2, int op) {
    int i = 0;
    const TValue *o1 = index2value(L, index1);
    const TValue *o2 = index2value(L, index2);
    // An absent index or an unknown op gives 0. The comparisons may call metamethods.
    if (isvalid(L, o1) && isvalid(L, o2)) {
        switch (op) {
            case LUA_OPEQ: i = luaV_equalobj(L, o1, o2); break;
            case LUA_OPLT: i = luaV_lessthan(L, o1, o2); break;
            case LUA_OPLE: i = luaV_lessequal(L, o1, o2); break;
            default: break;
        }
    }
    return i;
}

size_t lua_stringtonumber(lua_State *L, const char *s) {
    // The conversion writes into the free slot above the top, and the top is raised only on
    // success, returning the string's length plus one.
    size_t sz = luaO_str2num(s, s2v(L->top));
    if (sz != 0) api_incr_top(L);
    return sz;
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *pisnum) {
    lua_Number n = 0;
    const TValue *o = index2value(L, idx);
    // Numbers take the fast path; only strings reach luaV_tonumber_.
    int isnum = tonumberns(o, n) || luaV_tonumber_(L, o, &n);  // strings go the long way
    if (pisnum) *pisnum = isnum;
    return n;
}

lua_Integer lua_tointegerx(lua_State *L, int idx, int *pisnum) {
    lua_Integer res = 0;
    const TValue *o = index2value(L, idx);
    // On failure res stays 0 and *pisnum tells failure apart from a real 0.
    int isnum = tointeger(o, &res);
    if (pisnum) *pisnum = isnum;
    return res;
}

int lua_toboolean(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    // Only nil and false are false, and an absent index reads the shared nil.
    return !l_isfalse(o);
}

const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
    TValue *o = index2value(L, idx);
    if (!ttisstring(o)) {
        if (!cvt2str(o)) {
            if (len != NULL) *len = 0;
            return NULL;
        }
        // The number is replaced by a string in its own slot, which changes the stack value
        // itself. A collection step can then resize the stack, so the slot is looked up again.
        luaO_tostring(L, o);
        luaC_checkGC(L);
        o = index2value(L, idx);
    }
    if (len != NULL) *len = vslen(o);
    return svalue(o);
}

// No __len metamethod is called; numbers and other types give 0.
lua_Unsigned lua_rawlen(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    switch (ttypetag(o)) {
        case LUA_VSHRSTR: return tsvalue(o)->shrlen;
        case LUA_VLNGSTR: return tsvalue(o)->u.lnglen;
        case LUA_VUSERDATA: return uvalue(o)->len;
        case LUA_VTABLE: return luaH_getn(hvalue(o));
        default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    if (ttislcf(o)) return fvalue(o);
    if (ttisCclosure(o)) return clCvalue(o)->f;
    return NULL;
}

// Full userdata yields its memory block, and light userdata yields the pointer it holds.
static void *touserdata(const TValue *o) {
    switch (ttype(o)) {
        case LUA_TUSERDATA: return getudatamem(uvalue(o));
        case LUA_TLIGHTUSERDATA: return pvalue(o);
        default: return NULL;
    }
}

void *lua_touserdata(lua_State *L, int idx) { return touserdata(index2value(L, idx)); }

lua_State *lua_tothread(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    return (!ttisthread(o)) ? NULL : thvalue(o);
}

const void *lua_topointer(lua_State *L, int idx) {
    const TValue *o = index2value(L, idx);
    switch (ttypetag(o)) {
        // A light C function yields its address, and other collectable values yield the object's
        // address. Non-collectable values such as numbers give NULL.
        case LUA_VLCF: return cast_voidp(cast_sizet(fvalue(o)));
        case LUA_VUSERDATA:
        case LUA_VLIGHTUSERDATA: return touserdata(o);
        default:
            if (iscollectable(o)) return gcvalue(o);
            return NULL;
    }
}

// ---------------------------------------------------------------------------
// Push.

void lua_pushnil(lua_State *L) {
    setnilvalue(s2v(L->top));
    api_incr_top(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) {
    setfltvalue(s2v(L->top), n);
    api_incr_top(L);
}

void lua_pushinteger(lua_State *L, lua_Integer n) {
    setivalue(s2v(L->top), n);
    api_incr_top(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
    // A zero length never reads s, so s may be NULL then. The pointer returned refers to the
    // interned copy inside the pushed string.
    TString *ts = (len == 0) ? luaS_new(L, "") : luaS_newlstr(L, s, len);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    luaC_checkGC(L);
    return getstr(ts);
}

const char *lua_pushstring(lua_State *L, const char *s) {
    // A NULL string pushes nil and returns NULL.
    if (s == NULL) {
        setnilvalue(s2v(L->top));
        api_incr_top(L);
        return NULL;
    }
    TString *ts = luaS_new(L, s);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    luaC_checkGC(L);
    return getstr(ts);
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    const char *ret = luaO_pushvfstring(L, fmt, argp);
    luaC_checkGC(L);
    return ret;
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char *ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    luaC_checkGC(L);
    return ret;
}

void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
    // With no upvalues a light C function is pushed and nothing is allocated.
    if (n == 0) {
        setfvalue(s2v(L->top), fn);
        api_incr_top(L);
    } else {
        api_checknelems(L, n);
        api_check(L, n <= MAXUPVAL, "upvalue index too large");
        CClosure *cl = luaF_newCclosure(L, n);
        cl->f = fn;
        L->top -= n;
        while (n--) setobj2n(L, &cl->upvalue[n], s2v(L->top + n));
        setclCvalue(L, s2v(L->top), cl);
        api_incr_top(L);
        luaC_checkGC(L);
    }
}

void lua_pushboolean(lua_State *L, int b) {
    if (b)
        setbtvalue(s2v(L->top));
    else
        setbfvalue(s2v(L->top));
    api_incr_top(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
    setpvalue(s2v(L->top), p);
    api_incr_top(L);
}

int lua_pushthread(lua_State *L) {
    setthvalue(L, s2v(L->top), L);
    api_incr_top(L);
    // Returns 1 only when L is the main thread.
    return (G(L)->mainthread == L);
}

// ---------------------------------------------------------------------------
// Get.

static int auxgetstr(lua_State *L, const TValue *t, const char *k) {
    const TValue *slot;
    TString *str = luaS_new(L, k);
    // The fast path reads the table directly. Otherwise the key is pushed so it stays anchored
    // while luaV_finishget may call __index, and the result then overwrites that slot.
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        setobj2s(L, L->top, slot);
        api_incr_top(L);
    } else {
        setsvalue2s(L, L->top, str);
        api_incr_top(L);
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    }
    return ttype(s2v(L->top - 1));
}

// The globals table sits in the registry's array part at slot LUA_RIDX_GLOBALS.
#define getGtable(L) (&hvalue(&G(L)->l_registry)->array[LUA_RIDX_GLOBALS - 1])

int lua_getglobal(lua_State *L, const char *name) {
    const TValue *G = getGtable(L);
    return auxgetstr(L, G, name);
}

int lua_gettable(lua_State *L, int idx) {
    const TValue *slot;
    TValue *t = index2value(L, idx);
    // The key at the top is replaced in place by the value.
    if (luaV_fastget(L, t, s2v(L->top - 1), slot, luaH_get)) {
        setobj2s(L, L->top - 1, slot);
    } else
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    return ttype(s2v(L->top - 1));
}

int lua_getfield(lua_State *L, int idx, const char *k) { return auxgetstr(L, index2value(L, idx), k); }

int lua_geti(lua_State *L, int idx, lua_Integer n) {
    const TValue *slot;
    TValue *t = index2value(L, idx);
    if (luaV_fastgeti(L, t, n, slot)) {
        setobj2s(L, L->top, slot);
    } else {
        TValue aux;
        setivalue(&aux, n);
        luaV_finishget(L, t, &aux, L->top, slot);
    }
    api_incr_top(L);
    return ttype(s2v(L->top - 1));
}

static int finishrawget(lua_State *L, const TValue *val) {
    // An absent key reads as an empty slot and is pushed as nil.
    if (isempty(val))
        setnilvalue(s2v(L->top));
    else
        setobj2s(L, L->top, val);
    api_incr_top(L);
    return ttype(s2v(L->top - 1));
}

static Table *gettable(lua_State *L, int idx) {
    TValue *t = index2value(L, idx);
    // Raw access demands a real table, so a table-like userdata is refused.
    api_check(L, ttistable(t), "table expected");
    return hvalue(t);
}

int lua_rawmovearray(lua_State *L, int idx, lua_Integer dst, lua_Integer src, lua_Integer n) {
    const TValue *o = index2value(L, idx);
    if (!ttistable(o) || n <= 0) return 0;
    Table *t = hvalue(o);
    if (t->metatable != NULL) return 0;
    lua_Integer lo = dst < src ? dst : src, hi = dst < src ? src : dst;
    // Both ranges must lie in the array part: lo >= 1, and the higher range ends at or before
    // asize. With asize 5, dst 2, src 1 and n 4, all of t[1..4] moves to t[2..5]; n 5 would reach
    // index 6 and is refused.
    if (lo < 1 || hi > (lua_Integer)luaH_realasize(t) || n > (lua_Integer)luaH_realasize(t) - hi + 1) return 0;
    // memmove copes with overlap, matching a copy that goes downward from the top when dst > src.
    memmove((void *)&t->array[dst - 1], (const void *)&t->array[src - 1], (size_t)n * sizeof(TValue));
    // The element by element copy would have passed the highest index through
    // luaH_getint, which moves the length hint there.
    luaH_getint(t, hi + n - 1);
    // The values only change places within t; a table already traversed is
    // simply visited again.
    if (gc_isblack(t)) luaC_barrierback_(L, obj2gco(t));
    return 1;
}

int lua_rawget(lua_State *L, int idx) {
    // Pops the key and pushes the raw value, calling no metamethod.
    Table *t = gettable(L, idx);
    const TValue *val = luaH_get(t, s2v(L->top - 1));
    L->top--;
    return finishrawget(L, val);
}

int lua_rawgeti(lua_State *L, int idx, lua_Integer n) {
    Table *t = gettable(L, idx);
    return finishrawget(L, luaH_getint(t, n));
}

int lua_rawgetp(lua_State *L, int idx, const void *p) {
    Table *t = gettable(L, idx);
    TValue k;
    // The pointer is used as a light userdata key.
    setpvalue(&k, cast_voidp(p));
    return finishrawget(L, luaH_get(t, &k));
}

void lua_pushkeeptable(lua_State *L) {
    setobj2s(L, L->top, &G(L)->l_keep);
    api_incr_top(L);
}

void lua_createtable(lua_State *L, int narray, int nrec) {
    Table *t = luaH_new(L);
    sethvalue2s(L, L->top, t);
    api_incr_top(L);
    // narray and nrec are size hints for the array and hash parts; when both are zero nothing is
    // preallocated.
    if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
    luaC_checkGC(L);
}

int lua_getmetatable(lua_State *L, int objindex) {
    const TValue *obj = index2value(L, objindex);
    Table *mt;
    // Tables and full userdata carry their own metatable, while every other type shares one per
    // type in the global state. The function returns 0 and pushes nothing when there is none.
    switch (ttype(obj)) {
        case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
        case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
        default: mt = G(L)->mt[ttype(obj)]; break;
    }
    if (mt != NULL) {
        sethvalue2s(L, L->top, mt);
        api_incr_top(L);
        return 1;
    }
    return 0;
}

int lua_getiuservalue(lua_State *L, int idx, int n) {
    TValue *o = index2value(L, idx);
    int t;
    api_check(L, ttisfulluserdata(o), "full userdata expected");
    // An out-of-range n still pushes nil but returns LUA_TNONE, so exactly one value is always
    // pushed.
    if (n <= 0 || n > uvalue(o)->nuvalue) {
        setnilvalue(s2v(L->top));
        t = LUA_TNONE;
    } else {
        setobj2s(L, L->top, &uvalue(o)->uv[n - 1].uv);
        t = ttype(s2v(L->top));
    }
    api_incr_top(L);
    return t;
}

void *lua_newuserdatauv(lua_State *L, size_t size, int nuvalue) {
    Udata *u = luaS_newudata(L, size, nuvalue);
    setuvalue(L, s2v(L->top), u);
    api_incr_top(L);
    luaC_checkGC(L);
    return getudatamem(u);
}

// ---------------------------------------------------------------------------
// Set.

static void auxsetstr(lua_State *L, const TValue *t, const char *k) {
    const TValue *slot;
    TString *str = luaS_new(L, k);
    api_checknelems(L, 1);
    // When the key is already present the value is stored directly. Otherwise the key is pushed to
    // anchor it, luaV_finishset may call __newindex, and both the key and the value are popped.
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
        L->top--;
    } else {
        setsvalue2s(L, L->top, str);
        api_incr_top(L);
        luaV_finishset(L, t, s2v(L->top - 1), s2v(L->top - 2), slot);
        L->top -= 2;
    }
}

void lua_setglobal(lua_State *L, const char *name) {
    const TValue *G = getGtable(L);
    auxsetstr(L, G, name);
}

void lua_settable(lua_State *L, int idx) {
    const TValue *slot;
    api_checknelems(L, 2);
    TValue *t = index2value(L, idx);
    // The value is at the top with the key just below it; both are popped.
    if (luaV_fastget(L, t, s2v(L->top - 2), slot, luaH_get)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else
        luaV_finishset(L, t, s2v(L->top - 2), s2v(L->top - 1), slot);
    L->top -= 2;
}

void lua_setfield(lua_State *L, int idx, const char *k) { auxsetstr(L, index2value(L, idx), k); }

void lua_seti(lua_State *L, int idx, lua_Integer n) {
    const TValue *slot;
    api_checknelems(L, 1);
    TValue *t = index2value(L, idx);
    if (luaV_fastgeti(L, t, n, slot)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else {
        TValue aux;
        setivalue(&aux, n);
        luaV_finishset(L, t, &aux, s2v(L->top - 1), slot);
    }
    L->top--;
}

static void aux_rawset(lua_State *L, int idx, TValue *key, int n) {
    api_checknelems(L, n);
    Table *t = gettable(L, idx);
    // invalidateTMcache clears the table's cached record of absent metamethods, since this table
    // may be a metatable. The back barrier covers a table the collector has already marked.
    luaH_set(L, t, key, s2v(L->top - 1));
    invalidateTMcache(t);
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    L->top -= n;
}

void lua_rawset(lua_State *L, int idx) { aux_rawset(L, idx, s2v(L->top - 2), 2); }

void lua_rawsetp(lua_State *L, int idx, const void *p) {
    TValue k;
    setpvalue(&k, cast_voidp(p));
    aux_rawset(L, idx, &k, 1);
}

void lua_rawseti(lua_State *L, int idx, lua_Integer n) {
    api_checknelems(L, 1);
    Table *t = gettable(L, idx);
    // Unlike aux_rawset, this leaves the metamethod cache alone, since an integer key cannot be a
    // metamethod name.
    luaH_setint(L, t, n, s2v(L->top - 1));
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    L->top--;
}

int lua_setmetatable(lua_State *L, int objindex) {
    api_checknelems(L, 1);
    TValue *obj = index2value(L, objindex);
    Table *mt;
    // nil at the top removes the metatable.
    if (ttisnil(s2v(L->top - 1)))
        mt = NULL;
    else {
        api_check(L, ttistable(s2v(L->top - 1)), "table expected");
        mt = hvalue(s2v(L->top - 1));
    }
    switch (ttype(obj)) {
        case LUA_TTABLE:
            hvalue(obj)->metatable = mt;
            if (mt) {
                luaC_objbarrier(L, gcvalue(obj), mt);
                // luaC_checkfinalizer lets a __gc field present in mt now mark the object for
                // finalization.
                luaC_checkfinalizer(L, gcvalue(obj), mt);
            }
            break;
        case LUA_TUSERDATA:
            uvalue(obj)->metatable = mt;
            if (mt) {
                luaC_objbarrier(L, uvalue(obj), mt);
                luaC_checkfinalizer(L, gcvalue(obj), mt);
            }
            break;
        // Other types set the metatable shared by every value of that type.
        default: G(L)->mt[ttype(obj)] = mt; break;
    }
    L->top--;
    return 1;
}

int lua_setiuservalue(lua_State *L, int idx, int n) {
    api_checknelems(L, 1);
    TValue *o = index2value(L, idx);
    int res;
    api_check(L, ttisfulluserdata(o), "full userdata expected");
    // The unsigned compare rejects n <= 0 and n > nuvalue in one test, since n == 0 wraps to
    // UINT_MAX. The value is popped either way.
    if (!(cast_uint(n) - 1u < cast_uint(uvalue(o)->nuvalue)))
        res = 0;
    else {
        setobj(L, &uvalue(o)->uv[n - 1].uv, s2v(L->top - 1));
        luaC_barrierback(L, gcvalue(o), s2v(L->top - 1));
        res = 1;
    }
    L->top--;
    return res;
}

// ---------------------------------------------------------------------------
// Calls and loading.

// Room for a call's results: a fixed count must fit below the frame's top.
#define checkresults(L, na, nr) \
    api_check(L, (nr) == LUA_MULTRET || (L->ci->top - L->top >= (nr) - (na)), \
              "results from function overflow current stack size")

// A call on a thread that is not running normally is let through: the
// kernel builds a dead process's traceback by a protected call on the dead
// thread itself.

void lua_callk(lua_State *L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k) {
    api_check(L, k == NULL || !isLua(L->ci), "cannot use continuations inside hooks");
    api_checknelems(L, nargs + 1);
    checkresults(L, nargs, nresults);
    StkId func = L->top - (nargs + 1);
    // The continuation is stored only when the thread can yield; otherwise the call runs as one
    // that cannot yield.
    if (k != NULL && yieldable(L)) {
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        luaD_call(L, func, nresults);
    } else
        luaD_callnoyield(L, func, nresults);
    adjustresults(L, nresults);
}

// Carries the function slot and result count through the void pointer that luaD_pcall hands to
// f_call.
struct CallS {
    StkId func;
    int nresults;
};

static void f_call(lua_State *L, void *ud) {
    CallS *c = cast(CallS *, ud);
    luaD_callnoyield(L, c->func, c->nresults);
}

int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k) {
    CallS c;
    int status;
    ptrdiff_t func;
    api_check(L, k == NULL || !isLua(L->ci), "cannot use continuations inside hooks");
    api_checknelems(L, nargs + 1);
    checkresults(L, nargs, nresults);
    if (errfunc == 0)
        func = 0;
    else {
        StkId o = index2stack(L, errfunc);
        api_check(L, ttisfunction(s2v(o)), "error handler must be a function");
        // The handler is kept as a stack offset, because the stack may move during the call; 0
        // means no handler.
        func = savestack(L, o);
    }
    c.func = L->top - (nargs + 1);
    if (k == NULL || !yieldable(L)) {
        c.nresults = nresults;
        status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    } else {
        // With a continuation on a yieldable thread, the frame records the function offset, the
        // previous handler and the hook flag, and is marked CIST_YPCALL. The call then runs here
        // through luaD_call; a normal return clears the mark, restores the handler and reports
        // LUA_OK.
        CallInfo *ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        ci->u2.funcidx = cast_int(savestack(L, c.func));
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        setoah(ci->callstatus, L->allowhook);
        ci->callstatus |= CIST_YPCALL;
        luaD_call(L, c.func, nresults);
        ci->callstatus &= ~CIST_YPCALL;
        L->errfunc = ci->u.c.old_errfunc;
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    return status;
}

int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
    ZIO z;
    if (!chunkname) chunkname = "?";
    luaZ_init(L, &z, reader, data);
    int status = luaD_protectedparser(L, &z, chunkname, mode);
    if (status == LUA_OK) {
        LClosure *f = clLvalue(s2v(L->top - 1));
        // A loaded main chunk's first upvalue is set to the globals table, so the chunk's globals
        // resolve there. The barrier covers an upvalue older than that table.
        if (f->nupvalues >= 1) {
            const TValue *gt = getGtable(L);
            setobj(L, f->upvals[0]->v, gt);
            luaC_barrier(L, f->upvals[0], gt);
        }
    }
    return status;
}

int lua_dump(lua_State *L, lua_Writer writer, void *data, int strip) {
    (void)L;
    (void)writer;
    (void)data;
    (void)strip;
    // The writer is never called.
    return 1;  // binary chunks are never written here
}

int lua_status(lua_State *L) { return L->status; }

int lua_gc(lua_State *L, int what, ...) {
    va_list argp;
    va_start(argp, what);
    int res = luaC_gcctl(L, what, argp);
    va_end(argp);
    return res;
}

// ---------------------------------------------------------------------------
// Miscellaneous.

int lua_error(lua_State *L) {
    api_checknelems(L, 1);
    TValue *errobj = s2v(L->top - 1);
    // Raising the preallocated memory-error message string gives status LUA_ERRMEM instead of a
    // run error; short strings compare by identity.
    if (ttisshrstring(errobj) && eqshrstr(tsvalue(errobj), G(L)->memerrmsg)) luaM_error(L);
    luaG_errormsg(L);
    return 0;
}

int lua_next(lua_State *L, int idx) {
    Table *t = gettable(L, idx);
    // The key at the top is replaced by the next key and its value is pushed above it. At the end
    // the key is popped and 0 returned.
    int more = luaH_next(L, t, L->top - 1);
    if (more)
        api_incr_top(L);
    else
        L->top -= 1;
    return more;
}

void lua_toclose(lua_State *L, int idx) {
    StkId o = index2stack(L, idx);
    int nresults = L->ci->nresults;
    // Each new mark must lie above the previous one.
    api_check(L, L->tbclist < o, "given index below or equal a marked one");
    luaF_newtbcupval(L, o);
    // The encoded result count tells the frame's return path to close its marked variables.
    if (!hastocloseCfunc(nresults)) L->ci->nresults = (short)codeNresults(nresults);
}

void lua_concat(lua_State *L, int n) {
    api_checknelems(L, n);
    // n == 0 pushes the empty string.
    if (n > 0)
        luaV_concat(L, n);
    else {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
    luaC_checkGC(L);
}

void lua_len(lua_State *L, int idx) {
    TValue *t = index2value(L, idx);
    // This may call __len, so the result need not be an integer.
    luaV_objlen(L, L->top, t);
    api_incr_top(L);
}

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
    if (ud) *ud = G(L)->gc.ud;
    return G(L)->gc.frealloc;
}

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
    G(L)->gc.ud = ud;
    G(L)->gc.frealloc = f;
}

void lua_setwarnf(lua_State *L, lua_WarnFunction f, void *ud) {
    G(L)->ud_warn = ud;
    G(L)->warnf = f;
}

void lua_warning(lua_State *L, const char *msg, int tocont) { luaE_warning(L, msg, tocont); }

// Returns the name: "" for a C closure's upvalue, and for a Lua closure its recorded name or "(no
// name)". owner is the object the barrier must mark: the closure itself, or the Lua closure's
// UpVal. The unsigned compare rejects n <= 0 as well as values past the count.
static const char *aux_upvalue(TValue *fi, int n, TValue **val, GCObject **owner) {
    switch (ttypetag(fi)) {
        case LUA_VCCL: {
            CClosure *f = clCvalue(fi);
            if (!(cast_uint(n) - 1u < cast_uint(f->nupvalues))) return NULL;
            *val = &f->upvalue[n - 1];
            if (owner) *owner = obj2gco(f);
            return "";
        }
        case LUA_VLCL: {
            LClosure *f = clLvalue(fi);
            Proto *p = f->p;
            if (!(cast_uint(n) - 1u < cast_uint(p->sizeupvalues))) return NULL;
            *val = f->upvals[n - 1]->v;
            if (owner) *owner = obj2gco(f->upvals[n - 1]);
            TString *name = p->upvalues[n - 1].name;
            return (name == NULL) ? "(no name)" : getstr(name);
        }
        default: return NULL;
    }
}

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
    TValue *val = NULL;
    const char *name = aux_upvalue(index2value(L, funcindex), n, &val, NULL);
    if (name) {
        setobj2s(L, L->top, val);
        api_incr_top(L);
    }
    return name;
}

const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
    TValue *val = NULL;
    GCObject *owner = NULL;
    TValue *fi = index2value(L, funcindex);
    const char *name = aux_upvalue(fi, n, &val, &owner);
    api_checknelems(L, 1);
    // The value is popped only when the upvalue exists.
    if (name) {
        L->top--;
        setobj(L, val, s2v(L->top));
        luaC_barrier(L, owner, val);
    }
    return name;
}

static UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
    static UpVal *nullup = NULL;
    TValue *fi = index2value(L, fidx);
    api_check(L, ttisLclosure(fi), "Lua function expected");
    LClosure *f = clLvalue(fi);
    if (pf) *pf = f;
    // An out-of-range n yields the address of a static null pointer, so lua_upvalueid returns NULL
    // for it.
    if (1 <= n && n <= f->p->sizeupvalues) return &f->upvals[n - 1];
    return &nullup;
}

// Returns an identity for the upvalue: two Lua closures sharing one upvalue give the same pointer,
// and a C closure gives its slot's address.
void *lua_upvalueid(lua_State *L, int fidx, int n) {
    TValue *fi = index2value(L, fidx);
    switch (ttypetag(fi)) {
        case LUA_VLCL: return *getupvalref(L, fidx, n, NULL);
        case LUA_VCCL: {
            CClosure *f = clCvalue(fi);
            if (1 <= n && n <= f->nupvalues) return &f->upvalue[n - 1];
            return NULL;
        }
        default: return NULL;
    }
}

void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
    LClosure *f1;
    UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
    UpVal **up2 = getupvalref(L, fidx2, n2, NULL);
    *up1 = *up2;
    luaC_objbarrier(L, f1, *up1);
}

int lua_setcstacklimit(lua_State *L, unsigned int limit) {
    (void)L;
    (void)limit;
    // The limit is ignored; the fixed LUAI_MAXCCALLS of 200 is returned.
    return LUAI_MAXCCALLS;
}

int32_t lua_getyieldedflag(lua_State *L) { return L->yielded_to_escape_slice; }

void lua_setyieldedflag(lua_State *L, int32_t v) { L->yielded_to_escape_slice = v; }

void lua_chargecycles(lua_State *L, int64_t n) {
    // The charge comes before the test, so the charge that crosses the ceiling raises the error.
    if (n > 0) spend_cpu(n);
    if (lua_pastceiling()) luaG_runerror(L, "%s", LUA_NOYIELD_MSG);
}

int32_t lua_noyield_ceiling = LUA_NOYIELD_CEILING;

// How far the cycle count has gone past the slice's budget, compared with the ceiling. With
// cpu_cycles_max 1000000 and cpu_cycles 3796201 the overshoot is 2796201, above the default
// 2796200, so the slice is past the ceiling.
int lua_pastceiling(void) { return (int64_t)cpu_cycles - cpu_cycles_max > lua_noyield_ceiling; }

// Work that charges as it goes (and so comes back here) may run on past the
// ceiling of cycles while the slice is young, so that a long call a script
// makes on purpose completes; once the slice has held the host for
// CPU_NOYIELD_HOLD_US (or at once outside any slice) it is stopped. Work
// that charges its whole length before it starts meets the plain ceiling.
int lua_pasthold(void) {
    if (!lua_pastceiling()) return 0;
    // A zero start time means no slice is running, so the hold ends at once.
    return cpu_slice_start_us == 0 || cpu_now_us() - cpu_slice_start_us > CPU_NOYIELD_HOLD_US;
}

// Like lua_chargecycles, but the error waits for the hold rule in lua_pasthold rather than the
// plain ceiling.
void lua_chargesteps(lua_State *L, int64_t n) {
    if (n > 0) spend_cpu(n);
    if (lua_pasthold()) luaG_runerror(L, "%s", LUA_NOYIELD_MSG);
}

int lua_memerror(lua_State *L) {
    // luaM_error does not return here; the int return lets callers write return lua_memerror(L).
    luaM_error(L);
    return 0;
}
