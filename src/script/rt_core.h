// Core object model of the script language: tagged values, every
// collectable object, threads, call frames and the global state, plus the
// internal functions the compiler, the collector and the libraries use.
// Names follow the classic design of this kind of interpreter (TValue,
// setobj, luaH_get, luaS_newlstr, ...), so code written against it reads
// as expected.
#pragma once
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/fw_assert.h"
#include "script/lua.h"
#include "script/cc_opcodes.h"
#include "script/gc_collector.h"

typedef unsigned char lu_byte;
typedef signed char ls_byte;
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef uint32_t l_uint32;
typedef int l_signalT;

#define MAX_SIZET ((size_t)(~(size_t)0))
#define MAX_SIZE (sizeof(size_t) < sizeof(lua_Integer) ? MAX_SIZET : (size_t)(LUA_MAXINTEGER))
#define MAX_INT INT_MAX
#define MAX_LMEM ((l_mem)(MAX_SIZET >> 1))
#define cast(t, exp) ((t)(exp))
#define cast_int(i) cast(int, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_uint(i) cast(unsigned int, (i))
#define cast_sizet(i) cast(size_t, (i))
#define cast_voidp(i) cast(void *, (i))
#define cast_charp(i) cast(char *, (i))
#define l_castS2U(i) ((lua_Unsigned)(i))
#define l_castU2S(i) ((lua_Integer)(i))
// Internal checks of the interpreter: on in checked builds (base/fw_assert.h),
// nothing elsewhere. lua_assert states an invariant of the interpreter's own
// structures; api_check one a caller of the C API must keep.
#define lua_assert(c) FW_ASSERT(c)
#define api_check(l, e, msg) FW_ASSERT((e) && msg)
#define l_unlikely(x) __builtin_expect(((x) != 0), 0)
#define l_likely(x) __builtin_expect(((x) != 0), 1)
#define UNUSED(x) ((void)(x))

// ---------------------------------------------------------------------------
// Type tags: low 4 bits basic type, bits 4-5 variant, bit 6 collectable.
#define LUA_TUPVAL LUA_NUMTYPES        // 9
#define LUA_TPROTO (LUA_NUMTYPES + 1)  // 10
#define LUA_TDEADKEY (LUA_NUMTYPES + 2)
#define LUA_TOTALTYPES (LUA_TPROTO + 2)

#define makevariant(t, v) ((t) | ((v) << 4))

#define LUA_VNIL makevariant(LUA_TNIL, 0)
#define LUA_VEMPTY makevariant(LUA_TNIL, 1)
#define LUA_VABSTKEY makevariant(LUA_TNIL, 2)
#define LUA_VFALSE makevariant(LUA_TBOOLEAN, 0)
#define LUA_VTRUE makevariant(LUA_TBOOLEAN, 1)
#define LUA_VTHREAD makevariant(LUA_TTHREAD, 0)
#define LUA_VNUMINT makevariant(LUA_TNUMBER, 0)
#define LUA_VNUMFLT makevariant(LUA_TNUMBER, 1)
#define LUA_VSHRSTR makevariant(LUA_TSTRING, 0)
#define LUA_VLNGSTR makevariant(LUA_TSTRING, 1)
#define LUA_VLIGHTUSERDATA makevariant(LUA_TLIGHTUSERDATA, 0)
#define LUA_VUSERDATA makevariant(LUA_TUSERDATA, 0)
#define LUA_VPROTO makevariant(LUA_TPROTO, 0)
#define LUA_VUPVAL makevariant(LUA_TUPVAL, 0)
#define LUA_VLCL makevariant(LUA_TFUNCTION, 0)  // script closure
#define LUA_VLCF makevariant(LUA_TFUNCTION, 1)  // light native function
#define LUA_VCCL makevariant(LUA_TFUNCTION, 2)  // native closure
#define LUA_VTABLE makevariant(LUA_TTABLE, 0)

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)

struct GCObject;
struct TString;
struct Table;
struct Udata;
struct Proto;
struct UpVal;
struct CallInfo;
struct global_State;

union Value {
    GCObject *gc;
    void *p;
    lua_CFunction f;
    lua_Integer i;
    lua_Number n;
};

#define TValuefields Value value_; lu_byte tt_

struct TValue {
    TValuefields;
};

#define val_(o) ((o)->value_)
#define valraw(o) (&val_(o))
#define rawtt(o) ((o)->tt_)
#define novariant(t) ((t) & 0x0F)
#define withvariant(t) ((t) & 0x3F)
#define ttypetag(o) withvariant(rawtt(o))
#define ttype(o) (novariant(rawtt(o)))
#define checktag(o, t) (rawtt(o) == (t))
#define checktype(o, t) (ttype(o) == (t))
#define iscollectable(o) (rawtt(o) & BIT_ISCOLLECTABLE)
#define settt_(o, t) ((o)->tt_ = (t))

#define setobj(L, obj1, obj2) \
    { TValue *io1 = (obj1); const TValue *io2 = (obj2); io1->value_ = io2->value_; settt_(io1, io2->tt_); (void)L; }
#define setobjs2s(L, o1, o2) setobj(L, s2v(o1), s2v(o2))
#define setobj2s(L, o1, o2) setobj(L, s2v(o1), o2)
#define setobjt2t setobj
#define setobj2n setobj
#define setobj2t setobj

// Nil, empty slots and absent keys.
#define ttisnil(v) checktype((v), LUA_TNIL)
#define ttisstrictnil(o) checktag((o), LUA_VNIL)
#define setnilvalue(obj) settt_(obj, LUA_VNIL)
#define isabstkey(v) checktag((v), LUA_VABSTKEY)
#define isempty(v) ttisnil(v)
#define ABSTKEYCONSTANT {NULL}, LUA_VABSTKEY
#define setempty(v) settt_(v, LUA_VEMPTY)

