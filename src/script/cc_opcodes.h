// Instruction set of the script VM: 87 opcodes, the 32-bit instruction
// layout, field accessors and the per-opcode mode bytes.
//
// Layout (bit 0 is the least significant):
//   iABC   C(8) | B(8) | k(1) | A(8) | Op(7)
//   iABx   Bx(17)       | A(8) | Op(7)
//   iAsBx  sBx(17)      | A(8) | Op(7)
//   iAx    Ax(25)              | Op(7)
//   isJ    sJ(25)              | Op(7)
#pragma once
#include <cstdint>

typedef uint32_t Instruction;

enum OpMode { iABC = 0, iABx, iAsBx, iAx, isJ };

constexpr int SIZE_C = 8;
constexpr int SIZE_B = 8;
constexpr int SIZE_Bx = SIZE_C + SIZE_B + 1;
constexpr int SIZE_A = 8;
constexpr int SIZE_Ax = SIZE_Bx + SIZE_A;
constexpr int SIZE_sJ = SIZE_Bx + SIZE_A;
constexpr int SIZE_OP = 7;

constexpr int POS_OP = 0;
constexpr int POS_A = POS_OP + SIZE_OP;
constexpr int POS_k = POS_A + SIZE_A;
constexpr int POS_B = POS_k + 1;
constexpr int POS_C = POS_B + SIZE_B;
constexpr int POS_Bx = POS_k;
constexpr int POS_Ax = POS_A;
constexpr int POS_sJ = POS_A;

constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int OFFSET_sBx = MAXARG_Bx >> 1;
constexpr int MAXARG_Ax = (1 << SIZE_Ax) - 1;
constexpr int MAXARG_sJ = (1 << SIZE_sJ) - 1;
constexpr int OFFSET_sJ = MAXARG_sJ >> 1;
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int OFFSET_sC = MAXARG_C >> 1;

// Register number meaning "no register" (fits in A).
constexpr int NO_REG = MAXARG_A;

// Items of a table constructor flushed per OP_SETLIST.
constexpr int LFIELDS_PER_FLUSH = 50;

