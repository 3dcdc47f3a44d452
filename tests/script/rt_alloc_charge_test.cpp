// Cycles that the allocator charges while the interpreter runs must all
// reach the count: the interpreter keeps its working copy in registers and
// may only keep it there across code that charges nothing. A run with a
// charging allocator must end exactly the allocator's charges above the same
// run with an allocator that charges nothing.
#include <gtest/gtest.h>

#include "script/lauxlib.h"
#include "script/lualib.h"
#include "rt_util.h"

namespace {

bool charging = false;
int64_t charged = 0;

// The kernel's rule: one cycle per 64 bytes plus 4 for every block made or
// resized; frees are free.
void *charging_alloc(void *, void *ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (charging) {
        int32_t c = (int32_t)((nsize >> 6) + 4);
        cpu_cycles += c;
        charged += c;
    }
    return realloc(ptr, nsize);
}

// Calls that reach new depths (new call records and stack growth, in script
// and through native functions), closures, tables, strings and a coroutine.
const char *workload = R"(
local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end
local function deeper(n) if n == 0 then return {} end local t = deeper(n - 1) t[#t + 1] = n return t end
local acc = deep(120) + #deeper(200)
acc = acc + select("#", pcall(deep, 300))
local fs = {}
for i = 1, 200 do fs[i] = function() return i .. "x" end end
for i = 1, #fs do acc = acc + #fs[i]() end
local co = coroutine.wrap(function(n) for i = 1, 3 do n = n + coroutine.yield(deep(50 * i)) end return n end)
acc = acc + co(1) + co(2) + co(3) + co(4)
return acc
)";

struct run_result {
    int32_t cycles;
    int64_t charged;
    lua_Integer value;
};

run_result run_once(bool charge) {
    lua_State *L = lua_newstate(charging_alloc, nullptr);
    EXPECT_NE(L, nullptr);
    luaL_openlibs(L);
    EXPECT_EQ(rt_load(L, workload), LUA_OK);
    rt_set_budget(0, INT32_MAX - 1000);
    charging = charge;
    charged = 0;
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    charging = false;
    run_result r{cpu_cycles, charged, lua_tointeger(L, -1)};
    lua_close(L);
    return r;
}

TEST(RtAllocCharge, EveryAllocationChargeReachesTheCount) {
    run_result plain = run_once(false);
    run_result paid = run_once(true);
    EXPECT_EQ(plain.value, paid.value);
    EXPECT_EQ(plain.charged, 0);
    ASSERT_GT(paid.charged, 0);
    EXPECT_EQ(paid.cycles - plain.cycles, paid.charged);
}

}  // namespace
