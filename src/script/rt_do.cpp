// Calls, returns, the stack, errors, protected calls and coroutines.
// Errors unwind with setjmp/longjmp: nothing here holds objects with
// destructors across a call that may raise.
#include <csetjmp>
#include <cstdlib>

#include "base/cpu.h"
#include "script/cc_parse.h"
#include "script/rt_core.h"

#define errorstatus(s) ((s) > LUA_YIELD)

// A protected call saves only what GCC's builtin pair needs (frame and
// stack pointers and the landing point; the function holding the landing
// point keeps every callee-saved register in its own frame), far less than
// _setjmp. The sanitizers watch longjmp to fix up their view of the stack
// and cannot see the builtin one, so their builds keep _setjmp/_longjmp.
// Every throw goes through luaD_throw, which uses the jump matching the set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FW_LIBC_JMP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FW_LIBC_JMP 1
#endif
#endif

#ifdef FW_LIBC_JMP
typedef jmp_buf fw_jmpbuf;
#define fw_setjmp(b) _setjmp(b)
#define fw_longjmp(b) _longjmp(b, 1)
#else
typedef void *fw_jmpbuf[5];
#define fw_setjmp(b) __builtin_setjmp(b)
#define fw_longjmp(b) __builtin_longjmp(b, 1)
#endif

struct lua_longjmp {
    lua_longjmp *previous;
    fw_jmpbuf b;
    volatile int status;
};

void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop) {
    switch (errcode) {
        case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
        case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
        case LUA_OK: setnilvalue(s2v(oldtop)); break;
        default: setobjs2s(L, oldtop, L->top - 1); break;
    }
    L->top = oldtop + 1;
}

__attribute__((noinline)) void luaD_throw(lua_State *L, int errcode) {
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        fw_longjmp(L->errorJmp->b);
    }
    global_State *g = G(L);
    errcode = luaE_resetthread(L, errcode);
    if (g->mainthread->errorJmp != NULL) {  // pass the error on to the main thread
        setobjs2s(L, g->mainthread->top++, L->top - 1);
        luaD_throw(g->mainthread, errcode);
    }
    if (g->panic) g->panic(L);
    abort();
}

__attribute__((noinline)) int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
    l_uint32 oldnCcalls = L->nCcalls;
    lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    CallInfo *oldyci = luaV_yieldci;
    if (fw_setjmp(lj.b) == 0) f(L, ud);
    luaV_yieldci = oldyci;
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    return lj.status;
}

// ---------------------------------------------------------------------------
// Stack.

static void correctstack(lua_State *L, StkId oldstack, StkId newstack) {
    L->top = (L->top - oldstack) + newstack;
    L->tbclist = (L->tbclist - oldstack) + newstack;
    for (UpVal *up = L->openupval; up != NULL; up = up->u.open.next)
        up->v = s2v((uplevel(up) - oldstack) + newstack);
    for (CallInfo *ci = L->ci; ci != NULL; ci = ci->previous) {
        ci->top = (ci->top - oldstack) + newstack;
        ci->func = (ci->func - oldstack) + newstack;
        if (isLua(ci)) ci->u.l.trap = 1;  // the interpreter must refresh its base
    }
}

int luaD_reallocstack(lua_State *L, int newsize, int raiseerror) {
    int oldsize = stacksize(L);
    StkId oldstack = L->stack;
    StkId newstack = (StkId)luaM_realloc_(L, oldstack, (oldsize + EXTRA_STACK) * sizeof(StackValue),
                                          (newsize + EXTRA_STACK) * sizeof(StackValue),
                                          gc_charge::stack(newsize + EXTRA_STACK));
    if (l_unlikely(newstack == NULL)) {
        if (raiseerror) luaM_error(L);
        return 0;
    }
    for (int i = oldsize + EXTRA_STACK; i < newsize + EXTRA_STACK; i++) setnilvalue(s2v(newstack + i));
    correctstack(L, oldstack, newstack);
    L->stack = newstack;
    L->stack_last = newstack + newsize;
    return 1;
}

