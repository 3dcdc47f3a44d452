// Binary chunk loader and writer.
#include "script/cc_undump.h"

#include <climits>
#include <cstring>

namespace {

// State shared by every load helper: the interpreter, the input stream, and the chunk name that
// load_error puts in front of each message.
struct LoadState {
    lua_State* L;
    ZIO* Z;
    const char* name;
};

// Pushes the formatted message and throws with LUA_ERRSYNTAX, so no helper returns after a format
// error and callers need not check results.
[[noreturn]] void load_error(LoadState* S, const char* why) {
    luaO_pushfstring(S->L, "%s: bad binary format (%s)", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

// Every fixed-size read goes through here, so a short stream always raises "truncated chunk"
// rather than leaving a partly filled buffer.
void loadBlock(LoadState* S, void* b, size_t size) {
    if (luaZ_read(S->Z, b, size) != 0) load_error(S, "truncated chunk");
}

lu_byte loadByte(LoadState* S) {
    int b = zgetc(S->Z);
    if (b == EOZ) load_error(S, "truncated chunk");
    return (lu_byte)b;
}

// 7 bits a byte, most significant first, the last byte marked by bit 7.
size_t loadUnsigned(LoadState* S, size_t limit) {
    // Dividing the limit by 128 up front lets the check run before each shift, so x << 7 can never
    // exceed the caller's limit. For example, bytes 0x01 then 0x85 give x = 1, then (1 << 7) | 5 =
    // 133, and the loop stops on 0x85 because its bit 7 is set.
    size_t x = 0;
    int b;
    limit >>= 7;
    do {
        b = loadByte(S);
        if (x >= limit) load_error(S, "integer overflow");
        x = (x << 7) | (size_t)(b & 0x7f);
    } while ((b & 0x80) == 0);
    return x;
}

// The full size_t range is allowed here, while loadInt caps values at INT_MAX so its cast to int
// keeps the value.
size_t loadSize(LoadState* S) { return loadUnsigned(S, ~(size_t)0); }

int loadInt(LoadState* S) { return (int)loadUnsigned(S, INT_MAX); }

// Raw bytes in host order; checkHeader has already compared sizes and a test value, so these match
// the writer's layout.
lua_Number loadNumber(LoadState* S) {
    lua_Number x;
    loadBlock(S, &x, sizeof x);
    return x;
}

lua_Integer loadInteger(LoadState* S) {
    lua_Integer x;
    loadBlock(S, &x, sizeof x);
    return x;
}

TString* loadStringN(LoadState* S, Proto* p) {
    lua_State* L = S->L;
    TString* ts;
    // The stored size is the length plus one, so zero can mean a null string; dumpString writes
    // "ab" as 3 followed by its 2 bytes.
    size_t size = loadSize(S);
    if (size == 0) return nullptr;  // no string
    // Short strings are read into a stack buffer and interned. Long strings are read straight into
    // a freshly made string object to avoid a second copy.
    if (--size <= LUAI_MAXSHORTLEN) {
        char buff[LUAI_MAXSHORTLEN];
        loadBlock(S, buff, size);
        ts = luaS_newlstr(L, buff, size);
    } else {
        ts = luaS_createlngstrobj(L, size);
        setsvalue2s(L, L->top, ts);  // anchored while the reader runs
        luaD_inctop(L);
        loadBlock(S, getstr(ts), size);
        L->top--;
    }
    // The proto now refers to the string, so the barrier keeps the collector's invariants when the
    // proto was already marked.
    luaC_objbarrier(L, p, ts);
    return ts;
}

// Constant strings must exist, so a zero size here is a format error, unlike the optional debug
// names.
TString* loadString(LoadState* S, Proto* p) {
    TString* st = loadStringN(S, p);
    if (st == nullptr) load_error(S, "bad format for constant string");
    return st;
}

template <typename T>
T* newvector(LoadState* S, int n) {
    // Rejects counts whose byte size would overflow size_t before allocating.
    if ((size_t)n > MAX_SIZET / sizeof(T)) luaM_toobig(S->L);
    // prototype vectors are charged 16 per element, whatever their size
    return (T*)luaM_malloc_(S->L, (size_t)n * sizeof(T), 0, (size_t)n * 16);
}

void loadCode(LoadState* S, Proto* f) {
    int n = loadInt(S);
    f->code = newvector<Instruction>(S, n);
    f->sizecode = n;
    loadBlock(S, f->code, (size_t)n * sizeof(Instruction));
}

void loadFunction(LoadState* S, Proto* f, TString* psource);

void loadConstants(LoadState* S, Proto* f) {
    int n = loadInt(S);
    f->k = newvector<TValue>(S, n);
    f->sizek = n;
    // Every slot is set to nil before the loop, so each slot already holds a valid value when
    // string loading allocates and the collector runs.
    for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
    for (int i = 0; i < n; i++) {
        TValue* o = &f->k[i];
        int t = loadByte(S);
        switch (t) {
            case LUA_VNIL:
                setnilvalue(o);
                break;
            case LUA_VFALSE:
                setbfvalue(o);
                break;
            case LUA_VTRUE:
                setbtvalue(o);
                break;
            case LUA_VNUMFLT:
                setfltvalue(o, loadNumber(S));
                break;
            case LUA_VNUMINT:
                setivalue(o, loadInteger(S));
                break;
            case LUA_VSHRSTR:
            case LUA_VLNGSTR: {
                TString* ts = loadString(S, f);
                setsvalue2n(S->L, o, ts);
                break;
            }
            default:  // unknown tag: the constant stays nil
                break;
        }
    }
}

void loadUpvalues(LoadState* S, Proto* f) {
    int n = loadInt(S);
    f->upvalues = newvector<Upvaldesc>(S, n);
    f->sizeupvalues = n;
    // Names are nulled first because loadDebug fills them later, or never when the chunk was
    // stripped.
    for (int i = 0; i < n; i++) f->upvalues[i].name = nullptr;
    for (int i = 0; i < n; i++) {
        f->upvalues[i].instack = loadByte(S);
        f->upvalues[i].idx = loadByte(S);
        f->upvalues[i].kind = loadByte(S);
    }
}

void loadProtos(LoadState* S, Proto* f) {
    int n = loadInt(S);
    f->p = newvector<Proto*>(S, n);
    f->sizep = n;
    // Null entries come before any allocation, so the array is always valid while children are
    // created one by one.
    for (int i = 0; i < n; i++) f->p[i] = nullptr;
    for (int i = 0; i < n; i++) {
        // The child is linked into the parent and given a barrier before it is loaded, which keeps
        // it reachable during its own load. It gets the parent's source so it can inherit it.
        f->p[i] = luaF_newproto(S->L);
        luaC_objbarrier(S->L, f, f->p[i]);
        loadFunction(S, f->p[i], f->source);
    }
}

void loadDebug(LoadState* S, Proto* f) {
    int n = loadInt(S);
    f->lineinfo = newvector<ls_byte>(S, n);
    f->sizelineinfo = n;
    // Line info is one byte per instruction entry and is read as a raw block.
    loadBlock(S, f->lineinfo, (size_t)n);
    n = loadInt(S);
    f->abslineinfo = newvector<AbsLineInfo>(S, n);
    f->sizeabslineinfo = n;
    for (int i = 0; i < n; i++) {
        f->abslineinfo[i].pc = loadInt(S);
        f->abslineinfo[i].line = loadInt(S);
    }
    n = loadInt(S);
    f->locvars = newvector<LocVar>(S, n);
    f->sizelocvars = n;
    for (int i = 0; i < n; i++) f->locvars[i].varname = nullptr;
    for (int i = 0; i < n; i++) {
        f->locvars[i].varname = loadStringN(S, f);
        f->locvars[i].startpc = loadInt(S);
        f->locvars[i].endpc = loadInt(S);
    }
    n = loadInt(S);
    // The writer sends either 0 or sizeupvalues. Any nonzero count is therefore replaced by the
    // real upvalue count, which also bounds the loop to the upvalues array.
    if (n != 0) n = f->sizeupvalues;  // names come for all upvalues or none
    for (int i = 0; i < n; i++) f->upvalues[i].name = loadStringN(S, f);
}

void loadFunction(LoadState* S, Proto* f, TString* psource) {
    // Fields are read in exactly the order dumpFunction writes them. Changing either side alone
    // breaks every chunk.
    f->source = loadStringN(S, f);
    if (f->source == nullptr) f->source = psource;  // same as the parent's
    f->linedefined = loadInt(S);
    f->lastlinedefined = loadInt(S);
    f->numparams = loadByte(S);
    f->is_vararg = loadByte(S);
    f->maxstacksize = loadByte(S);
    loadCode(S, f);
    loadConstants(S, f);
    loadUpvalues(S, f);
    loadProtos(S, f);
    loadDebug(S, f);
}

void checkliteral(LoadState* S, const char* s, const char* msg) {
    char buff[16];
    size_t len = strlen(s);
    loadBlock(S, buff, len);
    if (memcmp(s, buff, len) != 0) load_error(S, msg);
}

// Sizes are stored in one byte each and compared with this build's sizes.
void fchecksize(LoadState* S, size_t size, const char* tname) {
    if (loadByte(S) != size) load_error(S, luaO_pushfstring(S->L, "%s size mismatch", tname));
}

void checkHeader(LoadState* S) {
    checkliteral(S, &LUA_SIGNATURE[1], "not a binary chunk");  // ESC already read
    if (loadByte(S) != LUAC_VERSION) load_error(S, "version mismatch");
    if (loadByte(S) != LUAC_FORMAT) load_error(S, "format mismatch");
    checkliteral(S, LUAC_DATA, "corrupted chunk");
    fchecksize(S, sizeof(Instruction), "Instruction");
    fchecksize(S, sizeof(lua_Integer), "lua_Integer");
    fchecksize(S, sizeof(lua_Number), "lua_Number");
    // Comparing a known integer and float written by dumpHeader catches a different byte order or
    // representation that the size checks alone would miss.
    if (loadInteger(S) != LUAC_INT) load_error(S, "integer format mismatch");
    if (loadNumber(S) != LUAC_NUM) load_error(S, "float format mismatch");
}

// ---- writer ----

struct DumpState {
    // The writer callback and its data receive each block in turn. Strip drops debug info and
    // sources, and status holds the first nonzero writer result.
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    int status;
};

void dumpBlock(DumpState* D, const void* b, size_t size) {
    // Once a write fails, later blocks are skipped, so luaU_dump reports the first failure. Empty
    // blocks never reach the writer.
    if (D->status == 0 && size > 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

template <typename T>
void dumpVar(DumpState* D, T x) {
    dumpBlock(D, &x, sizeof x);
}

void dumpByte(DumpState* D, int y) { dumpVar<lu_byte>(D, (lu_byte)y); }

void dumpSize(DumpState* D, size_t x) {
    // Enough 7-bit groups for any size_t; with an 8-byte size_t this is 64 / 7 + 1 = 10.
    constexpr int DIBS = (int)(sizeof(size_t) * 8 / 7) + 1;
    lu_byte buff[DIBS];
    int n = 0;
    do {
        // Groups are filled from the end, so the most significant group comes out first. For 133
        // this gives buff[9] = 5, then buff[8] = 1, written as 0x01 0x85 after the end mark is
        // set.
        buff[DIBS - (++n)] = (lu_byte)(x & 0x7f);
        x >>= 7;
    } while (x != 0);
    buff[DIBS - 1] |= 0x80;  // last byte
    dumpBlock(D, buff + DIBS - n, (size_t)n);
}

// Going through unsigned avoids sign extension into size_t.
void dumpInt(DumpState* D, int x) { dumpSize(D, (size_t)(unsigned)x); }

void dumpString(DumpState* D, const TString* s) {
    if (s == nullptr) {
        dumpSize(D, 0);
    } else {
        size_t size = tsslen(s);
        // The length is written plus one so that zero stays free to mean a null string.
        dumpSize(D, size + 1);
        dumpBlock(D, getstr(s), size);
    }
}

void dumpFunction(DumpState* D, const Proto* f, TString* psource);

void dumpConstants(DumpState* D, const Proto* f) {
    dumpInt(D, f->sizek);
    for (int i = 0; i < f->sizek; i++) {
        const TValue* o = &f->k[i];
        int tt = ttypetag(o);
        dumpByte(D, tt);
        switch (tt) {
            case LUA_VNUMFLT:
                dumpVar<lua_Number>(D, fltvalue(o));
                break;
            case LUA_VNUMINT:
                dumpVar<lua_Integer>(D, ivalue(o));
                break;
            case LUA_VSHRSTR:
            case LUA_VLNGSTR:
                dumpString(D, tsvalue(o));
                break;
            default:
                break;
        }
    }
}

void dumpDebug(DumpState* D, const Proto* f) {
    // When stripping, zero counts are written and the arrays are skipped, so the loader gets empty
    // debug tables and null upvalue names.
    int n = D->strip ? 0 : f->sizelineinfo;
    dumpInt(D, n);
    dumpBlock(D, f->lineinfo, (size_t)n);
    n = D->strip ? 0 : f->sizeabslineinfo;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpInt(D, f->abslineinfo[i].pc);
        dumpInt(D, f->abslineinfo[i].line);
    }
    n = D->strip ? 0 : f->sizelocvars;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpString(D, f->locvars[i].varname);
        dumpInt(D, f->locvars[i].startpc);
        dumpInt(D, f->locvars[i].endpc);
    }
    n = D->strip ? 0 : f->sizeupvalues;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) dumpString(D, f->upvalues[i].name);
}

void dumpFunction(DumpState* D, const Proto* f, TString* psource) {
    // The source is omitted when it equals the parent's, and the loader then puts the parent's
    // source back. At the top level psource is null, so the source is written unless strip is set.
    if (D->strip || f->source == psource)
        dumpString(D, nullptr);
    else
        dumpString(D, f->source);
    dumpInt(D, f->linedefined);
    dumpInt(D, f->lastlinedefined);
    dumpByte(D, f->numparams);
    dumpByte(D, f->is_vararg);
    dumpByte(D, f->maxstacksize);
    dumpInt(D, f->sizecode);
    dumpBlock(D, f->code, (size_t)f->sizecode * sizeof(Instruction));
    dumpConstants(D, f);
    dumpInt(D, f->sizeupvalues);
    for (int i = 0; i < f->sizeupvalues; i++) {
        dumpByte(D, f->upvalues[i].instack);
        dumpByte(D, f->upvalues[i].idx);
        dumpByte(D, f->upvalues[i].kind);
    }
    dumpInt(D, f->sizep);
    // Each child is passed this function's source so it can omit an identical one.
    for (int i = 0; i < f->sizep; i++) dumpFunction(D, f->p[i], f->source);
    dumpDebug(D, f);
}

void dumpHeader(DumpState* D) {
    // The trailing terminator of each literal is left out, matching checkliteral, which compares
    // only strlen bytes.
    dumpBlock(D, LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1);
    dumpByte(D, LUAC_VERSION);
    dumpByte(D, LUAC_FORMAT);
    dumpBlock(D, LUAC_DATA, sizeof(LUAC_DATA) - 1);
    dumpByte(D, sizeof(Instruction));
    dumpByte(D, sizeof(lua_Integer));
    dumpByte(D, sizeof(lua_Number));
    dumpVar<lua_Integer>(D, LUAC_INT);
    dumpVar<lua_Number>(D, LUAC_NUM);
}

}  // namespace

LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name) {
    LoadState S;
    // A leading '@' or '=' is dropped from the name used in messages. A name starting with the
    // signature's first byte is reported as "binary string".
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    // The caller has already consumed the signature's first byte, so the check starts at the
    // second.
    checkHeader(&S);
    // The byte after the header is the upvalue count that luaU_dump writes before the main
    // function.
    LClosure* cl = luaF_newLclosure(L, loadByte(&S));
    // The closure is pushed to anchor it against collection during loading, and it stays on the
    // stack top after return.
    setclLvalue2s(L, L->top, cl);
    luaD_inctop(L);
    cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    // A null parent source means a main function with no stored source keeps a null source.
    loadFunction(&S, cl->p, nullptr);
    return cl;
}

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip) {
    DumpState D;
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    dumpHeader(&D);
    // Written here so luaU_undump can size the closure before reading the prototype.
    dumpByte(&D, f->sizeupvalues);
    dumpFunction(&D, f, nullptr);
    // Zero on success; otherwise the first nonzero value the writer returned.
    return D.status;
}