// Booleans.
#define ttisboolean(o) checktype((o), LUA_TBOOLEAN)
#define ttisfalse(o) checktag((o), LUA_VFALSE)
#define ttistrue(o) checktag((o), LUA_VTRUE)
#define l_isfalse(o) (ttisfalse(o) || ttisnil(o))
#define setbfvalue(obj) settt_(obj, LUA_VFALSE)
#define setbtvalue(obj) settt_(obj, LUA_VTRUE)

// Threads.
#define ttisthread(o) checktag((o), ctb(LUA_VTHREAD))
#define thvalue(o) gco2th(val_(o).gc)
#define setthvalue(L, obj, x) \
    { TValue *io = (obj); lua_State *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(LUA_VTHREAD)); (void)L; }
#define setthvalue2s(L, o, t) setthvalue(L, s2v(o), t)

// Collectable objects.
#define ttisfulluserdata(o) checktag((o), ctb(LUA_VUSERDATA))
#define gcvalue(o) (val_(o).gc)
#define gcvalueraw(v) ((v).gc)
#define setgcovalue(L, obj, x) \
    { TValue *io = (obj); GCObject *i_g = (x); val_(io).gc = i_g; settt_(io, ctb(i_g->tt)); }

// Numbers.
#define ttisnumber(o) checktype((o), LUA_TNUMBER)
#define ttisfloat(o) checktag((o), LUA_VNUMFLT)
#define ttisinteger(o) checktag((o), LUA_VNUMINT)
#define nvalue(o) (ttisinteger(o) ? cast_num(ivalue(o)) : fltvalue(o))
#define fltvalue(o) (val_(o).n)
#define ivalue(o) (val_(o).i)
#define fltvalueraw(v) ((v).n)
#define ivalueraw(v) ((v).i)
#define setfltvalue(obj, x) { TValue *io = (obj); val_(io).n = (x); settt_(io, LUA_VNUMFLT); }
#define chgfltvalue(obj, x) { TValue *io = (obj); val_(io).n = (x); }
#define setivalue(obj, x) { TValue *io = (obj); val_(io).i = (x); settt_(io, LUA_VNUMINT); }
#define chgivalue(obj, x) { TValue *io = (obj); val_(io).i = (x); }

// Strings.
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_VSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_VLNGSTR))
#define tsvalueraw(v) (gco2ts((v).gc))
#define tsvalue(o) gco2ts(val_(o).gc)
#define setsvalue(L, obj, x) \
    { TValue *io = (obj); TString *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(x_->tt)); (void)L; }
#define setsvalue2s(L, o, s) setsvalue(L, s2v(o), s)
#define setsvalue2n setsvalue

// Userdata.
#define ttislightuserdata(o) checktag((o), LUA_VLIGHTUSERDATA)
#define pvalue(o) (val_(o).p)
#define uvalue(o) gco2u(val_(o).gc)
#define pvalueraw(v) ((v).p)
#define setpvalue(obj, x) { TValue *io = (obj); val_(io).p = (x); settt_(io, LUA_VLIGHTUSERDATA); }
#define setuvalue(L, obj, x) \
    { TValue *io = (obj); Udata *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(LUA_VUSERDATA)); (void)L; }

// Functions.
#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
#define ttisclosure(o) ((rawtt(o) & 0x1F) == LUA_VLCL)
#define ttisLclosure(o) checktag((o), ctb(LUA_VLCL))
#define ttislcf(o) checktag((o), LUA_VLCF)
#define ttisCclosure(o) checktag((o), ctb(LUA_VCCL))
#define isLfunction(o) ttisLclosure(o)
#define clvalue(o) gco2cl(val_(o).gc)
#define clLvalue(o) gco2lcl(val_(o).gc)
#define fvalue(o) (val_(o).f)
#define clCvalue(o) gco2ccl(val_(o).gc)
#define fvalueraw(v) ((v).f)
#define setclLvalue(L, obj, x) \
    { TValue *io = (obj); LClosure *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(LUA_VLCL)); (void)L; }
#define setclLvalue2s(L, o, cl) setclLvalue(L, s2v(o), cl)
#define setfvalue(obj, x) { TValue *io = (obj); val_(io).f = (x); settt_(io, LUA_VLCF); }
#define setclCvalue(L, obj, x) \
    { TValue *io = (obj); CClosure *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(LUA_VCCL)); (void)L; }

// Tables.
#define ttistable(o) checktag((o), ctb(LUA_VTABLE))
#define hvalue(o) gco2t(val_(o).gc)
#define sethvalue(L, obj, x) \
    { TValue *io = (obj); Table *x_ = (x); val_(io).gc = obj2gco(x_); settt_(io, ctb(LUA_VTABLE)); (void)L; }
#define sethvalue2s(L, o, h) sethvalue(L, s2v(o), h)

// ---------------------------------------------------------------------------
// Stack slots. A slot is a value, or, for a to-be-closed variable, a link
// (delta) to the previous to-be-closed slot.
union StackValue {
    TValue val;
    struct {
        TValuefields;
        unsigned short delta;
    } tbclist;
};
typedef StackValue *StkId;
#define s2v(o) (&(o)->val)

// ---------------------------------------------------------------------------
// Common header of every collectable object.
#define CommonHeader GCObject *next; lu_byte tt; lu_byte marked

struct GCObject {
    CommonHeader;
};