int luaD_growstack(lua_State *L, int n, int raiseerror) {
    int size = stacksize(L);
    if (l_unlikely(size > LUAI_MAXSTACK)) {  // already handling an overflow
        if (raiseerror) luaD_throw(L, LUA_ERRERR);
        return 0;
    }
    int newsize = 2 * size;
    int needed = cast_int(L->top - L->stack) + n;
    if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
    if (newsize < needed) newsize = needed;
    if (l_likely(newsize <= LUAI_MAXSTACK)) return luaD_reallocstack(L, newsize, raiseerror);
    luaD_reallocstack(L, ERRORSTACKSIZE, raiseerror);
    if (raiseerror) luaG_runerror(L, "stack overflow");
    return 0;
}

static int stackinuse(lua_State *L) {
    StkId lim = L->top;
    for (CallInfo *ci = L->ci; ci != NULL; ci = ci->previous)
        if (lim < ci->top) lim = ci->top;
    int res = cast_int(lim - L->stack) + 1;
    if (res < LUA_MINSTACK) res = LUA_MINSTACK;
    return res;
}

void luaD_shrinkstack(lua_State *L) {
    int inuse = stackinuse(L);
    int goodsize = inuse + BASIC_STACK_SIZE;
    if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
    if (inuse <= LUAI_MAXSTACK && stacksize(L) > goodsize) luaD_reallocstack(L, goodsize, 0);
    luaE_shrinkCI(L);
}

void luaD_inctop(lua_State *L) {
    luaD_checkstack(L, 1);
    L->top++;
}

// ---------------------------------------------------------------------------
// Hooks.

