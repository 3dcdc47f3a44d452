// Charged allocation and the garbage collector of the script language.
//
// Contract with the state/object module (rt_*), which owns the layout:
//  - global_State embeds one `gc_global gc;` (below): the allocator, the
//    byte accounting and every collector list live there, nowhere else.
//  - every collectable object starts with the common header
//    { GCObject *next; lu_byte tt; lu_byte marked; }.
//  - Table, LClosure, CClosure, Proto, lua_State and Udata carry a
//    `GCObject *gclist;` field.
//  - lua_close calls luaC_freeallobjects() before freeing the string table,
//    the main stack and the main block; lua_newstate sets gc.frealloc/gc.ud
//    and gc.totalbytes = size of the main block, and gc.gcrunning = 1 once
//    the state is built. "Fully built" (no emergency collection before) is
//    completestate(g), the nil sentinel being nil.
//  - the main thread is in no object list: the collector repaints it at
//    the start of each cycle and keeps it on grayagain in generational mode.
//  - lua_gc(L, what, ...) is a thin wrapper: va_start and luaC_gcctl().
//  - a store of a TValue v into object p: luaC_barrier(L, p, v) (forward,
//    for objects with few references), luaC_barrierback(L, p, v) (tables,
//    userdata user values).
//  - the collector calls, with their usual meanings: luaD_throw,
//    luaD_callnoyield, luaD_pcall, luaD_shrinkstack, luaE_freethread,
//    luaE_warnerror, luaS_resize, luaS_remove, luaS_clearcache, luaS_freestr,
//    luaH_free, luaF_freeproto, luaF_unlinkupval, luaT_gettmbyobj, gfasttm.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct lua_State;
struct global_State;
struct GCObject;
struct Table;
struct TString;
struct Udata;
struct UpVal;

// The six-argument allocator: ud, block, old size (or the basic type of a
// new object, 0 for a plain vector), new size, last try, charge.
typedef void *(*gc_alloc_fn)(void *ud, void *ptr, size_t osize, size_t nsize,
                             int last_try, size_t charge);

// ---------------------------------------------------------------------------
// Fixed charges: what the embedder bills per kind of block, independent of
// the bytes actually requested.
namespace gc_charge {
constexpr size_t main_state = 1616;                 // main thread + global state
constexpr size_t callinfo = 64;                     // one CallInfo record
constexpr size_t table_header = 56;
constexpr size_t upvalue = 40;
constexpr size_t proto = 128;
constexpr size_t stack(size_t slots_with_extra) { return slots_with_extra * 16; }
constexpr size_t table_array(size_t n) { return 16 * n; }
constexpr size_t table_hash(size_t nodes) { return 16 * nodes; }
constexpr size_t string(size_t len) { return len + 32; }
constexpr size_t udata(size_t size) { return size + 56; }      // whatever the user values
constexpr size_t cclosure(size_t nup) { return 40 + 16 * nup; }
constexpr size_t lclosure(size_t nup) { return 32 + 16 * nup; }
constexpr size_t vector(size_t n) { return 16 * n; }           // any element size
// String-table buckets: a signed 32-bit product, widened as a signed value.
constexpr size_t strtab(int n) {
    return (size_t)(int64_t)(int32_t)((uint32_t)n * 16u);
}
}  // namespace gc_charge

// ---------------------------------------------------------------------------
// Collector state, embedded in global_State as `gc`.
enum : uint8_t {  // gcstate
    GCSpropagate = 0, GCSenteratomic, GCSatomic, GCSswpallgc, GCSswpfinobj,
    GCSswptobefnz, GCSswpend, GCScallfin, GCSpause
};
enum : uint8_t { KGC_INC = 0, KGC_GEN = 1 };  // gckind

