// Interpreter: cycle costs, the budget test, forced yields and resumes,
// division by zero, memory reads.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "script/rt_core.h"
#include "rt_util.h"

namespace {

// Cycles used by running code once with no budget limit.
int32_t cycles_of(const char *code) {
    rt_state s;
    EXPECT_EQ(rt_load(s.L, code), LUA_OK) << lua_tostring(s.L, -1);
    rt_set_budget(0, INT32_MAX);
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_OK) << lua_tostring(s.L, -1);
    return cpu_cycles;
}

TEST(RtVm, CycleCostsPerInstruction) {
    struct {
        const char *code;
        int32_t cycles;
    } cases[] = {
        // VARARGPREP 2, LOADI 1, LOADI 1, op, RETURN 2
        {"local a, b = 3, 4; local c = a + b", 7},      // ADD 1, MMBIN skipped
        {"local a, b = 3, 4; local c = a - b", 7},      // SUB 1
        {"local a, b = 3, 4; local c = a * b", 8},      // MUL 2
        {"local a, b = 3, 4; local c = a & b", 7},      // BAND 1
        {"local a, b = 3, 4; local c = a / b", 8},      // DIV 2
        {"local a, b = 3.0, 4; local c = a + b", 8},    // LOADF 2, ADD on floats still 1
        {"local a, b = 3, 4; local c = -a", 7},         // UNM 1 (b unused)
        {"local a, b = 3, 4; local c = a << 2", 7},     // SHLI... SHRI 1
        {"local a, b = 3, 4; local c = not a", 8},      // NOT 2
        // LOADK 1 x2, MOVE 1 x2, CONCAT 2
        {"local a, b = 'x', 'y'; local c = a .. b", 10},
        // EQ 2 with its JMP free, the skipped LOADI not run
        {"local a, b = 3, 4; if a == b then a = 1 end", 8},
        // FORPREP 2, then per iteration ADD 1 + FORLOOP 2
        {"local x = 0; for i = 1, 10 do x = x + i end", 40},
        // NEWTABLE 2 (its EXTRAARG free), SETFIELD 2, GETFIELD 2, LEN 2
        {"local t = {}; t.x = 1; local y = t.x; local z = #t", 12},
    };
    for (auto &c : cases) EXPECT_EQ(cycles_of(c.code), c.cycles) << c.code;
}

// A coroutine running a non-vararg function, one instruction a line:
// LOADI 1, MULK 2, MULK 2, LOADI 1, then ADD 1, SETTABUP 2, RETURN0 2.
struct RtBudget : ::testing::Test {
    rt_state s;
    lua_State *co = nullptr;
    void SetUp() override {
        ASSERT_EQ(rt_load(s.L, "return function()\n local a = 5\n local b = a * 2\n local c = b * 2\n"
                               " local d = 1\n R = c + d\nend"),
                  LUA_OK);
        rt_set_budget(0, INT32_MAX);
        ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
        co = lua_newthread(s.L);
        lua_pushvalue(s.L, -2);
        lua_xmove(s.L, co, 1);
    }
    int resume() {
        int n = 0;
        return lua_resume(co, s.L, 0, &n);
    }
    lua_Integer result() {
        lua_getglobal(s.L, "R");
        lua_Integer r = lua_tointeger(s.L, -1);
        lua_pop(s.L, 1);
        return r;
    }
};

TEST_F(RtBudget, BoundaryAfterCheapAndDearInstructions) {
    // 99 is not above 100: LOADI runs (100), MULK runs (102), then the test fires.
    rt_set_budget(99, 100);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 102);
    EXPECT_EQ(lua_getyieldedflag(co), 1);
    // 100 is not above 100: the second MULK runs (102). The frame still
    // holds its let-through from the last yield, so when the test fires one
    // more instruction runs (LOADI, 103) before the yield.
    rt_set_budget(100, 100);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 103);
    rt_set_budget(0, 1000);
    EXPECT_EQ(resume(), LUA_OK);
    EXPECT_EQ(result(), 21);
}

