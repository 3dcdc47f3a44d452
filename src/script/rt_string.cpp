// Strings: interning of short strings, long strings, userdata blocks.
#include "script/rt_core.h"

// growstrtab doubles the table only while its size is at most half this bound.
#define MAXSTRTB cast_int(1 << 30)

// Two long strings are equal if they are the same object, or have equal lengths and equal bytes;
// memcmp runs only when the lengths match.
int luaS_eqlngstr(TString *a, TString *b) {
    size_t len = a->u.lnglen;
    return (a == b) || ((len == b->u.lnglen) && (memcmp(getstr(a), getstr(b), len) == 0));
}

// The length is mixed into the seed, then the bytes are folded from last to first. Each byte
// applies h ^= (h << 5) + (h >> 2) + byte. For l = 3, the round handles bytes 2 and 1, and the
// tail handles byte 0.
static inline unsigned int hash_bytes(const char *str, size_t l, unsigned int seed) {
    unsigned int h = seed ^ cast_uint(l);
    const unsigned char *p = (const unsigned char *)str + l;
    // from the last byte to the first, two bytes a round
    for (; l >= 2; l -= 2, p -= 2) {
        h ^= ((h << 5) + (h >> 2) + p[-1]);
        h ^= ((h << 5) + (h >> 2) + p[-2]);
    }
    if (l != 0) h ^= ((h << 5) + (h >> 2) + p[-1]);
    return h;
}

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) { return hash_bytes(str, l, seed); }

// createstrobj left the seed in hash and 0 in extra. The first call replaces hash with the real
// hash, seeded by that value, and sets extra so later calls return the cached value.
unsigned int luaS_hashlongstr(TString *ts) {
    if (ts->extra == 0) {
        size_t len = ts->u.lnglen;
        ts->hash = luaS_hash(getstr(ts), len, ts->hash);
        ts->extra = 1;
    }
    return ts->hash;
}

// Clears slots osize..nsize-1, then moves every string of slots 0..osize-1 to slot hash mod nsize.
// This works in both directions: growing after the realloc, and shrinking before it.
static void tablerehash(TString **vect, int osize, int nsize) {
    for (int i = osize; i < nsize; i++) vect[i] = NULL;
    for (int i = 0; i < osize; i++) {
        TString *p = vect[i];
        vect[i] = NULL;
        while (p) {
            TString *hnext = p->u.hnext;
            unsigned int h = lmod(p->hash, nsize);
            p->u.hnext = vect[h];
            vect[h] = p;
            p = hnext;
        }
    }
}

void luaS_resize(lua_State *L, int nsize) {
    stringtable *tb = &G(L)->strt;
    int osize = tb->size;
    // After this step the slots beyond nsize are empty, so the realloc can drop them without
    // losing strings.
    if (nsize < osize) tablerehash(tb->hash, osize, nsize);  // shrink: move out of the vanishing slice
    TString **newvect = (TString **)luaM_realloc_(L, tb->hash, osize * sizeof(TString *),
                                                  nsize * sizeof(TString *), gc_charge::strtab(nsize));
    if (l_unlikely(newvect == NULL)) {
        // The realloc failed, so the strings are spread back over the old size. A failed growth
        // just leaves the table as it was.
        if (nsize < osize) tablerehash(tb->hash, nsize, osize);  // undo
    } else {
        tb->hash = newvect;
        tb->size = nsize;
        if (nsize > osize) tablerehash(newvect, osize, nsize);
    }
}

// Cache entries pointing at white strings, which a sweep may free, are replaced by memerrmsg. That
// string is fixed, so the entries stay valid.
void luaS_clearcache(global_State *g) {
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++)
            if (gc_iswhite(g->strcache[i][j])) g->strcache[i][j] = g->memerrmsg;
}

// The table starts with 128 slots. memerrmsg must exist before the cache is filled, because
// luaS_new reads every entry's bytes.
void luaS_init(lua_State *L) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    tb->hash = (TString **)luaM_malloc_(L, 128 * sizeof(TString *), 0, gc_charge::strtab(128));
    tablerehash(tb->hash, 0, 128);
    tb->size = 128;
    g->memerrmsg = luaS_newliteral(L, MEMERRMSG);
    luaC_fix(L, obj2gco(g->memerrmsg));
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++) g->strcache[i][j] = g->memerrmsg;
}

// Allocates room for l bytes plus a terminating NUL at l. extra 0 means "not hashed yet" for long
// strings; f_luaopen later sets it for reserved words.
static TString *createstrobj(lua_State *L, size_t l, int tag, unsigned int h) {
    size_t totalsize = sizelstring(l);
    GCObject *o = luaC_newobj(L, tag, totalsize, gc_charge::string(l));
    TString *ts = gco2ts(o);
    ts->hash = h;
    ts->extra = 0;
    getstr(ts)[l] = '\0';
    return ts;
}

TString *luaS_createlngstrobj(lua_State *L, size_t l) {
    TString *ts = createstrobj(L, l, LUA_VLNGSTR, G(L)->seed);
    ts->u.lnglen = l;
    return ts;
}

// Walks the chain from ts's slot until it reaches ts, then unlinks it. The walk stops only on
// finding ts, so ts must be interned.
void luaS_remove(lua_State *L, TString *ts) {
    stringtable *tb = &G(L)->strt;
    TString **p = &tb->hash[lmod(ts->hash, tb->size)];
    while (*p != ts) p = &(*p)->u.hnext;
    *p = (*p)->u.hnext;
    tb->nuse--;
}