void luaD_hook(lua_State *L, int event, int line, int ftransfer, int ntransfer) {
    lua_Hook hook = L->hook;
    if (hook && L->allowhook) {
        int mask = CIST_HOOKED;
        CallInfo *ci = L->ci;
        ptrdiff_t top = savestack(L, L->top);
        ptrdiff_t ci_top = savestack(L, ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = ci;
        if (ntransfer != 0) {
            mask |= CIST_TRAN;
            ci->u2.transferinfo.ftransfer = (unsigned short)ftransfer;
            ci->u2.transferinfo.ntransfer = (unsigned short)ntransfer;
        }
        if (isLua(ci) && L->top < ci->top) L->top = ci->top;
        luaD_checkstack(L, LUA_MINSTACK);
        if (ci->top < L->top + LUA_MINSTACK) ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        ci->callstatus |= mask;
        (*hook)(L, &ar);
        L->allowhook = 1;
        ci->top = restorestack(L, ci_top);
        L->top = restorestack(L, top);
        ci->callstatus &= ~mask;
    }
}

void luaD_hookcall(lua_State *L, CallInfo *ci) {
    L->oldpc = 0;
    if (L->hookmask & LUA_MASKCALL) {
        int event = (ci->callstatus & CIST_TAIL) ? LUA_HOOKTAILCALL : LUA_HOOKCALL;
        Proto *p = ci_func(ci)->p;
        ci->u.l.savedpc++;
        luaD_hook(L, event, -1, 1, p->numparams);
        ci->u.l.savedpc--;
    }
}

static void rethook(lua_State *L, CallInfo *ci, int nres) {
    if (L->hookmask & LUA_MASKRET) {
        StkId firstres = L->top - nres;
        int delta = 0;
        if (isLua(ci)) {
            Proto *p = ci_func(ci)->p;
            if (p->is_vararg) delta = ci->u.l.nextraargs + p->numparams + 1;
        }
        ci->func += delta;
        int ftransfer = cast(unsigned short, firstres - ci->func);
        luaD_hook(L, LUA_HOOKRET, -1, ftransfer, nres);
        ci->func -= delta;
    }
    if (isLua(ci = ci->previous)) L->oldpc = cast_int(ci->u.l.savedpc - ci_func(ci)->p->code) - 1;
}

// ---------------------------------------------------------------------------
// Calls.

// Puts the __call metamethod of the value at func in its place (the value
// becomes the first argument), again while that is no function either. The
// chain is bounded and each step is charged like an instruction, so a value
// whose metamethod is itself ends in an error instead of looping.
#define MAXCALLCHAIN 2000
StkId luaD_tryfuncTM(lua_State *L, StkId func) {
    for (int steps = 0;; steps++) {
        if (l_unlikely(steps == MAXCALLCHAIN)) luaG_runerror(L, "'__call' chain too long; possible loop");
        spend_cpu(2);
        checkstackGCp(L, 1, func);
        const TValue *tm = luaT_gettmbyobj(L, s2v(func), TM_CALL);
        if (l_unlikely(ttisnil(tm))) luaG_callerror(L, s2v(func));
        for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
        L->top++;
        setobj2s(L, func, tm);
        if (ttisfunction(s2v(func))) return func;
    }
}

static inline void moveresults(lua_State *L, StkId res, int nres, int wanted) {
    StkId firstresult;
    int i;
    switch (wanted) {
        case 0:
            L->top = res;
            return;
        case 1:
            if (nres == 0)
                setnilvalue(s2v(res));
            else
                setobjs2s(L, res, L->top - nres);
            L->top = res + 1;
            return;
        case LUA_MULTRET:
            wanted = nres;
            break;
        default:
            if (hastocloseCfunc(wanted)) {
                ptrdiff_t savedres = savestack(L, res);
                L->ci->callstatus |= CIST_CLSRET;
                L->ci->u2.nres = nres;
                luaF_close(L, res, CLOSEKTOP, 1);
                L->ci->callstatus &= ~CIST_CLSRET;
                if (L->hookmask) rethook(L, L->ci, nres);
                res = restorestack(L, savedres);
                wanted = decodeNresults(wanted);
                if (wanted == LUA_MULTRET) wanted = nres;
            }
            break;
    }
    firstresult = L->top - nres;
    if (nres > wanted) nres = wanted;
    for (i = 0; i < nres; i++) setobjs2s(L, res + i, firstresult + i);
    for (; i < wanted; i++) setnilvalue(s2v(res + i));
    L->top = res + wanted;
}

static void __attribute__((noinline)) poscall_slow(lua_State *L, CallInfo *ci, int nres) {
    int wanted = ci->nresults;
    if (L->hookmask && !hastocloseCfunc(wanted)) rethook(L, ci, nres);
    moveresults(L, ci->func, nres, wanted);
    L->ci = ci->previous;
}

// Without hooks and variables to close, every count of results (0, 1, a
// fixed number or all of them) is the same copy and padding.
static inline __attribute__((always_inline)) void poscall(lua_State *L, CallInfo *ci, int nres) {
    int wanted = ci->nresults;
    if (l_unlikely(L->hookmask != 0 || hastocloseCfunc(wanted))) {
        poscall_slow(L, ci, nres);
        return;
    }
    StkId res = ci->func;
    StkId firstresult = L->top - nres;
    if (wanted == LUA_MULTRET) wanted = nres;
    luaD_placeresults(res, firstresult, nres, wanted);
    L->top = res + wanted;
    L->ci = ci->previous;
}

void luaD_poscall(lua_State *L, CallInfo *ci, int nres) { poscall(L, ci, nres); }

static inline __attribute__((always_inline)) int precallC(lua_State *L, StkId func, int nresults, lua_CFunction f) {
    checkstackGCp(L, LUA_MINSTACK, func);
    CallInfo *ci = next_ci(L);
    L->ci = ci;
    ci->nresults = (short)nresults;
    ci->callstatus = CIST_C;
    ci->top = L->top + LUA_MINSTACK;
    ci->func = func;
    if (l_unlikely(L->hookmask & LUA_MASKCALL)) {
        int narg = cast_int(L->top - func) - 1;
        luaD_hook(L, LUA_HOOKCALL, -1, 1, narg);
    }
    int n = (*f)(L);
    poscall(L, ci, n);
    return n;
}

CallInfo *luaD_precall(lua_State *L, StkId func, int nresults) {
retry:
    switch (ttypetag(s2v(func))) {
        case LUA_VCCL:
            precallC(L, func, nresults, clCvalue(s2v(func))->f);
            return NULL;
        case LUA_VLCF:
            precallC(L, func, nresults, fvalue(s2v(func)));
            return NULL;
        case LUA_VLCL: {
            Proto *p = clLvalue(s2v(func))->p;
            int narg = cast_int(L->top - func) - 1;
            int nfixparams = p->numparams;
            int fsize = p->maxstacksize;
            checkstackGCp(L, fsize, func);
            CallInfo *ci = next_ci(L);
            L->ci = ci;
            ci->nresults = (short)nresults;
            ci->u.l.savedpc = p->code;
            ci->top = func + 1 + fsize;
            ci->func = func;
            ci->callstatus = 0;
            for (; narg < nfixparams; narg++) setnilvalue(s2v(L->top++));
            return ci;
        }
        default:
            func = luaD_tryfuncTM(L, func);
            goto retry;
    }
}

int luaD_pretailcall(lua_State *L, CallInfo *ci, StkId func, int narg1, int delta) {
retry:
    switch (ttypetag(s2v(func))) {
        case LUA_VCCL:
            return precallC(L, func, LUA_MULTRET, clCvalue(s2v(func))->f);
        case LUA_VLCF:
            return precallC(L, func, LUA_MULTRET, fvalue(s2v(func)));
        case LUA_VLCL: {
            Proto *p = clLvalue(s2v(func))->p;
            int fsize = p->maxstacksize;
            int nfixparams = p->numparams;
            checkstackGCp(L, fsize - delta, func);
            ci->func -= delta;
            for (int i = 0; i < narg1; i++) setobjs2s(L, ci->func + i, func + i);
            func = ci->func;
            for (; narg1 <= nfixparams; narg1++) setnilvalue(s2v(func + narg1));
            ci->top = func + 1 + fsize;
            ci->u.l.savedpc = p->code;
            ci->callstatus |= CIST_TAIL;
            L->top = func + narg1;
            return -1;
        }
        default:
            func = luaD_tryfuncTM(L, func);
            narg1 = cast_int(L->top - func);  // one more argument per step
            goto retry;
    }
}

static inline void ccall(lua_State *L, StkId func, int nResults, l_uint32 inc, bool direct = false) {
    L->nCcalls += inc;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) {
        checkstackGCp(L, 0, func);
        luaE_checkcstack(L);
    }
    CallInfo *ci = luaD_precall(L, func, nResults);
    if (ci != NULL) {
        ci->callstatus = CIST_FRESH;
        if (direct) luaV_directentry = L;
        luaV_execute(L, ci);
    }
    L->nCcalls -= inc;
}

