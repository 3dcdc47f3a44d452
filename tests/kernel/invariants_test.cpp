// The numbered invariants of the process table and of a page table and its
// account: the kernel keeps them through its changes (every build), and a
// broken one stops the program in checked builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/fw_assert.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "../support/process_fixture.h"

namespace {

struct InvariantsDeathTest : testing::Test {
    void SetUp() override {
        if (!FW_ASSERTS_ON) GTEST_SKIP() << "asserts are off in this build";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fwt::reset_machine();
    }
    void TearDown() override { processes_init(); }
};

// P1-P3 seen from outside the checker, so that they are tested in every
// build: the live records packed at the front in rising id order below
// process_id, every slot after them empty, cproc and the root live or null.
void expect_sound_table(const char* after) {
    SCOPED_TRACE(after);
    for (int i = 0; i < num_processes; i++) {
        ASSERT_NE(process[i], nullptr) << "slot " << i;
        if (i > 0) {
            EXPECT_LT(process[i - 1]->id, process[i]->id) << "slot " << i;
        }
        EXPECT_LT(process[i]->id, process_id) << "slot " << i;
    }
    for (int i = num_processes; i < MAX_PROCESSES; i++) EXPECT_EQ(process[i], nullptr) << "slot " << i;
    EXPECT_TRUE(!cproc || get_process_slot(cproc) >= 0);
    EXPECT_TRUE(!root_process || get_process_slot(root_process) >= 0);
}

std::vector<uint64_t> table_ids() {
    std::vector<uint64_t> ids;
    for (int i = 0; i < num_processes; i++) ids.push_back(process[i]->id);
    return ids;
}

struct ProcessTable : testing::Test {
    void SetUp() override { fwt::reset_machine(); }
    void TearDown() override { processes_init(); }
};

// Kills at the front, in the middle and at the end, restarts and new
// records keep the table sound, and the kernel's own checks (checked
// builds) stay quiet through them.
TEST_F(ProcessTable, StaysSoundThroughKillsAndRestarts) {
    for (int i = 0; i < 6; i++) ASSERT_NE(create_process_from_code(fwt::FLIP_LOOP, "p", "/apps/p.lua"), nullptr);
    root_process = process[0];
    cproc = process[5];
    expect_sound_table("six made");
    kill_process_by_id(3);
    expect_sound_table("a middle one killed");
    kill_process_by_id(6);  // the last, and cproc
    EXPECT_EQ(cproc, nullptr);
    expect_sound_table("the last one killed");
    restart_process(get_process(4));
    expect_sound_table("one restarted");
    kill_process_by_id(1);  // the first, and the root
    EXPECT_EQ(root_process, nullptr);
    expect_sound_table("the first one killed");
    ASSERT_NE(create_process_from_code(fwt::FLIP_LOOP, "q", "/apps/q.lua"), nullptr);
    expect_sound_table("one made after the kills");
    EXPECT_EQ(table_ids(), (std::vector<uint64_t>{2, 4, 5, 7}));
}

// The checker stops the program for a table broken in its last live slot
// or just past it, where a check that ends early would miss it.
TEST_F(InvariantsDeathTest, ProcessTable) {
    struct breakage {
        const char* what;
        void (*apply)();
    };
    const breakage cases[] = {
        {"a hole among the live records (P1)", [] { process[num_processes - 1] = nullptr; }},
        {"a record after the live ones (P1)", [] { process[num_processes] = process[0]; }},
        {"ids out of order (P2)", [] { process[num_processes - 1]->id = process[0]->id; }},
        {"an id not yet given (P2)", [] { process[num_processes - 1]->id = process_id; }},
        {"a state outside the three (P4)", [] { process[num_processes - 1]->state = 7; }},
        {"a negative running count (P4)", [] { process[num_processes - 1]->running = -1; }},
        {"cproc outside the table (P3)", [] {
             static process_record stray{};
             cproc = &stray;
         }},
    };
    fwt::make_system_processes();
    process_table_check();  // a table the kernel built holds
    for (const breakage& b : cases) {
        SCOPED_TRACE(b.what);
        EXPECT_DEATH({ b.apply(); process_table_check(); }, "ASSERT failed");
    }
}

TEST_F(InvariantsDeathTest, PageAccount) {
    fwc_page_table* pt = (fwc_page_table*)calloc(1, sizeof(fwc_page_table));
    mem_init_process_pages(pt);
    EXPECT_EQ(pt->page_bytes, 16 * MEM_PAGE_SIZE);
    EXPECT_DEATH({ pt->page_bytes += MEM_PAGE_SIZE; mem_free_pages(pt); }, "own_pages \\* MEM_PAGE_SIZE");  // M3
    EXPECT_DEATH({ pt->page_len[3] = 0; mem_free_pages(pt); }, "page_ptr\\[i\\] == nullptr");  // M1
    mem_free_pages(pt);
    EXPECT_EQ(pt->page_bytes, 0);
    free(pt);
}

}  // namespace