// Opcodes in the dialect's numbering: the four memory reads sit after OP_NOT.
enum OpCode : uint8_t {
    OP_MOVE,        // 0  A B      R[A] := R[B]
    OP_LOADI,       // 1  A sBx    R[A] := sBx
    OP_LOADF,       // 2  A sBx    R[A] := (float)sBx
    OP_LOADK,       // 3  A Bx     R[A] := K[Bx]
    OP_LOADKX,      // 4  A        R[A] := K[extra arg]
    OP_LOADFALSE,   // 5  A        R[A] := false
    OP_LFALSESKIP,  // 6  A        R[A] := false; pc++
    OP_LOADTRUE,    // 7  A        R[A] := true
    OP_LOADNIL,     // 8  A B      R[A .. A+B] := nil
    OP_GETUPVAL,    // 9  A B      R[A] := UpValue[B]
    OP_SETUPVAL,    // 10 A B      UpValue[B] := R[A]
    OP_GETTABUP,    // 11 A B C    R[A] := UpValue[B][K[C]:string]
    OP_GETTABLE,    // 12 A B C    R[A] := R[B][R[C]]
    OP_GETI,        // 13 A B C    R[A] := R[B][C]
    OP_GETFIELD,    // 14 A B C    R[A] := R[B][K[C]:string]
    OP_SETTABUP,    // 15 A B C    UpValue[A][K[B]:string] := RK(C)
    OP_SETTABLE,    // 16 A B C    R[A][R[B]] := RK(C)
    OP_SETI,        // 17 A B C    R[A][B] := RK(C)
    OP_SETFIELD,    // 18 A B C    R[A][K[B]:string] := RK(C)
    OP_NEWTABLE,    // 19 A B C k  R[A] := {}
    OP_SELF,        // 20 A B C    R[A+1] := R[B]; R[A] := R[B][RK(C):string]
    OP_ADDI,        // 21 A B sC   R[A] := R[B] + sC
    OP_ADDK,        // 22 A B C    R[A] := R[B] + K[C]:number
    OP_SUBK,        // 23
    OP_MULK,        // 24
    OP_MODK,        // 25
    OP_POWK,        // 26
    OP_DIVK,        // 27
    OP_IDIVK,       // 28
    OP_BANDK,       // 29 A B C    R[A] := R[B] & K[C]:integer
    OP_BORK,        // 30
    OP_BXORK,       // 31
    OP_SHRI,        // 32 A B sC   R[A] := R[B] >> sC
    OP_SHLI,        // 33 A B sC   R[A] := sC << R[B]
    OP_ADD,         // 34 A B C    R[A] := R[B] + R[C]
    OP_SUB,         // 35
    OP_MUL,         // 36
    OP_MOD,         // 37
    OP_POW,         // 38
    OP_DIV,         // 39
    OP_IDIV,        // 40
    OP_BAND,        // 41
    OP_BOR,         // 42
    OP_BXOR,        // 43
    OP_SHL,         // 44
    OP_SHR,         // 45
    OP_MMBIN,       // 46 A B C    call C metamethod over R[A] and R[B]
    OP_MMBINI,      // 47 A sB C k call C metamethod over R[A] and sB
    OP_MMBINK,      // 48 A B C k  call C metamethod over R[A] and K[B]
    OP_UNM,         // 49 A B      R[A] := -R[B]
    OP_BNOT,        // 50 A B      R[A] := ~R[B]
    OP_NOT,         // 51 A B      R[A] := not R[B]
    OP_PEEK,        // 52 A B      R[A] := u8 at address R[B]
    OP_PEEK2,       // 53 A B      R[A] := i16 at address R[B]
    OP_PEEK4,       // 54 A B      R[A] := i32 at address R[B]
    OP_PEEK8,       // 55 A B      R[A] := i64 at address R[B]
    OP_LEN,         // 56 A B      R[A] := #R[B]
    OP_CONCAT,      // 57 A B      R[A] := R[A].. ... ..R[A + B - 1]
    OP_CLOSE,       // 58 A        close upvalues >= R[A]
    OP_TBC,         // 59 A        mark R[A] "to be closed"
    OP_JMP,         // 60 sJ       pc += sJ
    OP_EQ,          // 61 A B k    if ((R[A] == R[B]) ~= k) then pc++
    OP_LT,          // 62
    OP_LE,          // 63
    OP_EQK,         // 64 A B k    if ((R[A] == K[B]) ~= k) then pc++
    OP_EQI,         // 65 A sB k   if ((R[A] == sB) ~= k) then pc++
    OP_LTI,         // 66
    OP_LEI,         // 67
    OP_GTI,         // 68
    OP_GEI,         // 69
    OP_TEST,        // 70 A k      if (not R[A] == k) then pc++
    OP_TESTSET,     // 71 A B k    if (not R[B] == k) then pc++ else R[A] := R[B]
    OP_CALL,        // 72 A B C    R[A], ... ,R[A+C-2] := R[A](R[A+1], ... ,R[A+B-1])
    OP_TAILCALL,    // 73 A B C k  return R[A](R[A+1], ... ,R[A+B-1])
    OP_RETURN,      // 74 A B C k  return R[A], ... ,R[A+B-2]
    OP_RETURN0,     // 75
    OP_RETURN1,     // 76 A        return R[A]
    OP_FORLOOP,     // 77 A Bx
    OP_FORPREP,     // 78 A Bx
    OP_TFORPREP,    // 79 A Bx
    OP_TFORCALL,    // 80 A C
    OP_TFORLOOP,    // 81 A Bx
    OP_SETLIST,     // 82 A B C k  R[A][C+i] := R[A+i], 1 <= i <= B
    OP_CLOSURE,     // 83 A Bx     R[A] := closure(KPROTO[Bx])
    OP_VARARG,      // 84 A C      R[A], R[A+1], ..., R[A+C-2] = vararg
    OP_VARARGPREP,  // 85 A
    OP_EXTRAARG     // 86 Ax       extra (larger) argument for previous opcode
};

constexpr int NUM_OPCODES = (int)OP_EXTRAARG + 1;
static_assert(NUM_OPCODES == 87);
static_assert(OP_PEEK == 52 && OP_PEEK8 == 55 && OP_LEN == 56);