void luaD_call(lua_State *L, StkId func, int nResults) { ccall(L, func, nResults, 1); }

void luaD_callnoyield(lua_State *L, StkId func, int nResults) { ccall(L, func, nResults, nyci); }

// ---------------------------------------------------------------------------
// Coroutines.

static int finishpcallk(lua_State *L, CallInfo *ci) {
    int status = getcistrecst(ci);
    if (l_likely(status == LUA_OK))
        status = LUA_YIELD;
    else {
        StkId func = restorestack(L, ci->u2.funcidx);
        L->allowhook = getoah(ci->callstatus);
        status = luaF_close(L, func, status, 0);
        func = restorestack(L, ci->u2.funcidx);
        luaD_seterrorobj(L, status, func);
        luaD_shrinkstack(L);
        setcistrecst(ci, LUA_OK);
    }
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    return status;
}

// After a stop, the frames that were running go on outside the native calls
// that entered them (those ended with the stop). Each frame that ends gives
// back the count its entry added, so the count stays what it would have
// been: a script frame entered by a native call (fresh), and a native
// function called other than by a script's call instruction (from native
// code, a metamethod, a generic for). Never below the resume's own level.
static inline l_uint32 entry_calls(const CallInfo *ci) {
    if (isLua(ci)) return (ci->callstatus & CIST_FRESH) ? 1 : 0;
    const CallInfo *prev = ci->previous;
    if (!isLua(prev)) return 1;
    OpCode op = GET_OPCODE(*(prev->u.l.savedpc - 1));
    return (op == OP_CALL || op == OP_TAILCALL) ? 0 : 1;
}