// Strings: short ones (up to LUAI_MAXSHORTLEN bytes) are interned.
struct TString {
    CommonHeader;
    lu_byte extra;   // short: reserved-word number (0 = none); long: hash computed
    lu_byte shrlen;  // length of a short string
    unsigned int hash;
    union {
        size_t lnglen;   // length of a long string
        TString *hnext;  // next in the intern bucket
    } u;
    char contents[1];
};
#define getstr(ts) ((ts)->contents)
#define strisshr(ts) ((ts)->tt == LUA_VSHRSTR)
#define tsslen(s) ((s)->tt == LUA_VSHRSTR ? (size_t)(s)->shrlen : (s)->u.lnglen)
#define svalue(o) getstr(tsvalue(o))
#define vslen(o) tsslen(tsvalue(o))
#define isreserved(s) ((s)->tt == LUA_VSHRSTR && (s)->extra > 0)
#define eqshrstr(a, b) ((a) == (b))
#define sizelstring(l) (offsetof(TString, contents) + ((l) + 1) * sizeof(char))

// Userdata: user values first, then the bytes (8-aligned).
union UValue {
    TValue uv;
    LUAI_MAXALIGN;
};

struct Udata {
    CommonHeader;
    unsigned short nuvalue;
    size_t len;
    Table *metatable;
    GCObject *gclist;
    UValue uv[1];
};
#define udatamemoffset(nuv) (offsetof(Udata, uv) + sizeof(UValue) * (nuv))
#define getudatamem(u) (cast_charp(u) + udatamemoffset((u)->nuvalue))
#define sizeudata(nuv, nb) (udatamemoffset(nuv) + (nb))

// Prototypes (filled by the compiler and the binary loader).
struct Upvaldesc {
    TString *name;  // for debug information
    lu_byte instack;  // in the enclosing function's registers?
    lu_byte idx;      // register or upvalue index in the enclosing function
    lu_byte kind;     // kind of variable (regular, const, to-be-closed...)
};

struct LocVar {
    TString *varname;
    int startpc;  // first pc where the variable is active
    int endpc;    // first pc where it is dead
};

// Absolute line entry: instruction index and its line.
struct AbsLineInfo {
    int pc;
    int line;
};

struct Proto {
    CommonHeader;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int sizeabslineinfo;
    int linedefined;
    int lastlinedefined;
    TValue *k;              // constants
    Instruction *code;
    Proto **p;              // nested functions
    Upvaldesc *upvalues;
    ls_byte *lineinfo;      // line deltas per instruction
    AbsLineInfo *abslineinfo;
    LocVar *locvars;
    TString *source;        // chunk name
    GCObject *gclist;
};

// Line-information constants.
#define ABSLINEINFO (-0x80)
#define MAXIWTHABS 128

// Upvalues: open ones point into a stack, closed ones hold their value.
struct UpVal {
    CommonHeader;
    lu_byte tbc;  // to-be-closed variable?
    TValue *v;    // stack slot or own value
    union {
        struct {
            UpVal *next;
            UpVal **previous;
        } open;
        TValue value;
    } u;
};
#define upisopen(up) ((up)->v != &(up)->u.value)
#define uplevel(up) ((StkId)((up)->v))

#define ClosureHeader CommonHeader; lu_byte nupvalues; GCObject *gclist

struct CClosure {
    ClosureHeader;
    lua_CFunction f;
    TValue upvalue[1];
};

struct LClosure {
    ClosureHeader;
    Proto *p;
    UpVal *upvals[1];
};

union Closure {
    CClosure c;
    LClosure l;
};
#define getproto(o) (clLvalue(o)->p)
#define sizeCclosure(n) (offsetof(CClosure, upvalue) + sizeof(TValue) * (n))
#define sizeLclosure(n) (offsetof(LClosure, upvals) + sizeof(UpVal *) * (n))

// Tables: an array part and a hash part of 2^lsizenode nodes. alimit is
// the array size, or, with BITRAS set in flags, a hint for the length
// operator below the size, which is then the next power of two above it
// (see luaH_realasize).
union Node {
    struct NodeKey {
        TValuefields;
        lu_byte key_tt;
        int next;  // offset to the next node of the chain
        Value key_val;
    } u;
    TValue i_val;
};

#define setnodekey(L, node, obj) \
    { Node *n_ = (node); const TValue *io_ = (obj); n_->u.key_val = io_->value_; n_->u.key_tt = io_->tt_; (void)L; }
#define getnodekey(L, obj, node) \
    { TValue *io_ = (obj); const Node *n_ = (node); io_->value_ = n_->u.key_val; io_->tt_ = n_->u.key_tt; (void)L; }

struct Table {
    CommonHeader;
    lu_byte flags;     // 1<<p means tag method p is absent (first events only)
    lu_byte lsizenode; // log2 of the hash part's size
    unsigned int alimit;  // size of the array part, or a border hint (BITRAS)
    TValue *array;
    Node *node;
    Table *metatable;
    GCObject *gclist;
    unsigned int lastfree;  // 1 + index that free positions are below; 0 = dummy node
    unsigned int nodemask;  // size of the hash part minus 1 (kept with lsizenode)
};
static_assert(sizeof(Table) == 56, "a table header fills a 56-byte block");