TEST_F(RtBudget, ForcedYieldWordAndLetThrough) {
    EXPECT_EQ(lua_getyieldedflag(co), 0);
    // The yield-now word stops the thread before its first instruction.
    rt_set_budget(0, 1000, CPU_FORCE_YIELD);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 0);
    EXPECT_EQ(lua_status(co), LUA_YIELD);
    // Resumed with the word still set, exactly one instruction runs.
    rt_set_budget(0, 1000, CPU_FORCE_YIELD);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 1);
    rt_set_budget(0, 1000, CPU_FORCE_YIELD);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 2);
    // Spent budget on resume: the suspended instruction runs once more.
    rt_set_budget(5000, 10);
    EXPECT_EQ(resume(), LUA_YIELD);
    EXPECT_EQ(cpu_cycles, 5002);
    rt_set_budget(0, 1000);
    EXPECT_EQ(resume(), LUA_OK);
    EXPECT_EQ(result(), 21);
    EXPECT_EQ(cpu_cycles, 1 + 1 + 2 + 2);  // LOADI, ADD, SETTABUP, RETURN0
}

TEST_F(RtBudget, OneCycleBudgetStillFinishes) {
    int slices = 0, status;
    do {
        rt_set_budget(0, 1);
        status = resume();
        slices++;
    } while (status == LUA_YIELD && slices < 100);
    EXPECT_EQ(status, LUA_OK);
    EXPECT_EQ(result(), 21);
    // LOADI+MULK; MULK, let-through LOADI; ADD+SETTABUP, let-through RETURN0.
    EXPECT_EQ(slices, 3);
}

TEST(RtVm, MainThreadResumedByItselfSliceAfterSlice) {
    // The kernel's way: lua_resume(L, L, ...) on the main thread, hundreds
    // of times; the native-call count must not creep towards its limit.
    rt_state s;
    ASSERT_EQ(rt_load(s.L, "local x = 0; for i = 1, 3000 do x = x + i end; R = x"), LUA_OK);
    int n = 0, status, slices = 0;
    do {
        rt_set_budget(0, 5);
        status = lua_resume(s.L, s.L, 0, &n);
        slices++;
    } while (status == LUA_YIELD);
    ASSERT_EQ(status, LUA_OK) << lua_tostring(s.L, -1);
    EXPECT_GT(slices, 1000);
    EXPECT_TRUE(lua_isyieldable(s.L));
    lua_getglobal(s.L, "R");
    EXPECT_EQ(lua_tointeger(s.L, -1), 4501500);
    lua_pop(s.L, 1);
    // A finished main thread is dead to a further resume.
    EXPECT_EQ(lua_resume(s.L, s.L, 0, &n), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "cannot resume dead coroutine");
}

TEST(RtVm, NonYieldableThreadRunsOnAndCounterSaturates) {
    rt_state s;
    ASSERT_EQ(rt_load(s.L, "local x = 0; for i = 1, 1000 do x = x + i end; R = x"), LUA_OK);
    // The main thread outside lua_resume cannot yield: it runs to the end
    // (while within the ceiling of cycles past the budget; see rt_ceiling_test).
    rt_set_budget(INT32_MAX - 100, INT32_MAX - 90);
    ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_OK);
    EXPECT_GE(cpu_cycles, INT32_MAX - 2);  // stopped at the top, never wrapped
    lua_getglobal(s.L, "R");
    EXPECT_EQ(lua_tointeger(s.L, -1), 500500);
}

TEST(RtVm, DivisionAndModuloByZero) {
    rt_state s;
    ASSERT_EQ(rt_load(s.L, "local z, mz, one = 0, -0.0, 1\n"
                           "local mn = -9223372036854775807 - 1\n"
                           "return 7 // z, -7 // z, 7 % z, 1 / z, 0 / z, -1 / z, -1.5 // z,\n"
                           "       5.5 % z, 1 / mz, (0/z) // z, mn // -one, mn % -one, 7 // -one,\n"
                           "       7.5 // -one, 7 % -one, -7 // 2, -7 % 2"),
              LUA_OK);
    rt_set_budget(0, INT32_MAX);
    ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), LUA_OK) << lua_tostring(s.L, -1);
    struct {
        bool isint;
        lua_Integer i;
        double f;
    } want[] = {
        {true, LLONG_MAX, 0}, {true, -LLONG_MAX, 0}, {true, 0, 0}, {false, 0, DBL_MAX},
        {false, 0, DBL_MAX}, {false, 0, -DBL_MAX}, {false, 0, -DBL_MAX}, {false, 0, NAN},
        {false, 0, DBL_MAX}, {false, 0, DBL_MAX}, {true, LLONG_MIN, 0}, {true, 0, 0},
        {true, -7, 0}, {false, 0, -8.0}, {true, 0, 0}, {true, -4, 0}, {true, 1, 0},
    };
    ASSERT_EQ(lua_gettop(s.L), (int)(sizeof(want) / sizeof(want[0])));
    for (int k = 0; k < lua_gettop(s.L); k++) {
        int idx = k + 1;
        EXPECT_EQ(lua_isinteger(s.L, idx) != 0, want[k].isint) << "result " << idx;
        if (want[k].isint)
            EXPECT_EQ(lua_tointeger(s.L, idx), want[k].i) << "result " << idx;
        else if (std::isnan(want[k].f))
            EXPECT_TRUE(std::isnan(lua_tonumber(s.L, idx))) << "result " << idx;
        else
            EXPECT_EQ(lua_tonumber(s.L, idx), want[k].f) << "result " << idx;
    }
}

