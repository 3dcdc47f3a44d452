// Code generator of the script compiler: the luaK_ functions the parser
// calls to turn expression descriptors into instructions.
//
// Design. The parser hands over expressions as expdesc values that delay
// code: a constant stays a constant, a variable stays a reference, a
// comparison stays a pending jump, until the consumer says where the value
// must go (any register, the next register, an RK operand, a condition).
// Only then is code emitted, which is what lets constants fold, operands
// come straight from constants or locals, and tests jump directly.
//
// Invariants.
// - Registers are a stack: fs->freereg is the first free one. A temporary
//   is freed only when it is the top one (freereg() just counts down), so
//   two operands are freed in the reverse order of their registers.
// - Jump lists: a pending jump's offset field links it to the next jump of
//   its list (NO_JUMP ends it); e->t and e->f are the "exit when true" and
//   "exit when false" lists. A TESTSET in a list may still give its value
//   to a register; patching decides between storing and a plain TEST.
// - fs->lasttarget is the last pc some jump lands on: an instruction there
//   must not be merged with the one before (LOADNIL merging, see luaK_nil).
// - Line info: one signed byte delta per instruction, with an absolute
//   entry at least every MAXIWTHABS_CC instructions or when a delta does
//   not fit; removing an instruction removes its line entry.
// - Constants are shared per function through the scanner's table ls->h;
//   integers are keyed apart from floats (as light userdata), so 1 and 1.0
//   stay two constants.
// - luaK_finish runs once a function is complete: it fixes RETURN operands
//   for vararg functions and upvalue closing, and short-cuts jumps to jumps.
// Memory reads (@ % $ *) compile to the unary opcodes OP_PEEK..OP_PEEK8.
#include "script/cc_code.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int MAXREGS = 255;
constexpr int LIMLINEDIFF = 0x80;
// Instructions after which the next one gets an absolute line entry.
constexpr int MAXIWTHABS_CC = 120;

inline bool hasjumps(const expdesc* e) { return e->t != e->f; }

// Write barrier for a collectable constant stored into prototype f.
inline void kbarrier(lua_State* L, Proto* f, const TValue* v) {
    if (iscollectable(v)) luaC_objbarrier(L, f, gcvalue(v));
}

int codesJ(FuncState* fs, OpCode o, int sj, int k);

// Numeral value of e (when it is one) into v.
bool tonumeral(const expdesc* e, TValue* v) {
    if (hasjumps(e)) return false;
    switch (e->k) {
        case VKINT:
            if (v) setivalue(v, e->u.ival);
            return true;
        case VKFLT:
            if (v) setfltvalue(v, e->u.nval);
            return true;
        default:
            return false;
    }
}

TValue* const2val(FuncState* fs, const expdesc* e) { return &fs->ls->dyd->actvar.arr[e->u.info].k; }

const Instruction k_invalid_instruction = ~(Instruction)0;

// The previous instruction, or an invalid one when it is a jump target
// (then it must not be merged with the next).
const Instruction* previousinstruction(FuncState* fs) {
    if (fs->pc > fs->lasttarget) return &fs->f->code[fs->pc - 1];
    return &k_invalid_instruction;
}

// Destination of the jump at pc, or NO_JUMP at the end of its list.
int getjump(FuncState* fs, int pc) {
    int offset = GETARG_sJ(fs->f->code[pc]);
    if (offset == NO_JUMP) return NO_JUMP;  // end of list
    return (pc + 1) + offset;
}

// Points the jump at pc to dest.
void fixjump(FuncState* fs, int pc, int dest) {
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (!(-OFFSET_sJ <= offset && offset <= MAXARG_sJ - OFFSET_sJ))
        luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_sJ(*jmp, offset);
}

// A test instruction followed by its jump; returns the jump's pc.
int condjump(FuncState* fs, OpCode op, int A, int B, int C, int k) {
    luaK_codeABCk(fs, op, A, B, C, k);
    return luaK_jump(fs);
}

// The instruction controlling a jump (its condition), if any.
Instruction* getjumpcontrol(FuncState* fs, int pc) {
    Instruction* pi = &fs->f->code[pc];
    if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
    return pi;
}