#define keytt(node) ((node)->u.key_tt)
#define keyval(node) ((node)->u.key_val)
#define keyisnil(node) (keytt(node) == LUA_TNIL)
#define keyisinteger(node) (keytt(node) == LUA_VNUMINT)
#define keyival(node) (keyval(node).i)
#define keyisshrstr(node) (keytt(node) == ctb(LUA_VSHRSTR))
#define keystrval(node) (gco2ts(keyval(node).gc))
#define setnilkey(node) (keytt(node) = LUA_TNIL)
#define keyiscollectable(n) (keytt(n) & BIT_ISCOLLECTABLE)
#define gckey(n) (keyval(n).gc)
#define gckeyN(n) (keyiscollectable(n) ? gckey(n) : NULL)
#define setdeadkey(node) (keytt(node) = LUA_TDEADKEY)
#define keyisdead(node) (keytt(node) == LUA_TDEADKEY)
#define gnode(t, i) (&(t)->node[i])
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->u.next)
#define sizenode(t) (1 << ((t)->lsizenode))
#define twoto(x) (1 << (x))
#define lmod(s, size) (cast_int((s) & ((size) - 1)))
#define isdummy(t) ((t)->lastfree == 0)
#define allocsizenode(t) (isdummy(t) ? 0 : sizenode(t))
// Flag bit (above the metamethod bits): alimit is a hint, not the size.
#define BITRAS (1 << 7)
#define isrealasize(t) (!((t)->flags & BITRAS))
#define setrealasize(t) ((t)->flags &= cast_byte(~BITRAS))
#define setnorealasize(t) ((t)->flags |= BITRAS)
#define ispow2(x) (((x) & ((x) - 1)) == 0)
#define limitequalsasize(t) (isrealasize(t) || ispow2((t)->alimit))
// Size of the array part.
inline unsigned int luaH_realasize(const Table *t) {
    return limitequalsasize(t) ? t->alimit : std::bit_ceil(t->alimit);
}

// ---------------------------------------------------------------------------
// Conversions between GCObject and the concrete types.
union GCUnion {
    GCObject gc;
    TString ts;
    Udata u;
    Closure cl;
    Table h;
    Proto p;
    UpVal upv;
};
struct lua_State;
#define gco2ts(o) ((TString *)(o))
#define gco2u(o) ((Udata *)(o))
#define gco2lcl(o) ((LClosure *)(o))
#define gco2ccl(o) ((CClosure *)(o))
#define gco2cl(o) ((Closure *)(o))
#define gco2t(o) ((Table *)(o))
#define gco2p(o) ((Proto *)(o))
#define gco2th(o) ((lua_State *)(o))
#define gco2upv(o) ((UpVal *)(o))
#define obj2gco(v) ((GCObject *)(v))

// ---------------------------------------------------------------------------
// Call frames.
struct CallInfo {
    StkId func;  // function slot
    StkId top;   // top of this frame
    CallInfo *previous, *next;
    union {
        struct {  // script function
            const Instruction *savedpc;
            volatile l_signalT trap;
            int nextraargs;  // extra arguments of a vararg function
        } l;
        struct {  // native function
            lua_KFunction k;
            ptrdiff_t old_errfunc;
            lua_KContext ctx;
        } c;
    } u;
    union {
        int funcidx;  // called-function index (protected calls)
        int nyield;   // number of values yielded
        int nres;     // number of values returned
        struct {
            unsigned short ftransfer;
            unsigned short ntransfer;
        } transferinfo;
    } u2;
    short nresults;  // expected results
    unsigned short callstatus;
};

#define CIST_OAH (1 << 0)       // original allowhook
#define CIST_C (1 << 1)         // native function
#define CIST_FRESH (1 << 2)     // fresh luaV_execute frame
#define CIST_HOOKED (1 << 3)    // running a hook
#define CIST_YPCALL (1 << 4)    // yieldable protected call
#define CIST_TAIL (1 << 5)      // tail call
#define CIST_HOOKYIELD (1 << 6) // last hook (or forced yield) yielded
#define CIST_FIN (1 << 7)       // running a finalizer
#define CIST_TRAN (1 << 8)      // has transfer information
#define CIST_CLSRET (1 << 9)    // closing variables before a return
#define CIST_RECST 10           // bits 10-12 hold a status during close
#define getcistrecst(ci) (((ci)->callstatus >> CIST_RECST) & 7)
#define setcistrecst(ci, st) ((ci)->callstatus = cast(unsigned short, ((ci)->callstatus & ~(7 << CIST_RECST)) | ((st) << CIST_RECST)))

#define isLua(ci) (!((ci)->callstatus & CIST_C))
#define isLuacode(ci) (!((ci)->callstatus & (CIST_C | CIST_HOOKED)))
#define setoah(st, v) ((st) = ((st) & ~CIST_OAH) | (v))
#define getoah(st) ((st) & CIST_OAH)
#define ci_func(ci) (clLvalue(s2v((ci)->func)))

// ---------------------------------------------------------------------------
// Threads and the global state.
struct lua_longjmp;

#define EXTRA_STACK 5
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)
#define stacksize(th) cast_int((th)->stack_last - (th)->stack)
#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

// nCcalls: low 16 bits native calls, high 16 bits non-yieldable calls.
#define yieldable(L) (((L)->nCcalls & 0xffff0000) == 0)
// Whether the budget may stop the thread where it stands.
#define stoppable(L) (yieldable(L) && !(L)->runs_on)
#define getCcalls(L) ((L)->nCcalls & 0xffff)
#define incnny(L) ((L)->nCcalls += 0x10000)
#define decnny(L) ((L)->nCcalls -= 0x10000)
#define nyci (0x10000 | 1)

