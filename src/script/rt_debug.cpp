// Debug information: line numbers, frames, locals, names of values in
// error messages, hooks, and runtime errors.
#include "script/rt_core.h"

#define LUA_ENV "_ENV"
#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_VCCL)

// savedpc points one past the instruction being run, so the current index is the difference minus
// one: savedpc at code+5 gives pc 4.
static inline int pcRel(const Instruction *pc, const Proto *p) { return cast_int(pc - p->code) - 1; }
static int currentpc(CallInfo *ci) { return pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

// Returns -1 without line info. Otherwise it starts from the nearest absolute entry at or before
// pc, or from linedefined at pc -1 when there is none. It then adds the deltas
// lineinfo[basepc+1..pc]. Example: linedefined 5, no absolute entries, lineinfo {1,0,2}, pc 2
// gives 5+1+0+2 = 8.
int luaG_getfuncline(const Proto *f, int pc) {
    if (f->lineinfo == NULL) return -1;
    int basepc, baseline;
    if (f->sizeabslineinfo == 0 || pc < f->abslineinfo[0].pc) {
        basepc = -1;
        baseline = f->linedefined;
    } else {
        int lo = 0, hi = f->sizeabslineinfo - 1;  // last entry with pc <= target
        while (lo < hi) {
            // The midpoint rounds up so that lo = m still moves forward when hi = lo+1 (lo 0, hi 1
            // gives m 1).
            int m = (lo + hi + 1) / 2;
            if (f->abslineinfo[m].pc <= pc) lo = m;
            else hi = m - 1;
        }
        basepc = f->abslineinfo[lo].pc;
        baseline = f->abslineinfo[lo].line;
    }
    while (basepc++ < pc) baseline += f->lineinfo[basepc];
    return baseline;
}

static int getcurrentline(CallInfo *ci) { return luaG_getfuncline(ci_func(ci)->p, currentpc(ci)); }

// ---------------------------------------------------------------------------
// Hooks.

static void settraps(CallInfo *ci) {
    // Sets the trap flag on every script frame down the whole chain, not just the running one.
    // luaG_traceexec clears a frame's flag again when neither line nor count hooks are on.
    for (; ci != NULL; ci = ci->previous)
        if (isLua(ci)) ci->u.l.trap = 1;
}

#define resethookcount(L) (L->hookcount = L->basehookcount)

void lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
    // A null hook or a zero mask turns every hook off, and both are cleared together, so
    // lua_gethook then reports NULL.
    if (func == NULL || mask == 0) {
        mask = 0;
        func = NULL;
    }
    settraps(L->ci);
    L->hook = func;
    // The count is kept as a base value; hookcount counts down from it in luaG_traceexec and is
    // reset to it there.
    L->basehookcount = count;
    resethookcount(L);
    L->hookmask = cast_byte(mask);
}

lua_Hook lua_gethook(lua_State *L) { return L->hook; }
int lua_gethookmask(lua_State *L) { return L->hookmask; }
int lua_gethookcount(lua_State *L) { return L->basehookcount; }

// Level 0 is the running frame and each level is one frame further back; base_ci is never
// reported. Example: with three frames above base_ci, level 2 is the oldest and level 3 returns 0,
// as does any negative level.
int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
    CallInfo *ci;
    if (level < 0) return 0;
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
    if (level == 0 && ci != &L->base_ci) {
        ar->i_ci = ci;
        return 1;
    }
    return 0;
}

static const char *upvalname(const Proto *p, int uv) {
    TString *s = p->upvalues[uv].name;
    if (s == NULL) return "?";
    return getstr(s);
}

// For negative n, -1 maps to func - nextra and -nextra maps to func - 1. Any n below -nextra, or a
// function that is not vararg, gives NULL.
static const char *findvararg(CallInfo *ci, int n, StkId *pos) {
    if (clLvalue(s2v(ci->func))->p->is_vararg) {
        int nextra = ci->u.l.nextraargs;
        if (n >= -nextra) {
            *pos = ci->func - nextra - (n + 1);
            return "(vararg)";
        }
    }
    return NULL;
}

