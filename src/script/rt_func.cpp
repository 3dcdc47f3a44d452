// Closures, prototypes, upvalues and to-be-closed variables.
#include "script/rt_core.h"

CClosure *luaF_newCclosure(lua_State *L, int nupvals) {
    GCObject *o = luaC_newobj(L, LUA_VCCL, sizeCclosure(nupvals), gc_charge::cclosure(nupvals));
    CClosure *c = gco2ccl(o);
    c->nupvalues = cast_byte(nupvals);
    c->gclist = NULL;
    return c;
}

LClosure *luaF_newLclosure(lua_State *L, int nupvals) {
    GCObject *o = luaC_newobj(L, LUA_VLCL, sizeLclosure(nupvals), gc_charge::lclosure(nupvals));
    LClosure *c = gco2lcl(o);
    c->p = NULL;
    c->nupvalues = cast_byte(nupvals);
    c->gclist = NULL;
    while (nupvals--) c->upvals[nupvals] = NULL;
    return c;
}

void luaF_initupvals(lua_State *L, LClosure *cl) {
    for (int i = 0; i < cl->nupvalues; i++) {
        GCObject *o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal), gc_charge::upvalue);
        UpVal *uv = gco2upv(o);
        uv->tbc = 0;
        uv->v = &uv->u.value;
        setnilvalue(uv->v);
        cl->upvals[i] = uv;
        luaC_objbarrier(L, cl, uv);
    }
}

static UpVal *newupval(lua_State *L, int tbc, StkId level, UpVal **prev) {
    GCObject *o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal), gc_charge::upvalue);
    UpVal *uv = gco2upv(o);
    UpVal *next = *prev;
    uv->tbc = cast_byte(tbc);
    uv->v = s2v(level);
    uv->u.open.next = next;
    uv->u.open.previous = prev;
    if (next) next->u.open.previous = &uv->u.open.next;
    *prev = uv;
    if (L->twups == L) {  // thread not yet in the list of threads with upvalues
        L->twups = G(L)->gc.twups;
        G(L)->gc.twups = L;
    }
    return uv;
}

UpVal *luaF_findupval(lua_State *L, StkId level) {
    UpVal **pp = &L->openupval;
    UpVal *p;
    while ((p = *pp) != NULL && uplevel(p) >= level) {
        if (uplevel(p) == level) return p;
        pp = &p->u.open.next;
    }
    return newupval(L, 0, level, pp);
}

// Calls the closing method tm of obj with the error object err, placed at
// the top of the stack. A closing method cannot yield: a yield inside it
// is an error ("attempt to yield across a C-call boundary").
static void callclosemethod(lua_State *L, const TValue *tm, TValue *obj, TValue *err) {
    StkId top = L->top;
    setobj2s(L, top, tm);
    setobj2s(L, top + 1, obj);
    setobj2s(L, top + 2, err);
    L->top = top + 3;
    luaD_callnoyield(L, top, 0);
}

[[noreturn]] static void varerror(lua_State *L, StkId level, const char *msg) {
    int idx = cast_int(level - L->ci->func);
    const char *vname = luaG_findlocal(L, L->ci, idx, NULL);
    if (vname == NULL) vname = "?";
    luaG_runerror(L, msg, vname);
}

static void checkclosemth(lua_State *L, StkId level) {
    const TValue *tm = luaT_gettmbyobj(L, s2v(level), TM_CLOSE);
    if (ttisnil(tm)) varerror(L, level, "variable '%s' got a non-closable value");
}

static void closecall(lua_State *L, void *ud) {
    (void)ud;
    luaD_callnoyield(L, L->top - 3, 0);
}

// Closes the variable at level while an error (or, with LUA_OK, a thread
// reset) unwinds: the method gets the current error object and runs in
// protected mode. Its own error becomes the status only when there was none
// yet; otherwise it is reported as a warning and the first error stays.
static int closeprotected(lua_State *L, StkId level, int status) {
    TValue *uv = s2v(level);
    StkId errslot = level + 1;
    ptrdiff_t oldtop = savestack(L, errslot + 1);
    luaD_seterrorobj(L, status, errslot);  // sets the top just above it
    const TValue *tm = luaT_gettmbyobj(L, uv, TM_CLOSE);
    if (ttisnil(tm)) return status;  // method gone: keep the error
    StkId top = L->top;
    setobj2s(L, top, tm);
    setobj2s(L, top + 1, uv);
    setobjs2s(L, top + 2, errslot);
    L->top = top + 3;
    int newstatus = luaD_pcall(L, closecall, NULL, oldtop, 0);
    if (newstatus != LUA_OK && status == LUA_OK) return newstatus;  // its error is on top
    if (newstatus != LUA_OK) luaE_warnerror(L, "__close metamethod");
    L->top = restorestack(L, oldtop);  // the first error (or nil) stays on top
    return status;
}

