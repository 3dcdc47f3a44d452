/*
 * Tests the process table and the records create_process_from_code builds. Ids rise from 1 and a
 * killed id is not given out again, and the table stays compacted in id order after kills. The
 * record current at creation becomes the parent. It also checks a new record's memory, wavetable
 * and globals, the refusal of bad or binary code and of a full table, what restart keeps and
 * renews, and that create-kill cycles return every buffer.
 */
#include "kernel/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/message.h"
#include "script/lua.h"
#include "userdata/userdata.h"
#include "userdata/userdata_header.h"

#include "../support/process_fixture.h"

namespace {

struct Kernel : testing::Test {
    void SetUp() override {
        fwt::reset_machine();
        app.audio_synced_pid = -3;
    }
    void TearDown() override { processes_init(); }

    // Ids in slot order, read through the public index accessor.
    static std::vector<uint64_t> table_ids() {
        std::vector<uint64_t> ids;
        for (int i = 0; i < get_process_count(); i++) ids.push_back(get_process_by_index(i)->id);
        return ids;
    }

    // Type name of a global of p's state.
    static std::string global_type(process_record* p, const char* name) {
        // Pushes the global, reads its type name, then pops it so p's stack is left as it was.
        lua_getglobal(p->vm, name);
        std::string t = lua_typename(p->vm, lua_type(p->vm, -1));
        lua_pop(p->vm, 1);
        return t;
    }
};

TEST_F(Kernel, CreateKillAndSlots) {
    process_record* a = create_process_from_code("x = 1", "a", "/apps/a.lua");
    process_record* b = create_process_from_code("x = 2", "b", "/apps/b.lua");
    process_record* c = create_process_from_code("x = 3", "c", "/apps/c.lua");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(table_ids(), (std::vector<uint64_t>{1, 2, 3}));
    kill_process(b);
    process_record* d = create_process_from_code("x = 4", "d", "/apps/d.lua");
    ASSERT_TRUE(d);
    // Killing id 2 moves id 3 down to slot 1. The new record takes the next id, 4, and the end
    // slot.
    EXPECT_EQ(table_ids(), (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_EQ(get_process_by_index(2), d);
    EXPECT_EQ(get_process_by_index(3), nullptr);
    EXPECT_EQ(get_process_by_index(-1), nullptr);
    EXPECT_EQ(get_process(3), c);
    EXPECT_EQ(get_process(2), nullptr);

    // Records don't move when an earlier one is killed.
    kill_process(a);
    EXPECT_EQ(get_process(3), c);
    // c's record keeps its address while its slot moves from 1 to 0.
    EXPECT_EQ(get_process_by_index(0), c);
    // A pointer that is not a live slot is ignored.
    process_record stray{};
    kill_process(&stray);
    kill_process(nullptr);
    // Neither call changed the table, so ids 3 and 4 remain.
    EXPECT_EQ(get_process_count(), 2);
}

TEST_F(Kernel, InitialisedRecord) {
    process_record* root = create_process_from_code("x = 1", "[root]", "[root]");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->parent_id, 0u);
    EXPECT_EQ(cproc, root);  // created with no current process: stays current
    process_record* p = create_process_from_code("y = 2", "app", "/system/apps/app.lua");
    ASSERT_TRUE(p);
    EXPECT_EQ(cproc, root);
    // The parent is the process current at creation, which stays current afterwards.
    EXPECT_EQ(p->parent_id, root->id);
    EXPECT_STREQ(p->working_dir, "/");
    EXPECT_EQ(p->state, PROC_RUNNING);
    EXPECT_EQ(p->inbox->size, 16385u);
    EXPECT_EQ(p->inbox->tag, BUFTAG_INBOX);
    for (int page = 0; page < 16; page++) EXPECT_EQ(p->mem.page_len[page], 4096);
    for (int page = 8; page < 12; page++) EXPECT_EQ(p->mem.page_flags[page] & 2, 2);
    EXPECT_EQ(mem_peek(&p->mem, MEM_PROC_FLAGS), 0);
    // 64 KB at start, the instrument's page at 0x40000 and the wavetable's 136 pages.
    EXPECT_EQ(p->mem.page_bytes, 65536 + 4096 + 136 * 4096);
    // The new process's wavetable bytes equal root's, checked every 4093 bytes from MEM_WAVETABLE
    // to the top of the 16 MB space.
    for (uint32_t a = MEM_WAVETABLE; a < 0x1000000; a += 4093)
        ASSERT_EQ(mem_peek(&p->mem, a), mem_peek(&root->mem, a)) << std::hex << a;
    // Samples of the default wavetable, from its formulas: the first sine
    // table, the first skewed triangle, and the pulse family.
    struct Sample {
        uint32_t index;
        int16_t value;
    };
    const Sample samples[] = {
        {0x4000 + 0, 0},      {0x4000 + 256, -32766}, {0x4000 + 768, 32766},
        {0x14000 + 0, 0},     {0x14000 + 256, -32768}, {0x14000 + 768, 32767},
        {0x34000, -32767},    {0x34000 + 40 * 1024, -32767}, {0x34000 + 63 * 1024 + 1023, 32767},
    };
    for (const Sample& smp : samples) {
        // Samples are 16-bit, so index i sits at byte 2 * i of the wavetable.
        EXPECT_EQ((int16_t)mem_peek2(&root->mem, MEM_WAVETABLE + 2 * smp.index), smp.value) << std::hex << smp.index;
        EXPECT_EQ((int16_t)mem_peek2(&p->mem, MEM_WAVETABLE + 2 * smp.index), smp.value) << std::hex << smp.index;
    }
    // Default instrument bytes.
    EXPECT_EQ(mem_peek(&p->mem, 0x40001), 0x01);
    EXPECT_EQ(mem_peek(&p->mem, 0x40004), 0x06);
    EXPECT_EQ(mem_peek4(&p->mem, 0x401E0), 0xFF0AF800u);

    // Install order: libraries, then the API (its load replaces the library's),
    // host globals, then the typed-array metatable.
    EXPECT_EQ(global_type(p, "string"), "table");
    EXPECT_EQ(global_type(p, "_run_process_slice"), "function");
    EXPECT_EQ(global_type(p, "_open_host_path"), "function");
    EXPECT_EQ(global_type(p, "USERDATA"), "table");
    EXPECT_EQ(global_type(p, "load"), "function");

    struct Case {
        const char* path;
        uint32_t is_system;
    };
    const Case cases[] = {{"/system/x.lua", 1}, {"/systemx/x.lua", 0}, {"/system", 0}, {"/sys", 0}, {"", 0}};
    // Only paths starting with "/system/", slash included, make a system process; "/system" and
    // "/systemx/" do not. Each record is killed so the next case starts from the same table.
    for (const Case& c : cases) {
        process_record* q = create_process_from_code("", "q", c.path);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->is_system, c.is_system) << c.path;
        kill_process(q);
    }
    // Long names and paths are cut, not overrun.
    std::string long_name(100, 'n'), long_path(400, 'p');
    process_record* q = create_process_from_code("", long_name.c_str(), long_path.c_str());
    ASSERT_TRUE(q);
    EXPECT_EQ(strlen(q->name), 63u);
    EXPECT_EQ(strlen(q->path), 255u);
}

TEST_F(Kernel, SyntaxErrorUsesAnIdAndReports) {
    create_process_from_code("", "root", "[root]");
    create_process_from_code("", "two", "/system/two.lua");
    process_record* p3 = create_process_from_code("", "three", "/system/three.lua");
    ASSERT_TRUE(p3);
    uint64_t before = process_id;
    // The failed creation leaves three records but still uses up the next id, 4, so the good
    // process after it gets 5.
    EXPECT_EQ(create_process_from_code("x = = 1", "bad", "/apps/bad.lua"), nullptr);
    EXPECT_EQ(get_process_count(), 3);
    EXPECT_EQ(process_id, before + 1);
    process_record* ok = create_process_from_code("x = 1", "good", "/apps/good.lua");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, before + 1);  // two above the last good one

