// stat's audio snapshots and ownership, the charges of the helper bindings,
// and the random generator's exact draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api.h"
#include "audio/sono.h"
#include "host/host_api.h"
#include "kernel/app.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "base/rng.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "../support/process_fixture.h"

namespace {

// The state's allocator while a charge is measured: allocations keep their
// own cycle charge out of the count.
lua_Alloc real_alloc = nullptr;
void* quiet_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    int32_t c = cpu_cycles;
    void* r = real_alloc(ud, ptr, osize, nsize, last_try, charge);
    cpu_cycles = c;
    return r;
}

struct SystemApi : testing::Test {
    process_record* proc = nullptr;
    void SetUp() override {
        fwt::reset_machine();
        fwt::make_system_processes();
        proc = create_process_from_code(fwt::FLIP_LOOP, "t", "/apps/t.lua");
        cproc = proc;
    }
    void TearDown() override {
        cproc = nullptr;
        processes_init();
    }

    // Calls global fn with the values of the expression list args on a
    // fresh thread of proc's state; returns the cycles the binding charged
    // (allocations aside) and leaves the results on that thread (*out).
    int64_t call(const char* fn, const std::string& args, lua_State** out = nullptr) {
        cproc = proc;
        lua_State* T = lua_newthread(proc->vm);
        lua_setfield(proc->vm, LUA_REGISTRYINDEX, "system_test_thread");  // keeps it alive
        EXPECT_EQ(luaL_loadstring(T, ("return " + args).c_str()), LUA_OK) << args;
        lua_call(T, 0, LUA_MULTRET);
        int nargs = lua_gettop(T);
        lua_getglobal(T, fn);
        lua_insert(T, 1);
        void* ud = nullptr;
        real_alloc = lua_getallocf(T, &ud);
        lua_setallocf(T, quiet_alloc, ud);
        lua_gc(T, LUA_GCSTOP);
        int32_t saved = cpu_cycles;
        cpu_cycles = 0;
        lua_call(T, nargs, LUA_MULTRET);
        int64_t used = cpu_cycles;
        cpu_cycles = saved;
        lua_gc(T, LUA_GCRESTART);
        lua_setallocf(T, real_alloc, ud);
        if (out) *out = T;
        return used;
    }
    double number(const char* fn, const std::string& args) {
        lua_State* T = nullptr;
        call(fn, args, &T);
        return lua_gettop(T) ? (double)lua_tonumberx(T, 1, nullptr) : -12345;
    }
};

TEST_F(SystemApi, Charges) {
    struct Case {
        const char* fn;
        const char* args;
        int64_t cycles;
    };
    const Case cases[] = {
        {"split", "'abcdef', ','", 6},  {"split", "''", 1},
        {"chr", "", 1},                 {"chr", "1, 2, 3", 3},
        {"ord", "'abc', 1, 5", 5},      {"ord", "'abc', 1, 0", 0},
        {"rnd", "", 4},                 {"rnd", "{}", 4},
        {"sqrt", "4", 6},               {"flr", "1.5", 0},
        {"add", "{1, 2, 3}, 9, 1", 3},  {"add", "{1, 2, 3}, 9", 0},
        {"deli", "{1, 2, 3, 4}, 2", 2}, {"deli", "{1, 2, 3}", 1},
        {"deli", "{1}, 5", 0},          {"del", "{1, 2, 3}, 9", 3},
        {"del", "{}, 1", 1},            {"del", "{5, 6, 7}, 5", 3},
        {"count", "{1, 2}", 1},         {"count", "{1, 2, 3}, 1", 3},
        {"count", "{}, 1", 1},          {"tokenoid", "'hello world', 1", 5},
        {"tokenoid", "'ab  ', 3", 2},   {"tokenoid", "'--[[x', 1, 0", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.cycles) << c.fn << "(" << c.args << ")";
}

TEST_F(SystemApi, RandomDrawsFollowTheSeed) {
    uint64_t s[4];
    xoshiro256ss_seed_state(s, 7);
    uint64_t r1 = xoshiro256ss(s), r2 = xoshiro256ss(s), r3 = xoshiro256ss(s);
    call("srand", "7");
    EXPECT_EQ(number("rnd", "10"), (double)(uint32_t)r1 * 10.0 / 4294967296.0);
    EXPECT_EQ(number("rnd", "nil"), (double)(uint32_t)r2 / 4294967296.0);
    EXPECT_EQ(number("rnd", "{10, 20, 30, 40, 50}"), 10.0 * (double)(r3 % 5 + 1));

    // Another process's draws are its own.
    process_record* other = create_process_from_code("while true do flip() end", "o", "/apps/o.lua");
    uint64_t before[4];
    memcpy(before, other->rng_state, sizeof before);
    call("rnd", "");
    EXPECT_EQ(memcmp(before, other->rng_state, sizeof before), 0);
}

TEST_F(SystemApi, ChannelFieldsNeedTheMixerAndHoldForAFrame) {
    // Not the owner: -1, and the owner stays as it was.
    EXPECT_EQ(number("stat", "400, 4"), -1.0);
    EXPECT_EQ(app.audio_pid, -2);
    // 464 takes the mixer.
    lua_State* T = nullptr;
    call("stat", "464", &T);
    EXPECT_TRUE(lua_isinteger(T, 1));
    EXPECT_EQ(app.audio_pid, (int64_t)proc->id);

    os_lock_audio();
    sono_set_note(0, 40, 0, 30, 0, 0, 0, -1);
    os_unlock_audio();
    EXPECT_EQ(number("stat", "400, 4"), 40.0);
    os_lock_audio();
    sono_set_note(0, 52, 0, 30, 0, 0, 0, -1);
    os_unlock_audio();
    EXPECT_EQ(number("stat", "400, 4"), 40.0);  // same frame: the snapshot
    proc->frame_time++;
    EXPECT_EQ(number("stat", "400, 4"), 52.0);  // next frame: a new one
    EXPECT_EQ(number("stat", "400, -1"), -1.0);
    EXPECT_EQ(os_audio_lock_level(), 0);

    // A restarted process does not see the snapshot of the state before.
    restart_process(proc);
    proc = get_process(proc->id);
    ASSERT_NE(proc, nullptr);
    app.audio_pid = (int64_t)proc->id;
    os_lock_audio();
    sono_set_note(0, 60, 0, 30, 0, 0, 0, -1);
    os_unlock_audio();
    proc->frame_time = 1;  // the frame number of the snapshot taken above
    EXPECT_EQ(number("stat", "400, 4"), 60.0);
}

TEST(SystemHelpers, Strchr0) {
    const char text[] = "ab\0cd";
    EXPECT_EQ(strchr0(text, 5, 'c'), text + 3);
    EXPECT_EQ(strchr0(text, 5, '\0'), text + 2);
    EXPECT_EQ(strchr0(text, 3, 'c'), nullptr);
    EXPECT_EQ(strchr0(text, 0, 'a'), nullptr);
    EXPECT_EQ(strchr0(nullptr, 4, 'a'), nullptr);
}

}  // namespace
