// Tables: an array part for keys 1..n and a chained hash part of 2^k
// nodes with a free-position pointer (Brent's variation of chaining).
//
// Why two parts. Most tables are either sequences or records: integer
// keys 1..n go to a plain C array (no key stored, no hashing, `#` by binary
// search), everything else to a hash part. The split is chosen again only
// when the hash part is full (rehash), by counting the integer keys by
// powers of two: the array gets the largest size 2^k that would be more
// than half full. Between rehashes nothing moves, so lookups never pay for
// balancing; a rehash costs O(n) but happens after O(n) insertions.
//
// The array part. `array` holds luaH_realasize(t) slots, slot k - 1 for
// key k, an absent key being an empty slot. alimit is normally that size.
// When the size is a power of two, alimit may hold a hint for `#` instead
// (BITRAS set in flags), and the size is then bit_ceil(alimit): so a hint
// must stay above half the size. luaH_getn leaves the border it finds
// there; luaH_getint moves it up to an array key read above it (appends
// read t[#t + 1]). The interpreter's fast paths compare keys with alimit
// only and take luaH_getint for the rest of the array. Whatever resizes
// or counts the array calls setlimittosize first.
//
// The hash part is one block of 2^lsizenode nodes; collisions chain through
// `next`, an offset to the next node of the same chain, inside the block
// (no allocation per key). A key's main position is where its hash puts
// it: short strings by their cached hash, integers by their low bits,
// booleans at 0 and 1, long strings by a hash made on first use, floats by
// l_hashfloat modulo an odd number, objects, light userdata and C
// functions by a multiplicative mix of the address. A new key whose main
// position mp is taken (newkey_taken) gets a free node f from lastfree,
// which walks down from the top of the block (none left: rehash), then:
//  - if the key in mp is not in its own main position (it collided into
//    this chain from another), that key moves to f, its predecessor
//    relinked, and the new key takes mp;
//  - otherwise the new key goes to f, linked right after mp.
// This is Brent's variation: a key away from its main position never
// keeps another key out of its own, so most lookups end at the first node.
//
// Length. `#t` may be any border (t[n] present and t[n + 1] absent, or 0
// if t[1] is absent): for a table with holes that is all the language
// promises, and one border is found in O(log n) where the largest would
// take O(n). luaH_getn tries the hint and its neighbours first, then a
// binary search in the array (binsearch keeps t[i] present, or i = 0, and
// t[j] absent, halving j - i until they meet); only when the last array
// slot is present does it look at the hash part, doubling j until t[j] is
// absent (hash_search, an unbounded search) and then bisecting the same
// way.
//
// Removal and `next`. Assigning nil empties the value and leaves the key:
// the node stays in its chain, and a traversal that clears the entry it
// stands on (which scripts may do) can still find its key to go on. When
// the collector meets an empty entry with a collectable key it makes the
// key dead (LUA_TDEADKEY): no longer marked or followed, the object may be
// freed, but its address still matches the same key for `next` (equalkey
// with deadok). Only a rehash drops such nodes.
//
// Metamethod-absence flags. Bits 0..TM_EQ of `flags` record, for a table
// used as a metatable, that __index, __newindex, __gc, __mode, __len or
// __eq is absent, so gfasttm answers without a lookup. luaT_gettm sets a
// bit when its lookup misses; a new table starts with all of them set (it
// has no fields); the interpreter's and the API's set paths clear them all
// (invalidateTMcache) after storing a key through luaH_set or
// luaH_finishset, which do not. Bit 7 is BITRAS.
//
// Invariants:
//  H1. The hash part is 2^lsizenode nodes with nodemask == 2^lsizenode - 1,
//      or, when empty, the shared read-only dummynode with lsizenode 0 and
//      lastfree 0 (isdummy): nothing is ever written into the dummy node.
//  H2. lastfree only moves down (from size + 1 towards 1): getfreepos
//      hands out nodes with a nil key below it and never looks above it
//      again, so all the searches of one hash part cost O(size) together
//      (asserted in getfreepos). A key, once set, never goes back to nil:
//      a node emptied later is reused only by a key whose main position it
//      is, or by the next rehash. When no free node is left, the table is
//      rehashed (or an append to a full array doubles the array instead).
//  H3. Every key in the hash part is reached by following `next` from its
//      main position; lookups rely on that alone. Brent's rule adds: a key
//      out of its main position finds there a key that is in its own
//      (newkey_taken asserts the new key lands in mp or f). An emptied
//      node reused in place by a key at home may lie in another key's
//      chain, so one chain can hold keys of several main positions; that
//      only lengthens lookups (each node still has one predecessor at
//      most, so chains stay simple lists).
//  H4. The array part has luaH_realasize(t) slots. alimit is that size, or
//      (with BITRAS in flags) a hint for `#` below it, the size then being
//      the next power of two above alimit (so size/2 < alimit <= size);
//      setlimittosize restores the size before anything that resizes.
//  H5. An integer key k with 1 <= k <= realasize lives in the array slot
//      k - 1, never in the hash part: reinsert and resize_general move keys
//      across when the array grows or shrinks, and luaH_newkey is only
//      called for keys that luaH_get found absent.
//  H6. A removed entry keeps its key (a dead key if collectable) with an
//      empty value, so `next` can continue a traversal from it (see
//      Removal above). In this dialect an assignment of nil to
//      an absent key also takes a node: placement (and with it traversal
//      order) follows every assignment.
//  H7. Integer keys are placed by their low bits (hashint) and that order
//      is visible to scripts through `next`; pointers are mixed (see
//      hashpointer), floats go through hashmod.
#include <cmath>

