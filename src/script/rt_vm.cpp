// The interpreter loop. Every dispatched instruction is charged to the
// shared cycle counter; when the slice's budget is spent and the thread
// can yield, the thread is suspended before the instruction and resumes
// there later.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/cpu.h"
#include "script/noyield_ceiling.h"
#include "script/rt_core.h"

#define MAXTAGLOOP 2000

lua_State *luaV_directentry = NULL;
CallInfo *luaV_yieldci = NULL;

// Memory-read hooks; the kernel points them at the running process.
static int peek_none(int32_t) { return 0; }
static int64_t peek8_none(int32_t) { return 0; }
lua_PeekFn lua_peek_hook = peek_none;
lua_PeekFn lua_peek2_hook = peek_none;
lua_PeekFn lua_peek4_hook = peek_none;
lua_Peek8Fn lua_peek8_hook = peek8_none;

// ---------------------------------------------------------------------------
// Conversions.

static int l_strton(const TValue *obj, TValue *result) {
    if (!cvt2num(obj)) return 0;
    return (luaO_str2num(svalue(obj), result) == vslen(obj) + 1);
}

int luaV_tonumber_(lua_State *L, const TValue *obj, lua_Number *n) {
    (void)L;
    TValue v;
    if (ttisinteger(obj)) {
        *n = cast_num(ivalue(obj));
        return 1;
    } else if (l_strton(obj, &v)) {
        *n = nvalue(&v);
        return 1;
    }
    return 0;
}

int luaV_flttointns(lua_Number n, lua_Integer *p, F2Imod mode) {
    lua_Number f = floor(n);
    if (n != f) {
        if (mode == F2Ieq) return 0;
        else if (mode == F2Iceil) f += 1;
    }
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
        *p = (lua_Integer)f;
        return 1;
    }
    return 0;
}

int luaV_tointegerns(const TValue *obj, lua_Integer *p, F2Imod mode) {
    if (ttisfloat(obj)) return luaV_flttointns(fltvalue(obj), p, mode);
    if (ttisinteger(obj)) {
        *p = ivalue(obj);
        return 1;
    }
    return 0;
}

int luaV_tointeger(const TValue *obj, lua_Integer *p, F2Imod mode) {
    TValue v;
    if (l_strton(obj, &v)) obj = &v;
    return luaV_tointegerns(obj, p, mode);
}

// ---------------------------------------------------------------------------
// Table access with metamethods.

void luaV_finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *slot) {
    const TValue *tm;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        if (slot == NULL) {
            tm = luaT_gettmbyobj(L, t, TM_INDEX);
            if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
        } else {
            tm = fasttm(L, hvalue(t)->metatable, TM_INDEX);
            if (tm == NULL) {
                setnilvalue(s2v(val));
                return;
            }
        }
        if (ttisfunction(tm)) {
            luaT_callTMres(L, tm, t, key, val);
            return;
        }
        t = tm;
        if (luaV_fastget(L, t, key, slot, luaH_get)) {
            setobj2s(L, val, slot);
            return;
        }
    }
    luaG_runerror(L, "'__index' chain too long; possible loop");
}

void luaV_finishset(lua_State *L, const TValue *t, TValue *key, TValue *val, const TValue *slot) {
    const TValue *tm;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        if (slot != NULL) {
            Table *h = hvalue(t);
            tm = fasttm(L, h->metatable, TM_NEWINDEX);
            if (tm == NULL) {
                luaH_finishset(L, h, key, slot, val);
                invalidateTMcache(h);
                luaC_barrierback(L, obj2gco(h), val);
                return;
            }
        } else {
            tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
            if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            luaT_callTM(L, tm, t, key, val);
            return;
        }
        t = tm;
        if (luaV_fastget(L, t, key, slot, luaH_get)) {
            luaV_finishfastset(L, t, slot, val);
            return;
        }
    }
    luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
    const TValue *slot;
    if (luaV_fastget(L, t, key, slot, luaH_get)) {
        setobj2s(L, val, slot);
    } else
        luaV_finishget(L, t, key, val, slot);
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, TValue *val) {
    const TValue *slot;
    if (luaV_fastget(L, t, key, slot, luaH_get)) {
        luaV_finishfastset(L, t, slot, val);
    } else
        luaV_finishset(L, t, key, val, slot);
}

// ---------------------------------------------------------------------------
// Comparison.

static int l_strcmp(const TString *ls, const TString *rs) {
    const char *l = getstr(ls);
    size_t ll = tsslen(ls);
    const char *r = getstr(rs);
    size_t lr = tsslen(rs);
    for (;;) {
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        size_t len = strlen(l);
        if (len == lr) return (len == ll) ? 0 : 1;
        else if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

#define NBM 53
#define l_intfitsf(i) ((l_castS2U(i) + ((lua_Unsigned)1 << NBM)) <= ((lua_Unsigned)1 << (NBM + 1)))

static inline int LTintfloat(lua_Integer i, lua_Number f) {
    if (l_intfitsf(i)) return cast_num(i) < f;
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Iceil)) return i < fi;
    return f > 0;
}

static inline int LEintfloat(lua_Integer i, lua_Number f) {
    if (l_intfitsf(i)) return cast_num(i) <= f;
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ifloor)) return i <= fi;
    return f > 0;
}

static inline int LTfloatint(lua_Number f, lua_Integer i) {
    if (l_intfitsf(i)) return f < cast_num(i);
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ifloor)) return fi < i;
    return f < 0;
}

static inline int LEfloatint(lua_Number f, lua_Integer i) {
    if (l_intfitsf(i)) return f <= cast_num(i);
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Iceil)) return fi <= i;
    return f < 0;
}

static inline int LTnum(const TValue *l, const TValue *r) {
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r)) return li < ivalue(r);
        return LTintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r)) return lf < fltvalue(r);
    return LTfloatint(lf, ivalue(r));
}

static inline int LEnum(const TValue *l, const TValue *r) {
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r)) return li <= ivalue(r);
        return LEintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r)) return lf <= fltvalue(r);
    return LEfloatint(lf, ivalue(r));
}

static int lessthanothers(lua_State *L, const TValue *l, const TValue *r) {
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
    return luaT_callorderTM(L, l, r, TM_LT);
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
    if (ttisnumber(l) && ttisnumber(r)) return LTnum(l, r);
    return lessthanothers(L, l, r);
}

static int lessequalothers(lua_State *L, const TValue *l, const TValue *r) {
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
    return luaT_callorderTM(L, l, r, TM_LE);
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
    if (ttisnumber(l) && ttisnumber(r)) return LEnum(l, r);
    return lessequalothers(L, l, r);
}

int luaV_equalobj(lua_State *L, const TValue *t1, const TValue *t2) {
    const TValue *tm;
    if (ttypetag(t1) != ttypetag(t2)) {
        if (ttype(t1) != ttype(t2) || ttype(t1) != LUA_TNUMBER) return 0;
        lua_Integer i1, i2;
        return (luaV_tointegerns(t1, &i1, F2Ieq) && luaV_tointegerns(t2, &i2, F2Ieq) && i1 == i2);
    }
    switch (ttypetag(t1)) {
        case LUA_VNIL: case LUA_VFALSE: case LUA_VTRUE: return 1;
        case LUA_VNUMINT: return (ivalue(t1) == ivalue(t2));
        case LUA_VNUMFLT: return fltvalue(t1) == fltvalue(t2);
        case LUA_VLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
        case LUA_VLCF: return fvalue(t1) == fvalue(t2);
        case LUA_VSHRSTR: return eqshrstr(tsvalue(t1), tsvalue(t2));
        case LUA_VLNGSTR: return luaS_eqlngstr(tsvalue(t1), tsvalue(t2));
        case LUA_VUSERDATA: {
            if (uvalue(t1) == uvalue(t2)) return 1;
            if (L == NULL) return 0;
            tm = fasttm(L, uvalue(t1)->metatable, TM_EQ);
            if (tm == NULL) tm = fasttm(L, uvalue(t2)->metatable, TM_EQ);
            break;
        }
        case LUA_VTABLE: {
            if (hvalue(t1) == hvalue(t2)) return 1;
            if (L == NULL) return 0;
            tm = fasttm(L, hvalue(t1)->metatable, TM_EQ);
            if (tm == NULL) tm = fasttm(L, hvalue(t2)->metatable, TM_EQ);
            break;
        }
        default: return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == NULL) return 0;
    luaT_callTMres(L, tm, t1, t2, L->top);
    return !l_isfalse(s2v(L->top));
}

// ---------------------------------------------------------------------------
// Concatenation and length.

#define tostring(L, o) (ttisstring(o) || (cvt2str(o) && (luaO_tostring(L, o), 1)))
#define isemptystr(o) (ttisshrstring(o) && tsvalue(o)->shrlen == 0)

static void copy2buff(StkId top, int n, char *buff) {
    size_t tl = 0;
    do {
        size_t l = vslen(s2v(top - n));
        memcpy(buff + tl, svalue(s2v(top - n)), l * sizeof(char));
        tl += l;
    } while (--n > 0);
}

