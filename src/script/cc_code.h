// Code generator of the script compiler: expression descriptors, function
// state and the luaK_ emitters (registers, constants, jumps, folding).
#pragma once
#include "script/cc_lex.h"
#include "script/cc_opcodes.h"

// Kinds of expression descriptors.
enum expkind {
    VVOID,      // empty expression list / no value
    VNIL,
    VTRUE,
    VFALSE,
    VK,         // constant in k; info = index
    VKFLT,      // nval = value
    VKINT,      // ival = value
    VKSTR,      // strval = string
    VNONRELOC,  // value in a fixed register; info = register
    VLOCAL,     // local variable; var.sidx = register, var.vidx = index
    VUPVAL,     // upvalue; info = index
    VCONST,     // compile-time constant; info = absolute index in actvar
    VINDEXED,   // t[k]; ind.t = table register, ind.idx = key register
    VINDEXUP,   // upvalue[k]; ind.t = upvalue, ind.idx = string constant
    VINDEXI,    // t[i]; ind.idx = integer
    VINDEXSTR,  // t.name; ind.idx = string constant
    VJMP,       // test/comparison; info = pc of its jump
    VRELOC,     // result can go to any register; info = instruction pc
    VCALL,      // info = instruction pc
    VVARARG     // info = instruction pc
};

#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXSTR)
#define vkisindexed(k) (VINDEXED <= (k) && (k) <= VINDEXSTR)

struct expdesc {
    expkind k;
    union {
        lua_Integer ival;
        lua_Number nval;
        TString* strval;
        int info;
        struct {
            short idx;
            lu_byte t;
        } ind;
        struct {
            lu_byte sidx;
            unsigned short vidx;
        } var;
    } u;
    int t;  // patch list of "exit when true"
    int f;  // patch list of "exit when false"
};

// Kinds of local variables.
#define VDKREG 0      // regular
#define RDKCONST 1    // <const>
#define RDKTOCLOSE 2  // <close>
#define RDKCTC 3      // compile-time constant

struct Vardesc {
    TValue k;        // value of a compile-time constant
    lu_byte kind;
    lu_byte sidx;    // register
    short pidx;      // index in the proto's locvars
    TString* name;
};

struct Labeldesc {
    TString* name;
    int pc;
    int line;
    lu_byte nactvar;  // active locals at that position
    lu_byte close;    // goto that escapes upvalues
};

struct BlockCnt;

struct FuncState {
    Proto* f;
    FuncState* prev;
    LexState* ls;
    BlockCnt* bl;
    int pc;            // next instruction index
    int lasttarget;    // last jump target
    int previousline;  // line of the last saved line info
    int nk;
    int np;
    int nabslineinfo;
    int firstlocal;    // first local in dyd->actvar
    int firstlabel;    // first label in dyd->label
    short ndebugvars;
    lu_byte nactvar;
    lu_byte nups;
    lu_byte freereg;
    lu_byte iwthabs;   // instructions since the last absolute line entry
    lu_byte needclose;
};

constexpr int NO_JUMP = -1;

enum BinOpr {
    OPR_ADD, OPR_SUB, OPR_MUL, OPR_MOD, OPR_POW, OPR_DIV, OPR_IDIV,
    OPR_BAND, OPR_BOR, OPR_BXOR, OPR_SHL, OPR_SHR,
    OPR_CONCAT,
    OPR_EQ, OPR_LT, OPR_LE, OPR_NE, OPR_GT, OPR_GE,
    OPR_AND, OPR_OR,
    OPR_NOBINOPR
};

#define foldbinop(op) ((op) <= OPR_SHR)

// Unary operators; op + OP_UNM is the opcode of every one but OPR_NOT.
enum UnOpr {
    OPR_MINUS, OPR_BNOT, OPR_NOT, OPR_PEEK, OPR_PEEK2, OPR_PEEK4, OPR_PEEK8,
    OPR_LEN, OPR_NOUNOPR
};
static_assert((int)OPR_PEEK + (int)OP_UNM == (int)OP_PEEK && (int)OPR_LEN + (int)OP_UNM == (int)OP_LEN);

#define getinstruction(fs, e) ((fs)->f->code[(e)->u.info])
#define luaK_setmultret(fs, e) luaK_setreturns(fs, e, LUA_MULTRET)
#define luaK_jumpto(fs, t) luaK_patchlist(fs, luaK_jump(fs), t)
#define luaK_codeABC(fs, o, a, b, c) luaK_codeABCk(fs, o, a, b, c, 0)

constexpr int MAXINDEXRK = MAXARG_B;

int luaY_nvarstack(FuncState* fs);

int luaK_code(FuncState* fs, Instruction i);
int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bx);
int luaK_codeABCk(FuncState* fs, OpCode o, int a, int b, int c, int k);
int luaK_isKint(expdesc* e);
int luaK_exp2const(FuncState* fs, const expdesc* e, TValue* v);
void luaK_fixline(FuncState* fs, int line);
void luaK_nil(FuncState* fs, int from, int n);
void luaK_reserveregs(FuncState* fs, int n);
void luaK_checkstack(FuncState* fs, int n);
void luaK_int(FuncState* fs, int reg, lua_Integer n);
void luaK_dischargevars(FuncState* fs, expdesc* e);
int luaK_exp2anyreg(FuncState* fs, expdesc* e);
void luaK_exp2anyregup(FuncState* fs, expdesc* e);
void luaK_exp2nextreg(FuncState* fs, expdesc* e);
void luaK_exp2val(FuncState* fs, expdesc* e);
int luaK_exp2RK(FuncState* fs, expdesc* e);
void luaK_self(FuncState* fs, expdesc* e, expdesc* key);
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k);
void luaK_goiftrue(FuncState* fs, expdesc* e);
void luaK_goiffalse(FuncState* fs, expdesc* e);
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* e);
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults);
void luaK_setoneret(FuncState* fs, expdesc* e);
int luaK_jump(FuncState* fs);
void luaK_ret(FuncState* fs, int first, int nret);
void luaK_patchlist(FuncState* fs, int list, int target);
void luaK_patchtohere(FuncState* fs, int list);
void luaK_concat(FuncState* fs, int* l1, int l2);
int luaK_getlabel(FuncState* fs);
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* v, int line);
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v);
void luaK_posfix(FuncState* fs, BinOpr op, expdesc* v1, expdesc* v2, int line);
void luaK_settablesize(FuncState* fs, int pc, int ra, int asize, int hsize);
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore);
void luaK_finish(FuncState* fs);
[[noreturn]] void luaK_semerror(LexState* ls, const char* msg);

// Vector growth through the charged allocator (16 per element).
template <typename T>
inline void cc_growvector(lua_State* L, T*& v, int nelems, int& size, int limit, const char* what) {
    if (nelems + 1 > size) v = (T*)luaM_growaux_(L, v, nelems, &size, (int)sizeof(T), limit, what);
}
template <typename T>
inline void cc_shrinkvector(lua_State* L, T*& v, int& size, int final_n) {
    v = (T*)luaM_shrinkvector_(L, v, &size, final_n, (int)sizeof(T));
}