// ---- field access ----
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) ((OpCode)(((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) ((i) = (((i) & MASK0(SIZE_OP, POS_OP)) | \
    ((((Instruction)(o)) << POS_OP) & MASK1(SIZE_OP, POS_OP))))

#define getarg(i, pos, size) ((int)(((i) >> (pos)) & MASK1(size, 0)))
#define setarg(i, v, pos, size) ((i) = (((i) & MASK0(size, pos)) | \
    ((((Instruction)(v)) << pos) & MASK1(size, pos))))

#define GETARG_A(i) getarg(i, POS_A, SIZE_A)
#define SETARG_A(i, v) setarg(i, v, POS_A, SIZE_A)
#define GETARG_B(i) getarg(i, POS_B, SIZE_B)
#define GETARG_sB(i) (GETARG_B(i) - OFFSET_sC)
#define SETARG_B(i, v) setarg(i, v, POS_B, SIZE_B)
#define GETARG_C(i) getarg(i, POS_C, SIZE_C)
#define GETARG_sC(i) (GETARG_C(i) - OFFSET_sC)
#define SETARG_C(i, v) setarg(i, v, POS_C, SIZE_C)
#define TESTARG_k(i) ((int)((i) & (1u << POS_k)))
#define GETARG_k(i) getarg(i, POS_k, 1)
#define SETARG_k(i, v) setarg(i, v, POS_k, 1)
#define GETARG_Bx(i) getarg(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) setarg(i, v, POS_Bx, SIZE_Bx)
#define GETARG_Ax(i) getarg(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) setarg(i, v, POS_Ax, SIZE_Ax)
#define GETARG_sBx(i) (getarg(i, POS_Bx, SIZE_Bx) - OFFSET_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), (unsigned int)((b) + OFFSET_sBx))
#define GETARG_sJ(i) (getarg(i, POS_sJ, SIZE_sJ) - OFFSET_sJ)
#define SETARG_sJ(i, j) setarg(i, (unsigned int)((j) + OFFSET_sJ), POS_sJ, SIZE_sJ)

#define CREATE_ABCk(o, a, b, c, k) ((((Instruction)(o)) << POS_OP) \
    | (((Instruction)(a)) << POS_A) | (((Instruction)(b)) << POS_B) \
    | (((Instruction)(c)) << POS_C) | (((Instruction)(k)) << POS_k))
#define CREATE_ABx(o, a, bc) ((((Instruction)(o)) << POS_OP) \
    | (((Instruction)(a)) << POS_A) | (((Instruction)(bc)) << POS_Bx))
#define CREATE_Ax(o, a) ((((Instruction)(o)) << POS_OP) | (((Instruction)(a)) << POS_Ax))
#define CREATE_sJ(o, j, k) ((((Instruction)(o)) << POS_OP) \
    | (((Instruction)(j)) << POS_sJ) | (((Instruction)(k)) << POS_k))

// sC/sB immediates: value range that fits, and its encoding.
#define fitsC(i) ((uint64_t)(i) + OFFSET_sC <= (uint64_t)MAXARG_C)
#define int2sC(i) ((i) + OFFSET_sC)
#define sC2int(i) ((i) - OFFSET_sC)

// ---- mode bytes ----
// bits 0-2 format, 3 sets A, 4 test (next is a jump), 5 uses the top left
// by the previous instruction (IT), 6 sets the top (OT), 7 metamethod call.
constexpr uint8_t opmode(int mm, int ot, int it, int t, int a, int m) {
    return (uint8_t)((mm << 7) | (ot << 6) | (it << 5) | (t << 4) | (a << 3) | m);
}

