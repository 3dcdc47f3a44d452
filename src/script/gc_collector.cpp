// Garbage collector: tri-colour incremental mark and sweep, with a
// generational mode layered on the same marking. Gray objects wait on
// lists threaded through their `gclist` fields; weak tables are cleared
// after the atomic phase; objects with finalizers live on `finobj` until
// they become unreachable, then move to `tobefnz` and are resurrected for
// their __gc call.
//
// Why this shape. Each process runs its script in slices of a frame, so a
// collection must be cut into steps small enough to fit between
// instructions (incremental), paid for by allocation (each step does work
// in proportion to the bytes allocated since the last, GCdebt), and must
// never need memory to free memory. Objects are never moved (C code holds
// raw pointers to them), so the collector marks and sweeps lists in place.
// Every process has a script state, and so a collector, of its own: no
// object is shared between processes and a collection never looks past
// its own state.
//
// Colours, in each object's `marked` byte (bits 0-2 the age, 3-4 the two
// whites, 5 black, 6 FINALIZEDBIT "registered for __gc"):
//   white  not reached yet in this cycle. There are two whites; the
//          current one is given to new objects, the other marks the dead
//          of the cycle being swept, so a sweep and new allocations can
//          interleave: atomic() flips currentwhite, and sweeplist frees
//          only objects of the other white.
//   gray   reached, its references not yet followed: it is on one of the
//          gray lists (gray, grayagain, weak, allweak, ephemeron), save
//          open upvalues and fixed objects. Gray is "no colour bit set".
//   black  reached and its references followed.
// Strings go from white straight to black. Fixed objects (luaC_fix:
// reserved words, metamethod names, the memory error message) are gray
// forever and on fixedgc, which no step walks: never marked nor swept.
//
// States of the incremental cycle (gcstate), in order, and what one
// singlestep does in each:
//   GCSpause        between cycles; the next step restarts marking from
//                   the roots (main thread, registry, l_keep, the basic
//                   types' metatables, objects waiting for finalizers).
//   GCSpropagate    each step blackens one gray object (propagatemark),
//                   the work being the slots it followed; when gray is
//                   empty the state moves on.
//   GCSenteratomic  atomic() runs in one go, then entersweep.
//   GCSatomic       only while atomic() runs: traversals and barriers
//                   look at it to know that this is the last traversal.
//   GCSswpallgc, GCSswpfinobj, GCSswptobefnz
//                   each step sweeps up to GCSWEEPMAX objects of one list:
//                   frees the other white, repaints the rest current white.
//   GCSswpend       shrink the string table if it is mostly empty.
//   GCScallfin      each step runs up to GCFINMAX finalizers; then pause.
// keepinvariant (gcstate <= GCSatomic) means "marking", issweepphase the
// sweep states. The generational mode parks the collector in GCSpropagate
// between its collections and runs each collection in one go (below).
//
// Gray lists, all threaded through `gclist` (an object with no gclist,
// a string or an upvalue, is never on one):
//   gray       reached, not traversed yet; propagatemark takes its head.
//   grayagain  traversed, but to be traversed again by atomic(): threads
//              (stacks change without barriers), tables and userdata a
//              back barrier hit, weak-value and ephemeron tables met while
//              propagating (their entries may still change colour), and
//              in generational mode every thread and the touched old
//              objects. Waiting for atomic() means a table being filled
//              is traversed twice in the cycle, not once per store.
//   weak       tables with weak values holding values white at atomic():
//              clearbyvalues empties those entries.
//   ephemeron  tables with weak keys holding a white key whose value is
//              white too: the value lives only if the key does, which may
//              change while anything else is marked, so convergeephemerons
//              visits them again until a round marks nothing.
//   allweak    tables weak in both (traversed for their metatable only)
//              and ephemerons whose white keys map to marked values:
//              cleared by key and by value.
// weak and ephemeron are filled only inside atomic(); allweak also takes
// all-weak tables met while propagating (nothing in them to mark).
//
// Invariants:
//  G1. Tri-colour: while marking (keepinvariant) no black object points at
//      a white one. A store that could break it goes through a barrier
//      (the luaC_barrier* macros test black-and-white first;
//      luaC_barrier_ and luaC_barrierback_ assert it):
//        forward  (luaC_barrier_) marks the white value at once. Used where
//                 stores are few: upvalues, closures, metatables, protos.
//        backward (luaC_barrierback_) turns the black object gray again
//                 on grayagain. Used for tables and userdata user values,
//                 which take many stores: the first store of a cycle pays,
//                 later ones find a gray object and need nothing.
//      During the sweep the rule no longer matters (black and current
//      white both survive the sweep): a forward barrier whitens the black
//      object instead, so it does not fire again for it.
//  G2. Stacks change without barriers, so while marking threads are never
//      left black: they stay on grayagain and are traversed again in
//      atomic(). Open upvalues stay gray for the same reason; remarkupvals
//      marks the values of those whose thread was not reached.
//  G3. Every object is on exactly one of allgc, finobj, tobefnz or fixedgc
//      (through `next`), and on at most one gray list (through `gclist`)
//      while gray (linkgclist asserts it is not gray already). One
//      exception: in generational mode a TOUCHED2 object stays on
//      grayagain black for one more collection, so a back barrier only
//      greys it (luaC_barrierback_). The main thread is on no list: it
//      lives in the main block and restartcollection repaints it.
//      Objects on finobj and tobefnz have FINALIZEDBIT set, others not
//      (asserted in udata2finalize).
//  G4. After atomic() every reachable object is black (or gray: fixed
//      objects, open upvalues, threads in generational mode) and every
//      white object of the old colour is garbage, except those moved to
//      tobefnz, which are marked again (resurrected) so that their
//      finalizer sees them whole; weak entries pointing at the dead are
//      cleared before resurrection for values and after it for keys.
//      atomic() asserts gray is empty once marking is done.
//  G5. The sweep pointer (sweepgc) never points at an object about to be
//      freed: sweeptolive advances it to a live one first.
//  G6. A finalizer runs with collection steps stopped (gcrunning 0) but
//      emergency collections allowed; nothing collects inside a step
//      (gcstopem), since a step may hold objects in half-moved lists.
//  G7. Generational: old objects never point at young ones except
//      through an object the next minor collection traverses anyway: a
//      touched one (on grayagain), an OLD1 one (markold) or an OLD0 one
//      (the barrier that aged it put it on gray); so a young collection
//      need not mark old objects (see the generational section below).
//  G8. gettotalbytes (totalbytes + GCdebt) is the bytes in use at all
//      times; luaE_setdebt moves bytes between the two terms, never
//      changing the sum, and keeps totalbytes <= MAX_LMEM.
//
// Finalizers. A setmetatable whose metatable has __gc at that moment
// moves the object to finobj (luaC_checkfinalizer). In atomic(), once
// everything strongly reachable is marked, separatetobefnz moves the
// white objects of finobj to the end of tobefnz (separation) and
// markbeingfnz marks them and all they reach (resurrection), so that a
// finalizer finds its object whole; tobefnz stays a root until empty.
// GCTM puts the head of tobefnz back on allgc as an ordinary object and
// calls its __gc, looked up then; the object dies in a later cycle
// unless the finalizer stored it, finalized only once.
// Finalizers never run inside atomic() or a sweep: they are script code
// that may allocate, fail, run long, store their object anywhere or
// register new finalizers, while atomic() must be bounded and the lists
// consistent. They run in GCScallfin (GCFINMAX per step), all at once at
// the end of a generational or full collection, never in an emergency
// collection (a refused allocation may come from the middle of anything),
// and for every registered object at lua_close (luaC_freeallobjects).
//
// Generational mode reuses the marking: objects carry an age (AGEBITS)
// and a minor collection marks and sweeps only the young part of allgc
// and finobj; the ages, and when a minor collection turns major, are at
// the generational section below.
//
// Pacing (units and arithmetic):
//   bytes    GCdebt, totalbytes and GCestimate count the sizes asked of
//            luaM_*, not the charges billed to the process.
//   debt     allocation adds to GCdebt, freeing takes from it; a step runs
//            when it is above 0 (luaC_condGC); below 0 it is credit.
//   work     what traversals and sweeps report: about one unit per slot
//            followed (1 + slots for a table, 2 per hash node) or object
//            swept, GCFINALIZECOST per finalizer; WORK2MEM (16 bytes, one
//            TValue) converts between work and bytes.
//   params   gcpause, gcstepmul and genmajormul are kept divided by 4 in a
//            byte (getgcparam/setgcparam), so 107 reads back as 104;
//            genminormul is a plain percent, gcstepsize log2 of bytes.
//   step     incstep turns the debt into work (debt / 16 * stepmul, where
//            stepmul is the stored value * 4, made odd so it is never 0),
//            works until that is paid plus a stepsize in advance
//            (2^gcstepsize / 16 * stepmul), and gives what it did beyond
//            the debt back as credit in bytes. So a step comes about every
//            2^gcstepsize bytes allocated (8 KB by default) and stepmul is
//            units of work per 16 bytes allocated (101 by default).
//   pause    at the end of a cycle setpause sets the credit so that the
//            next cycle starts when the bytes in use reach GCestimate *
//            gcpause / 100 (200% by default). GCestimate is the bytes in
//            use after atomic() less what the sweep freed: about what the
//            cycle found alive.
//   minor    setminordebt allows genminormul percent of the bytes in use
//            (20 by default) before the next minor collection; a major one
//            comes when the bytes in use pass GCestimate (left by the last
//            major one) by genmajormul percent (100 by default).
//
// The collector and the process's memory account. A state allocates
// through the kernel's l_alloc (kernel/slice.cpp), which bills a fixed
// charge per kind of block (gc_charge) to the running process and
// refuses a block that would take it past its limit or the machine past
// its total. The pacing above knows nothing of that account:
//  - A refusal connects the two: luaM_malloc_ and a growing luaM_realloc_
//    (gc_mem.cpp) run one emergency full collection (luaC_fullgc(L, 1):
//    no finalizers, no stack or string-table shrinking) and try once
//    more; a refusal on that last try marks the process to be killed and
//    raises the memory error.
//  - At the end of each slice, a process whose account is over its limit
//    (pages, queued messages and downloads count too, and they are not
//    refused through l_alloc) gets a normal full collection
//    (LUA_GCCOLLECT, finalizers included) and is killed if it stays over.
//  - After each frame, a running process with bit 0 of MEM_PROC_FLAGS
//    set (restart_process sets it) is put back in incremental mode by
//    lua_gc(LUA_GCINC, 107, 18, 0): pause 104% and stepmul 17 once
//    rounded as above, so its heap stays near its live size.
//  - Collecting costs the process none of its cycles; allocating does
//    (l_alloc charges a few per block), and finalizers pay as script code.
#include <algorithm>