// Makes a TESTSET store into reg, or turns it into a TEST when there is no
// register (or the value is already there). False when not a TESTSET.
bool patchtestreg(FuncState* fs, int node, int reg) {
    Instruction* i = getjumpcontrol(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET) return false;
    if (reg != NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else
        *i = CREATE_ABCk(OP_TEST, GETARG_B(*i), 0, 0, GETARG_k(*i));
    return true;
}

// Turns every TESTSET of a list into a TEST: no value is wanted.
void removevalues(FuncState* fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

// Patches a jump list: TESTSETs that can give their value to reg jump to
// vtarget, the others to dtarget.
void patchlistaux(FuncState* fs, int list, int vtarget, int reg, int dtarget) {
    while (list != NO_JUMP) {
        int next = getjump(fs, list);
        if (patchtestreg(fs, list, reg))
            fixjump(fs, list, vtarget);
        else
            fixjump(fs, list, dtarget);
        list = next;
    }
}

// Line entry of the instruction just emitted (a delta, or absolute).
void savelineinfo(FuncState* fs, Proto* f, int line) {
    int linedif = line - fs->previousline;
    int pc = fs->pc - 1;
    if (std::abs(linedif) >= LIMLINEDIFF || fs->iwthabs++ > MAXIWTHABS_CC) {
        cc_growvector(fs->ls->L, f->abslineinfo, fs->nabslineinfo, f->sizeabslineinfo, INT_MAX, "lines");
        f->abslineinfo[fs->nabslineinfo].pc = pc;
        f->abslineinfo[fs->nabslineinfo++].line = line;
        linedif = ABSLINEINFO;
        fs->iwthabs = 0;
    }
    cc_growvector(fs->ls->L, f->lineinfo, pc, f->sizelineinfo, INT_MAX, "opcodes");
    f->lineinfo[pc] = (ls_byte)linedif;
    fs->previousline = line;
}

// Undoes the line information of the last instruction.
void removelastlineinfo(FuncState* fs) {
    Proto* f = fs->f;
    int pc = fs->pc - 1;
    if (f->lineinfo[pc] != ABSLINEINFO) {
        fs->previousline -= f->lineinfo[pc];
        fs->iwthabs--;
    } else {
        fs->nabslineinfo--;
        fs->iwthabs = MAXIWTHABS_CC + 1;  // next one gets an absolute entry
    }
}

// Drops the last instruction and its line entry.
void removelastinstruction(FuncState* fs) {
    removelastlineinfo(fs);
    fs->pc--;
}

// Emitters by instruction format.
int codeAsBx(FuncState* fs, OpCode o, int a, int bc) {
    unsigned int b = (unsigned int)(bc + OFFSET_sBx);
    return luaK_code(fs, CREATE_ABx(o, a, b));
}

int codesJ(FuncState* fs, OpCode o, int sj, int k) {
    unsigned int j = (unsigned int)(sj + OFFSET_sJ);
    return luaK_code(fs, CREATE_sJ(o, j, k));
}

int codeextraarg(FuncState* fs, int a) { return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a)); }

// Loads constant k into reg (LOADK, or LOADKX for a large index).
int codek(FuncState* fs, int reg, int k) {
    if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, (unsigned)k);
    int p = luaK_codeABx(fs, OP_LOADKX, reg, 0);
    codeextraarg(fs, k);
    return p;
}

// Frees reg, which must be the top temporary.
void freereg(FuncState* fs, int reg) {
    if (reg >= luaY_nvarstack(fs)) fs->freereg--;
}

// Frees two registers, higher first.
void freeregs(FuncState* fs, int r1, int r2) {
    if (r1 > r2) {
        freereg(fs, r1);
        freereg(fs, r2);
    } else {
        freereg(fs, r2);
        freereg(fs, r1);
    }
}

// Frees the register of e when it holds a temporary.
void freeexp(FuncState* fs, expdesc* e) {
    if (e->k == VNONRELOC) freereg(fs, e->u.info);
}

// Frees the registers of two expressions, in the right order.
void freeexps(FuncState* fs, expdesc* e1, expdesc* e2) {
    int r1 = (e1->k == VNONRELOC) ? e1->u.info : -1;
    int r2 = (e2->k == VNONRELOC) ? e2->u.info : -1;
    freeregs(fs, r1, r2);
}

// Adds constant v under key (in the scanner table, which maps keys to
// constant indices); reuses an existing equal constant.
int addk(FuncState* fs, TValue* key, TValue* v) {
    lua_State* L = fs->ls->L;
    Proto* f = fs->f;
    const TValue* idx = luaH_get(fs->ls->h, key);
    if (ttisinteger(idx)) {
        int k = (int)ivalue(idx);
        // same type and value (floats and integers must not mix)
        if (k < fs->nk && ttypetag(&f->k[k]) == ttypetag(v) && luaV_rawequalobj(&f->k[k], v)) return k;
    }
    int oldsize = f->sizek;
    int k = fs->nk;
    TValue kv;
    setivalue(&kv, k);
    luaH_finishset(L, fs->ls->h, key, idx, &kv);
    cc_growvector(L, f->k, k, f->sizek, MAXARG_Ax, "constants");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[k], v);
    fs->nk++;
    kbarrier(L, f, v);
    return k;
}

// Constant indices by value (see addk).
int stringK(FuncState* fs, TString* s) {
    TValue o;
    setsvalue(fs->ls->L, &o, s);
    return addk(fs, &o, &o);
}

// Integers are keyed by a light userdata so they never meet float keys.
int intK(FuncState* fs, lua_Integer n) {
    TValue k, o;
    setpvalue(&k, (void*)(size_t)n);
    setivalue(&o, n);
    return addk(fs, &k, &o);
}

int numberK(FuncState* fs, lua_Number r) {
    TValue o;
    setfltvalue(&o, r);
    return addk(fs, &o, &o);
}

int boolF(FuncState* fs) {
    TValue o;
    setbfvalue(&o);
    return addk(fs, &o, &o);
}

int boolT(FuncState* fs) {
    TValue o;
    setbtvalue(&o);
    return addk(fs, &o, &o);
}

// nil cannot be a key: the scanner table itself stands for it.
int nilK(FuncState* fs) {
    TValue k, v;
    setnilvalue(&v);
    sethvalue(fs->ls->L, &k, fs->ls->h);
    return addk(fs, &k, &v);
}

bool fitsBx(lua_Integer i) { return -OFFSET_sBx <= i && i <= MAXARG_Bx - OFFSET_sBx; }

// Loads a float: LOADF when it is a small integral value, else a constant.
void luaK_float(FuncState* fs, int reg, lua_Number f) {
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ieq) && fitsBx(fi))
        codeAsBx(fs, OP_LOADF, reg, (int)fi);
    else
        codek(fs, reg, numberK(fs, f));
}

