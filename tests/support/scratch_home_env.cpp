// Keeps the log of the tests in a scratch data directory instead of
// the user's own, with the settings at their defaults.
#include <gtest/gtest.h>

#include "base/kato.h"
#include "scratch_home.h"

namespace {

struct ScratchHomeEnv : testing::Environment {
    void SetUp() override { fwt::use_scratch_home("fw_test_home"); }
    void TearDown() override { kato_debug_close(); }
};

const auto* env = testing::AddGlobalTestEnvironment(new ScratchHomeEnv);

}  // namespace