const char *luaG_findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
    StkId base = ci->func + 1;
    const char *name = NULL;
    if (isLua(ci)) {
        // Negative n is only looked up in script frames. In a C frame it fails the n > 0 test
        // below and yields NULL.
        if (n < 0) return findvararg(ci, n, pos);
        name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
    }
    if (name == NULL) {
        // The current frame ends at L->top; an older frame ends at the function slot of the frame
        // above it. An unnamed slot counts as a temporary only from 1 up to that limit.
        StkId limit = (ci == L->ci) ? L->top : ci->next->func;
        if (limit - base >= n && n > 0)
            name = isLua(ci) ? "(temporary)" : "(C temporary)";
        else
            return NULL;
    }
    // Local n lives at base + n - 1, so local 1 is the slot just above the function. pos may be
    // NULL.
    if (pos) *pos = base + (n - 1);
    return name;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
    const char *name;
    // With no record, the function on top of the stack is asked at pc 0, so only names live at its
    // first instruction are found. Nothing is pushed or popped.
    if (ar == NULL) {
        if (!isLfunction(s2v(L->top - 1)))
            name = NULL;
        else
            name = luaF_getlocalname(clLvalue(s2v(L->top - 1))->p, n, 0);
    } else {
        StkId pos = NULL;
        name = luaG_findlocal(L, ar->i_ci, n, &pos);
        if (name) {
            // The local's value is pushed as a copy; the name is the return value.
            setobjs2s(L, L->top, pos);
            api_incr_top(L);
        }
    }
    return name;
}

// Pops the top value into the local only when the slot is found. On NULL the value stays on the
// stack.
const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
    StkId pos = NULL;
    const char *name = luaG_findlocal(L, ar->i_ci, n, &pos);
    if (name) {
        setobjs2s(L, pos, L->top - 1);
        L->top--;
    }
    return name;
}

// Light C functions reach here with cl NULL and are reported as C. A prototype with no source
// string reports "=?". short_src is always rebuilt from source and srclen.
static void funcinfo(lua_Debug *ar, Closure *cl) {
    if (noLuaClosure(cl)) {
        ar->source = "=[C]";
        ar->srclen = 4;
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        const Proto *p = cl->l.p;
        if (p->source) {
            ar->source = getstr(p->source);
            ar->srclen = tsslen(p->source);
        } else {
            ar->source = "=?";
            ar->srclen = 2;
        }
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, ar->srclen);
}

// Most entries are deltas from the previous line; an ABSLINEINFO marker falls back to the full
// lookup.
static int nextline(const Proto *p, int currentline, int pc) {
    if (p->lineinfo[pc] != ABSLINEINFO) return currentline + p->lineinfo[pc];
    return luaG_getfuncline(p, pc);
}

// Pushes nil for a C function. Otherwise it pushes a table whose keys are every line holding an
// instruction, each set to true. Lines are accumulated in one pass over lineinfo, starting from
// linedefined.
static void collectvalidlines(lua_State *L, Closure *f) {
    if (noLuaClosure(f)) {
        setnilvalue(s2v(L->top));
        api_incr_top(L);
    } else {
        TValue v;
        const Proto *p = f->l.p;
        int currentline = p->linedefined;
        Table *t = luaH_new(L);
        // The table is pushed before it is filled, so it stays reachable while luaH_setint
        // allocates.
        sethvalue2s(L, L->top, t);
        api_incr_top(L);
        setbtvalue(&v);
        for (int i = 0; i < p->sizelineinfo; i++) {
            currentline = nextline(p, currentline, i);
            luaH_setint(L, t, currentline, &v);
        }
    }
}

static const char *funcnamefromcode(lua_State *L, CallInfo *ci, const char **name);

// A finalizer frame is named "__gc". Otherwise only a frame reached by a non-tail call from a
// script frame gets a name, read from the caller's current instruction. Tail calls and calls from
// C give NULL.
static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
    if (ci == NULL) return NULL;
    if (ci->callstatus & CIST_FIN) {
        *name = "__gc";
        return "metamethod";
    }
    if (!(ci->callstatus & CIST_TAIL) && isLua(ci->previous)) return funcnamefromcode(L, ci->previous, name);
    return NULL;
}