#include "script/rt_core.h"

#define MAXABITS cast_int(sizeof(int) * CHAR_BIT - 1)
#define MAXASIZE (1u << MAXABITS)
#define MAXHBITS (MAXABITS - 1)
#define MAXHSIZE (1u << 30)

static Node dummynode_ = {{{NULL}, LUA_VEMPTY, LUA_VNIL, 0, {NULL}}};
#define dummynode (&dummynode_)
const TValue luaH_absentkey = {ABSTKEYCONSTANT};
#define absentkey luaH_absentkey

// Floats are placed by a remainder modulo the odd (size - 1) | 1, which
// mixes all their bits where a mask would keep only the low ones.
// n mod (nodemask | 1) by a multiplication (exact for any 32-bit n): with
// M = 2^64 / d rounded up, the high word of d times the low word of M * n
// is n mod d. For d = 1, M wraps to 0 and so does the result.
struct mod_magic_table {
    uint64_t m[MAXHBITS + 2];
    constexpr mod_magic_table() : m() {
        for (int k = 0; k < MAXHBITS + 2; k++) m[k] = UINT64_MAX / (((1ull << k) - 1) | 1) + 1;
    }
};
static constexpr mod_magic_table mod_magic;
static inline unsigned int hashmod_index(const Table *t, unsigned int n) {
    uint64_t low = mod_magic.m[t->lsizenode] * n;
    return (unsigned int)(((unsigned __int128)low * (t->nodemask | 1)) >> 64);
}

#define hashpow2(t, n) (gnode(t, (unsigned int)(n) & (t)->nodemask))
#define hashmod(t, n) (gnode(t, hashmod_index(t, (unsigned int)(n))))
#define hashstr(t, str) hashpow2(t, (str)->hash)
#define hashboolean(t, p) hashpow2(t, p)
// Objects come from pools of fixed-size blocks (tables 56 bytes apart), so
// their addresses share factors with the odd moduli 2^k - 1: a remainder
// would crowd them into a few chains. The address is mixed by a multiply
// and placed by its high bits instead. Where objects lie depends on the
// allocator, so no order scripts can rely on changes with it.
#define hashpointer(t, p) \
    hashpow2(t, (unsigned int)(((uint64_t)(uintptr_t)(p) * UINT64_C(0x9E3779B97F4A7C15)) >> 32))

// Integer keys go by their low bits: this placement (and with it the
// traversal order) is part of what scripts see.
#define hashint(t, i) hashpow2(t, i)

// A float's hash: mantissa scaled to an int plus the exponent, folded to
// a non-negative int; infinities give 0 (NaN is never a key).
static int l_hashfloat(lua_Number n) {
    int i;
    lua_Integer ni;
    n = frexp(n, &i) * -cast_num(INT_MIN);
    if (!(n >= (double)LLONG_MIN && n < -(double)LLONG_MIN)) return 0;  // inf or NaN
    ni = (lua_Integer)n;
    unsigned int u = cast_uint(i) + cast_uint(ni);
    return cast_int(u <= cast_uint(INT_MAX) ? u : ~u);
}