inline constexpr uint8_t luaP_opmodes[NUM_OPCODES] = {
    opmode(0, 0, 0, 0, 1, iABC),   // MOVE
    opmode(0, 0, 0, 0, 1, iAsBx),  // LOADI
    opmode(0, 0, 0, 0, 1, iAsBx),  // LOADF
    opmode(0, 0, 0, 0, 1, iABx),   // LOADK
    opmode(0, 0, 0, 0, 1, iABx),   // LOADKX
    opmode(0, 0, 0, 0, 1, iABC),   // LOADFALSE
    opmode(0, 0, 0, 0, 1, iABC),   // LFALSESKIP
    opmode(0, 0, 0, 0, 1, iABC),   // LOADTRUE
    opmode(0, 0, 0, 0, 1, iABC),   // LOADNIL
    opmode(0, 0, 0, 0, 1, iABC),   // GETUPVAL
    opmode(0, 0, 0, 0, 0, iABC),   // SETUPVAL
    opmode(0, 0, 0, 0, 1, iABC),   // GETTABUP
    opmode(0, 0, 0, 0, 1, iABC),   // GETTABLE
    opmode(0, 0, 0, 0, 1, iABC),   // GETI
    opmode(0, 0, 0, 0, 1, iABC),   // GETFIELD
    opmode(0, 0, 0, 0, 0, iABC),   // SETTABUP
    opmode(0, 0, 0, 0, 0, iABC),   // SETTABLE
    opmode(0, 0, 0, 0, 0, iABC),   // SETI
    opmode(0, 0, 0, 0, 0, iABC),   // SETFIELD
    opmode(0, 0, 0, 0, 1, iABC),   // NEWTABLE
    opmode(0, 0, 0, 0, 1, iABC),   // SELF
    opmode(0, 0, 0, 0, 1, iABC),   // ADDI
    opmode(0, 0, 0, 0, 1, iABC),   // ADDK
    opmode(0, 0, 0, 0, 1, iABC),   // SUBK
    opmode(0, 0, 0, 0, 1, iABC),   // MULK
    opmode(0, 0, 0, 0, 1, iABC),   // MODK
    opmode(0, 0, 0, 0, 1, iABC),   // POWK
    opmode(0, 0, 0, 0, 1, iABC),   // DIVK
    opmode(0, 0, 0, 0, 1, iABC),   // IDIVK
    opmode(0, 0, 0, 0, 1, iABC),   // BANDK
    opmode(0, 0, 0, 0, 1, iABC),   // BORK
    opmode(0, 0, 0, 0, 1, iABC),   // BXORK
    opmode(0, 0, 0, 0, 1, iABC),   // SHRI
    opmode(0, 0, 0, 0, 1, iABC),   // SHLI
    opmode(0, 0, 0, 0, 1, iABC),   // ADD
    opmode(0, 0, 0, 0, 1, iABC),   // SUB
    opmode(0, 0, 0, 0, 1, iABC),   // MUL
    opmode(0, 0, 0, 0, 1, iABC),   // MOD
    opmode(0, 0, 0, 0, 1, iABC),   // POW
    opmode(0, 0, 0, 0, 1, iABC),   // DIV
    opmode(0, 0, 0, 0, 1, iABC),   // IDIV
    opmode(0, 0, 0, 0, 1, iABC),   // BAND
    opmode(0, 0, 0, 0, 1, iABC),   // BOR
    opmode(0, 0, 0, 0, 1, iABC),   // BXOR
    opmode(0, 0, 0, 0, 1, iABC),   // SHL
    opmode(0, 0, 0, 0, 1, iABC),   // SHR
    opmode(1, 0, 0, 0, 0, iABC),   // MMBIN
    opmode(1, 0, 0, 0, 0, iABC),   // MMBINI
    opmode(1, 0, 0, 0, 0, iABC),   // MMBINK
    opmode(0, 0, 0, 0, 1, iABC),   // UNM
    opmode(0, 0, 0, 0, 1, iABC),   // BNOT
    opmode(0, 0, 0, 0, 1, iABC),   // NOT
    opmode(0, 0, 0, 0, 1, iABC),   // PEEK
    opmode(0, 0, 0, 0, 1, iABC),   // PEEK2
    opmode(0, 0, 0, 0, 1, iABC),   // PEEK4
    opmode(0, 0, 0, 0, 1, iABC),   // PEEK8
    opmode(0, 0, 0, 0, 1, iABC),   // LEN
    opmode(0, 0, 0, 0, 1, iABC),   // CONCAT
    opmode(0, 0, 0, 0, 0, iABC),   // CLOSE
    opmode(0, 0, 0, 0, 0, iABC),   // TBC
    opmode(0, 0, 0, 0, 0, isJ),    // JMP
    opmode(0, 0, 0, 1, 0, iABC),   // EQ
    opmode(0, 0, 0, 1, 0, iABC),   // LT
    opmode(0, 0, 0, 1, 0, iABC),   // LE
    opmode(0, 0, 0, 1, 0, iABC),   // EQK
    opmode(0, 0, 0, 1, 0, iABC),   // EQI
    opmode(0, 0, 0, 1, 0, iABC),   // LTI
    opmode(0, 0, 0, 1, 0, iABC),   // LEI
    opmode(0, 0, 0, 1, 0, iABC),   // GTI
    opmode(0, 0, 0, 1, 0, iABC),   // GEI
    opmode(0, 0, 0, 1, 0, iABC),   // TEST
    opmode(0, 0, 0, 1, 1, iABC),   // TESTSET
    opmode(0, 1, 1, 0, 1, iABC),   // CALL
    opmode(0, 1, 1, 0, 1, iABC),   // TAILCALL
    opmode(0, 0, 1, 0, 0, iABC),   // RETURN
    opmode(0, 0, 0, 0, 0, iABC),   // RETURN0
    opmode(0, 0, 0, 0, 0, iABC),   // RETURN1
    opmode(0, 0, 0, 0, 1, iABx),   // FORLOOP
    opmode(0, 0, 0, 0, 1, iABx),   // FORPREP
    opmode(0, 0, 0, 0, 0, iABx),   // TFORPREP
    opmode(0, 0, 0, 0, 0, iABC),   // TFORCALL
    opmode(0, 0, 0, 0, 1, iABx),   // TFORLOOP
    opmode(0, 0, 1, 0, 0, iABC),   // SETLIST
    opmode(0, 0, 0, 0, 1, iABx),   // CLOSURE
    opmode(0, 1, 0, 0, 1, iABC),   // VARARG
    opmode(0, 0, 1, 0, 1, iABC),   // VARARGPREP
    opmode(0, 0, 0, 0, 0, iAx),    // EXTRAARG
};