// A compile-time constant's value as an expression.
void const2exp(TValue* v, expdesc* e) {
    switch (ttypetag(v)) {
        case LUA_VNUMINT:
            e->k = VKINT;
            e->u.ival = ivalue(v);
            break;
        case LUA_VNUMFLT:
            e->k = VKFLT;
            e->u.nval = fltvalue(v);
            break;
        case LUA_VFALSE:
            e->k = VFALSE;
            break;
        case LUA_VTRUE:
            e->k = VTRUE;
            break;
        case LUA_VNIL:
            e->k = VNIL;
            break;
        case LUA_VSHRSTR:
        case LUA_VLNGSTR:
            e->k = VKSTR;
            e->u.strval = tsvalue(v);
            break;
        default:
            break;
    }
}

// A string expression as a constant index (VK).
void str2K(FuncState* fs, expdesc* e) {
    e->u.info = stringK(fs, e->u.strval);
    e->k = VK;
}

// Emits the code that puts e's value into reg; jumps are left alone.
void discharge2reg(FuncState* fs, expdesc* e, int reg) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VNIL:
            luaK_nil(fs, reg, 1);
            break;
        case VFALSE:
            luaK_codeABC(fs, OP_LOADFALSE, reg, 0, 0);
            break;
        case VTRUE:
            luaK_codeABC(fs, OP_LOADTRUE, reg, 0, 0);
            break;
        case VKSTR:
            str2K(fs, e);
            [[fallthrough]];
        case VK:
            codek(fs, reg, e->u.info);
            break;
        case VKFLT:
            luaK_float(fs, reg, e->u.nval);
            break;
        case VKINT:
            luaK_int(fs, reg, e->u.ival);
            break;
        case VRELOC: {
            Instruction* pc = &getinstruction(fs, e);
            SETARG_A(*pc, reg);
            break;
        }
        case VNONRELOC:
            if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
            break;
        default:
            return;  // VJMP: nothing to do
    }
    e->u.info = reg;
    e->k = VNONRELOC;
}

// Puts e into some register (the next one unless it is in one already).
void discharge2anyreg(FuncState* fs, expdesc* e) {
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge2reg(fs, e, fs->freereg - 1);
    }
}

// A boolean load that is the target of a jump (for value-producing tests).
int code_loadbool(FuncState* fs, int A, OpCode op) {
    luaK_getlabel(fs);  // may be a jump target
    return luaK_codeABC(fs, op, A, 0, 0);
}

// Whether some jump in the list needs a value (is not a TESTSET).
bool need_value(FuncState* fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) {
        Instruction i = *getjumpcontrol(fs, list);
        if (GET_OPCODE(i) != OP_TESTSET) return true;
    }
    return false;
}

