// Global state and threads: creation, call-frame records, closing.
#include <ctime>
#include <new>

#include "script/rt_core.h"
#include "script/rt_lost_error.h"

// The main block is billed and requested as one fixed-size record.
#define MAINBLOCK_SIZE 1616
// The block that lua_newstate requests and close_state frees always has MAINBLOCK_SIZE bytes, so
// the build fails if LG would no longer fit in it.
static_assert(sizeof(LG) <= MAINBLOCK_SIZE, "main block grew past its fixed size");

// f_luaopen stores each word's position plus one in its string's extra byte, so this order fixes
// each word's number: "and" gets 1 and "while" gets 22.
static const char *const reserved_words[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
    "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};

// Packs three addresses (the state, a local variable and lua_newstate) into the buffer, then
// hashes them with the current time as the starting seed, so the seed depends on both where things
// are placed and when.
static unsigned int makeseed(lua_State *L) {
    char buff[3 * sizeof(size_t)];
    unsigned int h = cast_uint(time(NULL));
    int p = 0;
    size_t t;
    t = (size_t)L;
    memcpy(buff + p, &t, sizeof(t));
    p += sizeof(t);
    t = (size_t)&h;
    memcpy(buff + p, &t, sizeof(t));
    p += sizeof(t);
    t = (size_t)&lua_newstate;
    memcpy(buff + p, &t, sizeof(t));
    p += sizeof(t);
    return luaS_hash(buff, p, h);
}

// Appends a new record after L->ci, links it both ways and counts it in nci. The trap is cleared
// so the record does not start with a stale one.
CallInfo *luaE_extendCI(lua_State *L) {
    CallInfo *ci = (CallInfo *)luaM_malloc_(L, sizeof(CallInfo), 0, gc_charge::callinfo);
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = NULL;
    ci->u.l.trap = 0;
    L->nci++;
    return ci;
}

// Cuts the list at L->ci, then frees every record after it. The current record and those before it
// are kept, and nci drops by one for each record freed.
void luaE_freeCI(lua_State *L) {
    CallInfo *ci = L->ci;
    CallInfo *next = ci->next;
    ci->next = NULL;
    while ((ci = next) != NULL) {
        next = ci->next;
        luaM_free_(L, ci, sizeof(CallInfo));
        L->nci--;
    }
}

// Frees half of the unused frame records.
void luaE_shrinkCI(lua_State *L) {
    // Keeps one unused record and frees the next, in turn. With unused records A B C D E it frees
    // B and D and relinks A to C to E. With one or none it frees nothing.
    CallInfo *ci = L->ci->next;
    CallInfo *next;
    if (ci == NULL) return;
    while ((next = ci->next) != NULL) {
        CallInfo *next2 = next->next;
        ci->next = next2;
        L->nci--;
        luaM_free_(L, next, sizeof(CallInfo));
        // The freed record was the last one, so there is no successor whose previous link needs
        // fixing.
        if (next2 == NULL) break;
        next2->previous = ci;
        ci = next2;
    }
}

// Exactly at LUAI_MAXCCALLS it raises an ordinary runtime error. At LUAI_MAXCCALLS_ERR or more it
// throws LUA_ERRERR directly. Counts between the two pass silently, which leaves the error
// handling room to run.
void luaE_checkcstack(lua_State *L) {
    if (getCcalls(L) == LUAI_MAXCCALLS)
        luaG_runerror(L, "C stack overflow");
    else if (getCcalls(L) >= LUAI_MAXCCALLS_ERR)
        luaD_throw(L, LUA_ERRERR);
}

// The check is only reached from the limit upward, which keeps the common path to one increment
// and one compare.
void luaE_incCstack(lua_State *L) {
    L->nCcalls++;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) luaE_checkcstack(L);
}