struct gc_global {
    gc_alloc_fn frealloc = nullptr;   // the embedder's allocator
    void *ud = nullptr;               // its user pointer
    int64_t totalbytes = 0;           // bytes requested now + GCdebt
    int64_t GCdebt = 0;               // bytes allocated not yet paid for by work
    uint64_t GCestimate = 0;          // estimate of bytes in use
    uint32_t lastatomic = 0;          // objects traversed by the last bad major collection
    uint8_t currentwhite = 0;
    uint8_t gcstate = GCSpause;
    uint8_t gckind = KGC_INC;
    uint8_t genminormul = 20;         // minor multiplier (percent)
    uint8_t genmajormul = 25;         // major multiplier / 4
    uint8_t gcpause = 50;             // pause / 4
    uint8_t gcstepmul = 25;           // step multiplier / 4
    uint8_t gcstepsize = 13;          // log2 of step size in bytes
    uint8_t gcrunning : 1 = 0;        // 0 stopped, 1 running
    uint8_t gcemergency : 1 = 0;      // emergency collection under way
    uint8_t gcstopem : 1 = 0;         // no emergency collection now (inside a step)
    uint8_t infinalizer : 1 = 0;      // a __gc metamethod is running
    uint8_t complete : 1 = 0;         // informational: set once the state is built
    GCObject *allgc = nullptr;        // all collectable objects
    GCObject **sweepgc = nullptr;     // current sweep position
    GCObject *finobj = nullptr;       // objects with finalizers
    GCObject *gray = nullptr;
    GCObject *grayagain = nullptr;
    GCObject *weak = nullptr;         // tables with weak values
    GCObject *ephemeron = nullptr;    // tables with weak keys
    GCObject *allweak = nullptr;      // tables with weak keys and values
    GCObject *tobefnz = nullptr;      // to be finalized
    GCObject *fixedgc = nullptr;      // never collected
    // generational lists: allgc holds new objects, then survival, old1
    // and reallyold onwards; finobj likewise
    GCObject *survival = nullptr;
    GCObject *old1 = nullptr;
    GCObject *reallyold = nullptr;
    GCObject *finobjsur = nullptr;
    GCObject *finobjold1 = nullptr;
    GCObject *finobjrold = nullptr;
    lua_State *twups = nullptr;       // threads with open upvalues
};
static_assert(sizeof(gc_global) <= 192, "the collector's part of the main block");

// ---------------------------------------------------------------------------
// Colours and ages, in the `marked` byte of every object.
constexpr uint8_t WHITE0BIT = 3, WHITE1BIT = 4, BLACKBIT = 5, FINALIZEDBIT = 6;
constexpr uint8_t WHITEBITS = (1 << WHITE0BIT) | (1 << WHITE1BIT);
constexpr uint8_t AGEBITS = 7;
enum : uint8_t { G_NEW = 0, G_SURVIVAL, G_OLD0, G_OLD1, G_OLD, G_TOUCHED1, G_TOUCHED2 };

// ---------------------------------------------------------------------------
// Charged allocation. Every block of a state goes through these.

// New block of `size` bytes for an object of basic type `tag` (0 for a
// vector); size 0 gives NULL without calling the allocator. On failure one
// emergency collection and one last try, then the memory error.
void *luaM_malloc_(lua_State *L, size_t size, int tag, size_t charge);
// Resize; NULL on failure (a failed shrink is never retried).
void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge);
// Resize raising the memory error on failure (unless nsize is 0).
void *luaM_saferealloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge);
// Free with charge 0.
void luaM_free_(lua_State *L, void *block, size_t osize);
// Grow a vector so one more element fits (double, at least 4, capped at
// limit); "too many %s (limit is %d)" at the limit. Charge 16 per element.
void *luaM_growaux_(lua_State *L, void *block, int nelems, int *size, int size_elem,
                    int limit, const char *what);
// Shrink (or grow) a vector to `final_n` elements; charge 16 per element.
void *luaM_shrinkvector_(lua_State *L, void *block, int *size, int final_n, int size_elem);
// "memory allocation error: block too big"
[[noreturn]] void luaM_toobig(lua_State *L);
// Raise the memory error (status LUA_ERRMEM, preallocated message).
[[noreturn]] void luaM_error(lua_State *L);