// Puts e, jumps included, into reg: pending tests load true or false there.
void exp2reg(FuncState* fs, expdesc* e, int reg) {
    discharge2reg(fs, e, reg);
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
    if (hasjumps(e)) {
        int p_f = NO_JUMP, p_t = NO_JUMP;
        if (need_value(fs, e->t) || need_value(fs, e->f)) {
            int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
            p_f = code_loadbool(fs, reg, OP_LFALSESKIP);
            p_t = code_loadbool(fs, reg, OP_LOADTRUE);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        patchlistaux(fs, e->f, final, reg, p_f);
        patchlistaux(fs, e->t, final, reg, p_t);
    }
    e->f = e->t = NO_JUMP;
    e->u.info = reg;
    e->k = VNONRELOC;
}

// Makes e a K operand when it is a constant that fits.
bool exp2K(FuncState* fs, expdesc* e) {
    if (!hasjumps(e)) {
        int info;
        switch (e->k) {
            case VTRUE: info = boolT(fs); break;
            case VFALSE: info = boolF(fs); break;
            case VNIL: info = nilK(fs); break;
            case VKINT: info = intK(fs, e->u.ival); break;
            case VKFLT: info = numberK(fs, e->u.nval); break;
            case VKSTR: info = stringK(fs, e->u.strval); break;
            case VK: info = e->u.info; break;
            default: return false;
        }
        if (info <= MAXINDEXRK) {
            e->k = VK;
            e->u.info = info;
            return true;
        }
    }
    return false;
}

// An instruction whose C operand is a register or a constant (k bit).
void codeABRK(FuncState* fs, OpCode o, int a, int b, expdesc* ec) {
    int k = luaK_exp2RK(fs, ec);
    luaK_codeABCk(fs, o, a, b, ec->u.info, k);
}

// Inverts the test that controls the jump of e.
void negatecondition(FuncState* fs, expdesc* e) {
    Instruction* pc = getjumpcontrol(fs, e->u.info);
    SETARG_k(*pc, (GETARG_k(*pc) ^ 1));
}

// Jump taken when e is (cond) true; a NOT just before is folded into it.
int jumponcond(FuncState* fs, expdesc* e, int cond) {
    if (e->k == VRELOC) {
        Instruction ie = getinstruction(fs, e);
        if (GET_OPCODE(ie) == OP_NOT) {
            removelastinstruction(fs);  // test the operand of 'not' instead
            return condjump(fs, OP_TEST, GETARG_B(ie), 0, 0, !cond);
        }
    }
    discharge2anyreg(fs, e);
    freeexp(fs, e);
    return condjump(fs, OP_TESTSET, NO_REG, e->u.info, 0, cond);
}

// not e: folded for constants, inverted for tests, NOT otherwise.
void codenot(FuncState* fs, expdesc* e) {
    switch (e->k) {
        case VNIL:
        case VFALSE:
            e->k = VTRUE;
            break;
        case VK:
        case VKFLT:
        case VKINT:
        case VKSTR:
        case VTRUE:
            e->k = VFALSE;
            break;
        case VJMP:
            negatecondition(fs, e);
            break;
        case VRELOC:
        case VNONRELOC:
            discharge2anyreg(fs, e);
            freeexp(fs, e);
            e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
            e->k = VRELOC;
            break;
        default:
            break;
    }
    int temp = e->f;
    e->f = e->t;
    e->t = temp;
    removevalues(fs, e->f);
    removevalues(fs, e->t);
}

// Whether e is a short-string constant usable as a field key.
bool isKstr(FuncState* fs, expdesc* e) {
    return e->k == VK && !hasjumps(e) && e->u.info <= MAXARG_B && ttisshrstring(&fs->f->k[e->u.info]);
}

bool isCint(expdesc* e) { return luaK_isKint(e) && (l_castS2U(e->u.ival) <= l_castS2U(MAXARG_C)); }

bool isSCint(expdesc* e) { return luaK_isKint(e) && fitsC(e->u.ival); }

// Whether e is a number that fits an sC immediate (stored in *pi).
bool isSCnumber(expdesc* e, int* pi, int* isfloat) {
    lua_Integer i;
    if (e->k == VKINT)
        i = e->u.ival;
    else if (e->k == VKFLT && luaV_flttointns(e->u.nval, &i, F2Ieq))
        *isfloat = 1;
    else
        return false;
    if (!hasjumps(e) && fitsC(i)) {
        *pi = int2sC((int)i);
        return true;
    }
    return false;
}

// Whether folding op on these constants is safe (no error, no -0, no NaN).
bool validop(int op, TValue* v1, TValue* v2) {
    switch (op) {
        case LUA_OPBAND:
        case LUA_OPBOR:
        case LUA_OPBXOR:
        case LUA_OPSHL:
        case LUA_OPSHR:
        case LUA_OPBNOT: {
            lua_Integer i;
            return luaV_tointegerns(v1, &i, F2Ieq) && luaV_tointegerns(v2, &i, F2Ieq);
        }
        case LUA_OPDIV:
        case LUA_OPIDIV:
        case LUA_OPMOD:  // a zero divisor is left to run time
            return nvalue(v2) != 0;
        default:
            return true;
    }
}

// Folds op on two numeric constants into e1; false when it cannot.
bool constfolding(FuncState* fs, int op, expdesc* e1, const expdesc* e2) {
    TValue v1, v2, res;
    if (!tonumeral(e1, &v1) || !tonumeral(e2, &v2) || !validop(op, &v1, &v2)) return false;
    if (!luaO_rawarith(fs->ls->L, op, &v1, &v2, &res)) return false;
    if (ttisinteger(&res)) {
        e1->k = VKINT;
        e1->u.ival = ivalue(&res);
    } else {
        lua_Number n = fltvalue(&res);
        if (n != n || n == 0) return false;  // neither NaN nor 0.0 (-0.0 problems)
        e1->k = VKFLT;
        e1->u.nval = n;
    }
    return true;
}

// A unary operation on a value in a register.
void codeunexpval(FuncState* fs, OpCode op, expdesc* e, int line) {
    int r = luaK_exp2anyreg(fs, e);
    freeexp(fs, e);
    e->u.info = luaK_codeABC(fs, op, 0, r, 0);
    e->k = VRELOC;
    luaK_fixline(fs, line);
}

void finishbinexpval(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int v2, int flip, int line, OpCode mmop,
                     TMS event) {
    int v1 = luaK_exp2anyreg(fs, e1);
    int pc = luaK_codeABCk(fs, op, 0, v1, v2, 0);
    freeexps(fs, e1, e2);
    e1->u.info = pc;
    e1->k = VRELOC;
    luaK_fixline(fs, line);
    luaK_codeABCk(fs, mmop, v1, v2, event, flip);
    luaK_fixline(fs, line);
}

// A binary operation on two registers, followed by its MMBIN fallback.
void codebinexpval(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2, int line) {
    int v2 = luaK_exp2anyreg(fs, e2);
    finishbinexpval(fs, e1, e2, op, v2, 0, line, OP_MMBIN, (TMS)((op - OP_ADD) + TM_ADD));
}

// A binary operation with an immediate integer operand (ADDI, SHRI, ...).
void codebini(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2, int flip, int line, TMS event) {
    int v2 = int2sC((int)e2->u.ival);
    finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINI, event);
}

// Codes e1 op (-e2) with an immediate when e2 is a small integer; the
// metamethod still sees e2.
bool finishbinexpneg(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int line, TMS event) {
    if (!luaK_isKint(e2)) return false;
    lua_Integer i2 = e2->u.ival;
    if (!(fitsC(i2) && fitsC(-i2))) return false;
    int v2 = (int)i2;
    finishbinexpval(fs, e1, e2, op, int2sC(-v2), 0, line, OP_MMBINI, event);
    SETARG_B(fs->f->code[fs->pc - 1], int2sC(v2));
    return true;
}

void swapexps(expdesc* e1, expdesc* e2) {
    expdesc temp = *e1;
    *e1 = *e2;
    *e2 = temp;
}