// The main thread lives in the main block and is never on allgc, so the
// sweep never repaints it: the collector turns it white again itself when a
// sweep ends (otherwise it stays black across cycles and values pushed on
// its stack after its last traversal are freed).
struct lua_State {
    CommonHeader;
    lu_byte status;
    lu_byte allowhook;
    unsigned short nci;   // number of CallInfo records
    StkId top;            // first free slot
    global_State *l_G;
    CallInfo *ci;         // current frame
    StkId stack_last;     // end of the stack (last element + 1, before the extra slots)
    StkId stack;          // stack base
    UpVal *openupval;     // open upvalues of this stack
    StkId tbclist;        // last to-be-closed variable
    GCObject *gclist;
    lua_State *twups;     // list of threads with open upvalues
    lua_longjmp *errorJmp;
    CallInfo base_ci;     // frame of the outer native level
    volatile lua_Hook hook;
    ptrdiff_t errfunc;    // current error handler (stack offset)
    l_uint32 nCcalls;
    int oldpc;            // last pc traced
    int basehookcount;
    int hookcount;
    volatile l_signalT hookmask;
    int32_t yielded_to_escape_slice;  // set to 1 by every forced-yield test
    // A coroutine resumed where its resumer cannot pass a budget stop on
    // (inside a call that cannot yield) is never stopped: it runs on,
    // charged and under the ceiling, as the code around it does.
    lu_byte runs_on;
    // Stopped by the budget (or passing such a stop on) while its resumer
    // waits for the kernel in turn: to scripts it is still being resumed.
    lu_byte held_stop;
    // Native-call count of the running resume's body, and the calls the
    // thread had built up above it when the budget stopped it: a stop leaves
    // the C stack, but the limit counts on from there when it goes on.
    unsigned short resume_calls;
    unsigned short stop_calls;
};

#define G(L) ((L)->l_G)
#define completestate(g) ttisnil(&(g)->nilvalue)

// Metamethod events, in event-number order.
enum TMS {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_LEN, TM_EQ,
    TM_ADD, TM_SUB, TM_MUL, TM_MOD, TM_POW, TM_DIV, TM_IDIV,
    TM_BAND, TM_BOR, TM_BXOR, TM_SHL, TM_SHR,
    TM_UNM, TM_BNOT, TM_LT, TM_LE, TM_CONCAT, TM_CALL, TM_CLOSE,
    TM_N
};

#define STRCACHE_N 47  // prime; sized so the main block keeps its fixed size
#define STRCACHE_M 2

struct stringtable {
    TString **hash;
    int nuse;  // number of strings
    int size;  // number of buckets
};

struct global_State {
    gc_global gc;              // allocator, accounting and collector lists
    stringtable strt;
    TValue l_registry;
    TValue l_keep;             // embedder's table: marked like the registry, out of scripts' reach
    TValue nilvalue;           // integer 0 while the state is being built, then nil
    unsigned int seed;         // string-hash seed
    lua_CFunction panic;
    lua_State *mainthread;
    TString *memerrmsg;        // "not enough memory"
    TString *tmname[TM_N];     // metamethod event names
    Table *mt[LUA_NUMTYPES];   // metatables of basic types
    TString *strcache[STRCACHE_N][STRCACHE_M];
    lua_WarnFunction warnf;
    void *ud_warn;
};

// The main block: extra space, main thread and global state together.
struct LX {
    lu_byte extra_[LUA_EXTRASPACE];
    lua_State l;
};
struct LG {
    LX l;
    global_State g;
};
#define fromstate(L) ((LX *)((lu_byte *)(L) - offsetof(LX, l)))

// Barriers after storing value v (a TValue) into object p.
#define luaC_barrier(L, p, v) (iscollectable(v) ? luaC_objbarrier(L, p, gcvalue(v)) : (void)0)
#define luaC_barrierback(L, p, v) (iscollectable(v) ? luaC_objbarrierback(L, p, gcvalue(v)) : (void)0)

// ---------------------------------------------------------------------------
// Objects (rt_object.cpp): conversions, arithmetic, formatting.
#define luaO_nilobject (&G(L)->nilvalue)
#define LUAI_MAXSHORTLEN 40
#define MAXNUMBER2STR 44
#define UTF8BUFFSZ 8
int luaO_utf8esc(char *buff, unsigned long x);       // UTF-8 of x, written backwards at buff end
int luaO_ceillog2(unsigned int x);                    // ceil(log2(x))
int luaO_rawarith(lua_State *L, int op, const TValue *p1, const TValue *p2, TValue *res);  // 0 if not foldable
void luaO_arith(lua_State *L, int op, const TValue *p1, const TValue *p2, StkId res);       // with metamethods
size_t luaO_str2num(const char *s, TValue *o);        // numeral conversion; size+1 or 0
int luaO_hexavalue(int c);
void luaO_tostring(lua_State *L, TValue *obj);        // number in obj becomes its string
int luaO_tostringbuff(const TValue *obj, char *buff); // number to text, returns length
int luaO_flt14g_fast(double v, char *buff);           // "%.14g" for common floats, or -1
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
void luaO_chunkid(char *out, const char *source, size_t srclen);  // name for messages

// ---------------------------------------------------------------------------
// Strings (rt_string.cpp).
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
#define MEMERRMSG "not enough memory"
unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
unsigned int luaS_hashlongstr(TString *ts);
int luaS_eqlngstr(TString *a, TString *b);
void luaS_resize(lua_State *L, int newsize);          // resize the intern table
void luaS_clearcache(global_State *g);                 // drop dead strings from the API cache (collector)
void luaS_init(lua_State *L);
void luaS_remove(lua_State *L, TString *ts);           // unlink a short string (collector frees it)
Udata *luaS_newudata(lua_State *L, size_t s, int nuvalue);
// New string object. The result is white and unanchored: before anything
// else can allocate, put it on the stack or in an anchored table (the
// lexer keeps its strings in a table on the stack).
TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
TString *luaS_new(lua_State *L, const char *str);      // with the API cache
TString *luaS_createlngstrobj(lua_State *L, size_t l); // long string, contents to be filled
void luaS_freestr(lua_State *L, TString *ts);          // free a string object (collector)