    // Process 3 holds two reports from the failed id 4: a syntax-error message and a second that
    // contains "bad".
    std::vector<std::string> msgs = fwt::inbox(p3);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[0].find("content=\"*syntax error\""), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find("_from=4"), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[1].find("bad"), std::string::npos) << msgs[1];
    EXPECT_EQ(cproc->id, 1u);  // the creator is current again
}

TEST_F(Kernel, BinaryCodeIsRefused) {
    create_process_from_code("", "root", "[root]");
    create_process_from_code("", "two", "/system/two.lua");
    process_record* p3 = create_process_from_code("", "three", "/system/three.lua");
    ASSERT_TRUE(p3);
    // Code starting with Lua's binary chunk signature is refused, since loading takes text chunks
    // only (mode 't').
    EXPECT_EQ(create_process_from_code("\x1bLua\x54\x00", "bin", "/apps/bin.lua"), nullptr);
    std::vector<std::string> msgs = fwt::inbox(p3);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[1].find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << msgs[1];
}

TEST_F(Kernel, RestartKeepsIdNameCode) {
    create_process_from_code("", "root", "[root]");
    process_record* p = create_process_from_code("counter = (counter or 0) + 1", "app", "/apps/app.lua");
    ASSERT_TRUE(p);
    uint64_t id = p->id;
    mem_poke(&p->mem, 0x20000, 9);
    // audio_pid points at the process before the restart, and the restart replaces it with -2.
    app.audio_pid = (int64_t)id;
    restart_process(p);
    EXPECT_EQ(p->id, id);
    EXPECT_STREQ(p->name, "app");
    EXPECT_STREQ(p->path, "/apps/app.lua");
    EXPECT_STREQ(p->code, "counter = (counter or 0) + 1");
    EXPECT_EQ(mem_peek(&p->mem, 0x20000), 0);  // fresh memory
    // A restarted record's process flags byte is 1, where a newly created one's is 0.
    EXPECT_EQ(mem_peek(&p->mem, MEM_PROC_FLAGS), 1);
    EXPECT_EQ(app.audio_pid, -2);
    EXPECT_EQ(p->state, PROC_RUNNING);
    EXPECT_NE(p->vm, nullptr);
    // The record keeps slot 1, after root.
    EXPECT_EQ(get_process_slot(p), 1);
}