// A short string is unlinked from the string table before its memory is freed.
void luaS_freestr(lua_State *L, TString *ts) {
    if (strisshr(ts)) {
        luaS_remove(L, ts);
        luaM_free_(L, ts, sizelstring(ts->shrlen));
    } else {
        luaM_free_(L, ts, sizelstring(ts->u.lnglen));
    }
}

// At MAX_INT strings a full collection runs; if the count is still MAX_INT, it raises a memory
// error. Past the size bound the table stops growing and its chains get longer.
static void growstrtab(lua_State *L, stringtable *tb) {
    if (l_unlikely(tb->nuse == MAX_INT)) {
        luaC_fullgc(L, 1);
        if (tb->nuse == MAX_INT) luaM_error(L);
    }
    if (tb->size <= MAXSTRTB / 2) luaS_resize(L, tb->size * 2);
}

// Equality of two short byte strings of length l, in a few word loads
// (never reading outside either string).
static inline bool short_equal(const char *a, const char *b, size_t l) {
    // Compares 8-byte words from the front, then always compares the final word loaded at l - 8.
    // With l = 12 that checks bytes 0..7 and then 4..11.
    if (l >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 < l; i += 8) {
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        memcpy(&x, a + l - 8, 8);
        memcpy(&y, b + l - 8, 8);
        return x == y;
    }
    // For lengths 4 to 7, two overlapping 4-byte loads cover every byte; with l = 5 they check
    // bytes 0..3 and 1..4.
    if (l >= 4) {
        uint32_t x, y, u, v;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(&u, a + l - 4, 4);
        memcpy(&v, b + l - 4, 4);
        return x == y && u == v;
    }
    for (size_t i = 0; i < l; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// A short string not yet interned: made and put at the head of its list.
static __attribute__((noinline)) TString *newshrstr(lua_State *L, const char *str, size_t l, unsigned int h) {
    stringtable *tb = &G(L)->strt;
    TString **list = &tb->hash[lmod(h, tb->size)];
    // The table grows once the count of strings reaches the slot count. The slot is then found
    // again because it depends on the size.
    if (tb->nuse >= tb->size) {
        growstrtab(L, tb);
        list = &tb->hash[lmod(h, tb->size)];
    }
    TString *ts = createstrobj(L, l, LUA_VSHRSTR, h);
    memcpy(getstr(ts), str, l * sizeof(char));
    ts->shrlen = cast_byte(l);
    ts->u.hnext = *list;
    *list = ts;
    tb->nuse++;
    return ts;
}

static TString *internshrstr(lua_State *L, const char *str, size_t l) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    // The global seed makes slot placement vary from state to state.
    unsigned int h = hash_bytes(str, l, g->seed);
    TString **list = &tb->hash[lmod(h, tb->size)];
    for (TString *ts = *list; ts != NULL; ts = ts->u.hnext) {
        // the stored hash rules out nearly every other string before the bytes are compared
        if (ts->hash == h && l == ts->shrlen && short_equal(str, getstr(ts), l)) {
            // found; resurrect it if the sweep was about to take it
            if (ts->marked & (g->gc.currentwhite ^ WHITEBITS) & WHITEBITS) ts->marked ^= WHITEBITS;
            return ts;
        }
    }
    return newshrstr(L, str, l, h);
}

// Strings of up to LUAI_MAXSHORTLEN bytes are interned, so equal short strings are one object.
// Longer strings are always new objects, after a size check that keeps sizelstring from
// overflowing.
TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
    if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
    if (l_unlikely(l >= (MAX_SIZE - sizeof(TString)) / sizeof(char))) luaM_toobig(L);
    TString *ts = luaS_createlngstrobj(L, l);
    memcpy(getstr(ts), str, l * sizeof(char));
    return ts;
}

TString *luaS_new(lua_State *L, const char *str) {
    // The row is chosen by the C string's address, not its contents, and within it each entry is
    // compared by strcmp. On a miss the row shifts down, dropping its last entry, and the new
    // string goes in front.
    unsigned int i = cast_uint((uintptr_t)str % STRCACHE_N);
    TString **p = G(L)->strcache[i];
    for (int j = 0; j < STRCACHE_M; j++)
        if (strcmp(str, getstr(p[j])) == 0) return p[j];
    for (int j = STRCACHE_M - 1; j > 0; j--) p[j] = p[j - 1];
    p[0] = luaS_newlstr(L, str, strlen(str));
    return p[0];
}

Udata *luaS_newudata(lua_State *L, size_t s, int nuvalue) {
    // This bound keeps sizeudata from overflowing. All user values start nil and the userdata
    // starts with no metatable.
    if (l_unlikely(s > MAX_SIZE - udatamemoffset(nuvalue))) luaM_toobig(L);
    GCObject *o = luaC_newobj(L, LUA_VUSERDATA, sizeudata(nuvalue, s), gc_charge::udata(s));
    Udata *u = gco2u(o);
    u->len = s;
    u->nuvalue = (unsigned short)nuvalue;
    u->metatable = NULL;
    u->gclist = NULL;
    for (int i = 0; i < nuvalue; i++) setnilvalue(&u->uv[i].uv);
    return u;
}