#include "script/rt_core.h"

// Work/memory conversions and limits of the incremental step (see Pacing
// at the top). PAUSEADJ turns GCestimate into hundredths for the pause
// percent.
static constexpr int64_t WORK2MEM = (int64_t)sizeof(TValue);
static constexpr int64_t PAUSEADJ = 100;
static constexpr int GCSWEEPMAX = 100;      // objects swept per step
static constexpr int GCFINMAX = 10;         // finalizers per step
static constexpr int GCFINALIZECOST = 50;   // work charged per finalizer

// The colour bits, and the colour and age bits that a sweep resets.
static constexpr uint8_t MASKCOLORS = (1 << BLACKBIT) | WHITEBITS;
static constexpr uint8_t MASKGCBITS = MASKCOLORS | AGEBITS;

// Pause, step multiplier and major multiplier are kept /4 in a byte.
#define getgcparam(p) ((int)(p) * 4)
#define setgcparam(p, v) ((p) = (uint8_t)((v) / 4))

static inline gc_global &GC(global_State *g) { return g->gc; }

// ---- colour and age helpers ----------------------------------------------
static inline bool iswhite(const GCObject *o) { return (o->marked & WHITEBITS) != 0; }
static inline bool isblack(const GCObject *o) { return (o->marked & (1 << BLACKBIT)) != 0; }
static inline bool isgray(const GCObject *o) { return (o->marked & MASKCOLORS) == 0; }
static inline void set2gray(GCObject *o) { o->marked &= (uint8_t)~MASKCOLORS; }
static inline void set2black(GCObject *o) {
    o->marked = (uint8_t)((o->marked & ~WHITEBITS) | (1 << BLACKBIT));
}
// nw2black: an object known not to be white (gray) turns black.
static inline void nw2black(GCObject *o) { o->marked |= (1 << BLACKBIT); }
static inline uint8_t getage(const GCObject *o) { return o->marked & AGEBITS; }
static inline void setage(GCObject *o, uint8_t a) {
    o->marked = (uint8_t)((o->marked & ~AGEBITS) | a);
}
// Ages: OLD0 and above are old; a minor collection never frees them.
static inline bool isold(const GCObject *o) { return getage(o) > G_SURVIVAL; }
// Flips the age bits of f into those of t; o must be of age f.
static inline void changeage(GCObject *o, uint8_t f, uint8_t t) {
    o->marked ^= (uint8_t)(f ^ t);
}
static inline bool tofinalize(const GCObject *o) { return (o->marked & (1 << FINALIZEDBIT)) != 0; }
static inline uint8_t curwhite(global_State *g) { return GC(g).currentwhite & WHITEBITS; }
static inline void makewhite(global_State *g, GCObject *o) {
    o->marked = (uint8_t)((o->marked & ~MASKCOLORS) | curwhite(g));
}
// Marking (G1 kept, barriers mark) or sweeping (barriers whiten).
static inline bool keepinvariant(global_State *g) { return GC(g).gcstate <= GCSatomic; }
static inline bool issweepphase(global_State *g) {
    return GC(g).gcstate >= GCSswpallgc && GC(g).gcstate <= GCSswpend;
}
// Generational, or in the full cycles after a bad major collection
// (stepgenfull): luaC_step goes to genstep either way.
static inline bool isdecgen(global_State *g) {
    return GC(g).gckind == KGC_GEN || GC(g).lastatomic != 0;
}

static inline int64_t gettotalbytes(global_State *g) { return GC(g).totalbytes + GC(g).GCdebt; }

// Moves bytes between totalbytes and GCdebt keeping their sum (G8); a
// debt so low that totalbytes would pass MAX_LMEM is raised.
void luaE_setdebt(global_State *g, int64_t debt) {
    int64_t tb = gettotalbytes(g);
    if (debt < tb - (int64_t)MAX_LMEM) debt = tb - (int64_t)MAX_LMEM;
    GC(g).totalbytes = tb - debt;
    GC(g).GCdebt = debt;
}

size_t luaC_gettotalbytes(lua_State *L) { return (size_t)gettotalbytes(G(L)); }

// ---- gray lists -----------------------------------------------------------
// The gclist field of an object that can be gray; strings and upvalues
// have none (one goes straight to black, the other is marked through).
static GCObject **getgclist(GCObject *o) {
    switch (o->tt) {
    case LUA_VTABLE: return &gco2t(o)->gclist;
    case LUA_VLCL: return &gco2lcl(o)->gclist;
    case LUA_VCCL: return &gco2ccl(o)->gclist;
    case LUA_VTHREAD: return &gco2th(o)->gclist;
    case LUA_VPROTO: return &gco2p(o)->gclist;
    case LUA_VUSERDATA: return &gco2u(o)->gclist;
    default: return nullptr;
    }
}

// Link o at the head of list *pnext and paint it gray.
static void linkgclist(GCObject *o, GCObject **pnext, GCObject **list) {
    lua_assert(!isgray(o));  // G3: on one gray list at a time
    *pnext = *list;
    *list = o;
    set2gray(o);
}
static void linkobjgclist(GCObject *o, GCObject **list) { linkgclist(o, getgclist(o), list); }