// ---------------------------------------------------------------------------
// Memory reads.

uint8_t test_mem[65536];
int tpeek(int32_t a) { return test_mem[a & 0xFFFF]; }
uint64_t tread(int32_t a, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | test_mem[(a + i) & 0xFFFF];
    return v;
}
int tpeek2(int32_t a) { return (int)(uint16_t)tread(a, 2); }
int tpeek4(int32_t a) { return (int)(uint32_t)tread(a, 4); }
int64_t tpeek8(int32_t a) { return (int64_t)tread(a, 8); }

struct RtPeek : ::testing::Test {
    lua_PeekFn o1, o2, o4;
    lua_Peek8Fn o8;
    void SetUp() override {
        o1 = lua_peek_hook, o2 = lua_peek2_hook, o4 = lua_peek4_hook, o8 = lua_peek8_hook;
        lua_peek_hook = tpeek, lua_peek2_hook = tpeek2, lua_peek4_hook = tpeek4, lua_peek8_hook = tpeek8;
        memset(test_mem, 0, sizeof test_mem);
    }
    void TearDown() override {
        lua_peek_hook = o1, lua_peek2_hook = o2, lua_peek4_hook = o4, lua_peek8_hook = o8;
    }
};

TEST_F(RtPeek, WidthsAndSignExtension) {
    memset(test_mem + 16, 0xFF, 8);
    test_mem[35] = 0x80;  // 00 00 00 80 at 32
    test_mem[40] = 0x34, test_mem[41] = 0x12;
    test_mem[4096] = 77;
    test_mem[5] = 9;
    rt_state s;
    ASSERT_EQ(rt_load(s.L, "local a, f, big = 16, 4096.0, 4294967296 + 5\n"
                           "return @a, %a, $a, *a, $32, %40, @f, @big, @a + 1, @5"),
              LUA_OK)
        << lua_tostring(s.L, -1);
    rt_set_budget(0, INT32_MAX);
    ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), LUA_OK) << lua_tostring(s.L, -1);
    lua_Integer want[] = {255, -1, -1, -1, -2147483648LL, 0x1234, 77, 9, 256, 9};
    ASSERT_EQ(lua_gettop(s.L), 10);
    for (int k = 0; k < 10; k++) {
        EXPECT_TRUE(lua_isinteger(s.L, k + 1));
        EXPECT_EQ(lua_tointeger(s.L, k + 1), want[k]) << "result " << k + 1;
    }
}

TEST_F(RtPeek, NonIntegerAddressesRaiseArithmeticErrors) {
    struct {
        const char *code;
        const char *msg;
    } cases[] = {
        {"local x = 1.5; return @x", "test:1: attempt to perform arithmetic on a number value (local 'x')"},
        {"local x = '16'; return %x", "test:1: attempt to perform arithmetic on a string value (local 'x')"},
        {"return $y", "test:1: attempt to perform arithmetic on a nil value (global 'y')"},
        {"local x = 1/0; return *x", "test:1: attempt to perform arithmetic on a number value (local 'x')"},
    };
    for (auto &c : cases) {
        rt_state s;
        ASSERT_EQ(rt_load(s.L, c.code), LUA_OK) << c.code;
        rt_set_budget(0, INT32_MAX);
        EXPECT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_ERRRUN) << c.code;
        EXPECT_STREQ(lua_tostring(s.L, -1), c.msg);
    }
}

}  // namespace