// What it owes (debt, a lapsed hold, the long-call time it used) stays.
TEST_F(Kernel, RestartKeepsDues) {
    create_process_from_code("", "root", "[root]");
    process_record* p = create_process_from_code("", "app", "/apps/app.lua");
    ASSERT_TRUE(p);
    p->cycle_debt = 123456;
    p->hold_lapsed = 1;
    p->long_call_us = 7;
    p->long_call_at_us = 8;
    p->long_call_drew_us = 9;
    restart_process(p);
    EXPECT_EQ(p->cycle_debt, 123456);
    EXPECT_EQ(p->hold_lapsed, 1);
    EXPECT_EQ(p->long_call_us, 7);
    EXPECT_EQ(p->long_call_at_us, 8);
    EXPECT_EQ(p->long_call_drew_us, 9);
    EXPECT_EQ(p->cycles_this_frame, 0);  // counters that are no debt start again
}

TEST_F(Kernel, TableFullIsRefused) {
    ASSERT_TRUE(create_process_from_code("", "p", "/p.lua"));
    // Bare records fill the rest of the table cheaply.
    while (num_processes < MAX_PROCESSES) {
        // Zeroed records with consecutive ids fill the table up to MAX_PROCESSES without any
        // script state.
        process_record* r = (process_record*)calloc(1, sizeof(process_record));
        r->id = process_id++;
        process[num_processes++] = r;
    }
    uint64_t next = process_id;
    EXPECT_EQ(create_process_from_code("", "p", "/p.lua"), nullptr);
    EXPECT_EQ(get_process_count(), MAX_PROCESSES);
    // Unlike a syntax error, a full table refuses the process before an id is used.
    EXPECT_EQ(process_id, next);
}

TEST_F(Kernel, CreateKillCyclesReleaseEverything) {
    create_process_from_code("", "root", "[root]");
    int32_t buffers = get_total_num_buffers();
    int64_t bytes = get_total_buffer_allocation();
    for (int i = 0; i < 1000; i++) {
        process_record* p = create_process_from_code("local t = {} for i = 1, 10 do t[i] = i end", "p", "/p.lua");
        ASSERT_TRUE(p);
        uint64_t id = p->id;
        // Odd rounds run a slice, in which the short script may finish and be removed. The record
        // is therefore looked up by id again before the kill.
        if (i % 2) run_process_slice(p, 0.01);  // may finish and remove it
        if (process_record* q = get_process(id)) kill_process(q);
    }
    // Buffer count and bytes return to their values with only root alive.
    EXPECT_EQ(get_total_num_buffers(), buffers);
    EXPECT_EQ(get_total_buffer_allocation(), bytes);
    EXPECT_EQ(get_process_count(), 1);
}

TEST_F(Kernel, NullSprite) {
    uint8_t* s = (uint8_t*)get_null_sprite();
    s[100] = 7;
    s = (uint8_t*)get_null_sprite();
    // The byte written at 100 reads 0 in the sprite the next call returns.
    EXPECT_EQ(s[100], 0);
    EXPECT_EQ(s[0] | s[1] << 8, 0x0203);
    userdata_header* h = (userdata_header*)s;
    // A 16 by 16 sprite with 256 elements, read through its userdata header.
    EXPECT_EQ(h->width, 16u);
    EXPECT_EQ(h->height, 16u);
    EXPECT_EQ(userdata_count(h), 256u);
}

}  // namespace