static void cleargraylists(global_State *g) {
    gc_global &c = GC(g);
    c.gray = c.grayagain = nullptr;
    c.weak = c.allweak = c.ephemeron = nullptr;
}

// ---- marking --------------------------------------------------------------
static void reallymarkobject(global_State *g, GCObject *o);

static inline void markobject(global_State *g, GCObject *o) {
    if (o != nullptr && iswhite(o)) reallymarkobject(g, o);
}
static inline void markvalue(global_State *g, const TValue *v) {
    if (iscollectable(v) && iswhite(gcvalue(v))) reallymarkobject(g, gcvalue(v));
}
static inline void markkey(global_State *g, Node *n) {
    if (keyiscollectable(n) && iswhite(gckey(n))) reallymarkobject(g, gckey(n));
}

// Paints a white object: strings black, upvalues black (or gray while
// open) after marking their value, userdata without user values black
// after marking the metatable; the rest go gray on `gray` for a later
// step. Nothing is traversed here, so deep structures cost no C stack.
static void reallymarkobject(global_State *g, GCObject *o) {
    switch (o->tt) {
    case LUA_VSHRSTR:
    case LUA_VLNGSTR:
        set2black(o);
        break;
    case LUA_VUPVAL: {
        UpVal *uv = gco2upv(o);
        // Open upvalues stay gray: their thread keeps the value alive.
        if (upisopen(uv)) set2gray(o);
        else set2black(o);
        markvalue(g, uv->v);
        break;
    }
    case LUA_VUSERDATA: {
        Udata *u = gco2u(o);
        if (u->nuvalue == 0) {
            markobject(g, obj2gco(u->metatable));
            set2black(o);
            break;
        }
        linkobjgclist(o, &GC(g).gray);
        break;
    }
    case LUA_VTABLE: linkgclist(o, &gco2t(o)->gclist, &GC(g).gray); break;
    case LUA_VLCL: linkgclist(o, &gco2lcl(o)->gclist, &GC(g).gray); break;
    case LUA_VCCL: case LUA_VTHREAD: case LUA_VPROTO:
        linkobjgclist(o, &GC(g).gray);
        break;
    default:
        break;
    }
}

static void markmt(global_State *g) {
    for (int i = 0; i < LUA_NUMTYPES; i++) markobject(g, obj2gco(g->mt[i]));
}

// Objects about to be finalized are alive again for this cycle.
static size_t markbeingfnz(global_State *g) {
    size_t count = 0;
    for (GCObject *o = GC(g).tobefnz; o != nullptr; o = o->next) {
        count++;
        markobject(g, o);
    }
    return count;
}

// Threads that are not marked drop out of the list of threads with open
// upvalues; the values of their marked upvalues are marked here, since the
// thread's stack will not be traversed.
static int remarkupvals(global_State *g) {
    lua_State **p = &GC(g).twups;
    int work = 0;
    lua_State *th;
    while ((th = *p) != nullptr) {
        work++;
        if (!iswhite(obj2gco(th)) && th->openupval != nullptr) {
            p = &th->twups;
        } else {
            *p = th->twups;
            th->twups = th;  // not in the list any more
            for (UpVal *uv = th->openupval; uv != nullptr; uv = uv->u.open.next) {
                work++;
                if (!iswhite(obj2gco(uv))) markvalue(g, uv->v);
            }
        }
    }
    return work;
}

static void restartcollection(global_State *g) {
    cleargraylists(g);
    // The main thread lives in the main block, outside every object list,
    // so no sweep repaints it: start it afresh here.
    GCObject *mt = obj2gco(g->mainthread);
    mt->marked = (uint8_t)((mt->marked & ~MASKGCBITS) | curwhite(g));
    markobject(g, mt);
    markvalue(g, &g->l_registry);
    markvalue(g, &g->l_keep);
    markmt(g);
    markbeingfnz(g);
}

// ---- traversal ------------------------------------------------------------
// In generational mode, a touched old object goes back on grayagain (touched
// this cycle) or ages towards plain old (touched last cycle).
static void genlink(global_State *g, GCObject *o) {
    if (getage(o) == G_TOUCHED1) linkobjgclist(o, &GC(g).grayagain);
    else if (getage(o) == G_TOUCHED2) changeage(o, G_TOUCHED2, G_OLD);
}

// Will this value vanish from a weak table? Strings are values, never weak.
static bool iscleared(global_State *g, const GCObject *o) {
    if (o == nullptr) return false;
    if (novariant(o->tt) == LUA_TSTRING) {
        markobject(g, const_cast<GCObject *>(o));
        return false;
    }
    return iswhite(o);
}

static inline GCObject *gcvalueN(const TValue *v) { return iscollectable(v) ? gcvalue(v) : nullptr; }

// An empty entry keeps its key slot as a dead key so `next` can step over it.
static void clearkey(Node *n) {
    if (keyiscollectable(n)) setdeadkey(n);
}

static void traverseweakvalue(global_State *g, Table *h) {
    Node *limit = gnode(h, allocsizenode(h));
    // The array part may hold white values too.
    bool hasclears = h->alimit > 0;
    for (Node *n = gnode(h, 0); n < limit; n++) {
        if (isempty(gval(n))) {
            clearkey(n);
        } else {
            markkey(g, n);
            if (!hasclears && iscleared(g, gcvalueN(gval(n)))) hasclears = true;
        }
    }
    if (GC(g).gcstate == GCSatomic && hasclears) linkobjgclist(obj2gco(h), &GC(g).weak);
    else linkobjgclist(obj2gco(h), &GC(g).grayagain);
}

// Weak keys: a value is marked only once its key is. Returns whether
// anything new was marked. `inv` walks the hash part backwards (the
// convergence loop alternates direction).
static bool traverseephemeron(global_State *g, Table *h, bool inv) {
    bool marked = false, hasclears = false, hasww = false;
    unsigned int asize = luaH_realasize(h);
    unsigned int nsize = (unsigned int)allocsizenode(h);
    for (unsigned int i = 0; i < asize; i++) {
        if (iscollectable(&h->array[i]) && iswhite(gcvalue(&h->array[i]))) {
            marked = true;
            reallymarkobject(g, gcvalue(&h->array[i]));
        }
    }
    for (unsigned int i = 0; i < nsize; i++) {
        Node *n = inv ? gnode(h, nsize - 1 - i) : gnode(h, i);
        if (isempty(gval(n))) {
            clearkey(n);
        } else if (iscleared(g, gckeyN(n))) {
            hasclears = true;
            if (iscollectable(gval(n)) && iswhite(gcvalue(gval(n)))) hasww = true;
        } else if (iscollectable(gval(n)) && iswhite(gcvalue(gval(n)))) {
            marked = true;
            reallymarkobject(g, gcvalue(gval(n)));
        }
    }
    if (GC(g).gcstate == GCSpropagate) linkobjgclist(obj2gco(h), &GC(g).grayagain);
    else if (hasww) linkobjgclist(obj2gco(h), &GC(g).ephemeron);
    else if (hasclears) linkobjgclist(obj2gco(h), &GC(g).allweak);
    else genlink(g, obj2gco(h));
    return marked;
}

static void traversestrongtable(global_State *g, Table *h) {
    unsigned int asize = luaH_realasize(h);
    for (unsigned int i = 0; i < asize; i++) markvalue(g, &h->array[i]);
    Node *limit = gnode(h, allocsizenode(h));
    for (Node *n = gnode(h, 0); n < limit; n++) {
        if (isempty(gval(n))) {
            clearkey(n);
        } else {
            markkey(g, n);
            markvalue(g, gval(n));
        }
    }
    genlink(g, obj2gco(h));
}

