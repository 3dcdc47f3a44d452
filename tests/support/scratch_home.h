// A scratch data directory for C++ tests: every setting at its default and
// the log kept there instead of in the person's own directory.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/config.h"
#include "base/kato.h"

namespace fwt {

// Sets every setting to its default with the data directory `name` under the
// test temporary folder (made when missing), and closes the log so that it
// reopens there. Returns the directory.
inline std::string use_scratch_home(const std::string& name) {
    config_set_defaults();
    std::string dir = testing::TempDir() + name;
    mkdir(dir.c_str(), 0755);
    snprintf(config.home_path, sizeof config.home_path, "%s", dir.c_str());
    kato_debug_close();
    return dir;
}

}  // namespace fwt