static inline void leave_unrolled(lua_State *L, l_uint32 n) {
    if (getCcalls(L) >= (l_uint32)L->resume_calls + n) L->nCcalls -= n;
}

// The count for a frame of L from its chain of frames (for a recovery from
// an error, where the count at the throw says little about the frame).
static l_uint32 frame_calls(lua_State *L, CallInfo *ci) {
    l_uint32 n = L->resume_calls;
    for (; ci != &L->base_ci && ci->previous != &L->base_ci; ci = ci->previous) n += entry_calls(ci);
    return n;
}

static void finishCcall(lua_State *L, CallInfo *ci) {
    int n;
    if (ci->callstatus & CIST_CLSRET) {  // a closing method of the results yielded
        luaF_closedone(L);
        n = ci->u2.nres;
    } else {
        int status = LUA_YIELD;
        if (ci->callstatus & CIST_YPCALL) status = finishpcallk(L, ci);
        adjustresults(L, LUA_MULTRET);
        n = (*ci->u.c.k)(L, status, ci->u.c.ctx);
    }
    l_uint32 entry = entry_calls(ci);
    luaD_poscall(L, ci, n);
    leave_unrolled(L, entry);
}

// Finishes the interrupted frames, innermost first. A yield that did not
// unwind ends the loop as the unwinding would.
static inline __attribute__((always_inline)) void unroll_frames(lua_State *L) {
    CallInfo *ci;
    while (L->status != LUA_YIELD && (ci = L->ci) != &L->base_ci) {
        if (!isLua(ci))
            finishCcall(L, ci);
        else {
            luaV_finishOp(L);
            luaV_directentry = L;
            luaV_execute(L, ci);
            if (L->status != LUA_YIELD) leave_unrolled(L, 1);
        }
    }
}

static void unroll(lua_State *L, void *ud) {
    (void)ud;
    unroll_frames(L);
}

static CallInfo *findpcall(lua_State *L) {
    for (CallInfo *ci = L->ci; ci != NULL; ci = ci->previous)
        if (ci->callstatus & CIST_YPCALL) return ci;
    return NULL;
}

static int resume_error(lua_State *L, const char *msg, int narg) {
    L->top -= narg;
    // A dead thread's frame ends at its error value: room for the message,
    // or (no memory for more) the message takes that value's place.
    if (L->ci->top <= L->top && !lua_checkstack(L, 1)) L->top--;
    setsvalue2s(L, L->top, luaS_new(L, msg));
    api_incr_top(L);
    return LUA_ERRRUN;
}

// The body of a resume, run under lua_resume's protection. Out of line: the
// function that sets the jump keeps its values in memory, this one need not.
static __attribute__((noinline)) void resume(lua_State *L, int n) {
    StkId firstArg = L->top - n;
    CallInfo *ci = L->ci;
    if (L->status == LUA_OK)
        ccall(L, firstArg - 1, LUA_MULTRET, 0, true);
    else {
        L->status = LUA_OK;
        if (isLua(ci)) {  // suspended inside a script frame
            L->top = firstArg;
            luaV_directentry = L;
            luaV_execute(L, ci);
            if (L->status != LUA_YIELD) leave_unrolled(L, 1);
        } else {
            if (ci->u.c.k != NULL) n = (*ci->u.c.k)(L, LUA_YIELD, ci->u.c.ctx);
            l_uint32 entry = entry_calls(ci);
            poscall(L, ci, n);
            leave_unrolled(L, entry);
            // Mostly the native function was called by a script's call
            // instruction, which has nothing left to finish: straight back in.
            ci = L->ci;
            if (isLua(ci) && GET_OPCODE(*(ci->u.l.savedpc - 1)) == OP_CALL) {
                luaV_directentry = L;
                luaV_execute(L, ci);
                if (L->status != LUA_YIELD) leave_unrolled(L, 1);
            }
        }
        unroll_frames(L);
    }
}