// Memory is charged to L, which is the creating thread when L1 is a new coroutine. All
// BASIC_STACK_SIZE + EXTRA_STACK slots start nil, and stack_last marks where the usable part ends.
// The base frame is a C frame whose function slot is the first slot, and its top leaves
// LUA_MINSTACK free slots.
static void stack_init(lua_State *L1, lua_State *L) {
    int n = BASIC_STACK_SIZE + EXTRA_STACK;
    L1->stack = (StkId)luaM_malloc_(L, n * sizeof(StackValue), 0, gc_charge::stack(n));
    L1->tbclist = L1->stack;
    for (int i = 0; i < n; i++) setnilvalue(s2v(L1->stack + i));
    L1->top = L1->stack;
    L1->stack_last = L1->stack + BASIC_STACK_SIZE;
    CallInfo *ci = &L1->base_ci;
    ci->next = ci->previous = NULL;
    ci->callstatus = CIST_C;
    ci->func = L1->top;
    ci->u.c.k = NULL;
    ci->nresults = 0;
    setnilvalue(s2v(L1->top));
    L1->top++;
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

// A thread whose stack was never made has a NULL stack, so it is skipped. Resetting ci to base_ci
// makes luaE_freeCI drop every extra record, and the freed size matches what stack_init allocated.
static void freestack(lua_State *L) {
    if (L->stack == NULL) return;
    L->ci = &L->base_ci;
    luaE_freeCI(L);
    luaM_free_(L, L->stack, (stacksize(L) + EXTRA_STACK) * sizeof(StackValue));
}

// The array part is presized to LUA_RIDX_LAST slots. The main thread goes in at
// LUA_RIDX_MAINTHREAD and a fresh globals table at LUA_RIDX_GLOBALS; temp carries each value in.
static void init_registry(lua_State *L, global_State *g) {
    Table *registry = luaH_new(L);
    sethvalue(L, &g->l_registry, registry);
    luaH_resize(L, registry, LUA_RIDX_LAST, 0);
    TValue temp;
    setthvalue(L, &temp, L);
    luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &temp);
    sethvalue(L, &temp, luaH_new(L));
    luaH_setint(L, registry, LUA_RIDX_GLOBALS, &temp);
    sethvalue(L, &g->l_keep, luaH_new(L));
}

// Runs under luaD_rawrunprotected, so a failure during setup unwinds back to lua_newstate. The
// stack comes first because everything after it allocates. "_ENV" and the reserved words are fixed
// so they are never collected.
static void f_luaopen(lua_State *L, void *ud) {
    (void)ud;
    global_State *g = G(L);
    stack_init(L, L);
    init_registry(L, g);
    luaS_init(L);
    luaT_init(L);
    TString *e = luaS_newliteral(L, "_ENV");
    luaC_fix(L, obj2gco(e));
    for (int i = 0; i < (int)(sizeof(reserved_words) / sizeof(reserved_words[0])); i++) {
        TString *ts = luaS_new(L, reserved_words[i]);
        luaC_fix(L, obj2gco(ts));
        ts->extra = cast_byte(i + 1);
    }
    // Only once everything is built does collection start and nilvalue become nil; until then it
    // holds the integer 0 that marks the state incomplete.
    g->gc.gcrunning = 1;
    g->gc.complete = 1;
    setnilvalue(&g->nilvalue);
}

static void preinit_thread(lua_State *L, global_State *g) {
    G(L) = g;
    L->stack = NULL;
    L->ci = NULL;
    L->nci = 0;
    L->twups = L;  // not in the list of threads with open upvalues
    L->nCcalls = 0;
    L->errorJmp = NULL;
    L->hook = NULL;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->hookcount = L->basehookcount;
    L->openupval = NULL;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = 0;
    L->gclist = NULL;
    L->yielded_to_escape_slice = 0;
    L->runs_on = 0;
    L->held_stop = 0;
    L->resume_calls = 0;
    L->stop_calls = 0;
}

// An incomplete state only has objects to free. A complete one first closes the main thread's
// pending variables from its base frame in protected mode. The allocator and its ud are read
// before the final call because they live inside the block being freed.
static void close_state(lua_State *L) {
    global_State *g = G(L);
    if (!completestate(g)) {
        luaC_freeallobjects(L);
    } else {
        L->ci = &L->base_ci;
        luaD_closeprotected(L, 1, LUA_OK, L->status == LUA_YIELD);
        luaC_freeallobjects(L);
    }
    luaM_free_(L, g->strt.hash, g->strt.size * sizeof(TString *));
    freestack(L);
    gc_alloc_fn f = g->gc.frealloc;
    void *ud = g->gc.ud;
    void *block = fromstate(L);
    f(ud, block, MAINBLOCK_SIZE, 0, 0, 0);
}

// The block is zeroed and gc_global is constructed in place. totalbytes starts at MAINBLOCK_SIZE
// so the block itself is counted. If setup fails, close_state frees what was made and NULL is
// returned.
lua_State *lua_newstate(lua_Alloc f, void *ud) {
    LG *l = (LG *)f(ud, NULL, LUA_TTHREAD, MAINBLOCK_SIZE, 0, gc_charge::main_state);
    if (l == NULL) return NULL;
    lua_State *L = &l->l.l;
    global_State *g = &l->g;
    memset((void *)l, 0, sizeof(LG));
    new (&g->gc) gc_global();
    g->gc.frealloc = f;
    g->gc.ud = ud;
    g->gc.currentwhite = (1 << WHITE0BIT);
    g->gc.gcrunning = 0;
    g->gc.totalbytes = MAINBLOCK_SIZE;
    g->gc.GCdebt = 0;
    L->tt = LUA_VTHREAD;
    L->marked = g->gc.currentwhite & WHITEBITS;
    L->next = NULL;
    incnny(L);  // the main thread is not yieldable outside lua_resume
    preinit_thread(L, g);
    L->nCcalls = 0x10000;
    g->mainthread = L;
    g->seed = makeseed(L);
    g->strt.size = g->strt.nuse = 0;
    g->strt.hash = NULL;
    setnilvalue(&g->l_registry);
    setnilvalue(&g->l_keep);
    g->panic = NULL;
    g->warnf = NULL;
    g->ud_warn = NULL;
    setivalue(&g->nilvalue, 0);  // state not yet complete
    for (int i = 0; i < LUA_NUMTYPES; i++) g->mt[i] = NULL;
    if (luaD_rawrunprotected(L, f_luaopen, NULL) != LUA_OK) {
        close_state(L);
        L = NULL;
    }
    return L;
}

