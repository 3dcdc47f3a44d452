// Scratch folders for tests: made fresh under the test temporary folder and
// removed with all they hold, without a shell.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fwt {

// A new empty folder named prefix + six random characters (tests that run
// side by side get different ones). A failure to make it fails the test.
inline std::string make_scratch_dir(const std::string& prefix) {
    std::string t = testing::TempDir() + prefix + "XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "could not make a scratch folder " << t;
        return t;
    }
    return buf.data();
}

// Removes dir and everything in it; true when it is gone.
inline bool remove_tree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return !ec && !std::filesystem::exists(dir, ec);
}

// The folder `name` under the test temporary folder, emptied (made when
// missing): for a folder whose name a test needs to know beforehand.
inline std::string fresh_named_dir(const std::string& name) {
    std::string d = testing::TempDir() + name;
    remove_tree(d);
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    if (ec) ADD_FAILURE() << "could not make " << d << ": " << ec.message();
    return d;
}

}  // namespace fwt
