#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lua.h"

#include "../support/process_fixture.h"

namespace {

struct Slices : testing::Test {
    process_record* root = nullptr;
    process_record* p3 = nullptr;
    void SetUp() override {
        fwt::reset_machine();
        p3 = fwt::make_system_processes();
        root = get_process(1);
        cproc = nullptr;
    }
    void TearDown() override { processes_init(); }

    process_record* spawn(const char* code, const char* name = "app") {
        process_record* p = create_process_from_code(code, name, "/apps/app.lua");
        EXPECT_TRUE(p) << code;
        return p;
    }
    std::vector<std::string> events() { return fwt::inbox(p3); }
};

TEST_F(Slices, BudgetFromFraction) {
    struct Case {
        double fraction;
        int32_t spent_before;  // total_frame_cycles at the call
        int32_t budget;        // expected cpu_cycles_max of the slice (0: not run)
    };
    const Case cases[] = {
        {1.0, 0, 279620},
        {0.5, 0, 139810},
        {5.0, 0, 279620},
        {1.0, 200000, 79620},
        {1.0, 279620, 0},
        {1.0, 300000, 0},
        {0.0, 0, 0},
        {-1.0, 0, 0},
        {0.000001, 0, 0},  // truncates to 0 cycles
    };
    for (const Case& c : cases) {
        process_record* p = spawn("while true do end");
        total_frame_cycles = c.spent_before;
        int32_t slices = p->slices;
        int32_t used = run_process_slice(p, c.fraction);
        if (c.budget == 0) {
            EXPECT_EQ(used, 0) << c.fraction << " " << c.spent_before;
            EXPECT_EQ(total_frame_cycles, c.spent_before);
        } else {
            // A spinner overruns: charged its budget plus one, the rest is debt.
            EXPECT_EQ(used, c.budget + 1) << c.fraction << " " << c.spent_before;
            EXPECT_GE(p->cycle_debt, 0);
            EXPECT_LT(p->cycle_debt, 64);
            // The frame is charged all the slice spent, the overrun too.
            EXPECT_EQ(total_frame_cycles, c.spent_before + c.budget + p->cycle_debt);
            EXPECT_EQ(p->cycles_this_frame, c.budget + 1);
        }
        EXPECT_EQ(p->slices, slices + 1);  // counted even when no budget is left
        kill_process(p);
    }
}

TEST_F(Slices, DebtIsPaidFirstAndCapped) {
    process_record* p = spawn(fwt::FLIP_LOOP);
    run_process_slice(p, 1.0);  // reaches its first flip

    // A debt below the budget is paid out of it; one that covers the budget
    // sits the whole slice out (not even one instruction runs) and charges
    // the frame nothing; above the cap it is forgotten.
    struct Case {
        int32_t debt;
        int32_t min_used, max_used;
        int32_t debt_left_min, debt_left_max;
    };
    const Case cases[] = {
        {1000, 1000, 279621, 0, 0},
        {279619, 279619, 279621, 0, 64},
        {279620, 0, 0, 0, 0},
        {3000000, 0, 0, 2796200 - 279620, 2796200 - 279620},
    };
    for (const Case& c : cases) {
        total_frame_cycles = 0;
        p->cycle_debt = c.debt;
        int32_t slices = p->slices;
        int32_t used = run_process_slice(p, 1.0);
        EXPECT_GE(used, c.min_used) << c.debt;
        EXPECT_LE(used, c.max_used) << c.debt;
        EXPECT_GE(p->cycle_debt, c.debt_left_min) << c.debt;
        EXPECT_LE(p->cycle_debt, c.debt_left_max) << c.debt;
        EXPECT_EQ(p->slices, slices + 1) << c.debt;
        if (c.max_used == 0) {
            EXPECT_EQ(total_frame_cycles, 0) << c.debt;
        }
    }
}

TEST_F(Slices, NestedSliceRestoresCallersCounters) {
    process_record* p = spawn("while true do end");
    for (double fraction : {1.0, 0.0}) {
        cproc = root;
        cpu_cycles = 123;
        cpu_cycles_max = 456;
        cpu_superyielding = 7;
        int32_t before = root->cycles_this_frame;
        int32_t used = run_process_slice(p, fraction);
        EXPECT_EQ(cpu_cycles, 123);
        EXPECT_EQ(cpu_cycles_max, 456);
        EXPECT_EQ(cpu_superyielding, 7);
        EXPECT_EQ(cproc, root);
        EXPECT_EQ(root->cycles_this_frame, before + used);  // the caller is charged too
        total_frame_cycles = 0;
    }
    cpu_cycles = 0;
    cpu_cycles_max = 0x7fffffff;
    cpu_superyielding = 0;
}

TEST_F(Slices, Outcomes) {
    process_record* done = spawn("local x = 1");
    uint64_t done_id = done->id;
    run_process_slice(done, 1.0);
    EXPECT_EQ(get_process(done_id), nullptr);  // finished: removed in the same call

    process_record* yielder = spawn(fwt::FLIP_LOOP);
    run_process_slice(yielder, 1.0);
    EXPECT_EQ(yielder->state, PROC_RUNNING);
    EXPECT_TRUE(yielder->flipped);

    events();
    process_record* bad = spawn("local t = nil\nlocal y = t.x", "bad");
    uint64_t bad_id = bad->id;
    run_process_slice(bad, 1.0);
    EXPECT_EQ(get_process(bad_id), nullptr);
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    std::string from = "_from=" + std::to_string(bad_id);
    for (const std::string& e : ev) EXPECT_NE(e.find(from), std::string::npos) << e;
    EXPECT_NE(ev[0].find("content=\"*runtime error\""), std::string::npos) << ev[0];
    EXPECT_NE(ev[1].find("attempt to index"), std::string::npos) << ev[1];
    EXPECT_NE(ev[2].find("traceback"), std::string::npos) << ev[2];

}

TEST_F(Slices, ErrorInId3KeepsItStopped) {
    processes_init();
    root = create_process_from_code(fwt::FLIP_LOOP, "[root]", "[root]");
    create_process_from_code(fwt::FLIP_LOOP, "two", "/system/two.lua");
    p3 = create_process_from_code("error('boom')", "three", "/system/three.lua");
    cproc = nullptr;
    run_process_slice(p3, 1.0);
    EXPECT_EQ(get_process(3), p3);
    EXPECT_EQ(p3->state, PROC_ERROR);
    EXPECT_EQ(run_process_slice(p3, 1.0), 0);
    // Its own error reports reached its own inbox; the last is the cut traceback.
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_NE(ev[1].find("boom"), std::string::npos);
    EXPECT_EQ(ev[2].find("/system/"), std::string::npos) << ev[2];
}

TEST_F(Slices, KernelErrorEndsTheProgram) {
    processes_init();
    root = create_process_from_code("error('kernel fault')", "[root]", "[root]");
    cproc = nullptr;
    EXPECT_EXIT(run_process_slice(root, 1.0), testing::ExitedWithCode(1), "");
}

TEST_F(Slices, WindowManagerErrorEndsTheProgram) {
    processes_init();
    root = create_process_from_code(fwt::FLIP_LOOP, "[root]", "[root]");
    process_record* wm = create_process_from_code("error('wm fault')", "wm", "/system/wm.lua");
    cproc = nullptr;
    EXPECT_EXIT(run_process_slice(wm, 1.0), testing::ExitedWithCode(1), "");
}

TEST_F(Slices, HoldAndBootClockGates) {
    struct Case {
        uint32_t headless, boot_finished;
        uint64_t boot_frames;  // frames since the boot clock started
        uint64_t hold;         // 0, or an id
        bool runs_id2, runs_id4;
    };
    process_record* app_p = spawn(fwt::FLIP_LOOP);
    process_record* two = get_process(2);
    const Case cases[] = {
        {1, 0, 0, 0, true, true},      // headless: no boot gate
        {0, 0, 10, 0, true, false},    // windowed, booting, clock at 166 ms
        {0, 0, 76, 0, true, true},     // windowed, clock past 1249 ms
        {0, 1, 0, 0, true, true},      // boot finished
        {1, 0, 0, 99, true, false},    // another process holds: ids from 4 wait
        {1, 0, 0, 4, true, true},      // the holder itself runs
        {1, 0, 0, 98, true, true},     // a hold held past its bound lapses
    };
    for (const Case& c : cases) {
        config.headless = c.headless;
        app.boot_finished = c.boot_finished;
        app.boot_clock_started = 1;
        app.frame = 1000;
        app.boot_frame = 1000 - c.boot_frames;
        app.hold_pid = c.hold == 4 ? app_p->id : c.hold;
        app.hold_since_us = cpu_now_us() - (c.hold == 98 ? HOLD_MAX_US + 1000 : 0);
        total_frame_cycles = 0;
        two->flipped = app_p->flipped = 0;
        EXPECT_EQ(run_process_slice(two, 0.1) > 0, c.runs_id2) << c.boot_frames << " " << c.hold;
        EXPECT_EQ(run_process_slice(app_p, 0.1) > 0, c.runs_id4) << c.boot_frames << " " << c.hold;
        if (c.hold == 98) {
            EXPECT_EQ(app.hold_pid, 0u);
        }
    }
    config.headless = 1;
    app.hold_pid = 0;
}

TEST_F(Slices, CollectorModeFlagKeepsIncrementalMode) {
    // Bit 0 of the process flags byte puts the collector back in incremental
    // mode after every frame; without it a script's choice stays.
    process_record* with = spawn(fwt::FLIP_LOOP);
    process_record* without = spawn(fwt::FLIP_LOOP);
    mem_poke(&with->mem, MEM_PROC_FLAGS, 1);
    mem_poke(&without->mem, MEM_PROC_FLAGS, 0);
    lua_gc(with->vm, LUA_GCGEN, 0, 0);
    lua_gc(without->vm, LUA_GCGEN, 0, 0);
    update_processes_after_frame();
    EXPECT_EQ(lua_gc(with->vm, LUA_GCGEN, 0, 0), LUA_GCINC);
    EXPECT_EQ(lua_gc(without->vm, LUA_GCGEN, 0, 0), LUA_GCGEN);
}

TEST_F(Slices, MemoryLimit) {
    process_record* p = spawn(fwt::FLIP_LOOP);
    uint64_t id = p->id;
    events();
    p->vm_bytes_baseline = -PROCESS_MEMORY_LIMIT;  // account far over the limit
    run_process_slice(p, 1.0);
    EXPECT_EQ(get_process(id), nullptr);
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("content=\"*runtime error: out of memory\""), std::string::npos) << ev[0];