// ---------------------------------------------------------------------------
// Tables (rt_table.cpp).
#define luaH_fastgeti(t, k) ((l_castS2U(k) - 1u < (t)->alimit) ? &(t)->array[(k) - 1] : luaH_getint((t), (k)))
const TValue *luaH_getint(Table *t, lua_Integer key);
void luaH_setint(lua_State *L, Table *t, lua_Integer key, TValue *value);
const TValue *luaH_getshortstr(Table *t, TString *key);
extern const TValue luaH_absentkey;  // the value of every absent key
// Inline lookup of a short-string key (field access in the interpreter).
inline const TValue *luaH_getshortstr_inl(Table *t, TString *key) {
    Node *n = &t->node[key->hash & t->nodemask];
    for (;;) {
        if (n->u.key_tt == (LUA_VSHRSTR | BIT_ISCOLLECTABLE) && (TString *)n->u.key_val.gc == key) return &n->i_val;
        int nx = n->u.next;
        if (nx == 0) return &luaH_absentkey;
        n += nx;
    }
}
const TValue *luaH_getstr(Table *t, TString *key);
const TValue *luaH_get(Table *t, const TValue *key);
void luaH_newkey(lua_State *L, Table *t, const TValue *key, TValue *value);
// A new short-string key (a field set in the interpreter) goes in line to
// its main position when that is free, as luaH_newkey would put it.
inline void luaH_newshortkey_inl(lua_State *L, Table *t, const TValue *key, TValue *value) {
    Node *mp = &t->node[tsvalue(key)->hash & t->nodemask];
    if (!isempty(gval(mp)) || isdummy(t)) {
        luaH_newkey(L, t, key, value);
        return;
    }
    setnodekey(L, mp, key);
    luaC_barrierback(L, obj2gco(t), key);
    setobj2t(L, gval(mp), value);
}
void luaH_set(lua_State *L, Table *t, const TValue *key, TValue *value);
void luaH_finishset(lua_State *L, Table *t, const TValue *key, const TValue *slot, TValue *value);
Table *luaH_new(lua_State *L);
void luaH_resize(lua_State *L, Table *t, unsigned int nasize, unsigned int nhsize);
// luaH_resize of a table fresh from luaH_new (a constructor's sizes).
void luaH_presize(lua_State *L, Table *t, unsigned int nasize, unsigned int nhsize);
void luaH_resizearray(lua_State *L, Table *t, unsigned int nasize);
void luaH_free(lua_State *L, Table *t);                // free a table object (collector)
int luaH_next(lua_State *L, Table *t, StkId key);
// As luaH_next, but -1 for a key not in t; *hint (0 or what the last call
// left there) may spare the search for the key.
int luaH_nextkey(lua_State *L, Table *t, StkId key, unsigned int *hint);
lua_Unsigned luaH_getn(Table *t);                      // border
Node *luaH_mainposition(const Table *t, const TValue *key);

// ---------------------------------------------------------------------------
// Metamethods (rt_tm.cpp).
#define maskflags (~(~0u << (TM_EQ + 1)))
#define notm(tm) ttisnil(tm)
#define gfasttm(g, et, e) \
    ((et) == NULL ? NULL : ((et)->flags & (1u << (e))) ? NULL : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)
#define ttypename(x) luaT_typenames_[(x) + 1]
extern const char *const luaT_typenames_[LUA_TOTALTYPES];
const char *luaT_objtypename(lua_State *L, const TValue *o);
const TValue *luaT_gettm(Table *events, TMS event, TString *ename);
const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event);
void luaT_init(lua_State *L);
void luaT_callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, const TValue *p3);
void luaT_callTMres(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, StkId p3);
void luaT_trybinTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event);
void luaT_tryconcatTM(lua_State *L);
void luaT_trybinassocTM(lua_State *L, const TValue *p1, const TValue *p2, int inv, StkId res, TMS event);
void luaT_trybiniTM(lua_State *L, const TValue *p1, lua_Integer i2, int inv, StkId res, TMS event);
int luaT_callorderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event);
int luaT_callorderiTM(lua_State *L, const TValue *p1, int v2, int inv, int isfloat, TMS event);
void luaT_adjustvarargs(lua_State *L, int nfixparams, CallInfo *ci, const Proto *p);
void luaT_getvarargs(lua_State *L, CallInfo *ci, StkId where, int wanted);

// ---------------------------------------------------------------------------
// Closures, prototypes, upvalues (rt_func.cpp).
#define MAXUPVAL 255
#define upisopen(up) ((up)->v != &(up)->u.value)
#define CLOSEKTOP (-1)  // special status: leaving a scope normally (no error object)
#define NOCLOSINGMETH (-1)
Proto *luaF_newproto(lua_State *L);                    // empty prototype (all vectors NULL)
CClosure *luaF_newCclosure(lua_State *L, int nupvals);
LClosure *luaF_newLclosure(lua_State *L, int nupvals); // upvals all NULL
void luaF_initupvals(lua_State *L, LClosure *cl);      // fresh closed nil upvalues
UpVal *luaF_findupval(lua_State *L, StkId level);
void luaF_newtbcupval(lua_State *L, StkId level);
void luaF_closeupval(lua_State *L, StkId level);       // close open upvalues >= level (no __close)
int luaF_close(lua_State *L, StkId level, int status, int yy);  // upvalues and tbc variables
void luaF_closedone(lua_State *L);
void luaF_unlinkupval(UpVal *uv);
void luaF_freeproto(lua_State *L, Proto *f);           // free a prototype and its vectors (collector)
const char *luaF_getlocalname(const Proto *func, int local_number, int pc);