// A table's weakness is read from its metatable's __mode at each
// traversal (gfasttm, through the metatable's absence flags): a 'k' or a
// 'v' anywhere in the string counts. The work reported is 1 + alimit + 2
// per hash node (a key and a value each).
static int64_t traversetable(global_State *g, Table *h) {
    markobject(g, obj2gco(h->metatable));
    const TValue *mode = gfasttm(g, h->metatable, TM_MODE);
    bool wk = false, wv = false;
    if (mode != nullptr && ttisstring(mode)) {
        const char *s = svalue(mode);
        wk = strchr(s, 'k') != nullptr;
        wv = strchr(s, 'v') != nullptr;
    }
    if (!wk && !wv) traversestrongtable(g, h);
    else if (!wk) traverseweakvalue(g, h);
    else if (!wv) traverseephemeron(g, h, false);
    else linkobjgclist(obj2gco(h), &GC(g).allweak);  // cleared wholesale later
    return 1 + (int64_t)h->alimit + 2 * (int64_t)allocsizenode(h);
}

static int64_t traverseudata(global_State *g, Udata *u) {
    markobject(g, obj2gco(u->metatable));
    for (int i = 0; i < u->nuvalue; i++) markvalue(g, &u->uv[i].uv);
    genlink(g, obj2gco(u));
    return 1 + u->nuvalue;
}

static int64_t traverseproto(global_State *g, Proto *f) {
    markobject(g, obj2gco(f->source));
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) markobject(g, obj2gco(f->upvalues[i].name));
    for (int i = 0; i < f->sizep; i++) markobject(g, obj2gco(f->p[i]));
    for (int i = 0; i < f->sizelocvars; i++) markobject(g, obj2gco(f->locvars[i].varname));
    return 1 + f->sizek + f->sizeupvalues + f->sizep + f->sizelocvars;
}

static int64_t traverseCclosure(global_State *g, CClosure *cl) {
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
    return 1 + cl->nupvalues;
}

static int64_t traverseLclosure(global_State *g, LClosure *cl) {
    markobject(g, obj2gco(cl->p));
    for (int i = 0; i < cl->nupvalues; i++) markobject(g, obj2gco(cl->upvals[i]));
    return 1 + cl->nupvalues;
}

// Stacks change without barriers, so a thread is always traversed again in
// the atomic phase (and kept on grayagain while old in generational mode).
static int64_t traversethread(global_State *g, lua_State *th) {
    StkId o = th->stack;
    if (isold(obj2gco(th)) || GC(g).gcstate == GCSpropagate)
        linkobjgclist(obj2gco(th), &GC(g).grayagain);
    if (o == nullptr) return 1;  // still being built
    for (; o < th->top; o++) markvalue(g, s2v(o));
    for (UpVal *uv = th->openupval; uv != nullptr; uv = uv->u.open.next) markobject(g, obj2gco(uv));
    if (GC(g).gcstate == GCSatomic) {
        // Dead part of the stack: clear it so stale values do not linger.
        for (; o < th->stack_last + EXTRA_STACK; o++) setnilvalue(s2v(o));
        // Back in the list of threads with open upvalues if it has any.
        if (th->twups == th && th->openupval != nullptr) {
            th->twups = GC(g).twups;
            GC(g).twups = th;
        }
    } else if (!GC(g).gcemergency) {
        luaD_shrinkstack(th);
    }
    return 1 + stacksize(th);
}

// Traverse one gray object; returns the work done. The object turns black
// first: a traversal that has to come back to it (threads, weak tables,
// touched objects) links it to another list, which wants it not gray.
static int64_t propagatemark(global_State *g) {
    GCObject *o = GC(g).gray;
    nw2black(o);
    switch (o->tt) {
    case LUA_VTABLE: GC(g).gray = gco2t(o)->gclist; return traversetable(g, gco2t(o));
    case LUA_VUSERDATA: GC(g).gray = gco2u(o)->gclist; return traverseudata(g, gco2u(o));
    case LUA_VLCL: GC(g).gray = gco2lcl(o)->gclist; return traverseLclosure(g, gco2lcl(o));
    case LUA_VCCL: GC(g).gray = gco2ccl(o)->gclist; return traverseCclosure(g, gco2ccl(o));
    case LUA_VPROTO: GC(g).gray = gco2p(o)->gclist; return traverseproto(g, gco2p(o));
    case LUA_VTHREAD: GC(g).gray = gco2th(o)->gclist; return traversethread(g, gco2th(o));
    default: GC(g).gray = *getgclist(o); return 0;
    }
}

static int64_t propagateall(global_State *g) {
    int64_t work = 0;
    while (GC(g).gray != nullptr) work += propagatemark(g);
    return work;
}

// Ephemerons may need several rounds: marking a value can make other keys
// reachable. Repeat until nothing changes. Each table is taken off the
// list (blackened) and put back by its traversal if it still holds
// white-to-white entries. Rounds walk the hash parts in alternate
// directions, so a chain of entries (each value the next one's key) laid
// out against one direction does not cost a round per link.
static void convergeephemerons(global_State *g) {
    bool changed;
    bool dir = false;
    do {
        GCObject *next = GC(g).ephemeron;
        GC(g).ephemeron = nullptr;
        changed = false;
        GCObject *w;
        while ((w = next) != nullptr) {
            Table *h = gco2t(w);
            next = h->gclist;
            nw2black(w);
            if (traverseephemeron(g, h, dir)) {
                propagateall(g);
                changed = true;
            }
        }
        dir = !dir;
    } while (changed);
}

// ---- clearing weak tables ---------------------------------------------------
// Empties the entries with a dead (still white) key in the tables of
// list l; an empty entry's collectable key becomes a dead key, which the
// collector no longer follows but `next` can still find.
static void clearbykeys(global_State *g, GCObject *l) {
    for (; l != nullptr; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        Node *limit = gnode(h, allocsizenode(h));
        for (Node *n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gckeyN(n))) setempty(gval(n));
            if (isempty(gval(n))) clearkey(n);
        }
    }
}

// Empties the entries with a dead value, array part included, in the
// tables from l up to f (exclusive): atomic() clears each list once, then
// only the tables the resurrection added in front of the saved heads.
static void clearbyvalues(global_State *g, GCObject *l, GCObject *f) {
    for (; l != f; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        unsigned int asize = luaH_realasize(h);
        for (unsigned int i = 0; i < asize; i++) {
            TValue *o = &h->array[i];
            if (iscleared(g, gcvalueN(o))) setempty(o);
        }
        Node *limit = gnode(h, allocsizenode(h));
        for (Node *n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gcvalueN(gval(n)))) setempty(gval(n));
            if (isempty(gval(n))) clearkey(n);
        }
    }
}

// ---- freeing ----------------------------------------------------------------
static void freeupval(lua_State *L, UpVal *uv) {
    if (upisopen(uv)) luaF_unlinkupval(uv);
    luaM_free_(L, uv, sizeof(UpVal));
}

