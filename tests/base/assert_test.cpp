// FW_ASSERT: loud in checked builds (the sanitizer build), nothing elsewhere.
#include <gtest/gtest.h>

#include "base/fw_assert.h"

namespace {

TEST(Assert, ChecksOnlyInCheckedBuilds) {
    int evaluated = 0;
    FW_ASSERT(++evaluated == 1);
    // A release build compiles the condition away: no side effect, no cost.
    EXPECT_EQ(evaluated, FW_ASSERTS_ON ? 1 : 0);
}

TEST(AssertDeathTest, AFailedAssertSaysWhereAndStops) {
    if (!FW_ASSERTS_ON) GTEST_SKIP() << "asserts are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FW_ASSERT(1 + 1 == 3),
                 "\\*\\* ASSERT failed: 1 \\+ 1 == 3 :: .*assert_test\\.cpp:[0-9]+ in .*TestBody\\(\\)");
}

}  // namespace