// Arithmetic: with a numeric constant operand (K forms) or on registers.
void codearith(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line) {
    TMS event = (TMS)((int)opr + (int)TM_ADD);
    if (tonumeral(e2, nullptr) && exp2K(fs, e2)) {
        int v2 = e2->u.info;
        OpCode op = (OpCode)((int)opr + (int)OP_ADDK);
        finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINK, event);
    } else {
        OpCode op = (OpCode)((int)opr + (int)OP_ADD);
        if (flip) swapexps(e1, e2);
        codebinexpval(fs, op, e1, e2, line);
    }
}

// + and *: a constant first operand is swapped to the second place.
void codecommutative(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2, int line) {
    int flip = 0;
    if (tonumeral(e1, nullptr)) {
        swapexps(e1, e2);
        flip = 1;
    }
    if (op == OPR_ADD && isSCint(e2))
        codebini(fs, OP_ADDI, e1, e2, flip, line, TM_ADD);
    else
        codearith(fs, op, e1, e2, flip, line);
}

// & | ~: with an integer constant operand (K forms) or on registers.
void codebitwise(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line) {
    int flip = 0;
    if (e1->k == VKINT && luaK_exp2RK(fs, e1)) {
        swapexps(e1, e2);
        flip = 1;
    } else if (!(e2->k == VKINT && luaK_exp2RK(fs, e2))) {
        codebinexpval(fs, (OpCode)((int)opr + (int)OP_ADD), e1, e2, line);
        return;
    }
    int v2 = e2->u.info;
    finishbinexpval(fs, e1, e2, (OpCode)((int)opr + (int)OP_ADDK), v2, flip, line, OP_MMBINK,
                    (TMS)((int)opr + (int)TM_ADD));
}

// < <= (and > >= swapped): immediate forms for small integers.
void codeorder(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2) {
    int r1, r2, im;
    int isfloat = 0;
    if (isSCnumber(e2, &im, &isfloat)) {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = im;
        op = (OpCode)((op - OP_LT) + OP_LTI);
    } else if (isSCnumber(e1, &im, &isfloat)) {
        // A < B becomes B > A, A <= B becomes B >= A
        r1 = luaK_exp2anyreg(fs, e2);
        r2 = im;
        op = (op == OP_LT) ? OP_GTI : OP_GEI;
    } else {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = luaK_exp2anyreg(fs, e2);
    }
    freeexps(fs, e1, e2);
    e1->u.info = condjump(fs, op, r1, r2, isfloat, 1);
    e1->k = VJMP;
}

// == and ~=: immediate or constant forms when an operand allows it.
void codeeq(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2) {
    int r1, r2, im;
    int isfloat = 0;
    OpCode op;
    if (e1->k != VNONRELOC) swapexps(e1, e2);  // e1 was a constant
    r1 = luaK_exp2anyreg(fs, e1);
    if (isSCnumber(e2, &im, &isfloat)) {
        op = OP_EQI;
        r2 = im;
    } else if (luaK_exp2RK(fs, e2)) {
        op = OP_EQK;
        r2 = e2->u.info;
    } else {
        op = OP_EQ;
        r2 = luaK_exp2anyreg(fs, e2);
    }
    freeexps(fs, e1, e2);
    e1->u.info = condjump(fs, op, r1, r2, isfloat, (opr == OPR_EQ));
    e1->k = VJMP;
}

// e1 .. e2, merging with a CONCAT that e2 already is.
void codeconcat(FuncState* fs, expdesc* e1, expdesc* e2, int line) {
    Instruction* ie2 = (Instruction*)previousinstruction(fs);
    if (GET_OPCODE(*ie2) == OP_CONCAT) {
        int n = GETARG_B(*ie2);
        freeexp(fs, e2);
        SETARG_A(*ie2, e1->u.info);
        SETARG_B(*ie2, n + 1);
    } else {
        luaK_codeABC(fs, OP_CONCAT, e1->u.info, 2, 0);
        freeexp(fs, e2);
        luaK_fixline(fs, line);
    }
}

// Where a chain of jumps starting at i really ends.
int finaltarget(Instruction* code, int i) {
    for (int count = 0; count < 100; count++) {  // avoid endless loops
        Instruction pc = code[i];
        if (GET_OPCODE(pc) != OP_JMP) break;
        i += GETARG_sJ(pc) + 1;
    }
    return i;
}

}  // namespace

// ---- public emitters (declared in cc_code.h) ----

// A semantic error: the message without "near <token>".
void luaK_semerror(LexState* ls, const char* msg) {
    ls->t.token = 0;  // no "near <token>"
    luaX_syntaxerror(ls, msg);
}

// The constant value of e, if it has one that can be known now.
int luaK_exp2const(FuncState* fs, const expdesc* e, TValue* v) {
    if (hasjumps(e)) return 0;
    switch (e->k) {
        case VFALSE:
            setbfvalue(v);
            return 1;
        case VTRUE:
            setbtvalue(v);
            return 1;
        case VNIL:
            setnilvalue(v);
            return 1;
        case VKSTR:
            setsvalue(fs->ls->L, v, e->u.strval);
            return 1;
        case VCONST:
            setobj(fs->ls->L, v, const2val(fs, e));
            return 1;
        default:
            return tonumeral(e, v);
    }
}

// Sets n registers from `from` to nil, merged into a LOADNIL just before.
void luaK_nil(FuncState* fs, int from, int n) {
    int l = from + n - 1;
    const Instruction* previous = previousinstruction(fs);
    if (GET_OPCODE(*previous) == OP_LOADNIL) {
        int pfrom = GETARG_A(*previous);
        int pl = pfrom + GETARG_B(*previous);
        if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
            if (pfrom < from) from = pfrom;
            if (pl > l) l = pl;
            Instruction* p = (Instruction*)previous;
            SETARG_A(*p, from);
            SETARG_B(*p, l - from);
            return;
        }
    }
    luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