// ---------------------------------------------------------------------------
// State and threads (rt_state.cpp).
void luaE_extendCI_(lua_State *L);
CallInfo *luaE_extendCI(lua_State *L);
void luaE_freeCI(lua_State *L);
void luaE_shrinkCI(lua_State *L);
void luaE_checkcstack(lua_State *L);
void luaE_incCstack(lua_State *L);
void luaE_warning(lua_State *L, const char *msg, int tocont);
void luaE_warnerror(lua_State *L, const char *where);
void luaE_freethread(lua_State *L, lua_State *L1);     // free a coroutine (collector)
int luaE_resetthread(lua_State *L, int status, int suspended = 0);
#define luaE_exitCcall(L) ((L)->nCcalls--)
#define LUAI_MAXCCALLS_ERR (LUAI_MAXCCALLS / 10 * 11)

// ---------------------------------------------------------------------------
// Calls, errors and coroutines (rt_do.cpp).
typedef void (*Pfunc)(lua_State *L, void *ud);
#define savestack(L, p) ((char *)(p) - (char *)(L)->stack)
#define restorestack(L, n) ((StkId)((char *)(L)->stack + (n)))
#define luaD_checkstackaux(L, n, pre, pos) \
    if (l_unlikely((L)->stack_last - (L)->top <= (n))) { pre; luaD_growstack(L, n, 1); pos; }
#define luaD_checkstack(L, n) luaD_checkstackaux(L, n, (void)0, (void)0)
#define checkstackGCp(L, n, p) \
    luaD_checkstackaux(L, n, ptrdiff_t t__ = savestack(L, p); luaC_checkGC(L), p = restorestack(L, t__))
#define checkstackGC(L, fsize) luaD_checkstackaux(L, (fsize), luaC_checkGC(L), (void)0)
[[noreturn]] void luaD_throw(lua_State *L, int errcode);  // unwind to the nearest protected call
int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);
int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);
void luaD_call(lua_State *L, StkId func, int nresults);
void luaD_callnoyield(lua_State *L, StkId func, int nresults);
CallInfo *luaD_precall(lua_State *L, StkId func, int nresults);  // NULL for a native call (done)
int luaD_pretailcall(lua_State *L, CallInfo *ci, StkId func, int narg1, int delta);  // -1: Lua frame ready; else results of a native call
void luaD_poscall(lua_State *L, CallInfo *ci, int nres);
StkId luaD_tryfuncTM(lua_State *L, StkId func);
int luaD_growstack(lua_State *L, int n, int raiseerror);
int luaD_reallocstack(lua_State *L, int newsize, int raiseerror);
void luaD_shrinkstack(lua_State *L);
void luaD_inctop(lua_State *L);
void luaD_hook(lua_State *L, int event, int line, int fTransfer, int nTransfer);
void luaD_hookcall(lua_State *L, CallInfo *ci);
int luaD_closeprotected(lua_State *L, ptrdiff_t level, int status, int suspended = 0);
int luaD_protectedparser(lua_State *L, struct ZIO *z, const char *name, const char *mode);
#define next_ci(L) ((L)->ci->next ? (L)->ci->next : luaE_extendCI(L))

// ---------------------------------------------------------------------------
// Debug information and runtime errors (rt_debug.cpp).
int luaG_getfuncline(const Proto *f, int pc);
[[noreturn]] void luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
[[noreturn]] void luaG_callerror(lua_State *L, const TValue *o);
[[noreturn]] void luaG_forerror(lua_State *L, const TValue *o, const char *what);
[[noreturn]] void luaG_concaterror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] void luaG_opinterror(lua_State *L, const TValue *p1, const TValue *p2, const char *msg);
[[noreturn]] void luaG_tointerror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
// Raise a runtime error: formats like lua_pushfstring and adds "chunk:line: ".
[[noreturn]] void luaG_runerror(lua_State *L, const char *fmt, ...);
const char *luaG_addinfo(lua_State *L, const char *msg, TString *src, int line);
[[noreturn]] void luaG_errormsg(lua_State *L);  // raise the value on top through the handler
int luaG_traceexec(lua_State *L, const Instruction *pc);
const char *luaG_findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos);  // name of local n of a frame

