// Chunk handling of the small-block pool (the per-block paths are inline in
// gc_pool.h).
#include "script/gc_pool.h"

void *fwc_pool_refill(fwc_pool *p, unsigned cls) {
    size_t n = (cls + 1) * FWC_POOL_GRAIN;
    if ((size_t)(p->bump_end - p->bump) < n) {
        // The old tail (under 256 bytes) is left unused.
        fwc_pool_chunk *c = (fwc_pool_chunk *)malloc(FWC_POOL_CHUNK);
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