    process_record* q = spawn(fwt::FLIP_LOOP);
    id = q->id;
    q->kill_requested = 1;
    run_process_slice(q, 1.0);
    EXPECT_EQ(get_process(id), nullptr);
}

TEST_F(Slices, AllocatorCharges) {
    process_record* p = spawn("");
    cproc = p;
    struct Case {
        size_t nsize;
        size_t charge;
        int32_t cycles;
    };
    const Case cases[] = {{1, 10, 4}, {6400, 7000, 104}, {64, 1, 5}, {0x10000, 0, 1028}};
    for (const Case& c : cases) {
        int64_t bytes = p->vm_bytes;
        cpu_cycles = 0;
        void* b = l_alloc(p, nullptr, 0, c.nsize, 0, c.charge);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(cpu_cycles, c.cycles) << c.nsize;
        EXPECT_EQ(p->vm_bytes, bytes + (int64_t)c.charge);
        memset(b, 0xAB, c.nsize);
        // Growing re-bills by the new charge; freeing costs nothing.
        b = l_alloc(p, b, c.nsize, c.nsize * 2, 0, c.charge + 5);
        EXPECT_EQ(p->vm_bytes, bytes + (int64_t)c.charge + 5);
        EXPECT_EQ(((uint8_t*)b)[0], 0xAB);
        cpu_cycles = 0;
        EXPECT_EQ(l_alloc(p, b, c.nsize * 2, 0, 0, 0), nullptr);
        EXPECT_EQ(cpu_cycles, 0);
        EXPECT_EQ(p->vm_bytes, bytes);
    }
    cpu_cycles = 0;
    spend_cpu(0);
    EXPECT_EQ(cpu_cycles, 1);
    spend_cpu(-5);
    EXPECT_EQ(cpu_cycles, 1);
    spend_cpu(10);
    EXPECT_EQ(cpu_cycles, 11);
    cpu_cycles = 0;
    cproc = nullptr;
}

