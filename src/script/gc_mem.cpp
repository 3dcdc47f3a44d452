// Charged allocation: every block of a state passes through here on its way
// to the embedder's six-argument allocator. The collector's accounting
// counts bytes requested; the charge is only passed on.
#include "script/rt_core.h"

// Collections may not start from inside a collection step, nor before the
// state is complete.
static bool can_collect(global_State *g) {
    return completestate(g) && !g->gc.gcstopem;
}

static void *call_alloc(global_State *g, void *block, size_t osize, size_t nsize,
                        int last_try, size_t charge) {
    return g->gc.frealloc(g->gc.ud, block, osize, nsize, last_try, charge);
}

// The second try after a refusal: a full collection first (kept out of
// line so that the usual path saves no registers for it).
static void *__attribute__((noinline)) malloc_retry(lua_State *L, size_t size, int tag, size_t charge) {
    global_State *g = G(L);
    if (!can_collect(g)) luaM_error(L);
    luaC_fullgc(L, 1);
    void *b = call_alloc(g, nullptr, (size_t)tag, size, 1, charge);
    if (b == nullptr) luaM_error(L);
    return b;
}

void *luaM_malloc_(lua_State *L, size_t size, int tag, size_t charge) {
    if (size == 0) return nullptr;
    global_State *g = G(L);
    void *b = call_alloc(g, nullptr, (size_t)tag, size, 0, charge);
    if (l_unlikely(b == nullptr)) b = malloc_retry(L, size, tag, charge);
    g->gc.GCdebt += (int64_t)size;
    return b;
}

static void *__attribute__((noinline)) realloc_retry(lua_State *L, void *block, size_t osize, size_t nsize,
                                                     size_t charge) {
    global_State *g = G(L);
    // A failed shrink is final; so is any failure while the state is built.
    if (nsize <= osize || !can_collect(g)) return nullptr;
    luaC_fullgc(L, 1);
    return call_alloc(g, block, osize, nsize, 1, charge);
}

// After a refused resize: the retry, and the debt if it went through.
static void *__attribute__((noinline)) realloc_refused(lua_State *L, void *block, size_t osize, size_t nsize,
                                                       size_t charge) {
    void *b = realloc_retry(L, block, osize, nsize, charge);
    if (b != nullptr) G(L)->gc.GCdebt += (int64_t)nsize - (int64_t)osize;
    return b;
}

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge) {
    global_State *g = G(L);
    // The arguments of a retry wait on the stack, so that the usual path
    // keeps only g and the change in size across the call.
    struct {
        void *block;
        size_t osize, nsize, charge;
    } volatile a = {block, osize, nsize, charge};
    int64_t delta = (int64_t)nsize - (int64_t)osize;
    void *b = call_alloc(g, block, osize, nsize, 0, charge);
    if (l_unlikely(b == nullptr) && a.nsize > 0) return realloc_refused(L, a.block, a.osize, a.nsize, a.charge);
    g->gc.GCdebt += delta;
    return b;
}

void *luaM_saferealloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge) {
    void *b = luaM_realloc_(L, block, osize, nsize, charge);
    if (l_unlikely(b == nullptr && nsize > 0)) luaM_error(L);
    return b;
}

void luaM_free_(lua_State *L, void *block, size_t osize) {
    global_State *g = G(L);
    call_alloc(g, block, osize, 0, 0, 0);
    g->gc.GCdebt -= (int64_t)osize;
}

void *luaM_growaux_(lua_State *L, void *block, int nelems, int *psize, int size_elem,
                    int limit, const char *what) {
    int size = *psize;
    if (nelems + 1 <= size) return block;
    if (size >= limit / 2) {
        if (l_unlikely(size >= limit))
            luaG_runerror(L, "too many %s (limit is %d)", what, limit);
        size = limit;
    } else {
        size *= 2;
        if (size < 4) size = 4;
    }
    void *nb = luaM_saferealloc_(L, block, (size_t)*psize * (size_t)size_elem,
                                 (size_t)size * (size_t)size_elem, gc_charge::vector((size_t)size));
    *psize = size;  // only once the block exists
    return nb;
}

void *luaM_shrinkvector_(lua_State *L, void *block, int *psize, int final_n, int size_elem) {
    size_t osize = (size_t)*psize * (size_t)size_elem;
    size_t nsize = (size_t)final_n * (size_t)size_elem;
    void *nb = luaM_saferealloc_(L, block, osize, nsize, gc_charge::vector((size_t)final_n));
    *psize = final_n;
    return nb;
}

void luaM_toobig(lua_State *L) {
    luaG_runerror(L, "memory allocation error: block too big");
}

void luaM_error(lua_State *L) {
    luaD_throw(L, LUA_ERRMEM);
}