// Each letter of what fills its fields in turn. An unknown letter sets status 0 but the remaining
// letters are still handled. 'L' and 'f' push values, so lua_getinfo handles them after this loop.
static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
            case 'S': funcinfo(ar, f); break;
            // The line is -1 for C frames and for a function given with '>', which has no frame.
            case 'l': ar->currentline = (ci && isLua(ci)) ? getcurrentline(ci) : -1; break;
            case 'u':
                ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
                if (noLuaClosure(f)) {
                    ar->isvararg = 1;
                    ar->nparams = 0;
                } else {
                    ar->isvararg = f->l.p->is_vararg;
                    ar->nparams = f->l.p->numparams;
                }
                break;
            case 't': ar->istailcall = (ci) ? ci->callstatus & CIST_TAIL : 0; break;
            case 'n':
                ar->namewhat = getfuncname(L, ci, &ar->name);
                if (ar->namewhat == NULL) {
                    ar->namewhat = "";
                    ar->name = NULL;
                }
                break;
            case 'r':
                if (ci == NULL || !(ci->callstatus & CIST_TRAN))
                    ar->ftransfer = ar->ntransfer = 0;
                else {
                    ar->ftransfer = ci->u2.transferinfo.ftransfer;
                    ar->ntransfer = ci->u2.transferinfo.ntransfer;
                }
                break;
            case 'L':
            case 'f':
                break;
            default: status = 0;
        }
    }
    return status;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
    CallInfo *ci;
    TValue *func;
    // With '>', the function is popped from the top and ci stays NULL, so 'l', 't', 'n' and 'r'
    // take their empty values. Skipping the '>' keeps it out of the option letters. 'f' is pushed
    // before 'L', so the lines table ends up above the function.
    if (*what == '>') {
        ci = NULL;
        func = s2v(L->top - 1);
        what++;
        L->top--;
    } else {
        ci = ar->i_ci;
        func = s2v(ci->func);
    }
    // Only closures give cl; a light C function leaves it NULL.
    Closure *cl = ttisclosure(func) ? clvalue(func) : NULL;
    int status = auxgetinfo(L, what, ar, cl, ci);
    if (strchr(what, 'f')) {
        setobj2s(L, L->top, func);
        api_incr_top(L);
    }
    if (strchr(what, 'L')) collectvalidlines(L, cl);
    return status;
}

// ---------------------------------------------------------------------------
// Names of values, for error messages.

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name);

static void kname(const Proto *p, int c, const char **name) {
    // A constant that is not a string is named "?".
    const TValue *kvalue = &p->k[c];
    *name = (ttisstring(kvalue)) ? svalue(kvalue) : "?";
}

static void rname(const Proto *p, int pc, int c, const char **name) {
    // Only a register traced back to a string constant keeps its name, since "constant" is the
    // only kind starting with 'c'. Every other case is named "?".
    const char *what = getobjname(p, pc, c, name);
    if (!(what && *what == 'c')) *name = "?";
}

static void rkname(const Proto *p, int pc, Instruction i, const char **name) {
    int c = GETARG_C(i);
    // The k bit says whether C indexes the constant table or a register.
    if (GETARG_k(i))
        kname(p, c, name);
    else
        rname(p, pc, c, name);
}

// A write before the furthest forward-jump target seen may be skipped by that jump, so it cannot
// be known to reach lastpc and gives -1.
static int filterpc(int pc, int jmptarget) { return (pc < jmptarget) ? -1 : pc; }

// Scans from pc 0 and keeps the last instruction before lastpc that writes reg. When lastpc is a
// metamethod instruction, the instruction just before it is left out of the scan too.
static int findsetreg(const Proto *p, int lastpc, int reg) {
    int setreg = -1;
    int jmptarget = 0;
    if (testMMMode(GET_OPCODE(p->code[lastpc]))) lastpc--;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        int change;
        switch (op) {
            case OP_LOADNIL: {
                int b = GETARG_B(i);
                // LOADNIL writes registers a to a+b: a 2 and b 1 cover registers 2 and 3.
                change = (a <= reg && reg <= a + b);
                break;
            }
            // TFORCALL writes from a+2 upward, and a call clobbers a and every register above it.
            case OP_TFORCALL: change = (reg >= a + 2); break;
            case OP_CALL:
            case OP_TAILCALL: change = (reg >= a); break;
            case OP_JMP: {
                int b = GETARG_sJ(i);
                // Example: a jump at pc 3 with sJ 4 lands at 8. Later writes at pc below 8 then
                // give -1. Backward jumps, or targets past lastpc, do not move jmptarget.
                int dest = pc + 1 + b;
                if (dest <= lastpc && dest > jmptarget) jmptarget = dest;
                change = 0;
                break;
            }
            default: change = (testAMode(op) && reg == a); break;
        }
        if (change) setreg = filterpc(pc, jmptarget);
    }
    return setreg;
}

