// Metamethods: event names, lookup with the absence cache, calls of
// arithmetic, comparison and concatenation handlers, varargs.
#include "script/rt_core.h"

// One shared string serves both the full and the light userdata entries, so both types print as
// "userdata".
static const char udatatypename[] = "userdata";

const char *const luaT_typenames_[LUA_TOTALTYPES] = {
    "no value", "nil", "boolean", udatatypename, "number", "string", "table",
    "function", udatatypename, "thread", "upvalue", "proto"};

void luaT_init(lua_State *L) {
    // The names must stay in the order of the TMS enumeration, because entry i of this list
    // becomes the cached name of event i.
    static const char *const luaT_eventname[] = {
        "__index", "__newindex", "__gc", "__mode", "__len", "__eq", "__add", "__sub", "__mul",
        "__mod", "__pow", "__div", "__idiv", "__band", "__bor", "__bxor", "__shl", "__shr",
        "__unm", "__bnot", "__lt", "__le", "__concat", "__call", "__close"};
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
        // Fixed strings are never collected, so the cached names stay valid for the whole life of
        // the state.
        luaC_fix(L, obj2gco(G(L)->tmname[i]));
    }
}

// Lookup in a metatable; an absent one of the first events is remembered
// in the table's flags.
const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
    const TValue *tm = luaH_getshortstr(events, ename);
    if (notm(tm)) {
        // cast_byte keeps only the low 8 bits, so an event numbered 8 or above leaves no mark in
        // the flags.
        events->flags |= cast_byte(1u << event);
        return NULL;
    }
    return tm;
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
    Table *mt;
    // Tables and full userdata carry their own metatable. Every other type uses the per-type
    // metatable held by the global state.
    switch (ttype(o)) {
        case LUA_TTABLE: mt = hvalue(o)->metatable; break;
        case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
        default: mt = G(L)->mt[ttype(o)];
    }
    // With no metatable the result is the global nil value, not NULL, so callers test it with notm
    // rather than a null check.
    return (mt ? luaH_getshortstr(mt, G(L)->tmname[event]) : &G(L)->nilvalue);
}

// Type name for messages: "__name" of the metatable when it is a string.
const char *luaT_objtypename(lua_State *L, const TValue *o) {
    Table *mt;
    if ((ttistable(o) && (mt = hvalue(o)->metatable) != NULL) ||
        (ttisfulluserdata(o) && (mt = uvalue(o)->metatable) != NULL)) {
        const TValue *name = luaH_getshortstr(mt, luaS_new(L, "__name"));
        // A "__name" that is not a string is ignored, and the plain type name is used instead.
        if (ttisstring(name)) return getstr(tsvalue(name));
    }
    return ttypename(ttype(o));
}

void luaT_callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, const TValue *p3) {
    // The handler and three arguments are pushed above the current top with no result wanted, so
    // the caller must leave room for four slots.
    StkId func = L->top;
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    setobj2s(L, func + 3, p3);
    L->top = func + 4;
    // A Lua caller lets the handler yield. From native code the call is made in a way that forbids
    // yielding.
    if (isLuacode(L->ci))
        luaD_call(L, func, 0);
    else
        luaD_callnoyield(L, func, 0);
}

void luaT_callTMres(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, StkId res) {
    // res is saved as an offset because the call may reallocate the stack and move it.
    ptrdiff_t result = savestack(L, res);
    StkId func = L->top;
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    L->top = func + 3;
    if (isLuacode(L->ci))
        luaD_call(L, func, 1);
    else
        luaD_callnoyield(L, func, 1);
    res = restorestack(L, result);
    // The single result sits at func after the call, and popping it restores the top the caller
    // had.
    setobjs2s(L, res, --L->top);
}