TEST_F(Slices, FrameBookkeeping) {
    process_record* p = spawn(fwt::FLIP_LOOP);
    struct Step {
        bool flipped;
        int32_t fps_after;
        uint64_t frame_time_after;
    };
    // Flipped last frame, then every other frame: fps 60 / (1 + 1) = 30,
    // frame_time + min(1 + 1, 3) per flip.
    p->frames_since_flip = 0;
    p->flipped = 1;
    p->frame_time = 0;
    const Step steps[] = {{false, 60, 0}, {true, 60, 2}, {false, 30, 2}, {true, 30, 4}};
    for (const Step& s : steps) {
        prepare_processes_for_frame();
        EXPECT_EQ(total_frame_cycles, 0);
        p->flipped = s.flipped;
        update_processes_after_frame();
        EXPECT_EQ(p->frame_time, s.frame_time_after);
        EXPECT_EQ(p->fps, s.fps_after);
    }
    prepare_processes_for_frame();
    p->cycles_this_frame = 500;
    prepare_processes_for_frame();
    EXPECT_EQ(p->cycles_last_frame, 500);
    EXPECT_EQ(p->cycles_this_frame, 0);
    // Deferred kills happen at the frame's end.
    uint64_t id = p->id;
    p->kill_requested = 1;
    update_processes_after_frame();
    EXPECT_EQ(get_process(id), nullptr);
}

TEST_F(Slices, KillingARunningProcessWaitsForItsSlice) {
    // Kills itself, then keeps running until the forced yield.
    process_record* p = spawn("_kill_process(pid()) x = 1 while true do flip() end");
    uint64_t id = p->id;
    run_process_slice(p, 1.0);
    EXPECT_EQ(get_process(id), nullptr);

    // Restarts itself: same id, fresh state.
    process_record* r = spawn("n = (n or 0) + 1 _kill_process(pid(), 1) while true do flip() end");
    id = r->id;
    run_process_slice(r, 1.0);
    ASSERT_EQ(get_process(id), r);
    EXPECT_EQ(r->state, PROC_RUNNING);
    lua_getglobal(r->vm, "n");
    EXPECT_TRUE(lua_isnil(r->vm, -1));  // not run yet in its new state
    lua_pop(r->vm, 1);

    // A child that tries to slice its running parent gets nothing.
    process_record* parent = spawn(
        "child = _create_process_from_code('ok = _run_process_slice(' .. pid() .. ', 1.0)', 'c', '/c.lua')\n"
        "_run_process_slice(child, 0.5) while true do flip() end");
    run_process_slice(parent, 1.0);
    EXPECT_EQ(parent->state, PROC_RUNNING);
}

}  // namespace