// Appends jump list l2 to the list *l1.
void luaK_concat(FuncState* fs, int* l1, int l2) {
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
    } else {
        int list = *l1;
        int next;
        while ((next = getjump(fs, list)) != NO_JUMP) list = next;
        fixjump(fs, list, l2);
    }
}

int luaK_jump(FuncState* fs) { return codesJ(fs, OP_JMP, NO_JUMP, 0); }

// A return of nret values from register first (RETURN0/RETURN1 when it can).
void luaK_ret(FuncState* fs, int first, int nret) {
    OpCode op;
    switch (nret) {
        case 0: op = OP_RETURN0; break;
        case 1: op = OP_RETURN1; break;
        default: op = OP_RETURN; break;
    }
    luaK_codeABC(fs, op, first, nret + 1, 0);
}

// The current pc as a jump target.
int luaK_getlabel(FuncState* fs) {
    fs->lasttarget = fs->pc;
    return fs->pc;
}

void luaK_patchlist(FuncState* fs, int list, int target) { patchlistaux(fs, list, target, NO_REG, target); }

// Makes list jump to the next instruction.
void luaK_patchtohere(FuncState* fs, int list) {
    int hr = luaK_getlabel(fs);
    luaK_patchlist(fs, list, hr);
}

// Appends an instruction with the current line; returns its pc.
int luaK_code(FuncState* fs, Instruction i) {
    Proto* f = fs->f;
    cc_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, INT_MAX, "opcodes");
    f->code[fs->pc++] = i;
    savelineinfo(fs, f, fs->ls->lastline);
    return fs->pc - 1;
}

int luaK_codeABCk(FuncState* fs, OpCode o, int a, int b, int c, int k) {
    return luaK_code(fs, CREATE_ABCk(o, a, b, c, k));
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bc) { return luaK_code(fs, CREATE_ABx(o, a, bc)); }

// Grows the function's frame size for n more registers.
void luaK_checkstack(FuncState* fs, int n) {
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        if (newstack >= MAXREGS) luaX_syntaxerror(fs->ls, "function or expression needs too many registers");
        fs->f->maxstacksize = (lu_byte)newstack;
    }
}

// Takes n registers at the top.
void luaK_reserveregs(FuncState* fs, int n) {
    luaK_checkstack(fs, n);
    fs->freereg = (lu_byte)(fs->freereg + n);
}

// Loads an integer: LOADI when it fits, else a constant.
void luaK_int(FuncState* fs, int reg, lua_Integer i) {
    if (fitsBx(i))
        codeAsBx(fs, OP_LOADI, reg, (int)i);
    else
        codek(fs, reg, intK(fs, i));
}

// Sets the result count of an open call or vararg.
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults) {
    Instruction* pc = &getinstruction(fs, e);
    if (e->k == VCALL) {
        SETARG_C(*pc, nresults + 1);
    } else {  // VVARARG
        SETARG_C(*pc, nresults + 1);
        SETARG_A(*pc, fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

// An open call or vararg as a single value.
void luaK_setoneret(FuncState* fs, expdesc* e) {
    if (e->k == VCALL) {  // already returns one value
        e->k = VNONRELOC;
        e->u.info = GETARG_A(getinstruction(fs, e));
    } else if (e->k == VVARARG) {
        SETARG_C(getinstruction(fs, e), 2);
        e->k = VRELOC;
    }
}

// A variable reference as a value: locals stay in place, the rest is read.
void luaK_dischargevars(FuncState* fs, expdesc* e) {
    switch (e->k) {
        case VCONST:
            const2exp(const2val(fs, e), e);
            break;
        case VLOCAL:
            e->u.info = e->u.var.sidx;
            e->k = VNONRELOC;
            break;
        case VUPVAL:
            e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
            e->k = VRELOC;
            break;
        case VINDEXUP:
            e->u.info = luaK_codeABC(fs, OP_GETTABUP, 0, e->u.ind.t, e->u.ind.idx);
            e->k = VRELOC;
            break;
        case VINDEXI:
            freereg(fs, e->u.ind.t);
            e->u.info = luaK_codeABC(fs, OP_GETI, 0, e->u.ind.t, e->u.ind.idx);
            e->k = VRELOC;
            break;
        case VINDEXSTR:
            freereg(fs, e->u.ind.t);
            e->u.info = luaK_codeABC(fs, OP_GETFIELD, 0, e->u.ind.t, e->u.ind.idx);
            e->k = VRELOC;
            break;
        case VINDEXED:
            freeregs(fs, e->u.ind.t, e->u.ind.idx);
            e->u.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.ind.t, e->u.ind.idx);
            e->k = VRELOC;
            break;
        case VVARARG:
        case VCALL:
            luaK_setoneret(fs, e);
            break;
        default:
            break;
    }
}

// Puts e into the next free register.
void luaK_exp2nextreg(FuncState* fs, expdesc* e) {
    luaK_dischargevars(fs, e);
    freeexp(fs, e);
    luaK_reserveregs(fs, 1);
    exp2reg(fs, e, fs->freereg - 1);
}

// Puts e into some register and returns it (a local stays where it is).
int luaK_exp2anyreg(FuncState* fs, expdesc* e) {
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!hasjumps(e)) return e->u.info;
        if (e->u.info >= luaY_nvarstack(fs)) {  // a temporary: put the result there
            exp2reg(fs, e, e->u.info);
            return e->u.info;
        }
        // a local with jumps cannot take the jump values: use a new register
    }
    luaK_exp2nextreg(fs, e);
    return e->u.info;
}