static int precover(lua_State *L, int status) {
    CallInfo *ci;
    while (errorstatus(status) && (ci = findpcall(L)) != NULL) {
        L->ci = ci;
        setcistrecst(ci, status);
        // The main function counts on from the protected call's own level,
        // as the unwinding would have left it outside a resume; a coroutine
        // counts from its resume's level again.
        L->nCcalls = (L == G(L)->mainthread) ? frame_calls(L, ci) : L->resume_calls;
        status = luaD_rawrunprotected(L, unroll, NULL);
    }
    return status;
}

// The protected run of a resume and what follows it, the count of native
// calls already set. With `direct`, the thread's yielded native call has
// been ended (its results in place) and that script frame goes straight
// back to the interpreter; otherwise resume() does the general work.
static __attribute__((noinline)) int resume_run(lua_State *L, l_uint32 basecalls, CallInfo *direct,
                                                            int nargs, int *nresults) {
    // The protected call of the resume, in line (as luaD_rawrunprotected).
    lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    CallInfo *oldyci = luaV_yieldci;
    if (fw_setjmp(lj.b) == 0) {
        if (direct != NULL) {
            luaV_directentry = L;
            luaV_execute(L, direct);
            if (L->status != LUA_YIELD) {
                leave_unrolled(L, 1);
                unroll(L, NULL);
            }
        } else
            resume(L, nargs);
    }
    luaV_yieldci = oldyci;
    L->errorJmp = lj.previous;
    L->nCcalls = basecalls;
    int status = lj.status;
    if (l_likely(status == LUA_YIELD)) {
        *nresults = L->ci->u2.nyield;
        return status;
    }
    status = precover(L, status);
    L->nCcalls = basecalls;
    if (l_unlikely(errorstatus(status))) {
        L->status = cast_byte(status);
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
    }
    *nresults = (status == LUA_YIELD) ? L->ci->u2.nyield : cast_int(L->top - (L->ci->func + 1));
    return status;
}

// A thread suspended in a native function (without a continuation) called
// by a script's call instruction, without hooks or variables to close,
// needs nothing run or checked to end that call.
static inline bool yielded_plainly(lua_State *L) {
    CallInfo *ci = L->ci;
    return !isLua(ci) && ci->u.c.k == NULL && L->hookmask == 0 && !hastocloseCfunc(ci->nresults) &&
           isLua(ci->previous) && GET_OPCODE(*(ci->previous->u.l.savedpc - 1)) == OP_CALL;
}

// A thread resumed by the host may be stopped by the budget; one resumed by
// a script (luaD_resumescript) only where its resumer could be stopped in
// turn, so that the stop can be passed on.
static inline lu_byte runs_on_from(lua_State *from) { return !stoppable(from); }

static int resume_thread(lua_State *L, lua_State *from, int nargs, int *nresults, lu_byte runs_on);

int lua_resume(lua_State *L, lua_State *from, int nargs, int *nresults) {
    return resume_thread(L, from, nargs, nresults, 0);
}

int luaD_resumescript(lua_State *L, lua_State *from, int nargs, int *nresults) {
    return resume_thread(L, from, nargs, nresults, runs_on_from(from));
}

static int resume_thread(lua_State *L, lua_State *from, int nargs, int *nresults, lu_byte runs_on) {
    if (l_likely(L->status == LUA_YIELD)) {
    } else if (L->status == LUA_OK) {
        if (L->ci != &L->base_ci)
            return resume_error(L, "cannot resume non-suspended coroutine", nargs);
        else if (L->top - (L->ci->func + 1) == nargs)
            return resume_error(L, "cannot resume dead coroutine", nargs);
    } else
        return resume_error(L, "cannot resume dead coroutine", nargs);
    // The count restarts from the resumer's native calls (a resume always
    // can yield) and goes back to that after the resume, so a thread that
    // resumes itself slice after slice does not creep towards the limit.
    l_uint32 basecalls = (from) ? getCcalls(from) : 0;
    L->runs_on = runs_on;
    L->nCcalls = basecalls;
    if (getCcalls(L) >= LUAI_MAXCCALLS) return resume_error(L, "C stack overflow", nargs);
    L->nCcalls++;
    L->resume_calls = (unsigned short)getCcalls(L);
    // A thread the budget stopped counts on from where it stood.
    L->nCcalls += L->stop_calls;
    L->stop_calls = 0;
    // The common case is ended here: the results put in place (nothing
    // runs or raises) and the script frame goes straight back to the
    // interpreter.
    CallInfo *direct = NULL;
    if (L->status == LUA_YIELD && yielded_plainly(L)) {
        L->status = LUA_OK;
        poscall(L, L->ci, nargs);
        direct = L->ci;
    }
    return resume_run(L, basecalls, direct, nargs, nresults);
}

