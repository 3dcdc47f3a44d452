// Small-block pool for script states: blocks up to 256 bytes come from
// 64 KB chunks in 16-byte classes with one free list per class; larger ones
// go to malloc. The class of a block is found from the old size the
// allocator is given, so blocks carry no header of their own. One pool per
// state; a zeroed fwc_pool is an empty, valid pool, and fwc_pool_release
// hands every chunk back at once when the state has closed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define FWC_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define FWC_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define FWC_POOL_POISON(p, n) ((void)(p), (void)(n))
#define FWC_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

constexpr size_t FWC_POOL_GRAIN = 16;
constexpr size_t FWC_POOL_MAX = 256;
constexpr size_t FWC_POOL_CLASSES = FWC_POOL_MAX / FWC_POOL_GRAIN;
constexpr size_t FWC_POOL_CHUNK = 64 * 1024;

struct fwc_pool_chunk {
    fwc_pool_chunk *next;
    size_t pad;  // keeps the blocks after it 16-byte aligned
};

struct fwc_pool {
    void *free_list[FWC_POOL_CLASSES];
    char *bump;       // unused tail of the newest chunk
    char *bump_end;
    fwc_pool_chunk *chunks;
    int64_t live;     // blocks handed out and not yet freed, pooled or not
    int64_t chunk_count;
};

// Size class of a pooled block of n bytes (1..256).
constexpr unsigned fwc_pool_class(size_t n) { return (unsigned)((n - 1) / FWC_POOL_GRAIN); }

// Slow path of fwc_pool_take: carves from the chunk tail or a new chunk.
void *fwc_pool_refill(fwc_pool *p, unsigned cls);

// The heap behind the pools. Script states touch fresh memory at a high
// rate (growing arrays, strings built piece by piece, a collector that
// frees in bursts), and with glibc's defaults much of it goes back to the
// system and is faulted in again page by page. On the first pool use the
// heap is set up to keep what it got (no trimming, large blocks in the heap
// rather than in mappings of their own) and is asked for huge pages, so a
// fresh 2 MB of heap costs one fault instead of 512. fwc_heap_grown keeps
// the advice on the heap as it grows; call it with the end of a block just
// taken from malloc.
extern char *fwc_heap_advised_end;
void fwc_heap_advise();
inline void *fwc_heap_grown(void *b, size_t n) {
    if (b != nullptr && (char *)b + n > fwc_heap_advised_end) fwc_heap_advise();
    return b;
}

// Frees every chunk and empties the pool (all blocks must be back).
void fwc_pool_release(fwc_pool *p);

inline void *fwc_pool_take(fwc_pool *p, unsigned cls) {
    void *b = p->free_list[cls];
    if (b != nullptr) {
        FWC_POOL_UNPOISON(b, (cls + 1) * FWC_POOL_GRAIN);
        p->free_list[cls] = *(void **)b;
        return b;
    }
    return fwc_pool_refill(p, cls);
}

inline void fwc_pool_give(fwc_pool *p, void *b, unsigned cls) {
    *(void **)b = p->free_list[cls];
    p->free_list[cls] = b;
    FWC_POOL_POISON(b, (cls + 1) * FWC_POOL_GRAIN);
}

// Large blocks and refills: everything but taking a small block from a
// non-empty free list, giving one back and resizing between small classes
// while the new class has a free block.
void *fwc_pool_realloc_slow(fwc_pool *p, void *ptr, size_t osize, size_t nsize);

// The allocator contract on a pool: ptr == nullptr allocates nsize bytes
// (osize is then ignored), nsize == 0 frees a block of osize bytes, anything
// else resizes. Returns nullptr on failure (the old block stays valid) and
// on free. The inline part makes no calls of its own, so it needs no
// registers saved; the rest is out of line.
inline void *fwc_pool_realloc(fwc_pool *p, void *ptr, size_t osize, size_t nsize) {
    if (ptr == nullptr) {
        if (nsize - 1 < FWC_POOL_MAX) {
            unsigned cls = fwc_pool_class(nsize);
            void *b = p->free_list[cls];
            if (b != nullptr) {
                FWC_POOL_UNPOISON(b, (cls + 1) * FWC_POOL_GRAIN);
                p->free_list[cls] = *(void **)b;
                p->live++;
                return b;
            }
        } else if (nsize == 0) {
            return nullptr;
        }
    } else if (osize - 1 < FWC_POOL_MAX) {
        if (nsize == 0) {
            fwc_pool_give(p, ptr, fwc_pool_class(osize));
            p->live--;
            return nullptr;
        }
        if (nsize - 1 < FWC_POOL_MAX) {
            unsigned ocls = fwc_pool_class(osize), ncls = fwc_pool_class(nsize);
            if (ocls == ncls) return ptr;
            // Another class with a block on its free list (an array grown
            // or shrunk): move in whole grains, which both blocks hold.
            void *b = p->free_list[ncls];
            if (b != nullptr) {
                FWC_POOL_UNPOISON(b, (ncls + 1) * FWC_POOL_GRAIN);
                p->free_list[ncls] = *(void **)b;
                unsigned grains = (ocls < ncls ? ocls : ncls) + 1;
                for (unsigned i = 0; i < grains; i++)
                    __builtin_memcpy((char *)b + i * FWC_POOL_GRAIN, (char *)ptr + i * FWC_POOL_GRAIN, FWC_POOL_GRAIN);
                fwc_pool_give(p, ptr, ocls);
                return b;
            }
        }
    }
    return fwc_pool_realloc_slow(p, ptr, osize, nsize);
}