// As luaK_exp2anyreg, but an upvalue can stay an upvalue.
void luaK_exp2anyregup(FuncState* fs, expdesc* e) {
    if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

// Puts e in a register or leaves it a constant.
void luaK_exp2val(FuncState* fs, expdesc* e) {
    if (hasjumps(e))
        luaK_exp2anyreg(fs, e);
    else
        luaK_dischargevars(fs, e);
}

// Makes e a constant index or a register; returns 1 for a constant.
int luaK_exp2RK(FuncState* fs, expdesc* e) {
    if (exp2K(fs, e)) return 1;
    luaK_exp2anyreg(fs, e);
    return 0;
}

// var = ex.
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex) {
    switch (var->k) {
        case VLOCAL:
            freeexp(fs, ex);
            exp2reg(fs, ex, var->u.var.sidx);
            return;
        case VUPVAL: {
            int e = luaK_exp2anyreg(fs, ex);
            luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
            break;
        }
        case VINDEXUP:
            codeABRK(fs, OP_SETTABUP, var->u.ind.t, var->u.ind.idx, ex);
            break;
        case VINDEXI:
            codeABRK(fs, OP_SETI, var->u.ind.t, var->u.ind.idx, ex);
            break;
        case VINDEXSTR:
            codeABRK(fs, OP_SETFIELD, var->u.ind.t, var->u.ind.idx, ex);
            break;
        case VINDEXED:
            codeABRK(fs, OP_SETTABLE, var->u.ind.t, var->u.ind.idx, ex);
            break;
        default:
            break;
    }
    freeexp(fs, ex);
}

// e:key(...): the method and e itself in two consecutive registers.
void luaK_self(FuncState* fs, expdesc* e, expdesc* key) {
    luaK_exp2anyreg(fs, e);
    int ereg = e->u.info;
    freeexp(fs, e);
    e->u.info = fs->freereg;
    e->k = VNONRELOC;
    luaK_reserveregs(fs, 2);  // function and self
    codeABRK(fs, OP_SELF, e->u.info, ereg, key);
    freeexp(fs, key);
}

// Emits the test of e that falls through when e is true; the jumps taken
// when it is false join e->f.
void luaK_goiftrue(FuncState* fs, expdesc* e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VJMP:
            negatecondition(fs, e);
            pc = e->u.info;
            break;
        case VK:
        case VKFLT:
        case VKINT:
        case VKSTR:
        case VTRUE:
            pc = NO_JUMP;  // always true
            break;
        default:
            pc = jumponcond(fs, e, 0);
            break;
    }
    luaK_concat(fs, &e->f, pc);
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// The mirror of luaK_goiftrue.
void luaK_goiffalse(FuncState* fs, expdesc* e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VJMP:
            pc = e->u.info;
            break;
        case VNIL:
        case VFALSE:
            pc = NO_JUMP;  // always false
            break;
        default:
            pc = jumponcond(fs, e, 1);
            break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

int luaK_isKint(expdesc* e) { return e->k == VKINT && !hasjumps(e); }

// t[k] as a reference, choosing the most specific indexed kind.
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k) {
    if (k->k == VKSTR) str2K(fs, k);
    if (t->k == VUPVAL && !isKstr(fs, k)) luaK_exp2anyreg(fs, t);
    if (t->k == VUPVAL) {
        t->u.ind.t = (lu_byte)t->u.info;
        t->u.ind.idx = (short)k->u.info;
        t->k = VINDEXUP;
    } else {
        t->u.ind.t = (lu_byte)((t->k == VLOCAL) ? t->u.var.sidx : t->u.info);
        if (isKstr(fs, k)) {
            t->u.ind.idx = (short)k->u.info;
            t->k = VINDEXSTR;
        } else if (isCint(k)) {
            t->u.ind.idx = (short)k->u.ival;
            t->k = VINDEXI;
        } else {
            t->u.ind.idx = (short)luaK_exp2anyreg(fs, k);
            t->k = VINDEXED;
        }
    }
}

// A unary operator applied to e (folded when e is a numeric constant).
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* e, int line) {
    static const expdesc ef = {VKINT, {0}, NO_JUMP, NO_JUMP};
    luaK_dischargevars(fs, e);
    switch (op) {
        case OPR_MINUS:
        case OPR_BNOT:  // ef is a fake second operand
            if (constfolding(fs, op + LUA_OPUNM, e, &ef)) break;
            [[fallthrough]];
        case OPR_LEN:
        case OPR_PEEK:
        case OPR_PEEK2:
        case OPR_PEEK4:
        case OPR_PEEK8:
            // memory reads always load their operand into a register
            codeunexpval(fs, (OpCode)((int)op + (int)OP_UNM), e, line);
            break;
        case OPR_NOT:
            codenot(fs, e);
            break;
        default:
            break;
    }
}