// A variable's delta to the one below it; the top bit marks a variable whose
// closing method is under way (left pending until the method returns).
#define MAXDELTA 0x7fffu
#define TBC_CLOSING 0x8000u
#define tbcdelta(v) ((v)->tbclist.delta & MAXDELTA)

void luaF_newtbcupval(lua_State *L, StkId level) {
    if (l_isfalse(s2v(level))) return;
    checkclosemth(L, level);
    while (cast_uint(level - L->tbclist) > MAXDELTA) {
        L->tbclist += MAXDELTA;
        L->tbclist->tbclist.delta = 0;
    }
    level->tbclist.delta = cast(unsigned short, level - L->tbclist);
    L->tbclist = level;
}

void luaF_unlinkupval(UpVal *uv) {
    *uv->u.open.previous = uv->u.open.next;
    if (uv->u.open.next) uv->u.open.next->u.open.previous = uv->u.open.previous;
}

void luaF_closeupval(lua_State *L, StkId level) {
    UpVal *uv;
    while ((uv = L->openupval) != NULL && uplevel(uv) >= level) {
        TValue *slot = &uv->u.value;
        luaF_unlinkupval(uv);
        setobj(L, slot, uv->v);
        uv->v = slot;
        if (!gc_iswhite(uv)) {
            uv->marked |= (1 << BLACKBIT);
            luaC_barrier(L, uv, slot);
        }
    }
}

static void poptbclist(lua_State *L) {
    StkId tbc = L->tbclist;
    tbc -= tbcdelta(tbc);
    while (tbc > L->stack && tbc->tbclist.delta == 0) tbc -= MAXDELTA;
    L->tbclist = tbc;
}

// Closes upvalues and to-be-closed variables from level up. With status
// CLOSEKTOP (leaving a scope normally) each method gets nil and runs as a
// plain call; a variable whose value lost its method is an error; if the
// method raises, the variable stays pending, so the unwinding that follows
// closes it once more with that error. Any other status closes in protected
// mode (see closeprotected); there yy set means the thread is being reset
// while suspended: a variable whose method was interrupted by the yield is
// dropped rather than closed again. Returns the resulting status.
int luaF_close(lua_State *L, StkId level, int status, int yy) {
    ptrdiff_t levelrel = savestack(L, level);
    luaF_closeupval(L, level);
    while (L->tbclist >= level) {
        StkId tbc = L->tbclist;
        if (status == CLOSEKTOP) {
            const TValue *tm = luaT_gettmbyobj(L, s2v(tbc), TM_CLOSE);
            if (ttisnil(tm)) varerror(L, tbc, "attempt to close non-closable variable '%s'");
            tbc->tbclist.delta |= TBC_CLOSING;
            callclosemethod(L, tm, s2v(tbc), &G(L)->nilvalue);
            poptbclist(L);
        } else {
            poptbclist(L);
            if (!(yy && (tbc->tbclist.delta & TBC_CLOSING))) status = closeprotected(L, tbc, status);
        }
        level = restorestack(L, levelrel);
    }
    return status;
}

// The method of the innermost pending variable returned after a yield:
// drop the variable before the interrupted close goes on.
void luaF_closedone(lua_State *L) { poptbclist(L); }

Proto *luaF_newproto(lua_State *L) {
    GCObject *o = luaC_newobj(L, LUA_VPROTO, sizeof(Proto), gc_charge::proto);
    Proto *f = gco2p(o);
    f->k = NULL;
    f->sizek = 0;
    f->p = NULL;
    f->sizep = 0;
    f->code = NULL;
    f->sizecode = 0;
    f->lineinfo = NULL;
    f->sizelineinfo = 0;
    f->abslineinfo = NULL;
    f->sizeabslineinfo = 0;
    f->upvalues = NULL;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = NULL;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = NULL;
    f->gclist = NULL;
    return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
    luaM_free_(L, f->code, f->sizecode * sizeof(Instruction));
    luaM_free_(L, f->p, f->sizep * sizeof(Proto *));
    luaM_free_(L, f->k, f->sizek * sizeof(TValue));
    luaM_free_(L, f->lineinfo, f->sizelineinfo * sizeof(ls_byte));
    luaM_free_(L, f->abslineinfo, f->sizeabslineinfo * sizeof(AbsLineInfo));
    luaM_free_(L, f->locvars, f->sizelocvars * sizeof(LocVar));
    luaM_free_(L, f->upvalues, f->sizeupvalues * sizeof(Upvaldesc));
    luaM_free_(L, f, sizeof(Proto));
}

const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return NULL;
}