#define getOpMode(m) ((OpMode)(luaP_opmodes[m] & 7))
#define testAMode(m) (luaP_opmodes[m] & (1 << 3))
#define testTMode(m) (luaP_opmodes[m] & (1 << 4))
#define testITMode(m) (luaP_opmodes[m] & (1 << 5))
#define testOTMode(m) (luaP_opmodes[m] & (1 << 6))
#define testMMMode(m) (luaP_opmodes[m] & (1 << 7))

// "out top" (sets the top for the next instruction) / "in top" (uses it).
#define isOT(i) ((testOTMode(GET_OPCODE(i)) && GETARG_C(i) == 0) || GET_OPCODE(i) == OP_TAILCALL)
#define isIT(i) (testITMode(GET_OPCODE(i)) && GETARG_B(i) == 0)

// Opcodes that cost one cycle instead of two: the handler refunds one.
inline constexpr bool luaP_cheap[NUM_OPCODES] = {
    true,  true,  false, true,  true,  true,  false, true,  true,   // 0-8
    false, false, false, false, false, false, false, false, false,  // 9-17
    false, false, false,                                             // 18-20
    true,  true,  true,  false, false, false, false, false,          // 21-28
    true,  true,  true,  true,  true,                                // 29-33
    true,  true,  false, false, false, false, false,                 // 34-40
    true,  true,  true,  true,  true,                                // 41-45
    false, false, false, true,  false, false,                        // 46-51
    false, false, false, false,                                      // 52-55
    false, false, false, false, false,                               // 56-60
    false, false, false, false, false, false, false, false, false,  // 61-69
    false, false,                                                    // 70-71
    false, false, false, false, false,                               // 72-76
    false, false, false, false, false, false, false, false, false, false  // 77-86
};

constexpr int cc_count_cheap() {
    int n = 0;
    for (bool b : luaP_cheap) n += b;
    return n;
}
static_assert(cc_count_cheap() == 23);

// Opcode names as listings print them ("MOVE", "PEEK2", ...).
extern const char* const luaP_opnames[NUM_OPCODES + 1];
