// Instruction sequences of compiled code: stock constructs (checked against
// a reference compiler's listings) and the dialect's operators and forms.
#include <gtest/gtest.h>

#include "cc_util.h"

namespace {

// Pairs a source with the exact text cc_test::code_of returns for it: one instruction per line
// with its operands. Where a case defines a function, the main function comes first and each
// nested function's code follows a "--" line.
struct listing_case {
    const char* src;
    const char* code;
};

// Stock code shapes. In the first case a and b sit in registers 0 and 1, and b * 3 becomes MULK
// with 3 as constant 0. Each arithmetic instruction is followed by its MMBIN fallback, whose event
// operand follows Lua's metamethod order (6 add, 8 mul). Small integers use LOADI, while -70000
// and 0.5 need LOADK and 1e3 uses LOADF. Folding shows as LOADI 0 20 for a const 10 times 2, and 1
// + 2 * 3, -(-3) and ~5 fold too, while 10 // 0 is left to IDIVK at run time.
const listing_case k_stock[] = {
    {"local a, b = 1, 2\nlocal c = a + b * 3\nprint(c)",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "LOADI 1 2\n"
         "MULK 2 1 0\n"
         "MMBINK 1 0 8 0\n"
         "ADD 2 0 2\n"
         "MMBIN 0 2 6\n"
         "GETTABUP 3 0 1\n"
         "MOVE 4 2\n"
         "CALL 3 2 1\n"
         "RETURN 3 1 1\n"},
    {"local t = {1, 2, 3, x = 4, [5] = 6}\nreturn t",
         "VARARGPREP 0\n"
         "NEWTABLE 0 2 3\n"
         "EXTRAARG 0\n"
         "LOADI 1 1\n"
         "LOADI 2 2\n"
         "LOADI 3 3\n"
         "SETFIELD 0 0 1k\n"
         "SETI 0 5 2k\n"
         "SETLIST 0 3 0\n"
         "RETURN 0 2 1\n"
         "RETURN 1 1 1\n"},
    {"local t = {} t.x = t.y t[1] = t[2] t[\"k\"..1] = 1",
         "VARARGPREP 0\n"
         "NEWTABLE 0 0 0\n"
         "EXTRAARG 0\n"
         "GETFIELD 1 0 1\n"
         "SETFIELD 0 0 1\n"
         "GETI 1 0 2\n"
         "SETI 0 1 1\n"
         "LOADK 1 2\n"
         "LOADI 2 1\n"
         "CONCAT 1 2\n"
         "SETTABLE 0 1 3k\n"
         "RETURN 1 1 1\n"},
    {"for i = 1, 10 do print(i) end",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "LOADI 1 10\n"
         "LOADI 2 1\n"
         "FORPREP 0 3\n"
         "GETTABUP 4 0 0\n"
         "MOVE 5 3\n"
         "CALL 4 2 1\n"
         "FORLOOP 0 4\n"
         "RETURN 0 1 1\n"},
    {"for k, v in pairs(t) do print(k, v) end",
         "VARARGPREP 0\n"
         "GETTABUP 0 0 0\n"
         "GETTABUP 1 0 1\n"
         "CALL 0 2 5\n"
         "TFORPREP 0 4\n"
         "GETTABUP 6 0 2\n"
         "MOVE 7 4\n"
         "MOVE 8 5\n"
         "CALL 6 3 1\n"
         "TFORCALL 0 2\n"
         "TFORLOOP 0 6\n"
         "CLOSE 0\n"
         "RETURN 0 1 1k\n"},
    {"local x = 0 while x < 10 do x = x + 1 end",
         "VARARGPREP 0\n"
         "LOADI 0 0\n"
         "LTI 0 10 0\n"
         "JMP 3\n"
         "ADDI 0 0 1\n"
         "MMBINI 0 1 6 0\n"
         "JMP -5\n"
         "RETURN 1 1 1\n"},
    {"local x = 0 repeat x = x + 1 until x >= 10",
         "VARARGPREP 0\n"
         "LOADI 0 0\n"
         "ADDI 0 0 1\n"
         "MMBINI 0 1 6 0\n"
         "GEI 0 10 0\n"
         "JMP -4\n"
         "RETURN 1 1 1\n"},
    {"local a, b if a and b then print(1) elseif a or b then print(2) else print(3) end",
         "VARARGPREP 0\n"
         "LOADNIL 0 1\n"
         "TEST 0 0\n"
         "JMP 6\n"
         "TEST 1 0\n"
         "JMP 4\n"
         "GETTABUP 2 0 0\n"
         "LOADI 3 1\n"
         "CALL 2 2 1\n"
         "JMP 11\n"
         "TEST 0 1\n"
         "JMP 2\n"
         "TEST 1 0\n"
         "JMP 4\n"
         "GETTABUP 2 0 0\n"
         "LOADI 3 2\n"
         "CALL 2 2 1\n"
         "JMP 3\n"
         "GETTABUP 2 0 0\n"
         "LOADI 3 3\n"
         "CALL 2 2 1\n"
         "RETURN 2 1 1\n"},
    {"local function f(a, b, ...) return a, b, ... end return f(1, 2, 3)",
         "VARARGPREP 0\n"
         "CLOSURE 0 0\n"
         "MOVE 1 0\n"
         "LOADI 2 1\n"
         "LOADI 3 2\n"
         "LOADI 4 3\n"
         "TAILCALL 1 4 1\n"
         "RETURN 1 0 1\n"
         "RETURN 1 1 1\n"
         "--\n"
         "VARARGPREP 2\n"
         "MOVE 2 0\n"
         "MOVE 3 1\n"
         "VARARG 4 0\n"
         "RETURN 2 0 3\n"
         "RETURN 2 1 3\n"},
    {"local o = {} function o:m(x) return self, x end o:m(1)",
         "VARARGPREP 0\n"
         "NEWTABLE 0 0 0\n"
         "EXTRAARG 0\n"
         "CLOSURE 1 0\n"
         "SETFIELD 0 0 1\n"
         "SELF 1 0 0k\n"
         "LOADI 3 1\n"
         "CALL 1 3 1\n"
         "RETURN 1 1 1\n"
         "--\n"
         "MOVE 2 0\n"
         "MOVE 3 1\n"
         "RETURN 2 3 0\n"
         "RETURN0\n"},
    {"local a = 'x' local b = a .. 'y' .. a .. 1",
         "VARARGPREP 0\n"
         "LOADK 0 0\n"
         "MOVE 1 0\n"
         "LOADK 2 1\n"
         "MOVE 3 0\n"
         "LOADI 4 1\n"
         "CONCAT 1 4\n"
         "RETURN 2 1 1\n"},
    {"local a = 7 return a // 2, a % 3, a / 2, a ^ 2, a & 3, a | 1, a ~ 5, a << 1, a >> 1, 1 << a",
         "VARARGPREP 0\n"
         "LOADI 0 7\n"
         "IDIVK 1 0 0\n"
         "MMBINK 0 0 12 0\n"
         "MODK 2 0 1\n"
         "MMBINK 0 1 9 0\n"
         "DIVK 3 0 0\n"
         "MMBINK 0 0 11 0\n"
         "POWK 4 0 0\n"
         "MMBINK 0 0 10 0\n"
         "BANDK 5 0 1\n"
         "MMBINK 0 1 13 0\n"
         "BORK 6 0 2\n"
         "MMBINK 0 2 14 0\n"
         "BXORK 7 0 3\n"
         "MMBINK 0 3 15 0\n"
         "SHRI 8 0 -1\n"
         "MMBINI 0 1 16 0\n"
         "SHRI 9 0 1\n"
         "MMBINI 0 1 17 0\n"
         "SHLI 10 0 1\n"
         "MMBINI 0 1 16 1\n"
         "RETURN 1 11 1\n"
         "RETURN 1 1 1\n"},
    {"return 2^53, 10 // 0, 1 + 2 * 3, 7 // 2.0, -(-3), ~5",
         "VARARGPREP 0\n"
         "LOADK 0 0\n"
         "LOADI 1 10\n"
         "IDIVK 1 1 1\n"
         "MMBINK 1 1 12 0\n"
         "LOADI 2 7\n"
         "LOADF 3 3\n"
         "LOADI 4 3\n"
         "LOADI 5 -6\n"
         "RETURN 0 7 1\n"
         "RETURN 0 1 1\n"},
    {"local x <const> = 10 local y = x * 2 return y",
         "VARARGPREP 0\n"
         "LOADI 0 20\n"
         "RETURN 0 2 1\n"
         "RETURN 1 1 1\n"},
    {"local up = 1 local function g() up = up + 1 return up end return g()",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "CLOSURE 1 0\n"
         "MOVE 2 1\n"
         "TAILCALL 2 1 1k\n"
         "RETURN 2 0 1k\n"
         "RETURN 2 1 1k\n"
         "--\n"
         "GETUPVAL 0 0\n"
         "ADDI 0 0 1\n"
         "MMBINI 0 1 6 0\n"
         "SETUPVAL 0 0\n"
         "GETUPVAL 0 0\n"
         "RETURN1 0\n"
         "RETURN0\n"},
    {"local t = {...} return select('#', ...)",
         "VARARGPREP 0\n"
         "NEWTABLE 0 0 0\n"
         "EXTRAARG 0\n"
         "VARARG 1 0\n"
         "SETLIST 0 0 0\n"
         "GETTABUP 1 0 0\n"
         "LOADK 2 1\n"
         "VARARG 3 0\n"
         "TAILCALL 1 0 1\n"
         "RETURN 1 0 1\n"
         "RETURN 1 1 1\n"},
    {"local a, b = 1 a, b = b, a",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "LOADNIL 1 0\n"
         "MOVE 2 1\n"
         "MOVE 1 0\n"
         "MOVE 0 2\n"
         "RETURN 2 1 1\n"},
    {"local x = 1 if x == 1 then x = 2 end if x ~= 'a' then x = 3 end if 1 < x then x = 4 end if x >= 2.0 then end",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "EQI 0 1 0\n"
         "JMP 1\n"
         "LOADI 0 2\n"
         "EQK 0 0 1\n"
         "JMP 1\n"
         "LOADI 0 3\n"
         "GTI 0 1 0\n"
         "JMP 1\n"
         "LOADI 0 4\n"
         "GEI 0 2 0\n"
         "JMP 0\n"
         "RETURN 1 1 1\n"},
    {"do local a <close> = nil end",
         "VARARGPREP 0\n"
         "LOADNIL 0 0\n"
         "TBC 0\n"
         "CLOSE 0\n"
         "RETURN 0 1 1k\n"},
    {"local s = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then break end s = s + i * j end end return s",
         "VARARGPREP 0\n"
         "LOADI 0 0\n"
         "LOADI 1 1\n"
         "LOADI 2 3\n"
         "LOADI 3 1\n"
         "FORPREP 1 11\n"
         "LOADI 5 1\n"
         "LOADI 6 3\n"
         "LOADI 7 1\n"
         "FORPREP 5 6\n"
         "EQI 8 2 1\n"
         "JMP 5\n"
         "MUL 9 4 8\n"
         "MMBIN 4 8 8\n"
         "ADD 0 0 9\n"
         "MMBIN 0 9 6\n"
         "FORLOOP 5 7\n"
         "FORLOOP 1 12\n"
         "RETURN 0 2 1\n"
         "RETURN 1 1 1\n"},
    {"print(('x'):rep(3))",
         "VARARGPREP 0\n"
         "GETTABUP 0 0 0\n"
         "LOADK 1 1\n"
         "SELF 1 1 2k\n"
         "LOADI 3 3\n"
         "CALL 1 3 0\n"
         "CALL 0 0 1\n"
         "RETURN 0 1 1\n"},
    {"local t = {f(), g()} local u = {f(), nil}",
         "VARARGPREP 0\n"
         "NEWTABLE 0 0 1\n"
         "EXTRAARG 0\n"
         "GETTABUP 1 0 0\n"
         "CALL 1 1 2\n"
         "GETTABUP 2 0 1\n"
         "CALL 2 1 0\n"
         "SETLIST 0 0 0\n"
         "NEWTABLE 1 0 2\n"
         "EXTRAARG 0\n"
         "GETTABUP 2 0 0\n"
         "CALL 2 1 2\n"
         "LOADNIL 3 0\n"
         "SETLIST 1 2 0\n"
         "RETURN 2 1 1\n"},
    {"local a = 1 local b = 2 return a < b and 'lt' or 'ge'",
         "VARARGPREP 0\n"
         "LOADI 0 1\n"
         "LOADI 1 2\n"
         "LT 0 1 0\n"
         "JMP 3\n"
         "LOADK 2 0\n"
         "TEST 2 1\n"
         "JMP 1\n"
         "LOADK 2 1\n"
         "RETURN 2 2 1\n"
         "RETURN 2 1 1\n"},
    {"return 300, 1e3, -70000, 0.5, 65536",
         "VARARGPREP 0\n"
         "LOADI 0 300\n"
         "LOADF 1 1000\n"
         "LOADK 2 0\n"
         "LOADK 3 1\n"
         "LOADI 4 65536\n"
         "RETURN 0 6 1\n"
         "RETURN 0 1 1\n"},
};

// Each case is compiled afresh and its whole listing is compared as one string, so an added,
// dropped or reordered instruction fails the case; the message names the source.
TEST(cc_listing, stock_constructs) {
    for (const listing_case& c : k_stock) EXPECT_EQ(cc_test::code_of(c.src), c.code) << c.src;
}

// The dialect's unary operators map to sized reads: @ to PEEK, % to PEEK2, $ to PEEK4 and unary *
// to PEEK8, each taking a destination and an address register. Compound assignment reuses the
// plain operator's instruction, so x -= 3 becomes ADDI with -3 while its MMBINI names the subtract
// event 7. The print shorthand looks print up like any name, so with a local print in register 0
// the call uses MOVE 1 0 rather than GETTABUP. One-line if and while compile to the same tests and
// jumps as their then/do forms.
const listing_case k_dialect[] = {
    // memory reads load their operand, even a constant, and are never folded
    {"local x = @5", "VARARGPREP 0\nLOADI 0 5\nPEEK 0 0\nRETURN 1 1 1\n"},
    {"local a = 1 local b = %a + 1 local c = $a local p = 8 return a * *p",
     "VARARGPREP 0\nLOADI 0 1\nPEEK2 1 0\nADDI 1 1 1\nMMBINI 1 1 6 0\nPEEK4 2 0\nLOADI 3 8\n"
     "PEEK8 4 3\nMUL 4 0 4\nMMBIN 0 4 8\nRETURN 4 2 1\nRETURN 4 1 1\n"},
    // unary priority: @a^2 reads at a^2; @@a reads at the address read at a
    {"local a = 1 return @a^2, @@a, a % %a",
     "VARARGPREP 0\nLOADI 0 1\nPOWK 1 0 0\nMMBINK 0 0 10 0\nPEEK 1 1\nPEEK 2 0\nPEEK 2 2\n"
     "PEEK2 3 0\nMOD 3 0 3\nMMBIN 0 3 9\nRETURN 1 4 1\nRETURN 1 1 1\n"},
    // compound assignment on a local works in place; right side is a whole expression
    {"local x = 1 x += 2 x -= 3 x *= 2 + 3",
     "VARARGPREP 0\nLOADI 0 1\nADDI 0 0 2\nMMBINI 0 2 6 0\nADDI 0 0 -3\nMMBINI 0 3 7 0\n"
     "MULK 0 0 0\nMMBINK 0 0 8 0\nRETURN 1 1 1\n"},
    // table and key evaluated once, kept in hidden locals
    {"t[k()] += 1",
     "VARARGPREP 0\nGETTABUP 0 0 0\nGETTABUP 1 0 1\nCALL 1 1 2\nGETTABLE 2 0 1\nADDI 2 2 1\n"
     "MMBINI 2 1 6 0\nSETTABLE 0 1 2\nRETURN 2 1 1\n"},
    {"s ..= \"x\"", "VARARGPREP 0\nGETTABUP 0 0 0\nLOADK 1 1\nCONCAT 0 2\nSETTABUP 0 0 0\nRETURN 0 1 1\n"},
    {"? 1, 2", "VARARGPREP 0\nGETTABUP 0 0 0\nLOADI 1 1\nLOADI 2 2\nCALL 0 3 2\nRETURN 0 1 1\n"},
    {"local print = f\n? ...", "VARARGPREP 0\nGETTABUP 0 0 0\nMOVE 1 0\nVARARG 2 0\nCALL 1 0 2\nRETURN 1 1 1\n"},
    {"local y = ? 5", "VARARGPREP 0\nGETTABUP 0 0 0\nLOADI 1 5\nCALL 0 2 2\nRETURN 1 1 1\n"},
    {"if (a) b() else c()",
     "VARARGPREP 0\nGETTABUP 0 0 0\nTEST 0 0\nJMP 3\nGETTABUP 0 0 1\nCALL 0 1 1\nJMP 2\n"
     "GETTABUP 0 0 2\nCALL 0 1 1\nRETURN 0 1 1\n"},
    {"while (i < 3) i += 1",
     "VARARGPREP 0\nGETTABUP 0 0 0\nLTI 0 3 0\nJMP 5\nGETTABUP 0 0 0\nADDI 0 0 1\nMMBINI 0 1 6 0\n"
     "SETTABUP 0 0 0\nJMP -8\nRETURN 0 1 1\n"},
    // backslash is floor division (folded), != is ~=, ^^ is xor or bitwise not
    {"x = 7 \\ 2 y = a != b z = a ^^ b w = ^^a",
     "VARARGPREP 0\nSETTABUP 0 0 1k\nGETTABUP 0 0 3\nGETTABUP 1 0 4\nEQ 0 1 0\nJMP 1\nLFALSESKIP 0\n"
     "LOADTRUE 0\nSETTABUP 0 2 0\nGETTABUP 0 0 3\nGETTABUP 1 0 4\nBXOR 0 0 1\nMMBIN 0 1 15\n"
     "SETTABUP 0 5 0\nGETTABUP 0 0 3\nBNOT 0 0\nSETTABUP 0 6 0\nRETURN 0 1 1\n"},
};

// Same whole-listing comparison as stock_constructs, over the dialect cases.
TEST(cc_listing, dialect_forms) {
    for (const listing_case& c : k_dialect) EXPECT_EQ(cc_test::code_of(c.src), c.code) << c.src;
}

// Line information: each instruction's line, including absolute entries
// for big jumps and long runs, and operator lines replaced by fixline.
TEST(cc_listing, line_information) {
    std::string src = "local a = 1\n";
    for (int i = 0; i < 300; i++) src += "a = a + 1\n";  // > 120 instructions per run
    src += "\n\n\n\n";
    for (int i = 0; i < 200; i++) src += "\n";  // a jump of more than 127 lines
    src += "return a\n";
    cc_test::state s;
    ASSERT_EQ(cc_test::load(s.L, src, "=t", "t"), LUA_OK);
    const Proto* p = cc_test::top_proto(s.L);
    ASSERT_GT(p->sizeabslineinfo, 1);
    // a = a + 1 on line n+2 is ADDI, MMBINI (2 instructions each)
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(luaG_getfuncline(p, 2 + 2 * i), i + 2);
        EXPECT_EQ(luaG_getfuncline(p, 3 + 2 * i), i + 2);
    }
    EXPECT_EQ(luaG_getfuncline(p, p->sizecode - 2), 506);  // return a
}

