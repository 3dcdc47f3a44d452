// Keeps the log of the tests in a scratch data directory instead of
// the user's own, with the settings at their defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/kato.h"
#include "base/config.h"

namespace {

struct ScratchHomeEnv : testing::Environment {
    void SetUp() override {
        config_set_defaults();
        std::string dir = testing::TempDir() + "fw_test_home";
        mkdir(dir.c_str(), 0755);
        snprintf(config.home_path, sizeof config.home_path, "%s", dir.c_str());
        kato_debug_close();
    }
    void TearDown() override { kato_debug_close(); }
};

const auto* env = testing::AddGlobalTestEnvironment(new ScratchHomeEnv);

}  // namespace