void luaV_concat(lua_State *L, int total) {
    if (total == 1) return;
    do {
        StkId top = L->top;
        int n = 2;
        if (!(ttisstring(s2v(top - 2)) || cvt2str(s2v(top - 2))) || !tostring(L, s2v(top - 1)))
            luaT_tryconcatTM(L);
        else if (isemptystr(s2v(top - 1))) {
            tostring(L, s2v(top - 2));
        } else if (isemptystr(s2v(top - 2))) {
            setobjs2s(L, top - 2, top - 1);
        } else {
            size_t tl = vslen(s2v(top - 1));
            TString *ts;
            for (n = 1; n < total && tostring(L, s2v(top - n - 1)); n++) {
                size_t l = vslen(s2v(top - n - 1));
                if (l_unlikely(l >= (MAX_SIZE / sizeof(char)) - tl)) luaG_runerror(L, "string length overflow");
                tl += l;
            }
            if (tl <= LUAI_MAXSHORTLEN) {
                char buff[LUAI_MAXSHORTLEN];
                copy2buff(top, n, buff);
                ts = luaS_newlstr(L, buff, tl);
            } else {
                ts = luaS_createlngstrobj(L, tl);
                copy2buff(top, n, getstr(ts));
            }
            setsvalue2s(L, top - n, ts);
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
    const TValue *tm;
    switch (ttypetag(rb)) {
        case LUA_VTABLE: {
            Table *h = hvalue(rb);
            tm = fasttm(L, h->metatable, TM_LEN);
            if (tm) break;
            setivalue(s2v(ra), l_castU2S(luaH_getn(h)));
            return;
        }
        case LUA_VSHRSTR: setivalue(s2v(ra), tsvalue(rb)->shrlen); return;
        case LUA_VLNGSTR: setivalue(s2v(ra), l_castU2S(tsvalue(rb)->u.lnglen)); return;
        default:
            tm = luaT_gettmbyobj(L, rb, TM_LEN);
            if (l_unlikely(notm(tm))) luaG_typeerror(L, rb, "get length of");
            break;
    }
    luaT_callTMres(L, tm, rb, rb, ra);
}

// ---------------------------------------------------------------------------
// Numeric for loops.

static int forlimit(lua_State *L, lua_Integer init, const TValue *lim, lua_Integer *p, lua_Integer step) {
    if (!luaV_tointeger(lim, p, (step < 0 ? F2Iceil : F2Ifloor))) {
        lua_Number flim;
        if (!tonumber(lim, &flim)) luaG_forerror(L, lim, "limit");
        if (0 < flim) {
            if (step < 0) return 1;
            *p = LUA_MAXINTEGER;
        } else {
            if (step > 0) return 1;
            *p = LUA_MININTEGER;
        }
    }
    return (step > 0 ? init > *p : init < *p);
}

static int forprep(lua_State *L, StkId ra) {
    TValue *pinit = s2v(ra);
    TValue *plimit = s2v(ra + 1);
    TValue *pstep = s2v(ra + 2);
    if (ttisinteger(pinit) && ttisinteger(pstep)) {
        lua_Integer init = ivalue(pinit);
        lua_Integer step = ivalue(pstep);
        lua_Integer limit;
        if (step == 0) luaG_runerror(L, "'for' step is zero");
        setivalue(s2v(ra + 3), init);
        if (forlimit(L, init, plimit, &limit, step)) return 1;
        lua_Unsigned count;
        if (step > 0) {
            count = l_castS2U(limit) - l_castS2U(init);
            if (step != 1) count /= l_castS2U(step);
        } else {
            count = l_castS2U(init) - l_castS2U(limit);
            count /= l_castS2U(-(step + 1)) + 1u;
        }
        setivalue(plimit, l_castU2S(count));
    } else {
        lua_Number init, flimit, step;
        if (l_unlikely(!tonumber(plimit, &flimit))) luaG_forerror(L, plimit, "limit");
        if (l_unlikely(!tonumber(pstep, &step))) luaG_forerror(L, pstep, "step");
        if (l_unlikely(!tonumber(pinit, &init))) luaG_forerror(L, pinit, "initial value");
        if (step == 0) luaG_runerror(L, "'for' step is zero");
        if ((0 < step) ? (flimit < init) : (init < flimit)) return 1;
        setfltvalue(plimit, flimit);
        setfltvalue(pstep, step);
        setfltvalue(s2v(ra), init);
        setfltvalue(s2v(ra + 3), init);
    }
    return 0;
}

static inline int floatforloop(StkId ra) {
    lua_Number step = fltvalue(s2v(ra + 2));
    lua_Number limit = fltvalue(s2v(ra + 1));
    lua_Number idx = fltvalue(s2v(ra));
    idx += step;
    if ((0 < step) ? (idx <= limit) : (limit <= idx)) {
        chgfltvalue(s2v(ra), idx);
        setfltvalue(s2v(ra + 3), idx);
        return 1;
    }
    return 0;
}

static void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
    int nup = p->sizeupvalues;
    Upvaldesc *uv = p->upvalues;
    LClosure *ncl = luaF_newLclosure(L, nup);
    ncl->p = p;
    setclLvalue2s(L, ra, ncl);
    for (int i = 0; i < nup; i++) {
        if (uv[i].instack)
            ncl->upvals[i] = luaF_findupval(L, base + uv[i].idx);
        else
            ncl->upvals[i] = encup[uv[i].idx];
        luaC_objbarrier(L, ncl, ncl->upvals[i]);
    }
}

// Finishes an instruction interrupted by a yield inside a metamethod.
void luaV_finishOp(lua_State *L) {
    CallInfo *ci = L->ci;
    StkId base = ci->func + 1;
    Instruction inst = *(ci->u.l.savedpc - 1);
    OpCode op = GET_OPCODE(inst);
    switch (op) {
        case OP_MMBIN: case OP_MMBINI: case OP_MMBINK:
            setobjs2s(L, base + GETARG_A(*(ci->u.l.savedpc - 2)), --L->top);
            break;
        case OP_UNM: case OP_BNOT: case OP_LEN: case OP_GETTABUP: case OP_GETTABLE:
        case OP_GETI: case OP_GETFIELD: case OP_SELF:
            setobjs2s(L, base + GETARG_A(inst), --L->top);
            break;
        case OP_LT: case OP_LE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI: case OP_EQ: {
            int res = !l_isfalse(s2v(L->top - 1));
            L->top--;
            if (res != GETARG_k(inst)) ci->u.l.savedpc++;
            break;
        }
        case OP_CONCAT: {
            StkId top = L->top - 1;
            int a = GETARG_A(inst);
            int total = cast_int(top - 1 - (base + a));
            setobjs2s(L, top - 2, top);
            L->top = top - 1;
            luaV_concat(L, total);
            break;
        }
        case OP_CLOSE:  // a closing method yielded: it is done, go on closing
            luaF_closedone(L);
            ci->u.l.savedpc--;
            break;
        case OP_RETURN: {
            StkId ra = base + GETARG_A(inst);
            L->top = ra + ci->u2.nres;
            luaF_closedone(L);
            ci->u.l.savedpc--;
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------------------
// The forced yield: called when the budget test fires on a thread that can
// be stopped.
// Returns only for the let-through after a resume.
static void __attribute__((noinline)) forced_yield(lua_State *L, CallInfo *ci, const Instruction *pc) {
    L->yielded_to_escape_slice = 1;
    if (ci->callstatus & CIST_HOOKYIELD) {
        ci->callstatus &= ~CIST_HOOKYIELD;
        return;
    }
    // The frame's own top, not ci->top: native code that looks at the
    // suspended thread (lua_checkstack through debug.getinfo) may have
    // raised ci->top, and taking that as the stack top would let the top
    // creep up by a few slots with every stop until the stack overflows.
    if (!isIT(*pc)) L->top = ci->top = ci->func + 1 + clLvalue(s2v(ci->func))->p->maxstacksize;
    ci->u.l.savedpc = pc;
    L->stop_calls = (unsigned short)(getCcalls(L) - L->resume_calls);
    lua_yieldk(L, 0, 0, NULL);
    ci->callstatus |= CIST_HOOKYIELD;
    luaD_throw(L, LUA_YIELD);
}

// A thread that cannot yield has run LUA_NOYIELD_CEILING cycles past its
// budget: raise the error in it instead of running on.
[[noreturn]] static void __attribute__((noinline)) noyield_error(lua_State *L, CallInfo *ci, const Instruction *pc) {
    ci->u.l.savedpc = pc;
    L->top = ci->top;
    luaG_runerror(L, "%s", LUA_NOYIELD_MSG);
}

// ---------------------------------------------------------------------------
// The loop.

// Operand addresses straight from the instruction word: an 8-bit field
// times 16 (the size of a stack slot and of a constant) is the word shifted
// so that the field lands at bit 4, masked; one instruction fewer than
// extracting the field and scaling it.
static_assert(sizeof(StackValue) == 16 && sizeof(TValue) == 16);
static_assert(SIZE_A == 8 && SIZE_B == 8 && SIZE_C == 8 && POS_A >= 4 && POS_B >= 4 && POS_C >= 4);
#define opoff(i, pos) ((size_t)(((i) >> ((pos) - 4)) & 0xFF0u))
#define RA(i) ((StkId)((char *)base + opoff(i, POS_A)))
#define RB(i) ((StkId)((char *)base + opoff(i, POS_B)))
#define vRB(i) s2v(RB(i))
#define KB(i) ((TValue *)((char *)k + opoff(i, POS_B)))
#define RC(i) ((StkId)((char *)base + opoff(i, POS_C)))
#define vRC(i) s2v(RC(i))
#define KC(i) ((TValue *)((char *)k + opoff(i, POS_C)))
#define RKC(i) ((TESTARG_k(i)) ? k + GETARG_C(i) : s2v(base + GETARG_C(i)))

#define updatetrap(ci) reloadcyc()
#define updatebase(ci) (base = ci->func + 1)
#define updatestack(ci) { updatebase(ci); ra = RA(i); }
#define dojump(ci, i, e) { pc += GETARG_sJ(i) + e; }
#define donextjump(ci) { Instruction ni = *pc; dojump(ci, ni, 1); }
#define docondjump() if (cond != GETARG_k(i)) pc++; else donextjump(ci);
#define savepc(L) (cpu_cycles = curcyc(), ci->u.l.savedpc = pc)
#define savestate(L, ci) (savepc(L), L->top = ci->top)
#define Protect(exp) (savestate(L, ci), (exp), updatetrap(ci))
#define ProtectNT(exp) (savepc(L), (exp), updatetrap(ci))
#define halfProtect(exp) (savestate(L, ci), (exp), reloadcyc())
#define checkGC(L, c) { luaC_condGC(L, (savepc(L), L->top = (c)), updatetrap(ci)); }

// Cycle charging. The count lives in locals (see curcyc); it is stored back
// before anything else can run (every call out of the loop saves the pc
// first, and the saving stores the count too), on a suspension and on
// return, so memory is exact whenever other code reads or adds to it.
// After any call out (which may charge, or change the budget or the
// yield-now word) the local and the threshold are reloaded. The threshold
// folds the budget and the yield-now word into one compare: a set
// yield-now word, or a count near the top of the range, takes the slow
// path, which makes the exact test and keeps the count from wrapping.
// Every instruction is charged 2 at dispatch; the 23 cheap ones give one
// back: as the first step of their handler when the handler may call out
// (OP_UNM), otherwise in the fetch that ends the handler (vmbreak1), which
// nothing can tell apart as no other code runs in between.

// A frame with its trap set (hooks, or a stack that moved under it) also
// takes the slow path, which refreshes the frame base afterwards.
// A thread that cannot be stopped (it cannot yield, or it is a coroutine
// whose resumer cannot) only needs the saturation check and the ceiling of
// cycles past the budget: whether it can be stopped changes only in native
// code, after which the threshold is computed again.
// Past the ceiling the clock is read once every NOYIELD_RECHECK cycles: the
// threshold is then the next such point (while it belongs to the count of
// this slice).
static constexpr int64_t NOYIELD_RECHECK = 1 << 20;
static int64_t vm_noyield_recheck;

static inline int32_t cyc_threshold(lua_State *L, CallInfo *ci) {
    if (ci->u.l.trap) return INT32_MIN;
    if (!stoppable(L)) {
        int64_t t = (int64_t)cpu_cycles_max + lua_noyield_ceiling;
        if (vm_noyield_recheck > t && vm_noyield_recheck - cpu_cycles <= NOYIELD_RECHECK) t = vm_noyield_recheck;
        return t < INT32_MAX - 2 ? (int32_t)t : INT32_MAX - 2;
    }
    if (cpu_superyielding != 0) return INT32_MIN;
    return cpu_cycles_max < INT32_MAX - 2 ? cpu_cycles_max : INT32_MAX - 2;
}

// The count is kept as a down-counter: rem is what is left before the
// threshold is passed, plus 2, against the ceiling ctop (the threshold plus
// 2), so the count itself is ctop - rem. Charging an instruction and testing
// the budget are then one subtraction and a sign test: after rem -= 2, rem
// is the threshold minus the count before the charge, negative exactly when
// the count was above the threshold. Both are 64-bit so that no threshold
// or count can make them wrap.
// The ceiling lives in memory rather than in a register: only the slow
// paths read it, and as every interpreter (nested or in another thread)
// reloads it after any call out, one word serves them all.
static int64_t vm_ctop;
#define ctop vm_ctop
#define curcyc() ((int32_t)(ctop - rem))
#define reloadcyc() (ctop = (int64_t)cyc_threshold(L, ci) + 2, rem = ctop - cpu_cycles)
#define rethreshold()                                   \
    {                                                   \
        int64_t c_ = ctop - rem;                        \
        ctop = (int64_t)cyc_threshold(L, ci) + 2;       \
        rem = ctop - c_;                                \
    }
#define refund() (rem += 1)

// Slow path of the dispatch, in order: the exact budget test (which may
// suspend the thread), the charge (kept from wrapping), then the hooks.
static int32_t __attribute__((noinline)) vm_slow(lua_State *L, CallInfo *ci, const Instruction *pc, int32_t c, int cost) {
    cpu_cycles = c;
    if ((cpu_superyielding | c) > cpu_cycles_max) {
        if (stoppable(L))
            forced_yield(L, ci, pc);
        else if ((int64_t)c - cpu_cycles_max > lua_noyield_ceiling) {
            if (lua_pasthold()) noyield_error(L, ci, pc);
            vm_noyield_recheck = (int64_t)c + NOYIELD_RECHECK;
        }
    }
    if (c > INT32_MAX - 2) c = INT32_MAX - 2;
    c += cost;
    cpu_cycles = c;
    if (ci->u.l.trap) {
        luaG_traceexec(L, pc);
        c = cpu_cycles;
    }
    return c;
}

#define vmfetch() vmfetch_after(2)

// The fetch at the end of a cheap handler: its refund and the next charge
// in one step.
#define vmfetch_after(d)                                              \
    {                                                                 \
        i = *pc;                                                      \
        if (l_unlikely((rem -= (d)) < 0)) {                           \
            int32_t c_ = vm_slow(L, ci, pc, (int32_t)(ctop - 2 - rem), 2); \
            updatebase(ci);                                           \
            ctop = (int64_t)cyc_threshold(L, ci) + 2;                 \
            rem = ctop - c_;                                          \
        }                                                             \
        pc++;                                                         \
    }

// Array-first table access: a table operand whose array part holds a
// non-empty value at integer key n; slot is then that value.
#define arrayhit(tv, n, slot)                                                        \
    (ttistable(tv) && l_castS2U(n) - 1u < hvalue(tv)->alimit &&                      \
     (slot = &hvalue(tv)->array[l_castS2U(n) - 1u], !isempty(slot)))

// The table's address stays in a register: the empty statement tells the
// compiler the register may have changed, so it cannot rebuild the address
// in each handler instead (one instruction per dispatch).
#define vmdispatch(ins)                \
    {                                  \
        __asm__("" : "+r"(dtab));      \
        goto *dtab[(uint8_t)(ins)];    \
    }
// Each handler forms its register address itself, where the compiler can
// fold it into the handler's memory operands.
#define vmcase(l) L_##l: ra = RA(i);
#define vmbreak  \
    vmfetch();   \
    vmdispatch(i);
// The end of a cheap handler (cost 1) that has made no call out: the
// refund is folded into the next fetch.
#define vmbreak1        \
    vmfetch_after(1);   \
    vmdispatch(i);

// Arithmetic helpers. The fast path skips the following MMBIN instruction
// and dispatches on its own, so that the fallback's fetch of the MMBIN is
// not a join that the fast path has to jump around.
#define l_addi(L, a, b) intop(+, a, b)
#define l_subi(L, a, b) intop(-, a, b)
#define l_muli(L, a, b) intop(*, a, b)
#define l_band(a, b) intop(&, a, b)
#define l_bor(a, b) intop(|, a, b)
#define l_bxor(a, b) intop(^, a, b)
#define luai_numadd(L, a, b) ((a) + (b))
#define luai_numsub(L, a, b) ((a) - (b))
#define luai_nummul(L, a, b) ((a) * (b))
#define luai_numdiv(L, a, b) luaV_fdiv(a, b)
#define luai_numpow(L, a, b) ((void)L, (b == 2) ? (a) * (a) : pow(a, b))
#define luai_numidiv(L, a, b) ((b) == 0 ? luaV_fdiv(a, b) : floor((a) / (b)))
#define luai_nummod(L, a, b) luaV_modf(L, a, b)

#define op_arithI(L, iop, fop, brk)                                         \
    {                                                                  \
        TValue *v1 = vRB(i);                                           \
        int imm = GETARG_sC(i);                                        \
        if (ttisinteger(v1)) {                                         \
            lua_Integer iv1 = ivalue(v1);                              \
            pc++;                                                      \
            setivalue(s2v(ra), iop(L, iv1, imm));                      \
            brk;                                                   \
        } else if (ttisfloat(v1)) {                                    \
            lua_Number nb = fltvalue(v1);                              \
            lua_Number fimm = cast_num(imm);                           \
            pc++;                                                      \
            setfltvalue(s2v(ra), fop(L, nb, fimm));                    \
            brk;                                                   \
        }                                                              \
    }

#define op_arithf_aux(L, v1, v2, fop, brk)                   \
    {                                                   \
        lua_Number n1;                                  \
        lua_Number n2;                                  \
        if (tonumberns(v1, n1) && tonumberns(v2, n2)) { \
            pc++;                                       \
            setfltvalue(s2v(ra), fop(L, n1, n2));       \
            brk;                                    \
        }                                               \
    }

#define op_arithf(L, fop)                 \
    {                                     \
        TValue *v1 = vRB(i);              \
        TValue *v2 = vRC(i);              \
        op_arithf_aux(L, v1, v2, fop, vmbreak); \
    }

#define op_arithfK(L, fop)                \
    {                                     \
        TValue *v1 = vRB(i);              \
        TValue *v2 = KC(i);               \
        op_arithf_aux(L, v1, v2, fop, vmbreak); \
    }

#define op_arith_aux(L, v1, v2, iop, fop, brk)                 \
    {                                                     \
        if (ttisinteger(v1) && ttisinteger(v2)) {         \
            lua_Integer i1 = ivalue(v1);                  \
            lua_Integer i2 = ivalue(v2);                  \
            pc++;                                         \
            setivalue(s2v(ra), iop(L, i1, i2));           \
            brk;                                      \
        } else                                            \
            op_arithf_aux(L, v1, v2, fop, brk);           \
    }

#define op_arith(L, iop, fop, brk)                  \
    {                                          \
        TValue *v1 = vRB(i);                   \
        TValue *v2 = vRC(i);                   \
        op_arith_aux(L, v1, v2, iop, fop, brk);     \
    }

#define op_arithK(L, iop, fop, brk)                 \
    {                                          \
        TValue *v1 = vRB(i);                   \
        TValue *v2 = KC(i);                    \
        op_arith_aux(L, v1, v2, iop, fop, brk);     \
    }

#define op_bitwiseK(L, op, brk)                                 \
    {                                                      \
        TValue *v1 = vRB(i);                               \
        TValue *v2 = KC(i);                                \
        lua_Integer i1;                                    \
        lua_Integer i2 = ivalue(v2);                       \
        if (tointegerns(v1, &i1)) {                        \
            pc++;                                          \
            setivalue(s2v(ra), op(i1, i2));                \
            brk;                                       \
        }                                                  \
    }

#define op_bitwise(L, op, brk)                                      \
    {                                                          \
        TValue *v1 = vRB(i);                                   \
        TValue *v2 = vRC(i);                                   \
        lua_Integer i1;                                        \
        lua_Integer i2;                                        \
        if (tointegerns(v1, &i1) && tointegerns(v2, &i2)) {    \
            pc++;                                              \
            setivalue(s2v(ra), op(i1, i2));                    \
            brk;                                           \
        }                                                      \
    }

#define op_order(L, opi, opn, other)                               \
    {                                                              \
        int cond;                                                  \
        TValue *rb = vRB(i);                                       \
        if (ttisinteger(s2v(ra)) && ttisinteger(rb)) {             \
            lua_Integer ia = ivalue(s2v(ra));                      \
            lua_Integer ib = ivalue(rb);                           \
            cond = opi(ia, ib);                                    \
        } else if (ttisfloat(s2v(ra)) && ttisfloat(rb))            \
            cond = opi(fltvalue(s2v(ra)), fltvalue(rb));           \
        else if (ttisnumber(s2v(ra)) && ttisnumber(rb))            \
            cond = opn(s2v(ra), rb);                               \
        else                                                       \
            Protect(cond = other(L, s2v(ra), rb));                 \
        docondjump();                                              \
    }

#define op_orderI(L, opi, opf, inv, tm)                                          \
    {                                                                            \
        int cond;                                                                \
        int im = GETARG_sB(i);                                                   \
        if (ttisinteger(s2v(ra)))                                                \
            cond = opi(ivalue(s2v(ra)), im);                                     \
        else if (ttisfloat(s2v(ra))) {                                           \
            lua_Number fa = fltvalue(s2v(ra));                                   \
            lua_Number fim = cast_num(im);                                       \
            cond = opf(fa, fim);                                                 \
        } else {                                                                 \
            int isf = GETARG_C(i);                                               \
            Protect(cond = luaT_callorderiTM(L, s2v(ra), im, inv, isf, tm));     \
        }                                                                        \
        docondjump();                                                            \
    }

#define l_lti(a, b) ((a) < (b))
#define l_lei(a, b) ((a) <= (b))
#define l_gti(a, b) ((a) > (b))
#define l_gei(a, b) ((a) >= (b))

#define op_peek(conv, fn)                                                       \
    {                                                                           \
        TValue *rb = vRB(i);                                                    \
        lua_Integer addr;                                                       \
        if (ttisinteger(rb))                                                    \
            addr = ivalue(rb);                                                  \
        else if (!(ttisfloat(rb) && luaV_flttointns(fltvalue(rb), &addr, F2Ieq))) { \
            savestate(L, ci);                                                   \
            luaG_typeerror(L, rb, "perform arithmetic on");                     \
        }                                                                       \
        cpu_cycles = curcyc();                                                  \
        lua_Integer v_ = conv(fn((int32_t)(uint32_t)(lua_Unsigned)addr));       \
        setivalue(s2v(ra), v_);                                                 \
        reloadcyc();                                                            \
    }
#define conv_u8(x) ((lua_Integer)(uint8_t)(x))
#define conv_i16(x) ((lua_Integer)(int16_t)(x))
#define conv_i32(x) ((lua_Integer)(int32_t)(x))
#define conv_i64(x) ((lua_Integer)(x))

// The usual object's field or method: a table that lacks a short-string
// key, whose metatable's __index is a table, and so on up a chain of
// classes. Walked here for a few levels without leaving the loop: the value
// found, NULL when a level has no __index (the result is nil), the absent
// key for anything else (a function, a non-table, a longer chain), which
// takes the general path from the start. Nothing here runs code or
// changes a table but the metamethod-absence flags, which the general path
// would set alike.
#define INDEX_CHAIN_INLINE 6

// A lookup by a key of any kind, short strings (the usual name held in a
// variable) searched in line.
static inline const TValue *get_anykey(Table *t, const TValue *key) {
    if (ttisshrstring(key)) return luaH_getshortstr_inl(t, tsvalue(key));
    return luaH_get(t, key);
}

// A new key in a table without __newindex goes straight in, as the
// general path would put it (slot, NULL when t is not a table, is where
// the key was looked for).
static inline bool absent_plainset(lua_State *L, const TValue *slot, const TValue *t) {
    return slot != NULL && fasttm(L, hvalue(t)->metatable, TM_NEWINDEX) == NULL;
}
static inline void newkey_plain(lua_State *L, Table *h, TValue *key, const TValue *slot, TValue *val) {
    luaH_finishset(L, h, key, slot, val);
    invalidateTMcache(h);
    luaC_barrierback(L, obj2gco(h), val);
}
// The same for a field (a short-string key).
static inline void newfield_plain(lua_State *L, Table *h, TValue *key, const TValue *slot, TValue *val) {
    if (isabstkey(slot)) luaH_newshortkey_inl(L, h, key, val);
    else setobj2t(L, cast(TValue *, slot), val);
    invalidateTMcache(h);
    luaC_barrierback(L, obj2gco(h), val);
}

// A key missing from a table without __index reads as nil: decided here
// as the general path would (which also caches the absence in the flags),
// without leaving the loop. slot is NULL when t is not a table.
static inline bool absent_plain(lua_State *L, const TValue *slot, const TValue *t) {
    return slot != NULL && fasttm(L, hvalue(t)->metatable, TM_INDEX) == NULL;
}
static inline const TValue *index_chain_shortstr(lua_State *L, Table *h, TString *key) {
    for (int n = 0; n < INDEX_CHAIN_INLINE; n++) {
        const TValue *tm = fasttm(L, h->metatable, TM_INDEX);
        if (tm == NULL) return NULL;
        if (!ttistable(tm)) break;
        h = hvalue(tm);
        const TValue *slot = luaH_getshortstr_inl(h, key);
        if (!isempty(slot)) return slot;
    }
    return &luaH_absentkey;
}

// The end of a light native call from the frame ci: a fixed count of
// results goes in place here (from the record, whose count a variable to
// close would have changed), anything else the general way.
static inline void native_results(lua_State *L, CallInfo *ci, CallInfo *newci, int n) {
    int wanted = newci->nresults;
    if (l_likely(wanted >= 0 && L->hookmask == 0)) {
        StkId res = newci->func;  // the stack may have moved
        luaD_placeresults(res, L->top - n, n, wanted);
        L->top = res + wanted;
        L->ci = ci;
    } else
        luaD_poscall(L, newci, n);
}

// A few library functions with one result wanted and their usual
// arguments, run in place: the result goes to ra as the call would put
// it. false leaves anything else to the call.
static inline bool native_known(lua_CFunction f) {
    return f == lua54_math_floor || f == lua54_str_byte || f == lua54_math_sqrt || f == lua54_math_abs;
}
static inline __attribute__((always_inline)) bool native_inline(lua_CFunction f, StkId ra, StkId top) {
    int nargs = cast_int(top - ra) - 1;
    if (nargs < 1 || nargs > 2) return false;
    TValue *a = s2v(ra + 1);
    if (f == lua54_math_floor) {
        if (ttisinteger(a)) {
            setobj(NULL, s2v(ra), a);
        } else if (ttisfloat(a)) {
            lua_Number d = floor(fltvalue(a));
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                setivalue(s2v(ra), (lua_Integer)d);
            } else
                setfltvalue(s2v(ra), d);
        } else
            return false;
    } else if (f == lua54_math_sqrt) {
        if (ttisinteger(a)) {
            setfltvalue(s2v(ra), sqrt(cast_num(ivalue(a))));
        } else if (ttisfloat(a)) {
            setfltvalue(s2v(ra), sqrt(fltvalue(a)));
        } else
            return false;
    } else if (f == lua54_math_abs) {
        if (ttisinteger(a)) {
            lua_Integer n = ivalue(a);
            setivalue(s2v(ra), n < 0 ? l_castU2S(0u - l_castS2U(n)) : n);
        } else if (ttisfloat(a)) {
            setfltvalue(s2v(ra), fabs(fltvalue(a)));
        } else
            return false;
    } else if (f == lua54_str_byte) {
        if (!ttisstring(a)) return false;
        lua_Integer p = 1;
        if (nargs == 2) {
            if (!ttisinteger(s2v(ra + 2))) return false;
            p = ivalue(s2v(ra + 2));
        }
        TString *ts = tsvalue(a);
        if (p < 1 || l_castS2U(p) > tsslen(ts)) return false;
        setivalue(s2v(ra), (unsigned char)getstr(ts)[p - 1]);
    } else
        return false;
    return true;
}

// Where the last step of next in a loop stopped (any loop, any state:
// only ever a hint).
static unsigned int next_hint;

// The results of a generic-for step at ra + 4: nres of them are there, c
// are wanted, and L->top is past them.
static inline void step_results(lua_State *L, StkId ra, int nres, int c) {
    for (int j = nres; j < c; j++) setnilvalue(s2v(ra + 4 + j));
    L->top = ra + 4 + c;
}

// A step of next over the table at ra + 1 from the key at ra + 2 (see
// step_inline); 0 for a key that is not in the table, whose call raises.
static __attribute__((noinline)) int next_step(lua_State *L, StkId ra, int c) {
    StackValue kv[2];
    setobj2s(L, &kv[0], s2v(ra + 2));
    int more = luaH_nextkey(L, hvalue(s2v(ra + 1)), kv, &next_hint);
    if (more < 0) return 0;
    if (more) {
        setobj2s(L, ra + 4, s2v(&kv[0]));
        if (c >= 2) setobj2s(L, ra + 5, s2v(&kv[1]));
    } else
        setnilvalue(s2v(ra + 4));
    step_results(L, ra, more ? 2 : 1, c);
    return 1;
}

// A step of ipairs or next over a table, done as its call would do it
// when nothing can tell the difference (no hooks, a call record and stack
// room at hand; for ipairs a value present or no __index, for next a key
// that is in the table): the results are at ra + 4, c of them, and L->top
// is past them. 0 leaves it to the call.
static inline __attribute__((always_inline)) int step_inline(lua_State *L, CallInfo *ci, StkId ra, lua_CFunction f, int c) {
    if ((f != lua54_ipairs_step && f != lua54_next) || L->hookmask != 0 || ci->next == NULL ||
        L->stack_last - L->top <= LUA_MINSTACK || getCcalls(L) + 1 >= LUAI_MAXCCALLS || !ttistable(s2v(ra + 1)))
        return 0;
    if (f == lua54_next) return next_step(L, ra, c);
    if (!ttisinteger(s2v(ra + 2))) return 0;
    lua_Integer n = intop(+, ivalue(s2v(ra + 2)), 1);
    const TValue *slot;
    if (luaV_fastgeti(L, s2v(ra + 1), n, slot)) {
        setivalue(s2v(ra + 4), n);
        if (c >= 2) setobj2s(L, ra + 5, slot);
        step_results(L, ra, 2, c);
    } else if (fasttm(L, hvalue(s2v(ra + 1))->metatable, TM_INDEX) == NULL) {
        setnilvalue(s2v(ra + 4));
        step_results(L, ra, 1, c);
    } else
        return 0;
    return 1;
}

// Each handler keeps its own dispatch jump (better branch prediction), so
// the compiler must not merge the handler tails into one shared jump.
__attribute__((optimize("no-crossjumping", "no-gcse"))) void luaV_execute(lua_State *L, CallInfo *ci) {
    LClosure *cl;
    TValue *k;
    StkId base;
    const Instruction *pc;
    int trap;
    Instruction i;
    StkId ra;
    int64_t rem;
    // Indexed by the instruction's low byte: the opcode's 7 bits and the
    // lowest bit of A, so the two halves are the same. Taking the byte needs
    // no mask.
#define FW_DISPATCH_128         &&L_OP_MOVE, &&L_OP_LOADI, &&L_OP_LOADF, &&L_OP_LOADK, &&L_OP_LOADKX, &&L_OP_LOADFALSE, \
        &&L_OP_LFALSESKIP, &&L_OP_LOADTRUE, &&L_OP_LOADNIL, &&L_OP_GETUPVAL, &&L_OP_SETUPVAL, \
        &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_GETI, &&L_OP_GETFIELD, &&L_OP_SETTABUP, \
        &&L_OP_SETTABLE, &&L_OP_SETI, &&L_OP_SETFIELD, &&L_OP_NEWTABLE, &&L_OP_SELF, &&L_OP_ADDI, \
        &&L_OP_ADDK, &&L_OP_SUBK, &&L_OP_MULK, &&L_OP_MODK, &&L_OP_POWK, &&L_OP_DIVK, &&L_OP_IDIVK, \
        &&L_OP_BANDK, &&L_OP_BORK, &&L_OP_BXORK, &&L_OP_SHRI, &&L_OP_SHLI, &&L_OP_ADD, &&L_OP_SUB, \
        &&L_OP_MUL, &&L_OP_MOD, &&L_OP_POW, &&L_OP_DIV, &&L_OP_IDIV, &&L_OP_BAND, &&L_OP_BOR, \
        &&L_OP_BXOR, &&L_OP_SHL, &&L_OP_SHR, &&L_OP_MMBIN, &&L_OP_MMBINI, &&L_OP_MMBINK, &&L_OP_UNM, \
        &&L_OP_BNOT, &&L_OP_NOT, &&L_OP_PEEK, &&L_OP_PEEK2, &&L_OP_PEEK4, &&L_OP_PEEK8, &&L_OP_LEN, \
        &&L_OP_CONCAT, &&L_OP_CLOSE, &&L_OP_TBC, &&L_OP_JMP, &&L_OP_EQ, &&L_OP_LT, &&L_OP_LE, \
        &&L_OP_EQK, &&L_OP_EQI, &&L_OP_LTI, &&L_OP_LEI, &&L_OP_GTI, &&L_OP_GEI, &&L_OP_TEST, \
        &&L_OP_TESTSET, &&L_OP_CALL, &&L_OP_TAILCALL, &&L_OP_RETURN, &&L_OP_RETURN0, \
        &&L_OP_RETURN1, &&L_OP_FORLOOP, &&L_OP_FORPREP, &&L_OP_TFORPREP, &&L_OP_TFORCALL, \
        &&L_OP_TFORLOOP, &&L_OP_SETLIST, &&L_OP_CLOSURE, &&L_OP_VARARG, &&L_OP_VARARGPREP, \
        /* 86 (EXTRAARG on its own) and every larger number do nothing */ \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, \
        &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT, &&L_DEFAULT
    static const void *const disphalf[] = {FW_DISPATCH_128};
    static_assert(sizeof disphalf / sizeof disphalf[0] == 128, "each half holds every 7-bit opcode");
    static const void *const disptab[256] = {FW_DISPATCH_128, FW_DISPATCH_128};
    const void *const *dtab = disptab;
#undef FW_DISPATCH_128
    static_assert(OP_VARARGPREP == 85);
    const bool direct = luaV_directentry == L;  // see rt_core.h
    luaV_directentry = NULL;
    // Resumed after a stop: a frame stopped at its first instruction has had
    // its call hook already.
    bool call_hooked = (ci->callstatus & CIST_HOOKYIELD) != 0;
startfunc:
    trap = L->hookmask;
returning:
    cl = clLvalue(s2v(ci->func));
    k = cl->p->k;
    pc = ci->u.l.savedpc;
    if (l_unlikely(trap)) {
        if (pc == cl->p->code) {
            if (cl->p->is_vararg)
                trap = 0;  // hooks start after VARARGPREP
            else if (!call_hooked)
                luaD_hookcall(L, ci);
        }
        ci->u.l.trap = 1;
    }
    call_hooked = false;
    base = ci->func + 1;
    reloadcyc();
    vmfetch();
    vmdispatch(i);

    // Cheap instructions cost 1 cycle instead of 2: MOVE, LOADI, LOADK,
    // LOADKX, LOADFALSE, LOADTRUE, LOADNIL, ADDI, ADDK, SUBK, BANDK, BORK,
    // BXORK, SHRI, SHLI, ADD, SUB, BAND, BOR, BXOR, SHL, SHR and UNM. Their
    // handlers end in vmbreak1, or call refund() where they end another way.
    vmcase(OP_MOVE) {
        setobjs2s(L, ra, RB(i));
        vmbreak1;
    }
    vmcase(OP_LOADI) {
        lua_Integer b = GETARG_sBx(i);
        setivalue(s2v(ra), b);
        vmbreak1;
    }
    vmcase(OP_LOADF) {
        int b = GETARG_sBx(i);
        setfltvalue(s2v(ra), cast_num(b));
        vmbreak;
    }
    vmcase(OP_LOADK) {
        TValue *rb = k + GETARG_Bx(i);
        setobj2s(L, ra, rb);
        vmbreak1;
    }
    vmcase(OP_LOADKX) {
        TValue *rb = k + GETARG_Ax(*pc);
        pc++;
        setobj2s(L, ra, rb);
        vmbreak1;
    }
    vmcase(OP_LOADFALSE) {
        setbfvalue(s2v(ra));
        vmbreak1;
    }
    vmcase(OP_LFALSESKIP) {
        setbfvalue(s2v(ra));
        pc++;
        vmbreak;
    }
    vmcase(OP_LOADTRUE) {
        setbtvalue(s2v(ra));
        vmbreak1;
    }
    vmcase(OP_LOADNIL) {
        int b = GETARG_B(i);
        do {
            setnilvalue(s2v(ra++));
        } while (b--);
        vmbreak1;
    }
    vmcase(OP_GETUPVAL) {
        int b = GETARG_B(i);
        setobj2s(L, ra, cl->upvals[b]->v);
        vmbreak;
    }
    vmcase(OP_SETUPVAL) {
        UpVal *uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v, s2v(ra));
        luaC_barrier(L, uv, s2v(ra));
        vmbreak;
    }
    vmcase(OP_GETTABUP) {
        const TValue *slot;
        TValue *upval = cl->upvals[GETARG_B(i)]->v;
        TValue *rc = KC(i);
        TString *key = tsvalue(rc);
        if (luaV_fastget(L, upval, key, slot, luaH_getshortstr_inl)) {
            setobj2s(L, ra, slot);
        } else if (absent_plain(L, slot, upval))
            setnilvalue(s2v(ra));
        else
            Protect(luaV_finishget(L, upval, rc, ra, slot));
        vmbreak;
    }
    vmcase(OP_GETTABLE) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = vRC(i);
        lua_Unsigned n;
        if (ttisinteger(rc) && arrayhit(rb, ivalue(rc), slot)) {
            setobj2s(L, ra, slot);
            vmbreak;
        }
        if (ttisinteger(rc) ? (cast_void(n = ivalue(rc)), luaV_fastgeti(L, rb, n, slot))
                            : luaV_fastget(L, rb, rc, slot, get_anykey)) {
            setobj2s(L, ra, slot);
        } else if (absent_plain(L, slot, rb))
            setnilvalue(s2v(ra));
        else
            Protect(luaV_finishget(L, rb, rc, ra, slot));
        vmbreak;
    }
    vmcase(OP_GETI) {
        const TValue *slot;
        TValue *rb = vRB(i);
        int c = GETARG_C(i);
        if (arrayhit(rb, c, slot) || luaV_fastgeti(L, rb, c, slot)) {
            setobj2s(L, ra, slot);
        } else if (absent_plain(L, slot, rb)) {
            setnilvalue(s2v(ra));
        } else {
            TValue key;
            setivalue(&key, c);
            Protect(luaV_finishget(L, rb, &key, ra, slot));
        }
        vmbreak;
    }
    vmcase(OP_GETFIELD) {
        TValue *rb = vRB(i);
        TValue *rc = KC(i);
        TString *key = tsvalue(rc);
        if (l_likely(ttistable(rb))) {
            const TValue *slot = luaH_getshortstr_inl(hvalue(rb), key);
            if (!isempty(slot)) {
                setobj2s(L, ra, slot);
                vmbreak;
            }
            const TValue *res = index_chain_shortstr(L, hvalue(rb), key);
            if (res == NULL) {
                setnilvalue(s2v(ra));
                vmbreak;
            } else if (res != &luaH_absentkey) {
                setobj2s(L, ra, res);
                vmbreak;
            }
            Protect(luaV_finishget(L, rb, rc, ra, slot));
            vmbreak;
        }
        Protect(luaV_finishget(L, rb, rc, ra, NULL));
        vmbreak;
    }
    vmcase(OP_SETTABUP) {
        const TValue *slot;
        TValue *upval = cl->upvals[GETARG_A(i)]->v;
        TValue *rb = KB(i);
        TValue *rc = RKC(i);
        TString *key = tsvalue(rb);
        if (luaV_fastget(L, upval, key, slot, luaH_getshortstr_inl)) {
            luaV_finishfastset(L, upval, slot, rc);
        } else
            Protect(luaV_finishset(L, upval, rb, rc, slot));
        vmbreak;
    }
    vmcase(OP_SETTABLE) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = RKC(i);
        lua_Unsigned n;
        if (ttisinteger(rb) && arrayhit(s2v(ra), ivalue(rb), slot)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
            vmbreak;
        }
        if (ttisinteger(rb) ? (cast_void(n = ivalue(rb)), luaV_fastgeti(L, s2v(ra), n, slot))
                            : luaV_fastget(L, s2v(ra), rb, slot, get_anykey)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else if (absent_plainset(L, slot, s2v(ra)))
            Protect(newkey_plain(L, hvalue(s2v(ra)), rb, slot, rc));
        else
            Protect(luaV_finishset(L, s2v(ra), rb, rc, slot));
        vmbreak;
    }
    vmcase(OP_SETI) {
        const TValue *slot;
        int c = GETARG_B(i);
        TValue *rc = RKC(i);
        if (arrayhit(s2v(ra), c, slot) || luaV_fastgeti(L, s2v(ra), c, slot)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
            TValue key;
            setivalue(&key, c);
            Protect(luaV_finishset(L, s2v(ra), &key, rc, slot));
        }
        vmbreak;
    }
    vmcase(OP_SETFIELD) {
        const TValue *slot;
        TValue *rb = KB(i);
        TValue *rc = RKC(i);
        TString *key = tsvalue(rb);
        if (luaV_fastget(L, s2v(ra), key, slot, luaH_getshortstr_inl)) {
            luaV_finishfastset(L, s2v(ra), slot, rc);
        } else if (absent_plainset(L, slot, s2v(ra)))
            Protect(newfield_plain(L, hvalue(s2v(ra)), rb, slot, rc));
        else
            Protect(luaV_finishset(L, s2v(ra), rb, rc, slot));
        vmbreak;
    }
    vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        if (b > 0) b = 1 << (b - 1);
        if (TESTARG_k(i)) c += GETARG_Ax(*pc) * (MAXARG_C + 1);
        pc++;
        L->top = ra + 1;
        savepc(L);
        Table *t = luaH_new(L);
        sethvalue2s(L, ra, t);
        if (b != 0 || c != 0) luaH_presize(L, t, c, b);
        reloadcyc();
        checkGC(L, ra + 1);
        vmbreak;
    }
    vmcase(OP_SELF) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = RKC(i);
        TString *key = tsvalue(rc);
        setobj2s(L, ra + 1, rb);
        if (l_likely(key->tt == LUA_VSHRSTR)) {
            if (luaV_fastget(L, rb, key, slot, luaH_getshortstr_inl)) {
                setobj2s(L, ra, slot);
                vmbreak;
            }
            // The usual object: a table without the method, which one of
            // its classes has.
            if (slot != NULL) {
                const TValue *res = index_chain_shortstr(L, hvalue(rb), key);
                if (res != NULL && res != &luaH_absentkey) {
                    setobj2s(L, ra, res);
                    vmbreak;
                }
            }
        } else if (luaV_fastget(L, rb, key, slot, luaH_getstr)) {
            setobj2s(L, ra, slot);
            vmbreak;
        }
        Protect(luaV_finishget(L, rb, rc, ra, slot));
        vmbreak;
    }
    vmcase(OP_ADDI) {
        op_arithI(L, l_addi, luai_numadd, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_ADDK) {
        op_arithK(L, l_addi, luai_numadd, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_SUBK) {
        op_arithK(L, l_subi, luai_numsub, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_MULK) {
        op_arithK(L, l_muli, luai_nummul, vmbreak);
        vmbreak;
    }
    vmcase(OP_MODK) {
        op_arithK(L, luaV_mod, luai_nummod, vmbreak);
        vmbreak;
    }
    vmcase(OP_POWK) {
        op_arithfK(L, luai_numpow);
        vmbreak;
    }
    vmcase(OP_DIVK) {
        op_arithfK(L, luai_numdiv);
        vmbreak;
    }
    vmcase(OP_IDIVK) {
        op_arithK(L, luaV_idiv, luai_numidiv, vmbreak);
        vmbreak;
    }
    vmcase(OP_BANDK) {
        op_bitwiseK(L, l_band, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_BORK) {
        op_bitwiseK(L, l_bor, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_BXORK) {
        op_bitwiseK(L, l_bxor, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_SHRI) {
        TValue *rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            pc++;
            setivalue(s2v(ra), luaV_shiftl(ib, -ic));
            vmbreak1;
        }
        vmbreak1;
    }
    vmcase(OP_SHLI) {
        TValue *rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            pc++;
            setivalue(s2v(ra), luaV_shiftl(ic, ib));
            vmbreak1;
        }
        vmbreak1;
    }
    vmcase(OP_ADD) {
        op_arith(L, l_addi, luai_numadd, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_SUB) {
        op_arith(L, l_subi, luai_numsub, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_MUL) {
        op_arith(L, l_muli, luai_nummul, vmbreak);
        vmbreak;
    }
    vmcase(OP_MOD) {
        op_arith(L, luaV_mod, luai_nummod, vmbreak);
        vmbreak;
    }
    vmcase(OP_POW) {
        op_arithf(L, luai_numpow);
        vmbreak;
    }
    vmcase(OP_DIV) {
        op_arithf(L, luai_numdiv);
        vmbreak;
    }
    vmcase(OP_IDIV) {
        op_arith(L, luaV_idiv, luai_numidiv, vmbreak);
        vmbreak;
    }
    vmcase(OP_BAND) {
        op_bitwise(L, l_band, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_BOR) {
        op_bitwise(L, l_bor, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_BXOR) {
        op_bitwise(L, l_bxor, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_SHR) {
        op_bitwise(L, luaV_shiftr, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_SHL) {
        op_bitwise(L, luaV_shiftl, vmbreak1);
        vmbreak1;
    }
    vmcase(OP_MMBIN) {
        Instruction pi = *(pc - 2);
        TValue *rb = vRB(i);
        TMS tm = (TMS)GETARG_C(i);
        StkId result = RA(pi);
        Protect(luaT_trybinTM(L, s2v(ra), rb, result, tm));
        vmbreak;
    }
    vmcase(OP_MMBINI) {
        Instruction pi = *(pc - 2);
        int imm = GETARG_sB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybiniTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
    }
    vmcase(OP_MMBINK) {
        Instruction pi = *(pc - 2);
        TValue *imm = KB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybinassocTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
    }
    vmcase(OP_UNM) {
        refund();
        TValue *rb = vRB(i);
        lua_Number nb;
        if (ttisinteger(rb)) {
            lua_Integer ib = ivalue(rb);
            setivalue(s2v(ra), intop(-, 0, ib));
        } else if (tonumberns(rb, nb)) {
            setfltvalue(s2v(ra), -nb);
        } else
            Protect(luaT_trybinTM(L, rb, rb, ra, TM_UNM));
        vmbreak;
    }
    vmcase(OP_BNOT) {
        TValue *rb = vRB(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
            setivalue(s2v(ra), intop(^, ~l_castS2U(0), ib));
        } else
            Protect(luaT_trybinTM(L, rb, rb, ra, TM_BNOT));
        vmbreak;
    }
    vmcase(OP_NOT) {
        TValue *rb = vRB(i);
        if (l_isfalse(rb))
            setbtvalue(s2v(ra));
        else
            setbfvalue(s2v(ra));
        vmbreak;
    }
    vmcase(OP_PEEK) {
        op_peek(conv_u8, lua_peek_hook);
        vmbreak;
    }
    vmcase(OP_PEEK2) {
        op_peek(conv_i16, lua_peek2_hook);
        vmbreak;
    }
    vmcase(OP_PEEK4) {
        op_peek(conv_i32, lua_peek4_hook);
        vmbreak;
    }
    vmcase(OP_PEEK8) {
        op_peek(conv_i64, lua_peek8_hook);
        vmbreak;
    }
    vmcase(OP_LEN) {
        TValue *rb = vRB(i);
        // A table without __len, or a short string, needs no call out.
        if (ttistable(rb) && fasttm(L, hvalue(rb)->metatable, TM_LEN) == NULL) {
            Table *h = hvalue(rb);
            unsigned int limit = h->alimit;
            // The usual borders, which need no update of the hint: the
            // hint's last slot is set and either the array ends there with
            // no hash part, or the next slot of the array is empty.
            if ((limit == 0 || !isempty(&h->array[limit - 1])) &&
                (limitequalsasize(h) ? isdummy(h) : isempty(&h->array[limit]))) {
                setivalue(s2v(ra), (lua_Integer)limit);
            } else {
                setivalue(s2v(ra), l_castU2S(luaH_getn(h)));
            }
        } else if (ttisshrstring(rb)) {
            setivalue(s2v(ra), tsvalue(rb)->shrlen);
        } else if (ttislngstring(rb)) {
            setivalue(s2v(ra), l_castU2S(tsvalue(rb)->u.lnglen));
        } else
            Protect(luaV_objlen(L, ra, rb));
        vmbreak;
    }
    vmcase(OP_CONCAT) {
        int n = GETARG_B(i);
        L->top = ra + n;
        ProtectNT(luaV_concat(L, n));
        checkGC(L, L->top);
        vmbreak;
    }
    vmcase(OP_CLOSE) {
        Protect(luaF_close(L, ra, CLOSEKTOP, 1));
        vmbreak;
    }
    vmcase(OP_TBC) {
        halfProtect(luaF_newtbcupval(L, ra));
        vmbreak;
    }
    vmcase(OP_JMP) {
        dojump(ci, i, 0);
        vmbreak;
    }
    vmcase(OP_EQ) {
        int cond;
        TValue *rb = vRB(i);
        TValue *va = s2v(ra);
        int tt = rawtt(va);
        // Values of one type decided here: numbers, nil and booleans by
        // value, everything else by identity, and two different tables
        // whose metatables have no __eq (the absence flags look it up
        // once). Other cases (mixed numbers, long strings, userdata, an
        // __eq to call) take the general comparison.
        if (tt == rawtt(rb)) {
            if (tt == LUA_VNUMFLT)
                cond = fltvalue(va) == fltvalue(rb);
            else if (tt == LUA_VNIL || tt == LUA_VFALSE || tt == LUA_VTRUE || val_(va).p == val_(rb).p)
                cond = 1;
            else if (tt == ctb(LUA_VTABLE) && fasttm(L, hvalue(va)->metatable, TM_EQ) == NULL &&
                     fasttm(L, hvalue(rb)->metatable, TM_EQ) == NULL)
                cond = 0;
            else if (tt != ctb(LUA_VTABLE) && tt != ctb(LUA_VUSERDATA) && tt != ctb(LUA_VLNGSTR))
                cond = 0;
            else
                Protect(cond = luaV_equalobj(L, va, rb));
        } else if (ttisnumber(va) && ttisnumber(rb))
            cond = luaV_rawequalobj(va, rb);
        else
            cond = 0;  // values of two types are never equal
        docondjump();
        vmbreak;
    }
    vmcase(OP_LT) {
        op_order(L, l_lti, LTnum, lessthanothers);
        vmbreak;
    }
    vmcase(OP_LE) {
        op_order(L, l_lei, LEnum, lessequalothers);
        vmbreak;
    }
    vmcase(OP_EQK) {
        TValue *rb = KB(i);
        TValue *va = s2v(ra);
        int tt = rawtt(va);
        int cond;
        // The constant is nil, a boolean, a number or a string: only long
        // strings and mixed numbers need the general comparison.
        if (tt == rawtt(rb)) {
            if (tt == LUA_VNUMFLT)
                cond = fltvalue(va) == fltvalue(rb);
            else if (tt == LUA_VNIL || tt == LUA_VFALSE || tt == LUA_VTRUE || val_(va).p == val_(rb).p)
                cond = 1;
            else if (tt == ctb(LUA_VLNGSTR))
                cond = luaV_rawequalobj(va, rb);
            else
                cond = 0;
        } else if (ttisnumber(va) && ttisnumber(rb))
            cond = luaV_rawequalobj(va, rb);
        else
            cond = 0;
        docondjump();
        vmbreak;
    }
    vmcase(OP_EQI) {
        int cond;
        int im = GETARG_sB(i);
        if (ttisinteger(s2v(ra)))
            cond = (ivalue(s2v(ra)) == im);
        else if (ttisfloat(s2v(ra)))
            cond = fltvalue(s2v(ra)) == cast_num(im);
        else
            cond = 0;
        docondjump();
        vmbreak;
    }
    vmcase(OP_LTI) {
        op_orderI(L, l_lti, l_lti, 0, TM_LT);
        vmbreak;
    }
    vmcase(OP_LEI) {
        op_orderI(L, l_lei, l_lei, 0, TM_LE);
        vmbreak;
    }
    vmcase(OP_GTI) {
        op_orderI(L, l_gti, l_gti, 1, TM_LT);
        vmbreak;
    }
    vmcase(OP_GEI) {
        op_orderI(L, l_gei, l_gei, 1, TM_LE);
        vmbreak;
    }
    vmcase(OP_TEST) {
        int cond = !l_isfalse(s2v(ra));
        docondjump();
        vmbreak;
    }
    vmcase(OP_TESTSET) {
        TValue *rb = vRB(i);
        if (l_isfalse(rb) == GETARG_k(i))
            pc++;
        else {
            setobj2s(L, ra, rb);
            donextjump(ci);
        }
        vmbreak;
    }
    vmcase(OP_CALL) {
        CallInfo *newci;
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        if (b != 0) L->top = ra + b;
        // The count is stored only on the ways that leave the loop's hands
        // (growing the stack, hooks, native functions); the quick Lua-to-Lua
        // call keeps it in its registers.
        ci->u.l.savedpc = pc;
        if (ttisLclosure(s2v(ra))) {  // script function: set up its frame here
            Proto *p = clLvalue(s2v(ra))->p;
            StkId top = (b != 0) ? ra + b : L->top;  // known without reading it back
            int narg = (b != 0) ? b - 1 : cast_int(top - ra) - 1;
            int nfixparams = p->numparams;
            int fsize = p->maxstacksize;
            bool quick = L->hookmask == 0;
            if (l_unlikely(top + fsize >= L->stack_last)) {
                ptrdiff_t t__ = savestack(L, ra);
                cpu_cycles = curcyc();
                luaC_checkGC(L);
                luaD_growstack(L, fsize, 1);
                reloadcyc();
                ra = restorestack(L, t__);
                quick = false;  // the collector may have run code
            }
            if (l_unlikely(ci->next == NULL)) {
                // A new call record: the allocator may charge cycles, so the
                // count goes to memory first and is reloaded afterwards.
                cpu_cycles = curcyc();
                luaE_extendCI(L);
                reloadcyc();
                quick = false;
            }
            newci = ci->next;
            L->ci = newci;
            newci->nresults = (short)nresults;
            newci->u.l.savedpc = p->code;
            newci->top = ra + 1 + fsize;
            newci->func = ra;
            newci->callstatus = 0;
            for (; narg < nfixparams; narg++) setnilvalue(s2v(L->top++));
            if (l_likely(quick)) {
                // No hooks and nothing run since the threshold was made: the
                // count stays in its register, the threshold only changes
                // with a frame's trap.
                int traps = ci->u.l.trap | newci->u.l.trap;
                ci = newci;
                cl = clLvalue(s2v(ra));
                k = p->k;
                pc = p->code;
                base = ra + 1;
                trap = 0;
                if (l_unlikely(traps)) rethreshold();
                vmfetch();
                vmdispatch(i);
            }
            cpu_cycles = curcyc();
            ci = newci;
            goto startfunc;
        }
        cpu_cycles = curcyc();
        if (ttislcf(s2v(ra)) && L->hookmask == 0 && ci->next != NULL &&
            l_likely(L->stack_last - L->top > LUA_MINSTACK)) {
            // Light native function with room on the stack and a call record
            // at hand: the steps of the general call without its tests.
            lua_CFunction f = fvalue(s2v(ra));
            if (nresults == 1 && native_known(f) && native_inline(f, ra, L->top)) {
                L->top = ra + 1;
                vmbreak;
            }
            newci = ci->next;
            L->ci = newci;
            newci->nresults = (short)nresults;
            newci->callstatus = CIST_C;
            newci->top = L->top + LUA_MINSTACK;
            newci->func = ra;
            CallInfo *oldyci = luaV_yieldci;
            if (direct) luaV_yieldci = newci;
            int n = (*f)(L);
            luaV_yieldci = oldyci;
            if (direct && l_unlikely(L->status == LUA_YIELD)) return;  // it yielded
            // One result, the usual case, in place at once; the count is
            // read back from the record, not kept across the call.
            int wanted = newci->nresults;
            if (l_likely(wanted == 1 && L->hookmask == 0)) {
                ra = newci->func;  // the stack may have moved
                if (n == 0)
                    setnilvalue(s2v(ra));
                else
                    setobjs2s(L, ra, L->top - n);
                L->top = ra + 1;
                L->ci = ci;
            } else
                native_results(L, ci, newci, n);
            updatetrap(ci);
            updatebase(ci);
            vmbreak;
        }
        if ((newci = luaD_precall(L, ra, nresults)) == NULL)
            updatetrap(ci);
        else {
            ci = newci;
            goto startfunc;
        }
        vmbreak;
    }
    vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        int n;
        int nparams1 = GETARG_C(i);
        int delta = (nparams1) ? ci->u.l.nextraargs + nparams1 : 0;
        if (b != 0)
            L->top = ra + b;
        else
            b = cast_int(L->top - ra);
        savepc(ci);
        if (TESTARG_k(i)) luaF_closeupval(L, base);
        if (ttisLclosure(s2v(ra)) && L->hookmask == 0 && !ci->u.l.trap) {
            // Script function with room on the stack: the frame is reused
            // here as luaD_pretailcall does, and the count stays in its
            // registers (closing upvalues neither allocates nor runs code).
            Proto *p = clLvalue(s2v(ra))->p;
            int fsize = p->maxstacksize;
            if (l_likely(L->stack_last - L->top > fsize - delta)) {
                int nfixparams = p->numparams;
                StkId func = ci->func - delta;
                ci->func = func;
                for (int j = 0; j < b; j++) setobjs2s(L, func + j, ra + j);
                for (; b <= nfixparams; b++) setnilvalue(s2v(func + b));
                ci->top = func + 1 + fsize;
                ci->callstatus |= CIST_TAIL;
                L->top = func + b;
                cl = clLvalue(s2v(func));
                k = p->k;
                pc = p->code;
                ci->u.l.savedpc = pc;
                base = func + 1;
                trap = 0;
                vmfetch();
                vmdispatch(i);
            }
        }
        if (ttislcf(s2v(ra)) && L->hookmask == 0 && native_known(fvalue(s2v(ra))) &&
            native_inline(fvalue(s2v(ra)), ra, ra + b)) {
            n = 1;  // the in-place result, as the call would leave it
            L->top = ra + 1;
        } else if ((n = luaD_pretailcall(L, ci, ra, b, delta)) < 0)
            goto startfunc;
        ci->func -= delta;
        luaD_poscall(L, ci, n);
        updatetrap(ci);
        // Nothing to trace on the way back: the caller's frame is taken up
        // as a script return to it would.
        if (L->hookmask == 0 && !trap && !(ci->callstatus & CIST_FRESH)) goto quickret;
        goto ret;
    }
    vmcase(OP_RETURN) {
        int n = GETARG_B(i) - 1;
        int nparams1 = GETARG_C(i);
        if (n >= 0 && !TESTARG_k(i) && L->hookmask == 0 && ci->nresults >= 0) {
            // A fixed count of results, nothing to close or trace: they go
            // in place here, as the general return would put them.
            int wanted = ci->nresults;
            if (nparams1) ci->func -= ci->u.l.nextraargs + nparams1;
            StkId res = ci->func;
            luaD_placeresults(res, ra, n, wanted);
            L->top = res + wanted;
            L->ci = ci->previous;
            if (l_likely(!trap && !(ci->callstatus & CIST_FRESH))) goto quickret;
            goto ret;
        }
        if (n < 0) n = cast_int(L->top - ra);
        savepc(ci);
        if (TESTARG_k(i)) {
            ci->u2.nres = n;
            if (L->top < ci->top) L->top = ci->top;
            luaF_close(L, base, CLOSEKTOP, 1);
            updatetrap(ci);
            updatestack(ci);
        }
        if (nparams1) ci->func -= ci->u.l.nextraargs + nparams1;
        L->top = ra + n;
        luaD_poscall(L, ci, n);
        updatetrap(ci);
        goto ret;
    }
    vmcase(OP_RETURN0) {
        if (l_unlikely(L->hookmask)) {
            L->top = ra;
            savepc(ci);
            luaD_poscall(L, ci, 0);
            reloadcyc();
            trap = 1;
        } else {
            L->ci = ci->previous;
            L->top = base - 1;
            for (int nres = ci->nresults; l_unlikely(nres > 0); nres--) setnilvalue(s2v(L->top++));
            if (l_likely(!trap && !(ci->callstatus & CIST_FRESH))) goto quickret;
        }
        goto ret;
    }
    vmcase(OP_RETURN1) {
        if (l_unlikely(L->hookmask)) {
            L->top = ra + 1;
            savepc(ci);
            luaD_poscall(L, ci, 1);
            reloadcyc();
            trap = 1;
        } else {
            int nres = ci->nresults;
            L->ci = ci->previous;
            if (l_likely(nres == 1)) {
                setobjs2s(L, base - 1, ra);
                L->top = base;
            } else if (nres == 0)
                L->top = base - 1;
            else {
                setobjs2s(L, base - 1, ra);
                L->top = base;
                for (; nres > 1; nres--) setnilvalue(s2v(L->top++));
            }
            if (l_likely(!trap && !(ci->callstatus & CIST_FRESH))) goto quickret;
        }
        goto ret;
    }
    vmcase(OP_FORLOOP) {
        if (ttisinteger(s2v(ra + 2))) {
            lua_Unsigned count = l_castS2U(ivalue(s2v(ra + 1)));
            if (count > 0) {
                lua_Integer step = ivalue(s2v(ra + 2));
                lua_Integer idx = ivalue(s2v(ra));
                chgivalue(s2v(ra + 1), l_castU2S(count - 1));
                idx = intop(+, idx, step);
                chgivalue(s2v(ra), idx);
                setivalue(s2v(ra + 3), idx);
                pc -= GETARG_Bx(i);
            }
        } else if (floatforloop(ra))
            pc -= GETARG_Bx(i);
        vmbreak;
    }
    vmcase(OP_FORPREP) {
        // The usual loop (integer start and limit, step 1) is prepared here.
        if (ttisinteger(s2v(ra)) && ttisinteger(s2v(ra + 1)) && ttisinteger(s2v(ra + 2)) &&
            ivalue(s2v(ra + 2)) == 1) {
            lua_Integer init = ivalue(s2v(ra));
            lua_Integer limit = ivalue(s2v(ra + 1));
            setivalue(s2v(ra + 3), init);
            if (init > limit)
                pc += GETARG_Bx(i) + 1;
            else
                chgivalue(s2v(ra + 1), l_castU2S(l_castS2U(limit) - l_castS2U(init)));
            vmbreak;
        }
        savestate(L, ci);
        if (forprep(L, ra)) pc += GETARG_Bx(i) + 1;
        vmbreak;
    }
    vmcase(OP_TFORPREP) {
        halfProtect(luaF_newtbcupval(L, ra + 3));
        pc += GETARG_Bx(i);
        i = *(pc++);
        goto l_tforcall;
    }
    vmcase(OP_TFORCALL) {
    l_tforcall:
        memcpy((void *)(ra + 4), (void *)ra, 3 * sizeof(*ra));
        L->top = ra + 4 + 3;
        if (ttislcf(s2v(ra)) && step_inline(L, ci, ra, fvalue(s2v(ra)), GETARG_C(i))) {
            i = *(pc++);
            goto l_tforloop;
        }
        if ((ttislcf(s2v(ra)) || ttisCclosure(s2v(ra))) && L->hookmask == 0 && ci->next != NULL &&
            L->stack_last - L->top > LUA_MINSTACK && getCcalls(L) + 1 < LUAI_MAXCCALLS) {
            // A native iterator with room on the stack and a call record at
            // hand: the steps of the general call without its tests. A
            // yield or an error leaves by the same way as from there.
            int c = GETARG_C(i);
            CallInfo *newci = ci->next;
            savepc(L);
            L->nCcalls++;
            L->ci = newci;
            newci->nresults = (short)c;
            newci->callstatus = CIST_C;
            newci->top = L->top + LUA_MINSTACK;
            newci->func = ra + 4;
            lua_CFunction f = ttislcf(s2v(ra)) ? fvalue(s2v(ra)) : clCvalue(s2v(ra))->f;
            int n = (*f)(L);
            L->nCcalls--;
            native_results(L, ci, newci, n);
            updatetrap(ci);
            updatestack(ci);
            i = *(pc++);
            goto l_tforloop;
        }
        ProtectNT(luaD_call(L, ra + 4, GETARG_C(i)));
        updatestack(ci);
        i = *(pc++);
        goto l_tforloop;
    }
    vmcase(OP_TFORLOOP) {
    l_tforloop:
        if (!ttisnil(s2v(ra + 4))) {
            setobjs2s(L, ra + 2, ra + 4);
            pc -= GETARG_Bx(i);
        }
        vmbreak;
    }
    vmcase(OP_SETLIST) {
        int n = GETARG_B(i);
        unsigned int last = GETARG_C(i);
        Table *h = hvalue(s2v(ra));
        if (n == 0)
            n = cast_int(L->top - ra) - 1;
        else
            L->top = ci->top;
        last += n;
        if (TESTARG_k(i)) {
            last += GETARG_Ax(*pc) * (MAXARG_C + 1);
            pc++;
        }
        if (last > luaH_realasize(h)) {
            savepc(L);
            luaH_resizearray(L, h, last);
            reloadcyc();
        }
        for (; n > 0; n--) {
            TValue *val = s2v(ra + n);
            setobj2t(L, &h->array[last - 1], val);
            last--;
            luaC_barrierback(L, obj2gco(h), val);
        }
        vmbreak;
    }
    vmcase(OP_CLOSURE) {
        Proto *p = cl->p->p[GETARG_Bx(i)];
        halfProtect(pushclosure(L, p, cl->upvals, base, ra));
        checkGC(L, ra + 1);
        vmbreak;
    }
    vmcase(OP_VARARG) {
        int n = GETARG_C(i) - 1;
        Protect(luaT_getvarargs(L, ci, ra, n));
        vmbreak;
    }
    vmcase(OP_VARARGPREP) {
        ProtectNT(luaT_adjustvarargs(L, GETARG_A(i), ci, cl->p));
        if (l_unlikely(L->hookmask)) {
            luaD_hookcall(L, ci);
            L->oldpc = 1;  // the next instruction counts as a new line
            reloadcyc();   // the call hook may have set a line hook
        }
        updatebase(ci);
        vmbreak;
    }
L_DEFAULT:
    vmbreak;

// Back into a script caller with no hooks and nothing run since the
// threshold was made: as at ret/returning, without storing and reloading
// the count.
quickret: {
        int traps = ci->u.l.trap;
        ci = ci->previous;
        traps |= ci->u.l.trap;
        cl = clLvalue(s2v(ci->func));
        k = cl->p->k;
        pc = ci->u.l.savedpc;
        base = ci->func + 1;
        if (l_unlikely(traps)) rethreshold();
        vmfetch();
        vmdispatch(i);
    }

ret:
    cpu_cycles = curcyc();
    if (ci->callstatus & CIST_FRESH) return;
    ci = ci->previous;
    goto returning;
}