static void freeobj(lua_State *L, GCObject *o) {
    if (o->tt == LUA_VTABLE) {  // the most common by far
        luaH_free(L, gco2t(o));
        return;
    }
    switch (o->tt) {
    case LUA_VPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_VUPVAL: freeupval(L, gco2upv(o)); break;
    case LUA_VLCL: luaM_free_(L, o, sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_VCCL: luaM_free_(L, o, sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_VTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_VTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_VUSERDATA: {
        Udata *u = gco2u(o);
        luaM_free_(L, o, sizeudata(u->nuvalue, u->len));
        break;
    }
    case LUA_VSHRSTR:
    case LUA_VLNGSTR: luaS_freestr(L, gco2ts(o)); break;
    default: break;
    }
}

// Sweep up to countin objects from *p: free the dead, repaint the living in
// the current white. Returns where to go on, or NULL at the list end.
static GCObject **sweeplist(lua_State *L, GCObject **p, int countin, int *countout) {
    global_State *g = G(L);
    uint8_t ow = gc_otherwhite(g) & WHITEBITS;
    uint8_t white = curwhite(g);
    int i;
    for (i = 0; *p != nullptr && i < countin; i++) {
        GCObject *curr = *p;
        uint8_t marked = curr->marked;
        if (marked & ow) {  // dead
            *p = curr->next;
            freeobj(L, curr);
        } else {
            curr->marked = (uint8_t)((marked & ~MASKGCBITS) | white);
            p = &curr->next;
        }
    }
    if (countout) *countout = i;
    return (*p == nullptr) ? nullptr : p;
}

// Sweep until a live object is found, so the sweep pointer never points at
// something that is about to be freed.
static GCObject **sweeptolive(lua_State *L, GCObject **p) {
    GCObject **old = p;
    do {
        p = sweeplist(L, p, 1, nullptr);
    } while (p == old);
    return p;
}

// Free every object of a list (closing the state).
static void freewholelist(lua_State *L, GCObject **p) {
    GCObject *curr;
    while ((curr = *p) != nullptr) {
        *p = curr->next;
        freeobj(L, curr);
    }
}

// Halves the string table when under a quarter of it is used, taking
// what that frees off GCestimate. Not in an emergency collection, which
// may come from a refused allocation inside a string-table resize.
static void checksizes(lua_State *L, global_State *g) {
    if (!GC(g).gcemergency && g->strt.nuse < g->strt.size / 4) {
        int64_t olddebt = GC(g).GCdebt;
        luaS_resize(L, g->strt.size / 2);
        GC(g).GCestimate += (uint64_t)(GC(g).GCdebt - olddebt);
    }
}

// ---- finalizers -------------------------------------------------------------
// Take the first object of tobefnz back into allgc.
static GCObject *udata2finalize(global_State *g) {
    GCObject *o = GC(g).tobefnz;
    lua_assert(tofinalize(o));  // G3: tobefnz holds only objects with a finalizer
    GC(g).tobefnz = o->next;
    o->next = GC(g).allgc;
    GC(g).allgc = o;
    o->marked &= (uint8_t)~(1 << FINALIZEDBIT);
    if (issweepphase(g)) makewhite(g, o);
    return o;
}

static void dothecall(lua_State *L, void *) {
    luaD_callnoyield(L, L->top - 2, 0);
}

// Calls the finalizer of the first object of tobefnz, which goes back to
// allgc first (it is an ordinary object again and dies for good in a later
// cycle unless the finalizer stores it). Errors in __gc are warnings, never
// propagated: a collection can happen anywhere.
static void GCTM(lua_State *L) {
    global_State *g = G(L);
    TValue v;
    setgcovalue(L, &v, udata2finalize(g));
    const TValue *tm = luaT_gettmbyobj(L, &v, TM_GC);
    if (notm(tm)) return;
    lu_byte oldah = L->allowhook;
    uint8_t oldrunning = GC(g).gcrunning;
    uint8_t oldstopem = GC(g).gcstopem;
    uint8_t oldinfin = GC(g).infinalizer;
    L->allowhook = 0;        // no hooks inside finalizers
    GC(g).gcrunning = 0;     // nor collection steps
    GC(g).gcstopem = 0;      // but emergency collections are fine
    GC(g).infinalizer = 1;   // and lua_gc does not collect (see luaC_gcctl)
    setobj2s(L, L->top, tm);
    setobj2s(L, L->top + 1, &v);
    L->top += 2;
    L->ci->callstatus |= CIST_FIN;
    int status = luaD_pcall(L, dothecall, nullptr, savestack(L, L->top - 2), 0);
    L->ci->callstatus &= (unsigned short)~CIST_FIN;
    L->allowhook = oldah;
    GC(g).gcrunning = oldrunning;
    GC(g).gcstopem = oldstopem;
    GC(g).infinalizer = oldinfin;
    if (l_unlikely(status != LUA_OK)) {
        luaE_warnerror(L, "__gc metamethod");
        L->top--;
    }
}

static int runafewfinalizers(lua_State *L, int n) {
    global_State *g = G(L);
    int i;
    for (i = 0; i < n && GC(g).tobefnz != nullptr; i++) GCTM(L);
    return i;
}

static void callallpendingfinalizers(lua_State *L) {
    global_State *g = G(L);
    while (GC(g).tobefnz != nullptr) GCTM(L);
}

static GCObject **findlast(GCObject **p) {
    while (*p != nullptr) p = &(*p)->next;
    return p;
}

// Move unreachable objects (all of them with `all`) from finobj to the end
// of tobefnz, keeping their order: newest registration first.
static void separatetobefnz(global_State *g, bool all) {
    GCObject **p = &GC(g).finobj;
    GCObject **lastnext = findlast(&GC(g).tobefnz);
    GCObject *curr;
    while ((curr = *p) != GC(g).finobjold1) {
        if (!(iswhite(curr) || all)) {
            p = &curr->next;
        } else {
            if (curr == GC(g).finobjsur) GC(g).finobjsur = curr->next;
            *p = curr->next;
            curr->next = *lastnext;
            *lastnext = curr;
            lastnext = &curr->next;
        }
    }
}

static void checkpointer(GCObject **p, GCObject *o) {
    if (o == *p) *p = o->next;
}

// An object leaving allgc must not be one of the generational markers.
static void correctpointers(global_State *g, GCObject *o) {
    checkpointer(&GC(g).survival, o);
    checkpointer(&GC(g).old1, o);
    checkpointer(&GC(g).reallyold, o);
}

// Called when o gets metatable mt: an object whose metatable has __gc at
// that moment moves from allgc to finobj (G3), so the collector finds it
// when it dies. A __gc field added to the metatable later does not count.
// During the sweep o is whitened first, and the sweep pointer moved off
// it (G5), since o leaves the list the sweep is walking.
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
    global_State *g = G(L);
    if (tofinalize(o) || gfasttm(g, mt, TM_GC) == nullptr) return;
    if (issweepphase(g)) {
        makewhite(g, o);  // "sweep" it now
        if (GC(g).sweepgc == &o->next) GC(g).sweepgc = sweeptolive(L, GC(g).sweepgc);
    } else {
        correctpointers(g, o);
    }
    GCObject **p;
    for (p = &GC(g).allgc; *p != o; p = &(*p)->next) {}
    *p = o->next;
    o->next = GC(g).finobj;
    GC(g).finobj = o;
    o->marked |= (1 << FINALIZEDBIT);
}

// ---- creation and barriers -------------------------------------------------
// New objects are current white (age NEW) at the head of allgc, the
// young end. The allocation may collect before o exists, never after.
GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t charge) {
    global_State *g = G(L);
    GCObject *o = (GCObject *)luaM_malloc_(L, sz, novariant(tt), charge);
    o->marked = curwhite(g);
    o->tt = (lu_byte)tt;
    o->next = GC(g).allgc;
    GC(g).allgc = o;
    return o;
}

void luaC_fix(lua_State *L, GCObject *o) {
    global_State *g = G(L);
    GCObject **p = &GC(g).allgc;  // normally o is the newest object
    while (*p != nullptr && *p != o) p = &(*p)->next;
    if (*p == nullptr) return;     // already fixed
    correctpointers(g, o);
    *p = o->next;
    set2gray(o);                   // fixed objects stay gray forever
    setage(o, G_OLD);
    o->next = GC(g).fixedgc;
    GC(g).fixedgc = o;
}

// Forward barrier. In generational mode an old o will not be traversed
// again, so a young v it now holds is made old at once (OLD0): marked now,
// OLD1 after the next minor collection (which traverses it again), then
// OLD. Left young, v would turn white as a survival object and be freed
// by the minor collection after, o still pointing at it.
void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
    global_State *g = G(L);
    lua_assert(isblack(o) && iswhite(v));  // only a black-to-white store needs it
    if (keepinvariant(g)) {
        reallymarkobject(g, v);
        if (isold(o)) setage(v, G_OLD0);  // v must not be collected as young
    } else {
        // Sweeping: whitening o avoids further barriers on it.
        if (GC(g).gckind == KGC_INC) makewhite(g, o);
    }
}