// Prepares the first operand before the second is parsed.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v) {
    luaK_dischargevars(fs, v);
    switch (op) {
        case OPR_AND:
            luaK_goiftrue(fs, v);
            break;
        case OPR_OR:
            luaK_goiffalse(fs, v);
            break;
        case OPR_CONCAT:
            luaK_exp2nextreg(fs, v);  // operands must be consecutive
            break;
        case OPR_ADD:
        case OPR_SUB:
        case OPR_MUL:
        case OPR_DIV:
        case OPR_IDIV:
        case OPR_MOD:
        case OPR_POW:
        case OPR_BAND:
        case OPR_BOR:
        case OPR_BXOR:
        case OPR_SHL:
        case OPR_SHR:
            if (!tonumeral(v, nullptr)) luaK_exp2anyreg(fs, v);
            break;
        case OPR_EQ:
        case OPR_NE:
            if (!tonumeral(v, nullptr)) luaK_exp2RK(fs, v);
            break;
        case OPR_LT:
        case OPR_LE:
        case OPR_GT:
        case OPR_GE: {
            int dummy, dummy2;
            if (!isSCnumber(v, &dummy, &dummy2)) luaK_exp2anyreg(fs, v);
            break;
        }
        default:
            break;
    }
}

// Completes a binary operation once both operands are known.
void luaK_posfix(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line) {
    luaK_dischargevars(fs, e2);
    if (foldbinop(opr) && constfolding(fs, opr + LUA_OPADD, e1, e2)) return;
    switch (opr) {
        case OPR_AND:
            luaK_concat(fs, &e2->f, e1->f);
            *e1 = *e2;
            break;
        case OPR_OR:
            luaK_concat(fs, &e2->t, e1->t);
            *e1 = *e2;
            break;
        case OPR_CONCAT:
            luaK_exp2nextreg(fs, e2);
            codeconcat(fs, e1, e2, line);
            break;
        case OPR_ADD:
        case OPR_MUL:
            codecommutative(fs, opr, e1, e2, line);
            break;
        case OPR_SUB:
            if (finishbinexpneg(fs, e1, e2, OP_ADDI, line, TM_SUB)) break;  // r1 + -I
            [[fallthrough]];
        case OPR_DIV:
        case OPR_IDIV:
        case OPR_MOD:
        case OPR_POW:
            codearith(fs, opr, e1, e2, 0, line);
            break;
        case OPR_BAND:
        case OPR_BOR:
        case OPR_BXOR:
            codebitwise(fs, opr, e1, e2, line);
            break;
        case OPR_SHL:
            if (isSCint(e1)) {
                swapexps(e1, e2);
                codebini(fs, OP_SHLI, e1, e2, 1, line, TM_SHL);  // I << r2
            } else if (finishbinexpneg(fs, e1, e2, OP_SHRI, line, TM_SHL)) {
                // r1 >> -I
            } else {
                codebinexpval(fs, OP_SHL, e1, e2, line);
            }
            break;
        case OPR_SHR:
            if (isSCint(e2))
                codebini(fs, OP_SHRI, e1, e2, 0, line, TM_SHR);
            else
                codebinexpval(fs, OP_SHR, e1, e2, line);
            break;
        case OPR_EQ:
        case OPR_NE:
            codeeq(fs, opr, e1, e2);
            break;
        case OPR_LT:
        case OPR_LE:
            codeorder(fs, (OpCode)(((int)opr - (int)OPR_EQ) + (int)OP_EQ), e1, e2);
            break;
        case OPR_GT:
        case OPR_GE:
            // a > b is b < a; a >= b is b <= a
            swapexps(e1, e2);
            codeorder(fs, (OpCode)(((int)opr - (int)OPR_NE) + (int)OP_EQ), e1, e2);
            break;
        default:
            break;
    }
}

// Gives the last instruction another line.
void luaK_fixline(FuncState* fs, int line) {
    removelastlineinfo(fs);
    savelineinfo(fs, fs->f, line);
}

// Fills in the sizes of the NEWTABLE at pc once the constructor is parsed.
void luaK_settablesize(FuncState* fs, int pc, int ra, int asize, int hsize) {
    Instruction* inst = &fs->f->code[pc];
    int rb = (hsize != 0) ? luaO_ceillog2((unsigned)hsize) + 1 : 0;
    int extra = asize / (MAXARG_C + 1);
    int rc = asize % (MAXARG_C + 1);
    int k = (extra > 0);
    *inst = CREATE_ABCk(OP_NEWTABLE, ra, rb, rc, k);
    *(inst + 1) = CREATE_Ax(OP_EXTRAARG, extra);
}

// Stores tostore list items (from base + 1) at index nelems on.
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore) {
    if (tostore == LUA_MULTRET) tostore = 0;
    if (nelems <= MAXARG_C) {
        luaK_codeABC(fs, OP_SETLIST, base, tostore, nelems);
    } else {
        int extra = nelems / (MAXARG_C + 1);
        nelems %= (MAXARG_C + 1);
        luaK_codeABCk(fs, OP_SETLIST, base, tostore, nelems, 1);
        codeextraarg(fs, extra);
    }
    fs->freereg = (lu_byte)(base + 1);
}

// Final pass over a finished function (see the invariants above).
void luaK_finish(FuncState* fs) {
    Proto* p = fs->f;
    for (int i = 0; i < fs->pc; i++) {
        Instruction* pc = &p->code[i];
        switch (GET_OPCODE(*pc)) {
            case OP_RETURN0:
            case OP_RETURN1:
                if (!(fs->needclose || p->is_vararg)) break;
                SET_OPCODE(*pc, OP_RETURN);
                [[fallthrough]];
            case OP_RETURN:
            case OP_TAILCALL:
                if (fs->needclose) SETARG_k(*pc, 1);
                if (p->is_vararg) SETARG_C(*pc, p->numparams + 1);
                break;
            case OP_JMP: {
                int target = finaltarget(p->code, i);
                fixjump(fs, i, target);
                break;
            }
            default:
                break;
        }
    }
}
