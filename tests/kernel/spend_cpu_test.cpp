/*
 * Checks spend_cpu: a negative charge adds nothing, zero still adds one, and the count saturates
 * at INT32_MAX.
 */
#include <gtest/gtest.h>

#include "base/cpu.h"

TEST(SpendCpu, ChargesAtLeastOneAndSaturates) {
    cpu_cycles = 10;
    spend_cpu(-5);
    EXPECT_EQ(cpu_cycles, 10);
    spend_cpu(0);
    EXPECT_EQ(cpu_cycles, 11);
    spend_cpu(INT64_MAX);
    EXPECT_EQ(cpu_cycles, INT32_MAX);
    spend_cpu(100);
    EXPECT_EQ(cpu_cycles, INT32_MAX);
    cpu_cycles = 0;
}
