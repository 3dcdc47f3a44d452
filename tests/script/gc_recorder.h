// A recording six-argument allocator for the collector tests: keeps every
// call, what is billed for each live block, and can fail chosen calls.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "script/lua.h"

struct gc_call {
    void *ptr;
    size_t osize, nsize;
    int last_try;
    size_t charge;
    void *result;
};

struct gc_recorder {
    std::vector<gc_call> calls;
    std::map<void *, size_t> charge_of;  // live block -> billed charge
    std::map<void *, size_t> size_of;    // live block -> bytes
    int64_t balance = 0;                 // sum of live charges
    size_t live = 0;                     // sum of live block sizes
    size_t peak = 0;                     // highest `live` seen
    int allocs = 0;                      // non-free calls so far
    // Return true to make this (non-free) call fail.
    std::function<bool(const gc_call &, int index)> fail;
    bool recording = true;

    size_t live_bytes() const { return live; }
    size_t mark() const { return calls.size(); }
    std::vector<gc_call> since(size_t m) const {
        return std::vector<gc_call>(calls.begin() + (long)m, calls.end());
    }
};

inline void *gc_recording_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int last_try,
                                size_t charge) {
    gc_recorder *r = (gc_recorder *)ud;
    gc_call c{ptr, osize, nsize, last_try, charge, nullptr};
    if (nsize == 0) {
        if (ptr != nullptr) {
            r->balance -= (int64_t)r->charge_of[ptr];
            r->live -= r->size_of[ptr];
            r->charge_of.erase(ptr);
            r->size_of.erase(ptr);
            std::free(ptr);
        }
        if (r->recording) r->calls.push_back(c);
        return nullptr;
    }
    int index = ++r->allocs;
    if (r->fail && r->fail(c, index)) {
        if (r->recording) r->calls.push_back(c);
        return nullptr;
    }
    void *nb = std::realloc(ptr, nsize);
    if (nb == nullptr) return nullptr;
    size_t old = 0;
    if (ptr != nullptr) {
        old = r->charge_of[ptr];
        r->live -= r->size_of[ptr];
        r->charge_of.erase(ptr);
        r->size_of.erase(ptr);
    }
    r->charge_of[nb] = charge;
    r->size_of[nb] = nsize;
    r->live += nsize;
    if (r->live > r->peak) r->peak = r->live;
    r->balance += (int64_t)charge - (int64_t)old;
    c.result = nb;
    if (r->recording) r->calls.push_back(c);
    return nb;
}

// Bytes in use as the collector reports them.
inline size_t gc_count_bytes(lua_State *L) {
    return (size_t)lua_gc(L, LUA_GCCOUNT) * 1024 + (size_t)lua_gc(L, LUA_GCCOUNTB);
}