// Back barrier: o goes gray on grayagain and is traversed again in
// atomic(). In generational mode it becomes TOUCHED1: correctgraylist
// keeps it there black as TOUCHED2 for one more collection (what it was
// given may still be young then), then it is OLD again.
void luaC_barrierback_(lua_State *L, GCObject *o) {
    global_State *g = G(L);
    lua_assert(isblack(o));  // G1: a gray or white object needs no barrier
    if (getage(o) != G_TOUCHED2) linkobjgclist(o, &GC(g).grayagain);
    else set2gray(o);  // already on grayagain
    if (GC(g).gckind == KGC_GEN) setage(o, G_TOUCHED1);
}

// ---- the incremental cycle -------------------------------------------------
// Credit until the heap reaches gcpause percent of GCestimate (Pacing).
static void setpause(global_State *g) {
    int64_t estimate = (int64_t)(GC(g).GCestimate / PAUSEADJ);
    int64_t pause = getgcparam(GC(g).gcpause);
    if (estimate <= 0) estimate = 1;
    int64_t threshold = (pause < (int64_t)MAX_LMEM / estimate) ? estimate * pause : (int64_t)MAX_LMEM;
    int64_t debt = gettotalbytes(g) - threshold;
    if (debt > 0) debt = 0;
    luaE_setdebt(g, debt);
}

// Starts the sweep at allgc: sweeptolive sweeps up to the first live
// object so that sweepgc starts inside a live one (G5).
static void entersweep(lua_State *L) {
    global_State *g = G(L);
    GC(g).gcstate = GCSswpallgc;
    GC(g).sweepgc = sweeptolive(L, &GC(g).allgc);
}

// The one step that cannot be cut: roots that changed without barriers
// (the running thread, registry, metatables), grayagain (threads and
// back-barriered tables), upvalues of unmarked threads and the ephemeron
// fixpoint are marked to the end; then weak tables are cleared, the dead
// with finalizers are resurrected onto tobefnz, and the whites flip so the
// sweep can tell this cycle's dead from objects made from now on. Returns
// the work done.
static int64_t atomic(lua_State *L) {
    global_State *g = G(L);
    int64_t work = 0;
    GCObject *grayagain = GC(g).grayagain;
    GC(g).grayagain = nullptr;
    GC(g).gcstate = GCSatomic;
    markobject(g, obj2gco(L));  // the running thread may be new
    markvalue(g, &g->l_registry);
    markvalue(g, &g->l_keep);
    markmt(g);
    work += propagateall(g);
    work += remarkupvals(g);
    work += propagateall(g);
    GC(g).gray = grayagain;
    work += propagateall(g);
    convergeephemerons(g);
    lua_assert(GC(g).gray == nullptr);  // G4: all marking done
    // Everything strongly reachable is marked. Clear weak values now, so
    // resurrected objects are not seen through weak-value tables.
    clearbyvalues(g, GC(g).weak, nullptr);
    clearbyvalues(g, GC(g).allweak, nullptr);
    GCObject *origweak = GC(g).weak, *origall = GC(g).allweak;
    separatetobefnz(g, false);
    work += (int64_t)markbeingfnz(g);  // resurrect what is to be finalized
    work += propagateall(g);
    convergeephemerons(g);
    // Keys still white after the resurrection are dead for good and go;
    // resurrected keys stay until the cycle that frees them. Tables that
    // joined the weak lists during the resurrection get their values
    // cleared too (those in front of the saved heads).
    clearbykeys(g, GC(g).ephemeron);
    clearbykeys(g, GC(g).allweak);
    clearbyvalues(g, GC(g).weak, origweak);
    clearbyvalues(g, GC(g).allweak, origall);
    luaS_clearcache(g);
    GC(g).currentwhite = (uint8_t)(GC(g).currentwhite ^ WHITEBITS);
    return work;
}

// Sweeps one batch of the current list, taking what it freed off
// GCestimate; at the list's end moves on to nextstate and its list.
static int64_t sweepstep(lua_State *L, global_State *g, uint8_t nextstate, GCObject **nextlist) {
    if (GC(g).sweepgc != nullptr) {
        int64_t olddebt = GC(g).GCdebt;
        int count;
        GC(g).sweepgc = sweeplist(L, GC(g).sweepgc, GCSWEEPMAX, &count);
        GC(g).GCestimate += (uint64_t)(GC(g).GCdebt - olddebt);
        return count;
    }
    GC(g).gcstate = nextstate;
    GC(g).sweepgc = nextlist;
    return 0;
}

// One step of the incremental cycle (see the state list at the top);
// returns the work it did, in units of about one object.
static int64_t singlestep(lua_State *L) {
    global_State *g = G(L);
    int64_t work;
    GC(g).gcstopem = 1;  // no emergency collection inside a step
    switch (GC(g).gcstate) {
    case GCSpause:
        restartcollection(g);
        GC(g).gcstate = GCSpropagate;
        work = 1;
        break;
    case GCSpropagate:
        if (GC(g).gray == nullptr) {
            GC(g).gcstate = GCSenteratomic;
            work = 0;
        } else {
            work = propagatemark(g);
        }
        break;
    case GCSenteratomic:
        work = atomic(L);
        entersweep(L);
        GC(g).GCestimate = (uint64_t)gettotalbytes(g);
        break;
    case GCSswpallgc: work = sweepstep(L, g, GCSswpfinobj, &GC(g).finobj); break;
    case GCSswpfinobj: work = sweepstep(L, g, GCSswptobefnz, &GC(g).tobefnz); break;
    case GCSswptobefnz: work = sweepstep(L, g, GCSswpend, nullptr); break;
    case GCSswpend:
        checksizes(L, g);
        GC(g).gcstate = GCScallfin;
        work = 0;
        break;
    case GCScallfin:
        if (GC(g).tobefnz != nullptr && !GC(g).gcemergency) {
            GC(g).gcstopem = 0;  // finalizers may allocate freely
            work = runafewfinalizers(L, GCFINMAX) * GCFINALIZECOST;
        } else {
            GC(g).gcstate = GCSpause;
            work = 0;
        }
        break;
    default:
        work = 0;
        break;
    }
    GC(g).gcstopem = 0;
    return work;
}

void luaC_runtilstate(lua_State *L, int statesmask) {
    global_State *g = G(L);
    while (!(statesmask & (1 << GC(g).gcstate))) singlestep(L);
}

// Pays the debt in work and works a stepsize ahead, the surplus becoming
// credit; at the end of a cycle the pause is set instead (see Pacing).
static void incstep(lua_State *L, global_State *g) {
    int64_t stepmul = (getgcparam(GC(g).gcstepmul) | 1);
    int64_t debt = (GC(g).GCdebt / WORK2MEM) * stepmul;
    int64_t stepsize = (GC(g).gcstepsize <= 62)
                           ? (((int64_t)1 << GC(g).gcstepsize) / WORK2MEM) * stepmul
                           : (int64_t)MAX_LMEM;
    do {
        if (GC(g).gcstate == GCSpropagate && GC(g).gray != nullptr) {
            // A run of propagation steps, each exactly as singlestep would
            // take it, without going round the state switch every object.
            GC(g).gcstopem = 1;
            do {
                debt -= propagatemark(g);
            } while (debt > -stepsize && GC(g).gray != nullptr);
            GC(g).gcstopem = 0;
        } else {
            debt -= singlestep(L);
        }
    } while (debt > -stepsize && GC(g).gcstate != GCSpause);
    if (GC(g).gcstate == GCSpause) {
        setpause(g);
    } else {
        debt = (debt / stepmul) * WORK2MEM;
        luaE_setdebt(g, debt);
    }
}

