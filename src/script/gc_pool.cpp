// Chunk handling of the small-block pool (the per-block paths are inline in
// gc_pool.h).
#include "script/gc_pool.h"

#include <sys/mman.h>
#include <unistd.h>

// Until the heap is set up the first pool use takes the slow path.
char *fwc_heap_advised_end = nullptr;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator: nothing to set up.
void fwc_heap_advise() { fwc_heap_advised_end = (char *)UINTPTR_MAX; }
#else
constexpr uintptr_t HUGE_PAGE = 2u << 20;

void fwc_heap_advise() {
    static bool set_up = false;
    static char *advised_end = nullptr;
    if (!set_up) {
        set_up = true;
        // Largest threshold glibc takes; the heap never gives memory back on
        // its own.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, INT32_MAX);
        mallopt(M_TOP_PAD, 16 << 20);
        // Reach some heap now so that the advice covers it before first use.
        void *b = malloc(24 << 20);
        advised_end = (char *)(((uintptr_t)b + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
        free(b);
    }
    char *end = (char *)sbrk(0);
    if (end != (char *)-1 && end > advised_end) {
        char *from = (char *)((uintptr_t)advised_end & ~(uintptr_t)(sysconf(_SC_PAGESIZE) - 1));
        if (from != nullptr) madvise(from, (size_t)(end - from), MADV_HUGEPAGE);
        advised_end = end;
    }
    // Blocks past the heap's end (large ones in mappings of their own) come
    // here every time; that is rare with the raised threshold.
    fwc_heap_advised_end = advised_end;
}
#endif

void *fwc_pool_refill(fwc_pool *p, unsigned cls) {
    size_t n = (cls + 1) * FWC_POOL_GRAIN;
    if ((size_t)(p->bump_end - p->bump) < n) {
        // The old tail (under 256 bytes) is left unused.
        fwc_pool_chunk *c = (fwc_pool_chunk *)fwc_heap_grown(malloc(FWC_POOL_CHUNK), FWC_POOL_CHUNK);
        if (c == nullptr) return nullptr;
        c->next = p->chunks;
        p->chunks = c;
        p->chunk_count++;
        p->bump = (char *)(c + 1);
        p->bump_end = (char *)c + FWC_POOL_CHUNK;
        FWC_POOL_POISON(p->bump, (size_t)(p->bump_end - p->bump));
    }
    void *b = p->bump;
    p->bump += n;
    FWC_POOL_UNPOISON(b, n);
    return b;
}

void *fwc_pool_realloc_slow(fwc_pool *p, void *ptr, size_t osize, size_t nsize) {
    if (ptr == nullptr) {
        if (nsize == 0) return nullptr;
        void *b = nsize <= FWC_POOL_MAX ? fwc_pool_take(p, fwc_pool_class(nsize)) : fwc_heap_grown(malloc(nsize), nsize);
        if (b != nullptr) p->live++;
        return b;
    }
    if (nsize == 0) {
        if (osize <= FWC_POOL_MAX) fwc_pool_give(p, ptr, fwc_pool_class(osize));
        else free(ptr);
        p->live--;
        return nullptr;
    }
    bool old_small = osize <= FWC_POOL_MAX, new_small = nsize <= FWC_POOL_MAX;
    if (!old_small && !new_small) {
        // A large block that shrinks to about half of what it really holds
        // or more stays as it is (the slack covers the page rounding of
        // blocks from mmap). The string table halves at the end of a
        // collection cycle and doubles again soon after, cycle after cycle;
        // for a block that malloc took from mmap each of those would be an
        // mremap, and growing back into the kept block is free.
        if (nsize <= osize && 2 * nsize + 8192 >= malloc_usable_size(ptr)) return ptr;
        return fwc_heap_grown(realloc(ptr, nsize), nsize);
    }
    if (old_small && new_small && fwc_pool_class(osize) == fwc_pool_class(nsize)) return ptr;
    void *b = new_small ? fwc_pool_take(p, fwc_pool_class(nsize)) : fwc_heap_grown(malloc(nsize), nsize);
    if (b == nullptr) return nullptr;
    memcpy(b, ptr, osize < nsize ? osize : nsize);
    if (old_small) fwc_pool_give(p, ptr, fwc_pool_class(osize));
    else free(ptr);
    return b;
}

void fwc_pool_release(fwc_pool *p) {
    fwc_pool_chunk *c = p->chunks;
    while (c != nullptr) {
        fwc_pool_chunk *next = c->next;
        FWC_POOL_UNPOISON(c, FWC_POOL_CHUNK);
        free(c);
        c = next;
    }
    memset((void *)p, 0, sizeof *p);
}