static Node *mainpositionTV(const Table *t, int ktt, const Value *kvl) {
    switch (withvariant(ktt)) {
        case LUA_VNUMINT: return hashint(t, kvl->i);
        case LUA_VNUMFLT: return hashmod(t, l_hashfloat(kvl->n));
        case LUA_VSHRSTR: return hashstr(t, gco2ts(kvl->gc));
        case LUA_VLNGSTR: return hashpow2(t, luaS_hashlongstr(gco2ts(kvl->gc)));
        case LUA_VFALSE: return hashboolean(t, 0);
        case LUA_VTRUE: return hashboolean(t, 1);
        case LUA_VLIGHTUSERDATA: return hashpointer(t, kvl->p);
        case LUA_VLCF: return hashpointer(t, (void *)kvl->f);
        default: return hashpointer(t, kvl->gc);
    }
}

Node *luaH_mainposition(const Table *t, const TValue *key) {
    return mainpositionTV(t, rawtt(key), valraw(key));
}

static inline Node *mainpositionfromnode(const Table *t, Node *nd) {
    return mainpositionTV(t, keytt(nd), &keyval(nd));
}

// Key equality for the generic search; with deadok a dead key matches the
// collectable value it held (for 'next' during a traversal).
static int equalkey(const TValue *k1, const Node *n2, int deadok) {
    if (rawtt(k1) != keytt(n2) && !(deadok && keyisdead(n2) && iscollectable(k1))) return 0;
    switch (ttypetag(k1)) {
        case LUA_VNIL: case LUA_VFALSE: case LUA_VTRUE: return 1;
        case LUA_VNUMINT: return ivalue(k1) == keyival(n2);
        case LUA_VNUMFLT: return fltvalue(k1) == keyval(n2).n;
        case LUA_VLIGHTUSERDATA: return pvalue(k1) == keyval(n2).p;
        case LUA_VLCF: return fvalue(k1) == keyval(n2).f;
        case LUA_VLNGSTR:
            if (keyisdead(n2)) return gcvalue(k1) == gckey(n2);
            return luaS_eqlngstr(tsvalue(k1), keystrval(n2));
        default: return gcvalue(k1) == gcvalueraw(keyval(n2));
    }
}

// The generic lookup: walk the chain from the key's main position (H3).
static const TValue *getgeneric(Table *t, const TValue *key, int deadok) {
    Node *n = luaH_mainposition(t, key);
    for (;;) {
        if (equalkey(key, n, deadok)) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &absentkey;
        n += nx;
    }
}

// k as an array index (1..MAXASIZE), or 0 when it cannot be one.
static unsigned int arrayindex(lua_Integer k) {
    if (l_castS2U(k) - 1u < MAXASIZE) return cast_uint(k);
    return 0;
}

// Where a traversal goes on from key: 0 for the start, i + 1 past array
// slot i, asize + j + 1 past node j; NOINDEX when the key is not in t.
#define NOINDEX UINT_MAX
static unsigned int findindex(Table *t, TValue *key, unsigned int asize) {
    if (ttisnil(key)) return 0;
    unsigned int i = ttisinteger(key) ? arrayindex(ivalue(key)) : 0;
    if (i - 1u < asize) return i;
    const TValue *n = getgeneric(t, key, 1);
    if (l_unlikely(isabstkey(n))) return NOINDEX;
    i = cast_int((Node *)(n) - gnode(t, 0));
    return (i + 1) + asize;
}

// The next entry from traversal position i: its key and value at key and
// key + 1, and the position past it returned (0 at the end).
static inline unsigned int next_from(lua_State *L, Table *t, StkId key, unsigned int i, unsigned int asize) {
    for (; i < asize; i++) {
        if (!isempty(&t->array[i])) {
            setivalue(s2v(key), i + 1);
            setobj2s(L, key + 1, &t->array[i]);
            return i + 1;
        }
    }
    for (i -= asize; cast_int(i) < sizenode(t); i++) {
        if (!isempty(gval(gnode(t, i)))) {
            Node *n = gnode(t, i);
            getnodekey(L, s2v(key), n);
            setobj2s(L, key + 1, gval(n));
            return i + 1 + asize;
        }
    }
    return 0;
}

int luaH_next(lua_State *L, Table *t, StkId key) {
    unsigned int asize = luaH_realasize(t);
    unsigned int i = findindex(t, s2v(key), asize);
    if (l_unlikely(i == NOINDEX)) luaG_runerror(L, "invalid key to 'next'");
    return next_from(L, t, key, i, asize) != 0;
}