// The table is upvalue B or register B. Only a table named _ENV makes the access "global";
// anything else, unnamed included, is a "field".
static const char *gxf(const Proto *p, int pc, Instruction i, int isup) {
    int t = GETARG_B(i);
    const char *name;
    if (isup)
        name = upvalname(p, t);
    else
        getobjname(p, pc, t, &name);
    return (name && strcmp(name, LUA_ENV) == 0) ? "global" : "field";
}

// Locals are numbered from 1, hence reg + 1. If no active local holds the register, the
// instruction that last wrote it decides the kind and name.
static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name) {
    *name = luaF_getlocalname(p, reg + 1, lastpc);
    if (*name) return "local";
    int pc = findsetreg(p, lastpc, reg);
    if (pc != -1) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        switch (op) {
            case OP_MOVE: {
                int b = GETARG_B(i);
                // Only a move from a lower register is followed back, from the move's own pc.
                if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
                break;
            }
            case OP_GETTABUP: {
                int k = GETARG_C(i);
                kname(p, k, name);
                return gxf(p, pc, i, 1);
            }
            case OP_GETTABLE: {
                int k = GETARG_C(i);
                rname(p, pc, k, name);
                return gxf(p, pc, i, 0);
            }
            // A number key has no name, so a fixed text stands in.
            case OP_GETI: {
                *name = "integer index";
                return "field";
            }
            case OP_GETFIELD: {
                int k = GETARG_C(i);
                kname(p, k, name);
                return gxf(p, pc, i, 0);
            }
            case OP_GETUPVAL: {
                *name = upvalname(p, GETARG_B(i));
                return "upvalue";
            }
            case OP_LOADK:
            case OP_LOADKX: {
                // LOADKX takes its constant index from the Ax field of the instruction that
                // follows it.
                int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
                if (ttisstring(&p->k[b])) {
                    *name = svalue(&p->k[b]);
                    return "constant";
                }
                break;
            }
            case OP_SELF: {
                rkname(p, pc, i, name);
                return "method";
            }
            default: break;
        }
    }
    return NULL;
}

static const char *funcnamefromcode(lua_State *L, CallInfo *ci, const char **name) {
    TMS tm = (TMS)0;
    const Proto *p = ci_func(ci)->p;
    int pc = currentpc(ci);
    Instruction i = p->code[pc];
    // A frame that is running a hook names its callee "hook" before the instruction is looked at.
    if (ci->callstatus & CIST_HOOKED) {
        *name = "?";
        return "hook";
    }
    // Calls name the called register. Other instructions choose the metamethod event they can
    // raise, and after the switch the name is that event's name without its two leading
    // characters, so TM_INDEX reports "index". An instruction outside this list gives no name.
    switch (GET_OPCODE(i)) {
        case OP_CALL:
        case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
        case OP_TFORCALL: {
            *name = "for iterator";
            return "for iterator";
        }
        case OP_SELF: case OP_GETTABUP: case OP_GETTABLE: case OP_GETI: case OP_GETFIELD:
            tm = TM_INDEX;
            break;
        case OP_SETTABUP: case OP_SETTABLE: case OP_SETI: case OP_SETFIELD:
            tm = TM_NEWINDEX;
            break;
        case OP_MMBIN: case OP_MMBINI: case OP_MMBINK:
            // The metamethod instructions carry their event in C.
            tm = cast(TMS, GETARG_C(i));
            break;
        case OP_UNM: tm = TM_UNM; break;
        case OP_BNOT: tm = TM_BNOT; break;
        case OP_LEN: tm = TM_LEN; break;
        case OP_CONCAT: tm = TM_CONCAT; break;
        case OP_EQ: tm = TM_EQ; break;
        case OP_LT: case OP_LE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
            *name = "order";  // one name for both: '<=' may call '__lt'
            return "metamethod";
        case OP_CLOSE: case OP_RETURN:
            *name = "close";
            return "metamethod";
        default: return NULL;
    }
    *name = getstr(G(L)->tmname[tm]) + 2;
    return "metamethod";
}