// Typed vector helpers (charge 16 per element whatever the element size).
template <typename T>
inline T *gc_newvector(lua_State *L, int n) {
    return (T *)luaM_malloc_(L, (size_t)n * sizeof(T), 0, gc_charge::vector((size_t)n));
}
template <typename T>
inline T *gc_reallocvector(lua_State *L, T *b, int oldn, int n) {
    return (T *)luaM_saferealloc_(L, b, (size_t)oldn * sizeof(T), (size_t)n * sizeof(T),
                                  gc_charge::vector((size_t)n));
}
template <typename T>
inline void gc_freearray(lua_State *L, T *b, size_t n) { luaM_free_(L, b, n * sizeof(T)); }
// Grow *v so element `nelems` fits; *size is updated.
#define gc_growvector(L, v, nelems, size, T, limit, what)                               \
    do { if ((nelems) + 1 > (size))                                                     \
            (v) = (T *)luaM_growaux_(L, v, nelems, &(size), (int)sizeof(T), limit, what); \
    } while (0)
// Resize *v to exactly `final_n` elements; *size is updated.
#define gc_shrinkvector(L, v, size, final_n, T) \
    ((v) = (T *)luaM_shrinkvector_(L, v, &(size), final_n, (int)sizeof(T)))

// ---------------------------------------------------------------------------
// Objects and collection.

// Allocate a collectable object of variant tag `tt` and `sz` bytes, white,
// linked at the head of the all-objects list.
GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t charge);
// Move an object (a just-created one, at the head of allgc) to the fixed list.
void luaC_fix(lua_State *L, GCObject *o);
// One incremental (or generational) step; called when GCdebt > 0.
void luaC_step(lua_State *L);
// Full collection; emergency: no finalizers, no string-table shrink.
void luaC_fullgc(lua_State *L, int isemergency);
// Run steps until the collector reaches any state in the mask (bits of gcstate).
void luaC_runtilstate(lua_State *L, int statesmask);
// Free every object (lua_close): calls all pending finalizers first.
void luaC_freeallobjects(lua_State *L);
// Switch between KGC_INC and KGC_GEN.
void luaC_changemode(lua_State *L, int newmode);
// A metatable with __gc was set on o: move o to the finobj list.
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
// Barriers: black object p now points to white v.
void luaC_barrier_(lua_State *L, GCObject *p, GCObject *v);      // forward: mark v
void luaC_barrierback_(lua_State *L, GCObject *p);               // back: re-gray p
// Collector debt adjustment (used by the accounting).
void luaE_setdebt(global_State *g, int64_t debt);
// The lua_gc operations; returns what lua_gc returns.
int luaC_gcctl(lua_State *L, int what, va_list args);
// Bytes in use as the collector counts them.
size_t luaC_gettotalbytes(lua_State *L);

// Colour tests on the common header (need the full GCObject definition).
#define gc_iswhite(o) (((o)->marked & WHITEBITS) != 0)
#define gc_isblack(o) (((o)->marked & (1 << BLACKBIT)) != 0)
#define gc_otherwhite(g) ((g)->gc.currentwhite ^ WHITEBITS)
// Dead: carries the white of the previous cycle (only meaningful while sweeping).
#define gc_isdead(g, o) (((o)->marked & gc_otherwhite(g) & WHITEBITS) != 0)
// Bring a dead-looking (interned, about to be reused) object back.
#define gc_changewhite(o) ((o)->marked ^= WHITEBITS)
#define gc_white(g) ((uint8_t)((g)->gc.currentwhite & WHITEBITS))

// Check point: a step when the debt is positive.
#define luaC_condGC(L, pre, pos) \
    do { if (G(L)->gc.GCdebt > 0) { pre; luaC_step(L); pos; } } while (0)
#define luaC_checkGC(L) luaC_condGC(L, (void)0, (void)0)
// Barrier after storing collectable object o into object p (forward: marks o).
#define luaC_objbarrier(L, p, o) \
    ((gc_isblack(p) && gc_iswhite(o)) ? luaC_barrier_(L, (GCObject *)(p), (GCObject *)(o)) : (void)0)
// Same for tables and other many-slot objects (backward: re-grays p).
#define luaC_objbarrierback(L, p, o) \
    ((gc_isblack(p) && gc_iswhite(o)) ? luaC_barrierback_(L, (GCObject *)(p)) : (void)0)
// TValue forms: v is a const TValue *.
#define luaC_barrier(L, p, v) \
    (iscollectable(v) ? luaC_objbarrier(L, p, gcvalue(v)) : (void)0)
#define luaC_barrierback(L, p, v) \
    (iscollectable(v) ? luaC_objbarrierback(L, p, gcvalue(v)) : (void)0)