// Any thread of the state may be passed in; closing always works from the main thread.
void lua_close(lua_State *L) {
    L = G(L)->mainthread;
    close_state(L);
}

// The new thread is linked into allgc and pushed on L's stack before its own stack is allocated.
// It takes L's hooks and a copy of the main thread's extra space.
lua_State *lua_newthread(lua_State *L) {
    global_State *g = G(L);
    luaC_checkGC(L);
    // A coroutine is charged what it holds: its record (the stack and call
    // records are charged as they are made).
    LX *lx = (LX *)luaM_malloc_(L, sizeof(LX), LUA_TTHREAD, sizeof(LX));
    lua_State *L1 = &lx->l;
    L1->marked = g->gc.currentwhite & WHITEBITS;
    L1->tt = LUA_VTHREAD;
    L1->next = g->gc.allgc;
    g->gc.allgc = obj2gco(L1);
    setthvalue2s(L, L->top, L1);
    api_incr_top(L);
    preinit_thread(L1, g);
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    L1->hookcount = L1->basehookcount;
    memcpy(lua_getextraspace(L1), lua_getextraspace(g->mainthread), LUA_EXTRASPACE);
    stack_init(L1, L);
    return L1;
}

// Open upvalues are closed first, while the stack they point into still exists. Then the stack,
// the records and the LX are freed.
void luaE_freethread(lua_State *L, lua_State *L1) {
    LX *l = fromstate(L1);
    luaF_closeupval(L1, L1->stack);
    freestack(L1);
    luaM_free_(L, l, sizeof(LX));
}

// Rebuilds the base frame with a nil function at the stack bottom, then closes pending variables
// above it. On error the error object lands at stack + 1. The stack is then shrunk to 1 +
// LUA_MINSTACK slots.
int luaE_resetthread(lua_State *L, int status, int suspended) {
    CallInfo *ci = L->ci = &L->base_ci;
    setnilvalue(s2v(L->stack));
    ci->func = L->stack;
    ci->callstatus = CIST_C;
    // A yield is not an error, so it is passed on to the closing as LUA_OK.
    if (status == LUA_YIELD) status = LUA_OK;
    L->status = LUA_OK;
    L->stop_calls = 0;
    status = luaD_closeprotected(L, 1, status, suspended);
    if (status != LUA_OK)
        luaD_seterrorobj(L, status, L->stack + 1);
    else
        L->top = L->stack + 1;
    ci->top = L->top + LUA_MINSTACK;
    luaD_reallocstack(L, cast_int(ci->top - L->stack), 0);
    // A closing error leaves the thread dead with that status: the error
    // object above the base must never be taken for a body to start.
    L->status = cast_byte(status);
    return status;
}

// Pending variables are closed as if no error had happened: an earlier
// error that killed the thread is not passed to them or reported again.
int lua_resetthread(lua_State *L) {
    // The suspended flag is true exactly when the thread was left yielded.
    return luaE_resetthread(L, LUA_OK, L->status == LUA_YIELD);
}

void luaE_warning(lua_State *L, const char *msg, int tocont) {
    lua_WarnFunction wf = G(L)->warnf;
    // With no warning function set, warnings are dropped.
    if (wf != NULL) wf(G(L)->ud_warn, msg, tocont);
}

lua_LostErrorFn lua_lost_error_hook = NULL;

// Reports the error object on top of L's stack, first to the hook and then as warning pieces.
// Every piece but the last has tocont 1, so together they form "error in where (msg)".
void luaE_warnerror(lua_State *L, const char *where) {
    TValue *errobj = s2v(L->top - 1);
    const char *msg = (ttisstring(errobj)) ? svalue(errobj) : "error object is not a string";
    if (lua_lost_error_hook != NULL) lua_lost_error_hook(where, msg);
    luaE_warning(L, "error in ", 1);
    luaE_warning(L, where, 1);
    luaE_warning(L, " (", 1);
    luaE_warning(L, msg, 1);
    luaE_warning(L, ")", 0);
}