static int callbinTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
    const TValue *tm = luaT_gettmbyobj(L, p1, event);
    // The first operand's handler wins. The second is tried only when the first has none, and 0
    // means neither has one.
    if (notm(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (notm(tm)) return 0;
    luaT_callTMres(L, tm, p1, p2, res);
    return 1;
}

void luaT_trybinTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
    if (l_unlikely(!callbinTM(L, p1, p2, res, event))) {
        switch (event) {
            case TM_BAND: case TM_BOR: case TM_BXOR:
            case TM_SHL: case TM_SHR: case TM_BNOT: {
                // Two numbers reaching here failed only because one has no exact integer value, as
                // in 1.5 & 1, hence the narrower message.
                if (ttisnumber(p1) && ttisnumber(p2))
                    luaG_tointerror(L, p1, p2);
                else
                    luaG_opinterror(L, p1, p2, "perform bitwise operation on");
            }
            default:
                luaG_opinterror(L, p1, p2, "perform arithmetic on");
        }
    }
}

void luaT_tryconcatTM(lua_State *L) {
    StkId top = L->top;
    // The operands are the top two stack slots, and the result replaces the lower of them.
    if (l_unlikely(!callbinTM(L, s2v(top - 2), s2v(top - 1), top - 2, TM_CONCAT)))
        luaG_concaterror(L, s2v(top - 2), s2v(top - 1));
}

void luaT_trybinassocTM(lua_State *L, const TValue *p1, const TValue *p2, int flip, StkId res, TMS event) {
    if (flip)
        luaT_trybinTM(L, p2, p1, res, event);
    else
        luaT_trybinTM(L, p1, p2, res, event);
}

void luaT_trybiniTM(lua_State *L, const TValue *p1, lua_Integer i2, int flip, StkId res, TMS event) {
    TValue aux;
    // The immediate is boxed as an integer in a local TValue, so the general path treats it like
    // any other operand.
    setivalue(&aux, i2);
    luaT_trybinassocTM(L, p1, &aux, flip, res, event);
}

int luaT_callorderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
    // The result lands at the top, above the live stack, and only its truth counts: a handler
    // returning nil gives 0.
    if (callbinTM(L, p1, p2, L->top, event)) return !l_isfalse(s2v(L->top));
    luaG_ordererror(L, p1, p2);
}

int luaT_callorderiTM(lua_State *L, const TValue *p1, int v2, int flip, int isfloat, TMS event) {
    TValue aux;
    const TValue *p2;
    // isfloat makes the handler receive the immediate as a float, e.g. 2.0 rather than 2.
    if (isfloat) {
        setfltvalue(&aux, cast_num(v2));
    } else
        setivalue(&aux, v2);
    if (flip) {
        p2 = p1;
        p1 = &aux;
    } else
        p2 = &aux;
    return luaT_callorderTM(L, p1, p2, event);
}

// Vararg functions: the function and its fixed parameters are copied above
// the actual arguments, so the extra arguments stay below the new frame.
void luaT_adjustvarargs(lua_State *L, int nfixparams, CallInfo *ci, const Proto *p) {
    // Example: with func at slot 10 and top at 14 there are 3 arguments; with nfixparams 1, nextra
    // is 2.
    int actual = cast_int(L->top - ci->func) - 1;
    int nextra = actual - nfixparams;
    ci->u.l.nextraargs = nextra;
    // The p variant keeps ci->func usable if growing the stack moves it.
    checkstackGCp(L, p->maxstacksize + 1, ci->func);
    setobjs2s(L, L->top++, ci->func);
    for (int i = 1; i <= nfixparams; i++) {
        setobjs2s(L, L->top++, ci->func + i);
        setnilvalue(s2v(ci->func + i));
    }
    // Continuing the example, the copies sit at 14 and 15, and func moves to 10 + 3 + 1 = 14.
    ci->func += actual + 1;
    ci->top += actual + 1;
}

void luaT_getvarargs(lua_State *L, CallInfo *ci, StkId where, int wanted) {
    int i;
    int nextra = ci->u.l.nextraargs;
    // A negative wanted means all the extras, with the top set just past them.
    if (wanted < 0) {
        wanted = nextra;
        checkstackGCp(L, nextra, where);
        L->top = where + nextra;
    }
    // The extras lie right below the current func, so extra i is at func - nextra + i.
    for (i = 0; i < wanted && i < nextra; i++) setobjs2s(L, where + i, ci->func - nextra + i);
    // Missing ones become nil: wanted 3 with 1 extra fills two nils.
    for (; i < wanted; i++) setnilvalue(s2v(where + i));
}