// ---------------------------------------------------------------------------
// Interpreter (rt_vm.cpp).
enum F2Imod { F2Ieq, F2Ifloor, F2Iceil };
#define tonumber(o, n) (ttisfloat(o) ? (*(n) = fltvalue(o), 1) : luaV_tonumber_(L, o, n))
#define tonumberns(o, n) (ttisfloat(o) ? ((n) = fltvalue(o), 1) : (ttisinteger(o) ? ((n) = cast_num(ivalue(o)), 1) : 0))
#define tointeger(o, i) (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointeger(o, i, F2Ieq))
#define tointegerns(o, i) (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointegerns(o, i, F2Ieq))
#define intop(op, v1, v2) l_castU2S(l_castS2U(v1) op l_castS2U(v2))
#define luaV_rawequalobj(t1, t2) luaV_equalobj(NULL, t1, t2)
#define cvt2str(o) ttisnumber(o)
#define cvt2num(o) ttisstring(o)
int luaV_equalobj(lua_State *L, const TValue *t1, const TValue *t2);
int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r);
int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r);
int luaV_tonumber_(lua_State *L, const TValue *obj, lua_Number *n);
int luaV_tointeger(const TValue *obj, lua_Integer *p, F2Imod mode);
int luaV_tointegerns(const TValue *obj, lua_Integer *p, F2Imod mode);
int luaV_flttointns(lua_Number n, lua_Integer *p, F2Imod mode);
void luaV_finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *slot);
void luaV_finishset(lua_State *L, const TValue *t, TValue *key, TValue *val, const TValue *slot);
void luaV_finishOp(lua_State *L);
void luaV_execute(lua_State *L, CallInfo *ci);
// A yield without unwinding. The coroutine machinery sets luaV_directentry
// to the thread just before it enters the interpreter with nothing but
// itself between the interpreter and the resume's protected call; the
// interpreter takes it (and clears it) on entry. Such an interpreter puts
// the call frame of the native function it calls in luaV_yieldci while the
// function runs; lua_yieldk from exactly that frame then only marks the
// yield and returns, and the function's return carries it out: the
// interpreter returns, and so do the machinery's loops, to the resume's
// protected call, which finds the thread as the unwinding would have left
// it. Every protected call puts luaV_yieldci back as it found it.
extern lua_State *luaV_directentry;
// Library functions the interpreter may run in place for their usual
// arguments, exactly as their call would.
extern const lua_CFunction lua54_ipairs_step, lua54_next, lua54_math_floor, lua54_math_sqrt, lua54_math_abs, lua54_str_byte;
extern CallInfo *luaV_yieldci;
// lua_resume of L by from for a thread suspended the common way (in a plain
// native call from a script's call instruction), the narg values on top of
// from's stack going straight to L: returns -1, having done nothing, when L
// is not in that state or the resume would fail before it runs.
int luaD_resumeplain(lua_State *L, lua_State *from, int narg, int *nresults);
// lua_resume of L by a script running in from (the coroutine library).
int luaD_resumescript(lua_State *L, lua_State *from, int nargs, int *nresults);
// Copies n stack values (to <= from, or apart); one or two values, the
// common counts of arguments and results, without the loop.
inline void luaD_copyslots(StkId to, StkId from, int n) {
    if (n <= 0) return;
    setobjs2s(NULL, to, from);
    if (l_likely(n == 1)) return;
    setobjs2s(NULL, to + 1, from + 1);
    for (int i = 2; i < n; i++) setobjs2s(NULL, to + i, from + i);
}
// Puts n values as a call wanting `wanted` (>= 0) of them takes its
// results: extra ones dropped, missing ones nil.
inline void luaD_placeresults(StkId res, StkId from, int n, int wanted) {
    if (l_likely(n >= wanted))
        luaD_copyslots(res, from, wanted);
    else {
        luaD_copyslots(res, from, n);
        for (int i = n; i < wanted; i++) setnilvalue(s2v(res + i));
    }
}
void luaV_concat(lua_State *L, int total);
// Division family: division and modulo by zero never raise. Float
// division by zero gives the largest finite double with the dividend's
// sign (0 and NaN count as positive); integer floor division by zero gives
// +-maxinteger; integer modulo by 0 or -1 gives 0.
inline lua_Number luaV_fdiv(lua_Number x, lua_Number y) {
    if (l_unlikely(y == 0)) return (x < 0) ? -1.7976931348623157e308 : 1.7976931348623157e308;
    return x / y;
}
inline lua_Integer luaV_idiv(lua_State *L, lua_Integer m, lua_Integer n) {
    (void)L;
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {  // 0 or -1
        if (n == 0) return (m >= 0) ? LUA_MAXINTEGER : -LUA_MAXINTEGER;
        return intop(-, 0, m);
    }
    lua_Integer q = m / n;
    if ((m ^ n) < 0 && m % n != 0) q -= 1;
    return q;
}
inline lua_Integer luaV_mod(lua_State *L, lua_Integer m, lua_Integer n) {
    (void)L;
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) return 0;
    lua_Integer r = m % n;
    if (r != 0 && (r ^ n) < 0) r += n;
    return r;
}
inline lua_Number luaV_modf(lua_State *L, lua_Number m, lua_Number n) {
    (void)L;
    lua_Number r = fmod(m, n);  // truncated: correct it when r and n differ in sign
    if ((r > 0) ? n < 0 : (r < 0 && n > 0)) r += n;
    return r;
}
inline lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y) {
    if (y < 0) {
        if (y <= -64) return 0;
        return intop(>>, x, -y);
    }
    if (y >= 64) return 0;
    return intop(<<, x, y);
}
#define luaV_shiftr(x, y) luaV_shiftl(x, intop(-, 0, y))
#define cast_void(i) cast(void, (i))
// Table access fast paths: slot is NULL when t is not a table.
#define luaV_fastget(L, t, k, slot, f) \
    (!ttistable(t) ? (slot = NULL, 0) : (slot = f(hvalue(t), k), !isempty(slot)))
#define luaV_fastgeti(L, t, k, slot) \
    (!ttistable(t) ? (slot = NULL, 0) \
                   : (slot = (l_castS2U(k) - 1u < hvalue(t)->alimit) ? &hvalue(t)->array[k - 1] \
                                                                       : luaH_getint(hvalue(t), k), \
                      !isempty(slot)))
#define luaV_finishfastset(L, t, slot, v) \
    { setobj2t(L, cast(TValue *, slot), v); luaC_barrierback(L, gcvalue(t), v); }
#define invalidateTMcache(t) ((t)->flags &= ~maskflags)
void luaV_objlen(lua_State *L, StkId ra, const TValue *rb);
void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val);
void luaV_settable(lua_State *L, const TValue *t, TValue *key, TValue *val);

// ---------------------------------------------------------------------------
// API helpers.
#define api_incr_top(L) \
    ((L)->top++, api_check(L, (L)->top <= (L)->ci->top, "stack overflow"))
#define adjustresults(L, nres) \
    { if ((nres) <= LUA_MULTRET && (L)->ci->top < (L)->top) (L)->ci->top = (L)->top; }
#define api_checknelems(L, n) api_check(L, (n) < ((L)->top - (L)->ci->func), "not enough elements in the stack")
#define hastocloseCfunc(n) ((n) < LUA_MULTRET)
#define codeNresults(n) (-(n) - 3)
#define decodeNresults(n) (-(n) - 3)