int luaH_nextkey(lua_State *L, Table *t, StkId key, unsigned int *hint) {
    unsigned int asize = luaH_realasize(t);
    unsigned int i;
    // The hint is the position past the last key given out. Only a node
    // holding this very key is taken from it: keys are unique, so that is
    // where the search would have found it, whatever table the hint was
    // made for.
    unsigned int j = *hint - 1u - asize;
    const TValue *k = s2v(key);
    if (iscollectable(k) && j < (unsigned int)sizenode(t) && !isdummy(t) && keytt(gnode(t, j)) == rawtt(k) &&
        gckey(gnode(t, j)) == gcvalue(k))
        i = *hint;
    else {
        i = findindex(t, s2v(key), asize);
        if (l_unlikely(i == NOINDEX)) return -1;
    }
    *hint = next_from(L, t, key, i, asize);
    return *hint != 0;
}

static void freehash(lua_State *L, Table *t) {
    if (!isdummy(t)) luaM_free_(L, t->node, cast_sizet(sizenode(t)) * sizeof(Node));
}

// ---------------------------------------------------------------------------
// Rehash: count integer keys by powers of two to size the array part.

// Makes alimit the array size again; returns it.
static unsigned int setlimittosize(Table *t) {
    t->alimit = luaH_realasize(t);
    setrealasize(t);
    return t->alimit;
}

// The array size is chosen from counts of the integer keys (the new key
// included) in slices of powers of two: the largest 2^i for which more
// than half of the keys 1..2^i are present, so a new array is always more
// than half used. Every other key sizes the hash part, rounded up to a
// power of two. Removed entries are not counted: a rehash is also what
// drops their nodes. Either part may shrink.
//
// nums[i] counts the integer keys k with 2^(i-1) < k <= 2^i, *pna all of
// them. Returns the largest power of two n such that more than n/2 of the
// keys 1..n are present (the array then stays over half full), and leaves
// in *pna how many keys go to it.
static unsigned int computesizes(unsigned int nums[], unsigned int *pna) {
    unsigned int a = 0, na = 0, optimal = 0;
    unsigned int twotoi = 1;
    for (int i = 0; twotoi > 0 && *pna > twotoi / 2; i++, twotoi *= 2) {
        a += nums[i];
        if (a > twotoi / 2) {
            optimal = twotoi;
            na = a;
        }
    }
    *pna = na;
    return optimal;
}

// Counts key into its slice if it can be an array index; returns 1 if so.
static int countint(lua_Integer key, unsigned int *nums) {
    unsigned int k = arrayindex(key);
    if (k != 0) {
        nums[luaO_ceillog2(k)]++;
        return 1;
    }
    return 0;
}