int luaD_resumeplain(lua_State *L, lua_State *from, int narg, int *nresults) {
    l_uint32 basecalls = getCcalls(from);
    if (L->status != LUA_YIELD || basecalls >= LUAI_MAXCCALLS || L->stack_last - L->top <= narg ||
        !yielded_plainly(L))
        return -1;
    CallInfo *ci = L->ci;
    L->runs_on = runs_on_from(from);
    L->nCcalls = basecalls + 1;
    L->resume_calls = (unsigned short)(basecalls + 1);
    L->status = LUA_OK;
    // The values go from the resumer's stack to where the call's results
    // belong, as poscall would put them.
    StkId args = from->top - narg;
    StkId res = ci->func;
    int wanted = ci->nresults;
    if (wanted == LUA_MULTRET) wanted = narg;
    luaD_placeresults(res, args, narg, wanted);
    from->top = args;
    L->top = res + wanted;
    L->ci = ci->previous;
    return resume_run(L, basecalls, L->ci, 0, nresults);
}

int lua_isyieldable(lua_State *L) { return yieldable(L); }

int lua_yieldk(lua_State *L, int nresults, lua_KContext ctx, lua_KFunction k) {
    CallInfo *ci = L->ci;
    if (l_unlikely(!yieldable(L))) {
        if (L != G(L)->mainthread)
            luaG_runerror(L, "attempt to yield across a C-call boundary");
        else
            luaG_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->u2.nyield = nresults;
    if (isLua(ci)) {
        // inside a hook or the interpreter's forced yield: the caller throws
    } else {
        if ((ci->u.c.k = k) != NULL) ci->u.c.ctx = ctx;
        if (ci == luaV_yieldci) {  // the interpreter carries it out (see rt_core.h)
            L->errorJmp->status = LUA_YIELD;
            return 0;
        }
        luaD_throw(L, LUA_YIELD);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Protected calls.

struct CloseP {
    StkId level;
    int status;
    int suspended;
};

static void closepaux(lua_State *L, void *ud) {
    CloseP *pcl = cast(CloseP *, ud);
    pcl->status = luaF_close(L, pcl->level, pcl->status, pcl->suspended);
}

int luaD_closeprotected(lua_State *L, ptrdiff_t level, int status, int suspended) {
    CallInfo *old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    for (;;) {
        CloseP pcl;
        pcl.level = restorestack(L, level);
        pcl.status = status;
        pcl.suspended = suspended;
        status = luaD_rawrunprotected(L, &closepaux, &pcl);
        if (l_likely(status == LUA_OK)) return pcl.status;
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
    }
}

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
    CallInfo *old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = luaD_rawrunprotected(L, func, u);
    if (l_unlikely(status != LUA_OK)) {
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
        status = luaD_closeprotected(L, old_top, status);
        luaD_seterrorobj(L, status, restorestack(L, old_top));
        luaD_shrinkstack(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// ---------------------------------------------------------------------------
// Loading: the compiler runs inside a protected call.

struct SParser {
    cc_load_state s;
};

static void f_parser(lua_State *L, void *ud) {
    SParser *p = cast(SParser *, ud);
    cc_load_run(L, &p->s);
}

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode) {
    SParser p;
    incnny(L);  // cannot yield during parsing
    cc_load_init(&p.s, z, name, mode);
    int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    cc_load_free(L, &p.s);
    decnny(L);
    return status;
}