// The runner's listing: header, per-instruction lines with comments, and
// the constants/locals/upvalues tables of the full form.
TEST(cc_listing, printed_listing) {
    cc_test::state s;
    // The "@" chunk name is printed without its prefix, as demo.lua in the headers below.
    ASSERT_EQ(cc_test::load(s.L, "local x = 'hi'\nlocal function f(a) return a + x end\nreturn f(1)", "@demo.lua"),
              LUA_OK);
    // tmpfile gives a temporary file open for both writing and reading, so the listing can be read
    // back.
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // Asks for the full form (last argument 1) of the function on top of the stack, and expects a
    // return of 1 for this compiled chunk.
    EXPECT_EQ(cc_print_listing(s.L, -1, f, 1), 1);
    // Reading would start where writing left off, so the file is rewound first.
    rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    const char* expected[] = {
        "main <demo.lua:0,0> (8 instructions)\n0+ params, 4 slots, 1 upvalue, 2 locals, 1 constant, 1 function\n",
        "\t2\t[1]\tLOADK    \t0 0\t; \"hi\"\n",
        "\t3\t[2]\tCLOSURE  \t1 0\n",
        "\t6\t[3]\tTAILCALL \t2 2 1k\t; 1 in\n",
        "locals (2):\n\t0\tx\t3\t9\n\t1\tf\t4\t9\n",
        "function <demo.lua:2,2> (5 instructions)\n1 param, 2 slots, 1 upvalue, 1 local, 0 constants, 0 functions\n",
        "\t1\t[2]\tGETUPVAL \t1 0\t; x\n",
        "upvalues (1):\n\t0\tx\t1\t0\n",
    };
    // Each fragment is searched for anywhere in the text, so line order and unlisted lines are not
    // checked; a miss prints the whole output.
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n---\n" << text;
    lua_pushinteger(s.L, 1);
    // An integer on top of the stack is not a compiled function, and the call returns 0 for it.
    EXPECT_EQ(cc_print_listing(s.L, -1, stdout, 0), 0);
}

}  // namespace