// Counts the array part's non-empty slots into nums by the same powers of
// two (slice lg holds keys 2^(lg-1)+1 .. 2^lg); returns the total.
static unsigned int numusearray(const Table *t, unsigned int *nums) {
    unsigned int ttlg = 1, ause = 0, i = 1;
    unsigned int asize = t->alimit;
    for (int lg = 0; lg <= MAXABITS; lg++, ttlg *= 2) {
        unsigned int lc = 0, lim = ttlg;
        if (lim > asize) {
            lim = asize;
            if (i > lim) break;
        }
        for (; i <= lim; i++)
            if (!isempty(&t->array[i - 1])) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

// Counts the hash part's non-empty entries (returned) and, into nums and
// *pna, those with integer keys.
static int numusehash(const Table *t, unsigned int *nums, unsigned int *pna) {
    int totaluse = 0, ause = 0;
    int i = sizenode(t);
    while (i--) {
        Node *n = &t->node[i];
        if (!isempty(gval(n))) {
            if (keyisinteger(n)) ause += countint(keyival(n), nums);
            totaluse++;
        }
    }
    *pna += ause;
    return totaluse;
}

// A new hash part of at least `size` nodes (a power of two), all free:
// nil keys, empty values, no links; size 0 gives the dummy node (H1).
static void setnodevector(lua_State *L, Table *t, unsigned int size) {
    if (size == 0) {
        t->node = dummynode;
        t->lsizenode = 0;
        t->nodemask = 0;
        t->lastfree = 0;
    } else {
        int lsize = luaO_ceillog2(size);
        if (lsize > MAXHBITS || (1u << lsize) > MAXHSIZE) luaG_runerror(L, "table overflow");
        size = twoto(lsize);
        t->node = (Node *)luaM_malloc_(L, size * sizeof(Node), 0, gc_charge::table_hash(size));
        for (int i = 0; i < (int)size; i++) {
            Node *n = gnode(t, i);
            gnext(n) = 0;
            setnilkey(n);
            setempty(gval(n));
        }
        t->lsizenode = cast_byte(lsize);
        t->nodemask = size - 1;
        t->lastfree = size + 1;
    }
    lua_assert(t->nodemask == (unsigned int)(sizenode(t) - 1) || isdummy(t));  // H1
}

// The keys of the old part are distinct and none is in t yet, so each one
// either lands in the array or is new to the hash: no lookup needed.
static void reinsert(lua_State *L, Table *ot, Table *t) {
    int size = sizenode(ot);
    for (int j = 0; j < size; j++) {
        Node *old = gnode(ot, j);
        if (!isempty(gval(old))) {
            if (keyisinteger(old) && l_castS2U(keyival(old)) - 1u < t->alimit) {
                setobj2t(L, &t->array[keyival(old) - 1], gval(old));
            } else {
                TValue k;
                getnodekey(L, &k, old);
                luaH_newkey(L, t, &k, gval(old));
            }
        }
    }
}

// Swaps the hash parts of two tables (resize_general keeps the one not in
// use in a table on the C stack).
static void exchangehashpart(Table *t1, Table *t2) {
    lu_byte lsizenode = t1->lsizenode;
    Node *node = t1->node;
    unsigned int lastfree = t1->lastfree, nodemask = t1->nodemask;
    t1->lsizenode = t2->lsizenode;
    t1->node = t2->node;
    t1->lastfree = t2->lastfree;
    t1->nodemask = t2->nodemask;
    t2->lsizenode = lsizenode;
    t2->node = node;
    t2->lastfree = lastfree;
    t2->nodemask = nodemask;
}

// Array part only: no hash part before or after and nothing leaves the
// array (alimit is already the real size).
static inline __attribute__((always_inline)) void resize_array(lua_State *L, Table *t, unsigned int oldasize, unsigned int newasize) {
    TValue *newarray = (TValue *)luaM_realloc_(L, t->array, oldasize * sizeof(TValue), newasize * sizeof(TValue),
                                               gc_charge::table_array(newasize));
    if (l_unlikely(newarray == NULL && newasize > 0)) luaM_error(L);
    t->array = newarray;
    t->alimit = newasize;
    for (unsigned int i = oldasize; i < newasize; i++) setempty(&t->array[i]);
}

// Any resize. The new hash part is made first and the vanishing slice of
// the array copied into it while t pretends to have the new sizes; t then
// gets its old hash part back, so that if the new array cannot be had the
// table is left as it was. A collection run by that allocation sees every
// value still in t's own array (newt, on the C stack, is not a root).
// Only then does t take the new parts and the old hash part's entries.
static void __attribute__((noinline)) resize_general(lua_State *L, Table *t, unsigned int oldasize,
                                                     unsigned int newasize, unsigned int nhsize) {
    Table newt;
    setnodevector(L, &newt, nhsize);  // new hash part first
    if (newasize < oldasize) {  // array shrinks: move the vanishing slice into the new hash
        t->alimit = newasize;
        exchangehashpart(t, &newt);
        for (unsigned int i = newasize; i < oldasize; i++) {
            if (!isempty(&t->array[i])) luaH_setint(L, t, i + 1, &t->array[i]);
        }
        t->alimit = oldasize;
        exchangehashpart(t, &newt);
    }
    TValue *newarray = (TValue *)luaM_realloc_(L, t->array, oldasize * sizeof(TValue), newasize * sizeof(TValue),
                                               gc_charge::table_array(newasize));
    if (l_unlikely(newarray == NULL && newasize > 0)) {
        freehash(L, &newt);
        luaM_error(L);
    }
    exchangehashpart(t, &newt);  // t has the new hash part
    t->array = newarray;
    t->alimit = newasize;
    for (unsigned int i = oldasize; i < newasize; i++) setempty(&t->array[i]);
    reinsert(L, &newt, t);  // old hash part into the new one
    freehash(L, &newt);
}

// A table with neither part yet (a constructor's presizing): the same
// blocks in the same order as the general path, with nothing to move.
static void resize_empty(lua_State *L, Table *t, unsigned int newasize, unsigned int nhsize) {
    if (nhsize > 0) setnodevector(L, t, nhsize);
    if (newasize > 0) {
        TValue *array =
            (TValue *)luaM_realloc_(L, NULL, 0, newasize * sizeof(TValue), gc_charge::table_array(newasize));
        if (l_unlikely(array == NULL)) {
            freehash(L, t);
            setnodevector(L, t, 0);
            luaM_error(L);
        }
        for (unsigned int i = 0; i < newasize; i++) setempty(&array[i]);
        t->array = array;
        t->alimit = newasize;
    }
}

void luaH_resize(lua_State *L, Table *t, unsigned int newasize, unsigned int nhsize) {
    unsigned int oldasize = setlimittosize(t);
    if (nhsize == 0 && isdummy(t) && newasize >= oldasize) resize_array(L, t, oldasize, newasize);
    else if (oldasize == 0 && isdummy(t)) resize_empty(L, t, newasize, nhsize);
    else resize_general(L, t, oldasize, newasize, nhsize);
}

void luaH_presize(lua_State *L, Table *t, unsigned int nasize, unsigned int nhsize) {
    resize_empty(L, t, nasize, nhsize);
}

void luaH_resizearray(lua_State *L, Table *t, unsigned int nasize) {
    int nsize = allocsizenode(t);
    luaH_resize(L, t, nasize, nsize);
}

// The hash part is full and key ek must go in: count every key (ek too),
// choose the array size by computesizes and give the hash part room for
// the rest. The new sizes may leave the array smaller than before.
static void rehash(lua_State *L, Table *t, const TValue *ek) {
    unsigned int asize, na;
    unsigned int nums[MAXABITS + 1];
    for (int i = 0; i <= MAXABITS; i++) nums[i] = 0;
    setlimittosize(t);
    na = numusearray(t, nums);
    int totaluse = na;
    totaluse += numusehash(t, nums, &na);
    if (ttisinteger(ek)) na += countint(ivalue(ek), nums);
    totaluse++;
    asize = computesizes(nums, &na);
    luaH_resize(L, t, asize, totaluse - na);
}

// An empty table: no array, the dummy hash part, all metamethods absent.
Table *luaH_new(lua_State *L) {
    GCObject *o = luaC_newobj(L, LUA_VTABLE, sizeof(Table), gc_charge::table_header);
    Table *t = gco2t(o);
    t->metatable = NULL;
    t->flags = cast_byte(maskflags);
    t->array = NULL;
    t->alimit = 0;
    t->gclist = NULL;
    setnodevector(L, t, 0);
    return t;
}

void luaH_free(lua_State *L, Table *t) {
    freehash(L, t);
    if (t->array != NULL) luaM_free_(L, t->array, luaH_realasize(t) * sizeof(TValue));
    luaM_free_(L, t, sizeof(Table));
}

// A node with a nil key below lastfree, or NULL when there is none (H2).
// Emptied nodes keep their keys and are not free: they may be in a chain.
static Node *getfreepos(Table *t) {
    lua_assert(t->lastfree <= (unsigned int)allocsizenode(t) + 1);  // H2
    if (!isdummy(t)) {
        while (t->lastfree > 1) {
            t->lastfree--;
            Node *n = gnode(t, t->lastfree - 1);
            if (keyisnil(n)) return n;
        }
    }
    return NULL;
}

// Appending n + 1 to a full array of n with no hash part: the rehash
// would count keys 1..n+1, choose an array of the next power of two and no
// hash part, so it goes straight there. Returns false when that is not
// the case (the rehash then runs as usual).
static inline bool append_to_full_array(lua_State *L, Table *t, lua_Integer key, TValue *value) {
    unsigned int asize = luaH_realasize(t);
    if (l_castS2U(key) != asize + 1u || asize >= (1u << 30)) return false;
    for (unsigned int i = asize; i > 0; i--)  // appends fill from the front: a hole is likelier high
        if (isempty(&t->array[i - 1])) return false;
    setlimittosize(t);
    resize_array(L, t, asize, std::bit_ceil(asize + 1));
    setobj2t(L, &t->array[asize], value);
    return true;
}

// Inserts key whose main position mp is taken (or is the dummy node). A
// colliding node that is not in its main position moves to a free slot;
// otherwise the new key goes to the free slot.
static void newkey_taken(lua_State *L, Table *t, const TValue *key, TValue *value,
                         Node *mp) {
    Node *f = getfreepos(t);
    if (f == NULL) {
        if (!(isdummy(t) && ttisinteger(key) && append_to_full_array(L, t, ivalue(key), value))) {
            rehash(L, t, key);
            luaH_set(L, t, key, value);
        }
        return;
    }
    lua_assert(!isdummy(t) && !isempty(gval(mp)));  // H1: a free node exists, so not the dummy
    Node *othern = mainpositionfromnode(t, mp);
    if (othern != mp) {  // colliding node out of its main position: move it
        while (othern + gnext(othern) != mp) othern += gnext(othern);
        gnext(othern) = cast_int(f - othern);
        *f = *mp;
        if (gnext(mp) != 0) {
            gnext(f) += cast_int(mp - f);
            gnext(mp) = 0;
        }
        setempty(gval(mp));
    } else {  // new node goes into the free position
        if (gnext(mp) != 0)
            gnext(f) = cast_int((mp + gnext(mp)) - f);
        gnext(mp) = cast_int(f - mp);
        mp = f;
    }
    setnodekey(L, mp, key);
    luaC_barrierback(L, obj2gco(t), key);
    lua_assert(mainpositionfromnode(t, mp) == mp || mp == f);  // H3
    setobj2t(L, gval(mp), value);
}

// An integer key and no hash part: there is no free node, so this is an
// append to a full array or a rehash, whatever the main position.
static void __attribute__((noinline)) newkey_int_nohash(lua_State *L, Table *t, const TValue *key, TValue *value) {
    if (!append_to_full_array(L, t, ivalue(key), value)) {
        rehash(L, t, key);
        luaH_set(L, t, key, value);
    }
}

static void __attribute__((noinline)) newkey_general(lua_State *L, Table *t, const TValue *key, TValue *value) {
    TValue aux;
    Node *mp;
    if (ttisshrstring(key)) {  // the usual key: a field name
        mp = hashstr(t, tsvalue(key));
    } else {
        if (l_unlikely(ttisnil(key))) luaG_runerror(L, "table index is nil");
        else if (ttisfloat(key)) {
            lua_Number f = fltvalue(key);
            lua_Integer k;
            if (luaV_flttointns(f, &k, F2Ieq)) {
                setivalue(&aux, k);
                key = &aux;
            } else if (l_unlikely(f != f))
                luaG_runerror(L, "table index is NaN");
        }
        mp = luaH_mainposition(t, key);
    }
    if (!isempty(gval(mp)) || isdummy(t)) {
        newkey_taken(L, t, key, value, mp);
        return;
    }
    setnodekey(L, mp, key);
    luaC_barrierback(L, obj2gco(t), key);
    setobj2t(L, gval(mp), value);
}

// Inserts a new key. A nil value still takes a node (and may cause a
// rehash): placement follows every assignment to an absent key. Kept apart
// from both paths so that an append (the usual integer key of a table
// without hash part) saves no registers for the general case.
void luaH_newkey(lua_State *L, Table *t, const TValue *key, TValue *value) {
    if (isdummy(t) && ttisinteger(key)) newkey_int_nohash(L, t, key, value);
    else newkey_general(L, t, key, value);
}

const TValue *luaH_getint(Table *t, lua_Integer key) {
    if (l_castS2U(key) - 1u < t->alimit) return &t->array[key - 1];
    // (An append, key == alimit + 1, is the usual case and needs no size.)
    if (!limitequalsasize(t) && (l_castS2U(key) == t->alimit + 1u || l_castS2U(key) - 1u < luaH_realasize(t))) {
        t->alimit = cast_uint(key);  // past the hint but in the array: a likely border
        return &t->array[key - 1];
    }
    Node *n = hashint(t, key);
    for (;;) {
        if (keyisinteger(n) && keyival(n) == key) return gval(n);
        int nx = gnext(n);
        if (nx == 0) break;
        n += nx;
    }
    return &absentkey;
}

const TValue *luaH_getshortstr(Table *t, TString *key) {
    Node *n = hashstr(t, key);
    for (;;) {
        if (keyisshrstr(n) && eqshrstr(keystrval(n), key)) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &absentkey;
        n += nx;
    }
}

const TValue *luaH_getstr(Table *t, TString *key) {
    if (key->tt == LUA_VSHRSTR) return luaH_getshortstr(t, key);
    TValue ko;
    setsvalue(cast(lua_State *, NULL), &ko, key);
    return getgeneric(t, &ko, 0);
}

// A table, function, userdata or thread as key: found by its address.
static const TValue *getbyobject(Table *t, const TValue *key) {
    GCObject *o = gcvalue(key);
    lu_byte tt = rawtt(key);
    Node *n = hashpointer(t, o);
    for (;;) {
        if (keytt(n) == tt && gckey(n) == o) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &absentkey;
        n += nx;
    }
}

const TValue *luaH_get(Table *t, const TValue *key) {
    // The interpreter looks up short strings and integers itself; what
    // comes here is most often an object.
    if (iscollectable(key) && ttype(key) != LUA_TSTRING) return getbyobject(t, key);
    switch (ttypetag(key)) {
        case LUA_VSHRSTR: return luaH_getshortstr(t, tsvalue(key));
        case LUA_VNUMINT: return luaH_getint(t, ivalue(key));
        case LUA_VNIL: return &absentkey;
        case LUA_VNUMFLT: {
            lua_Integer k;
            if (luaV_flttointns(fltvalue(key), &k, F2Ieq)) return luaH_getint(t, k);
            return getgeneric(t, key, 0);
        }
        default: return getgeneric(t, key, 0);
    }
}

void luaH_finishset(lua_State *L, Table *t, const TValue *key, const TValue *slot, TValue *value) {
    if (isabstkey(slot))
        luaH_newkey(L, t, key, value);
    else
        setobj2t(L, cast(TValue *, slot), value);
}

void luaH_set(lua_State *L, Table *t, const TValue *key, TValue *value) {
    const TValue *slot = luaH_get(t, key);
    luaH_finishset(L, t, key, slot, value);
}

void luaH_setint(lua_State *L, Table *t, lua_Integer key, TValue *value) {
    const TValue *p = luaH_getint(t, key);
    if (isabstkey(p)) {
        TValue k;
        setivalue(&k, key);
        luaH_newkey(L, t, &k, value);
    } else
        setobj2t(L, cast(TValue *, p), value);
}

// ---------------------------------------------------------------------------
// Border: some n with t[n] present and t[n+1] absent (0 if t[1] is absent).

// t[j + 1] is present (and t[j], or j is 0): double j until t[j] is
// absent, then bisect; near LUA_MAXINTEGER that key itself is tried.

static lua_Unsigned hash_search(Table *t, lua_Unsigned j) {
    lua_Unsigned i;
    if (j == 0) j++;
    do {
        i = j;
        if (j <= l_castS2U(LUA_MAXINTEGER) / 2)
            j *= 2;
        else {
            j = LUA_MAXINTEGER;
            if (isempty(luaH_getint(t, j))) break;
            return j;
        }
    } while (!isempty(luaH_getint(t, j)));
    while (j - i > 1u) {
        lua_Unsigned m = (i + j) / 2;
        if (isempty(luaH_getint(t, m))) j = m;
        else i = m;
    }
    return i;
}

// A border in the array between i (present, or 0) and j (absent).
static unsigned int binsearch(const TValue *array, unsigned int i, unsigned int j) {
    while (j - i > 1u) {
        unsigned int m = (i + j) / 2;
        if (isempty(&array[m - 1])) j = m;
        else i = m;
    }
    return i;
}

// The hint in alimit (see rt_core.h) moves with each answer, so that
// filling an array in order finds its border at once. Cases: t[limit]
// empty: the border is below (limit - 1 if t[limit - 1] is present, else
// a binary search); t[limit] present below the real size: limit if
// t[limit + 1] is empty, else a binary search up to the last slot if that
// is empty; array full (or none): limit unless t[limit + 1] is in the
// hash part.
lua_Unsigned luaH_getn(Table *t) {
    unsigned int limit = t->alimit;
    if (limit > 0 && isempty(&t->array[limit - 1])) {  // a border lies below the hint
        const bool pow2size = !isrealasize(t) || ispow2(limit);
        if (limit >= 2 && !isempty(&t->array[limit - 2])) {
            if (pow2size && !ispow2(limit - 1)) {
                t->alimit = limit - 1;
                setnorealasize(t);
            }
            return limit - 1;
        }
        unsigned int border = binsearch(t->array, 0, limit);
        if (pow2size && border > luaH_realasize(t) / 2) {
            t->alimit = border;
            setnorealasize(t);
        }
        return border;
    }
    if (!limitequalsasize(t)) {  // t[limit] present, the array goes on above it
        if (isempty(&t->array[limit])) return limit;
        limit = luaH_realasize(t);
        if (isempty(&t->array[limit - 1])) {
            unsigned int border = binsearch(t->array, t->alimit, limit);
            t->alimit = border;
            return border;
        }
        t->alimit = limit;  // the array is full
    }
    if (isdummy(t) || isempty(luaH_getint(t, cast(lua_Integer, limit + 1)))) return limit;
    return hash_search(t, limit);
}