// Matches by address against the frame's slots from func+1 up to ci->top, so only a value living
// in one of its registers qualifies.
static int isinstack(CallInfo *ci, const TValue *o) {
    for (StkId pos = ci->func + 1; pos < ci->top; pos++)
        if (o == s2v(pos)) return 1;
    return 0;
}

static const char *getupvalname(CallInfo *ci, const TValue *o, const char **name) {
    LClosure *c = ci_func(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        UpVal *uv = c->upvals[i];
        // An upvalue matches when its value pointer is o itself.
        if (uv->v == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return NULL;
}

// Names are only looked for in a running script frame: upvalues first, then registers. Without a
// name, nothing is added to the message.
static const char *varinfo(lua_State *L, const TValue *o) {
    const char *name = NULL;
    CallInfo *ci = L->ci;
    const char *kind = NULL;
    if (isLua(ci)) {
        kind = getupvalname(ci, o, &name);
        // The register index is the slot's distance from the base: a value at func+3 is register
        // 2.
        if (!kind && isinstack(ci, o))
            kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(cast(StkId, o) - (ci->func + 1)), &name);
    }
    return (kind) ? luaO_pushfstring(L, " (%s '%s')", kind, name) : "";
}

void luaG_typeerror(lua_State *L, const TValue *o, const char *op) {
    const char *t = luaT_objtypename(L, o);
    // Example: indexing nil read from a field x gives "attempt to index a nil value (field 'x')".
    luaG_runerror(L, "attempt to %s a %s value%s", op, t, varinfo(L, o));
}

void luaG_callerror(lua_State *L, const TValue *o) { luaG_typeerror(L, o, "call"); }

void luaG_forerror(lua_State *L, const TValue *o, const char *what) {
    luaG_runerror(L, "bad 'for' %s (number expected, got %s)", what, luaT_objtypename(L, o));
}

void luaG_concaterror(lua_State *L, const TValue *p1, const TValue *p2) {
    // When the first operand is a string or can convert to one, the second operand is blamed.
    if (ttisstring(p1) || cvt2str(p1)) p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

void luaG_opinterror(lua_State *L, const TValue *p1, const TValue *p2, const char *msg) {
    // The first operand that is not a number is blamed.
    if (!ttisnumber(p1)) p2 = p1;
    luaG_typeerror(L, p2, msg);
}

void luaG_tointerror(lua_State *L, const TValue *p1, const TValue *p2) {
    lua_Integer temp;
    // The first operand is blamed when it has no exact integer value in F2Ieq mode, for example
    // 3.5 in 3.5 & 1; otherwise the second is blamed.
    if (!luaV_tointegerns(p1, &temp, F2Ieq)) p2 = p1;
    luaG_runerror(L, "number%s has no integer representation", varinfo(L, p2));
}

void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
    const char *t1 = luaT_objtypename(L, p1);
    const char *t2 = luaT_objtypename(L, p2);
    // Two values of the same type name get the shorter wording, for example "attempt to compare
    // two table values".
    if (strcmp(t1, t2) == 0)
        luaG_runerror(L, "attempt to compare two %s values", t1);
    else
        luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

const char *luaG_addinfo(lua_State *L, const char *msg, TString *src, int line) {
    char buff[LUA_IDSIZE];
    // The message is pushed with a "source:line:" prefix, or "?" when there is no source, and the
    // pushed string is returned.
    if (src)
        luaO_chunkid(buff, getstr(src), tsslen(src));
    else {
        buff[0] = '?';
        buff[1] = '\0';
    }
    return luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
}

void luaG_errormsg(lua_State *L) {
    // The message is copied one slot up and the handler put where it was. The handler is then
    // called with it, and its one result takes the message's place. The error is raised in every
    // case.
    if (L->errfunc != 0) {
        StkId errfunc = restorestack(L, L->errfunc);
        setobjs2s(L, L->top, L->top - 1);
        setobjs2s(L, L->top - 1, errfunc);
        L->top++;
        luaD_callnoyield(L, L->top - 2, 1);
    }
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State *L, const char *fmt, ...) {
    CallInfo *ci = L->ci;
    va_list argp;
    luaC_checkGC(L);
    va_start(argp, fmt);
    const char *msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    if (isLua(ci)) {
        // Only script frames get a location. The prefixed copy is pushed above the plain message
        // and then moved down over it, so one value remains.
        luaG_addinfo(L, msg, ci_func(ci)->p->source, getcurrentline(ci));
        setobjs2s(L, L->top - 2, L->top - 1);
        L->top--;
    }
    luaG_errormsg(L);
}

static int changedline(const Proto *p, int oldpc, int newpc) {
    // Without line info, no line change is ever reported from this test.
    if (p->lineinfo == NULL) return 0;
    return luaG_getfuncline(p, oldpc) != luaG_getfuncline(p, newpc);
}

// Returns 0 only when line and count hooks are both off, after clearing the frame's trap;
// otherwise it returns 1.
int luaG_traceexec(lua_State *L, const Instruction *pc) {
    CallInfo *ci = L->ci;
    lu_byte mask = cast_byte(L->hookmask);
    const Proto *p = ci_func(ci)->p;
    // The last traced instruction, taken before a count hook runs: the
    // return from that hook moves L->oldpc, which must not make this
    // instruction look like a new line. A value from another function may
    // lie past this one's code; it then counts as 0.
    const int oldpc = (L->oldpc < p->sizecode) ? L->oldpc : 0;
    if (!(mask & (LUA_MASKLINE | LUA_MASKCOUNT))) {
        ci->u.l.trap = 0;
        return 0;
    }
    // A vararg function's hooks start after its preparation instruction.
    if (GET_OPCODE(*pc) == OP_VARARGPREP) return 1;
    pc++;
    // Saving pc one past this instruction makes the hooks see it as the current one.
    ci->u.l.savedpc = pc;
    // The counter drops on every traced instruction, even without the count mask. With a base of
    // 3, every third instruction fires the count hook.
    int counthook = (--L->hookcount == 0 && (mask & LUA_MASKCOUNT));
    // Without a count event and without the line mask, the count update is all that is needed.
    if (counthook)
        resethookcount(L);
    else if (!(mask & LUA_MASKLINE))
        return 1;
    // Set when a hook yielded here: this time the instruction runs without hooks, and the flag is
    // cleared.
    if (ci->callstatus & CIST_HOOKYIELD) {
        ci->callstatus &= ~CIST_HOOKYIELD;
        return 1;
    }
    // Unless isIT holds for the instruction, L->top is set to the frame's top before any hook
    // runs.
    if (!isIT(*(ci->u.l.savedpc - 1))) L->top = ci->top;
    if (counthook) luaD_hook(L, LUA_HOOKCOUNT, -1, 0, 0);
    if (mask & LUA_MASKLINE) {
        int npci = pcRel(pc, p);
        // A line event fires on entering the function, on any jump back to the same or an earlier
        // pc (each loop pass), or on a change of line.
        if (npci == 0 || npci <= oldpc || changedline(p, oldpc, npci)) {
            int newline = luaG_getfuncline(p, npci);
            luaD_hook(L, LUA_HOOKLINE, newline, 0, 0);
        }
        // oldpc is updated even when no event fired.
        L->oldpc = npci;
    }
    // After a hook yields, savedpc is moved back so the instruction runs again on resume, with the
    // flag set above. A hookcount of 1 brings the count to zero again at that run.
    if (L->status == LUA_YIELD) {
        if (counthook) L->hookcount = 1;
        ci->u.l.savedpc--;
        ci->callstatus |= CIST_HOOKYIELD;
        luaD_throw(L, LUA_YIELD);
    }
    return 1;
}