// ---- generational mode -----------------------------------------------------
// Ages, and how each is left:
//   NEW        made since the last minor collection.        -> SURVIVAL
//   SURVIVAL   survived one minor collection.                -> OLD1
//   OLD0       made old early by a forward barrier.          -> OLD1
//   OLD1       old; may still point at SURVIVAL objects, so
//              the next minor collection traverses it again. -> OLD (markold)
//   OLD        settled: neither traversed nor freed by a minor collection.
//   TOUCHED1   old, hit by a back barrier this cycle.        -> TOUCHED2
//   TOUCHED2   touched last cycle, traversed once more.      -> OLD
// (the touched ages move in correctgraylist and genlink, the others in
// sweepgen). Objects keep their place in allgc, newest at the head, and
// the markers move instead: [allgc, survival) is the nursery,
// [survival, old1) last cycle's survivors, [old1, reallyold) the OLD1
// objects, from reallyold on the settled old ones; finobj likewise with
// finobjsur, finobjold1 and finobjrold. A barrier or a finalizer call can
// leave an older object in a younger segment, so markold and sweepgen go
// by each object's age, not by its segment.
//
// Sweep a young part of a list, freeing the dead and ageing the survivors.
// New survivors turn white again (they must be marked anew to survive the
// next minor collection); older ones keep their colour.
static GCObject **sweepgen(lua_State *L, global_State *g, GCObject **p, GCObject *limit) {
    static const uint8_t nextage[] = {G_SURVIVAL, G_OLD1, G_OLD1, G_OLD, G_OLD, G_TOUCHED1, G_TOUCHED2};
    uint8_t white = curwhite(g);
    GCObject *curr;
    while ((curr = *p) != limit) {
        if (iswhite(curr)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            if (getage(curr) == G_NEW) {
                curr->marked = (uint8_t)((curr->marked & ~MASKGCBITS) | G_SURVIVAL | white);
            } else {
                setage(curr, nextage[getage(curr)]);
            }
            p = &curr->next;
        }
    }
    return p;
}

static void whitelist(global_State *g, GCObject *p) {
    uint8_t white = curwhite(g);
    for (; p != nullptr; p = p->next) p->marked = (uint8_t)((p->marked & ~MASKGCBITS) | white);
}

// After a minor collection: touched objects stay for one more cycle,
// white ones and settled old ones leave the gray lists.
static GCObject **correctgraylist(GCObject **p) {
    GCObject *curr;
    while ((curr = *p) != nullptr) {
        GCObject **next = getgclist(curr);
        if (iswhite(curr)) {
            *p = *next;
        } else if (getage(curr) == G_TOUCHED1) {
            nw2black(curr);
            changeage(curr, G_TOUCHED1, G_TOUCHED2);
            p = next;
        } else if (curr->tt == LUA_VTHREAD) {
            p = next;  // threads stay gray
        } else {
            if (getage(curr) == G_TOUCHED2) changeage(curr, G_TOUCHED2, G_OLD);
            nw2black(curr);
            *p = *next;
        }
    }
    return p;
}

static void correctgraylists(global_State *g) {
    GCObject **list = correctgraylist(&GC(g).grayagain);
    *list = GC(g).weak;
    GC(g).weak = nullptr;
    list = correctgraylist(list);
    *list = GC(g).allweak;
    GC(g).allweak = nullptr;
    list = correctgraylist(list);
    *list = GC(g).ephemeron;
    GC(g).ephemeron = nullptr;
    correctgraylist(list);
}

// OLD1 objects may point to young ones: traverse them again.
static void markold(global_State *g, GCObject *from, GCObject *to) {
    for (GCObject *p = from; p != to; p = p->next) {
        if (getage(p) == G_OLD1) {
            changeage(p, G_OLD1, G_OLD);
            if (isblack(p)) reallymarkobject(g, p);
        }
    }
}

static void finishgencycle(lua_State *L, global_State *g) {
    correctgraylists(g);
    checksizes(L, g);
    GC(g).gcstate = GCSpropagate;  // skip restart
    if (!GC(g).gcemergency) callallpendingfinalizers(L);
}

// A minor collection in one go: OLD1 objects are traversed again, atomic()
// marks from the roots and grayagain, then only the young segments are
// swept and the markers move one segment on (see the ages above).
static void youngcollection(lua_State *L, global_State *g) {
    lua_assert(GC(g).gcstate == GCSpropagate);  // finishgencycle leaves it there
    GC(g).gcstopem = 1;
    markold(g, GC(g).allgc, GC(g).reallyold);
    markold(g, GC(g).finobj, GC(g).finobjrold);
    markold(g, GC(g).tobefnz, nullptr);
    atomic(L);
    GC(g).gcstate = GCSswpallgc;
    GCObject **psurvival = sweepgen(L, g, &GC(g).allgc, GC(g).survival);
    sweepgen(L, g, psurvival, GC(g).old1);
    GC(g).reallyold = GC(g).old1;
    GC(g).old1 = *psurvival;
    GC(g).survival = GC(g).allgc;
    psurvival = sweepgen(L, g, &GC(g).finobj, GC(g).finobjsur);
    sweepgen(L, g, psurvival, GC(g).finobjold1);
    GC(g).finobjrold = GC(g).finobjold1;
    GC(g).finobjold1 = *psurvival;
    GC(g).finobjsur = GC(g).finobj;
    sweepgen(L, g, &GC(g).tobefnz, nullptr);
    GC(g).gcstopem = 0;
    finishgencycle(L, g);
}

// Free the dead and make every survivor old.
static void sweep2old(lua_State *L, GCObject **p) {
    global_State *g = G(L);
    GCObject *curr;
    while ((curr = *p) != nullptr) {
        if (iswhite(curr)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            setage(curr, G_OLD);
            if (curr->tt == LUA_VTHREAD) {
                linkobjgclist(curr, &GC(g).grayagain);  // threads are watched always
            } else if (curr->tt == LUA_VUPVAL && upisopen(gco2upv(curr))) {
                set2gray(curr);
            } else {
                nw2black(curr);
            }
            p = &curr->next;
        }
    }
}

// After a full atomic(): every survivor becomes OLD and the collector
// enters generational mode with the markers at the list heads (no young
// objects), GCestimate the base for the next major collection.
static void atomic2gen(lua_State *L, global_State *g) {
    cleargraylists(g);
    GC(g).gcstate = GCSswpallgc;
    sweep2old(L, &GC(g).allgc);
    GC(g).reallyold = GC(g).old1 = GC(g).survival = GC(g).allgc;
    sweep2old(L, &GC(g).finobj);
    GC(g).finobjrold = GC(g).finobjold1 = GC(g).finobjsur = GC(g).finobj;
    sweep2old(L, &GC(g).tobefnz);
    // The main thread is in no list: make it old and watched like the others.
    setage(obj2gco(g->mainthread), G_OLD);
    linkobjgclist(obj2gco(g->mainthread), &GC(g).grayagain);
    GC(g).gckind = KGC_GEN;
    GC(g).lastatomic = 0;
    GC(g).GCestimate = (uint64_t)gettotalbytes(g);
    finishgencycle(L, g);
}

static void setminordebt(global_State *g) {
    luaE_setdebt(g, -(gettotalbytes(g) / 100) * GC(g).genminormul);
}

static int64_t entergen(lua_State *L, global_State *g) {
    luaC_runtilstate(L, 1 << GCSpause);
    luaC_runtilstate(L, 1 << GCSpropagate);
    GC(g).gcstopem = 1;
    int64_t numobjs = atomic(L);
    GC(g).gcstopem = 0;
    atomic2gen(L, g);
    setminordebt(g);
    return numobjs;
}

static void enterinc(global_State *g) {
    whitelist(g, GC(g).allgc);
    GC(g).reallyold = GC(g).old1 = GC(g).survival = nullptr;
    whitelist(g, GC(g).finobj);
    whitelist(g, GC(g).tobefnz);
    GC(g).finobjrold = GC(g).finobjold1 = GC(g).finobjsur = nullptr;
    GC(g).gcstate = GCSpause;
    GC(g).gckind = KGC_INC;
    GC(g).lastatomic = 0;
}

void luaC_changemode(lua_State *L, int newmode) {
    global_State *g = G(L);
    if (newmode != GC(g).gckind) {
        if (newmode == KGC_GEN) entergen(L, g);
        else enterinc(g);
    }
    GC(g).lastatomic = 0;
}

