// The numbered invariants of the file table and the mount table are checked
// in checked builds: a broken one stops the program.
#include <gtest/gtest.h>

#include "base/fw_assert.h"
#include "storage/pdisk.h"

namespace {

TEST(StorageInvariantsDeathTest, MountAndFileTables) {
    if (!FW_ASSERTS_ON) GTEST_SKIP() << "asserts are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pfile_init();
    pfile_reset();
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    pdisk_tables_check();  // tables the file system built hold
    EXPECT_DEATH({ pmount[pmounts].kind = MOUNT_KIND_RAM; pmount_table_check(); }, "memcmp");  // T1
    EXPECT_DEATH({ pmount[0].due = 5; pmount_table_check(); }, "m.dirty \\|\\| m.due == 0");  // T2
    EXPECT_DEATH({ pfile[7].counted = 1; pdisk_tables_check(); }, "counted == 0");           // F2
    pfile_reset();
}

}  // namespace
