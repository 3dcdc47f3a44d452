// The numbered invariants of the process table and of a page table and its
// account are checked in checked builds: a broken one stops the program.
#include <gtest/gtest.h>

#include <cstdlib>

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

TEST_F(InvariantsDeathTest, ProcessTable) {
    fwt::make_system_processes();
    process_table_check();  // a table the kernel built holds
    EXPECT_DEATH({ process[1] = nullptr; process_table_check(); }, "ASSERT failed: p != nullptr");  // P1
    EXPECT_DEATH({ process[2]->id = process[0]->id; process_table_check(); }, "ASSERT failed: i == 0 \\|\\|");  // P2
    EXPECT_DEATH({ process[num_processes] = process[0]; process_table_check(); }, "== nullptr");  // P1
    EXPECT_DEATH({ process[0]->running = -1; process_table_check(); }, "running >= 0");  // P4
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