static int64_t fullgen(lua_State *L, global_State *g) {
    enterinc(g);
    return entergen(L, g);
}

// After a bad major collection: collect with full cycles, and go back to
// generational once a cycle's marking work (atomic() does all of it here)
// is under 9/8 of the bad one's: the live data has stopped growing.
static void stepgenfull(lua_State *L, global_State *g) {
    uint64_t lastatomic = GC(g).lastatomic;
    if (GC(g).gckind == KGC_GEN) enterinc(g);
    luaC_runtilstate(L, 1 << GCSpropagate);
    GC(g).gcstopem = 1;
    uint64_t newatomic = (uint64_t)atomic(L);
    GC(g).gcstopem = 0;
    if (newatomic < lastatomic + (lastatomic >> 3)) {
        atomic2gen(L, g);
        setminordebt(g);
    } else {
        GC(g).GCestimate = (uint64_t)gettotalbytes(g);
        entersweep(L);
        luaC_runtilstate(L, 1 << GCSpause);
        setpause(g);
        GC(g).lastatomic = (uint32_t)std::min<uint64_t>(newatomic, UINT32_MAX);
    }
}

// A generational step: a minor (young) collection, unless the heap grew
// by genmajormul% since the last major one, when a full collection runs;
// a full collection that frees less than half the growth is "bad" and
// switches to stepgenfull until collections pay again.
static void genstep(lua_State *L, global_State *g) {
    if (GC(g).lastatomic != 0) {
        stepgenfull(L, g);
        return;
    }
    uint64_t majorbase = GC(g).GCestimate;
    uint64_t majorinc = (majorbase / 100) * (uint64_t)getgcparam(GC(g).genmajormul);
    if (GC(g).GCdebt > 0 && (uint64_t)gettotalbytes(g) > majorbase + majorinc) {
        uint64_t numobjs = (uint64_t)fullgen(L, g);
        if ((uint64_t)gettotalbytes(g) < majorbase + majorinc / 2) {
            setminordebt(g);  // collected at least half of the growth
        } else {
            GC(g).lastatomic = (uint32_t)std::max<uint64_t>(1, std::min<uint64_t>(numobjs, UINT32_MAX));  // a bad collection
            setpause(g);
        }
    } else {
        youngcollection(L, g);
        setminordebt(g);
        GC(g).GCestimate = majorbase;
    }
}

// ---- entry points ------------------------------------------------------------
void luaC_step(lua_State *L) {
    global_State *g = G(L);
    if (!GC(g).gcrunning) {
        luaE_setdebt(g, -2000);  // stopped: come back later
        return;
    }
    if (GC(g).gcemergency || GC(g).gcstopem) return;
    if (isdecgen(g)) genstep(L, g);
    else incstep(L, g);
}

static void fullinc(lua_State *L, global_State *g) {
    if (keepinvariant(g)) entersweep(L);  // whiten everything
    luaC_runtilstate(L, 1 << GCSpause);   // finish any pending sweep
    luaC_runtilstate(L, 1 << GCScallfin); // run a whole cycle
    luaC_runtilstate(L, 1 << GCSpause);   // finalizers
    setpause(g);
}

// The emergency flag is restored, not cleared: a finalizer run by a full
// collection may itself start an emergency one.
void luaC_fullgc(lua_State *L, int isemergency) {
    global_State *g = G(L);
    uint8_t oldem = GC(g).gcemergency;
    GC(g).gcemergency = (uint8_t)isemergency;
    if (GC(g).gckind == KGC_INC) fullinc(L, g);
    else fullgen(L, g);
    GC(g).gcemergency = oldem;
}

void luaC_freeallobjects(lua_State *L) {
    global_State *g = G(L);
    luaC_changemode(L, KGC_INC);
    separatetobefnz(g, true);
    callallpendingfinalizers(L);
    // Objects given a finalizer by a finalizer are not finalized any more.
    // Everything white and no invariant to keep: barriers fired while
    // threads close their upvalues touch nothing else.
    GC(g).gcstate = GCSpause;
    cleargraylists(g);
    whitelist(g, GC(g).allgc);
    whitelist(g, GC(g).finobj);
    freewholelist(L, &GC(g).allgc);
    freewholelist(L, &GC(g).finobj);
    freewholelist(L, &GC(g).fixedgc);
}

// lua_gc's operations. GCSTEP with n > 0 adds n KB of debt and pays it
// like an allocation would; with 0 it does one basic step; either way it
// returns 1 if a cycle ended there. GCGEN and GCINC return the old mode.
// Inside a finalizer the calls that would collect (GCSTEP, GCCOLLECT, and
// the mode changes, which finish a cycle) do nothing: a cycle reaching
// GCScallfin there would run the pending finalizers nested in the running
// one, each deeper, until the C stack limit failed them. A step returns 0
// and a mode change the current mode; counts and parameters work as usual.
int luaC_gcctl(lua_State *L, int what, va_list args) {
    global_State *g = G(L);
    int res = 0;
    if (GC(g).infinalizer) {
        switch (what) {
        case LUA_GCCOLLECT:
        case LUA_GCSTEP:
            return 0;
        case LUA_GCGEN:
        case LUA_GCINC:
            return isdecgen(g) ? LUA_GCGEN : LUA_GCINC;
        default:
            break;
        }
    }
    switch (what) {
    case LUA_GCSTOP:
        GC(g).gcrunning = 0;
        break;
    case LUA_GCRESTART:
        luaE_setdebt(g, 0);
        GC(g).gcrunning = 1;
        break;
    case LUA_GCCOLLECT:
        luaC_fullgc(L, 0);
        break;
    case LUA_GCCOUNT:
        res = (int)(gettotalbytes(g) >> 10);
        break;
    case LUA_GCCOUNTB:
        res = (int)(gettotalbytes(g) & 0x3ff);
        break;
    case LUA_GCSTEP: {
        int data = va_arg(args, int);
        int64_t debt = 1;  // 1 marks that a step was taken
        uint8_t oldrunning = GC(g).gcrunning;
        GC(g).gcrunning = 1;
        if (data == 0) {
            luaE_setdebt(g, 0);
            luaC_step(L);
        } else {
            debt = (int64_t)data * 1024 + GC(g).GCdebt;
            luaE_setdebt(g, debt);
            luaC_checkGC(L);
        }
        GC(g).gcrunning = oldrunning;
        if (debt > 0 && GC(g).gcstate == GCSpause) res = 1;  // a cycle ended
        break;
    }
    case LUA_GCSETPAUSE: {
        int data = va_arg(args, int);
        res = getgcparam(GC(g).gcpause);
        setgcparam(GC(g).gcpause, data);
        break;
    }
    case LUA_GCSETSTEPMUL: {
        int data = va_arg(args, int);
        res = getgcparam(GC(g).gcstepmul);
        setgcparam(GC(g).gcstepmul, data);
        break;
    }
    case LUA_GCISRUNNING:
        res = GC(g).gcrunning;
        break;
    case LUA_GCGEN: {
        int minormul = va_arg(args, int);
        int majormul = va_arg(args, int);
        res = isdecgen(g) ? LUA_GCGEN : LUA_GCINC;
        if (minormul != 0) GC(g).genminormul = (uint8_t)minormul;
        if (majormul != 0) setgcparam(GC(g).genmajormul, majormul);
        luaC_changemode(L, KGC_GEN);
        break;
    }
    case LUA_GCINC: {
        int pause = va_arg(args, int);
        int stepmul = va_arg(args, int);
        int stepsize = va_arg(args, int);
        res = isdecgen(g) ? LUA_GCGEN : LUA_GCINC;
        if (pause != 0) setgcparam(GC(g).gcpause, pause);
        if (stepmul != 0) setgcparam(GC(g).gcstepmul, stepmul);
        if (stepsize != 0) GC(g).gcstepsize = (uint8_t)stepsize;
        luaC_changemode(L, KGC_INC);
        break;
    }
    default:
        res = -1;
    }
    return res;
}
