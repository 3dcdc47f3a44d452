/*
 * Tests the host path helpers and the debug log. Each test holds an Env whose destructor restores
 * the global config and HOME, frees the loaded data file and closes the log, so cases may change
 * all of them. Paths are built into KATO_PATH_LEN buffers, and the tests check both the resulting
 * text and which folders were created on disk.
 */
#include "base/kato.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "base/config.h"
#include "base/datfile.h"
#include "kernel/process.h"
#include "../support/scratch_dir.h"

namespace {

std::string fresh_dir(const char* name) { return fwt::fresh_named_dir(name); }

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_file(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Captures config and HOME on construction, so the destructor restores them even when a failed
// assertion ends the test early.
struct Env {
    host_config saved = config;
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    ~Env() {
        config = saved;
        setenv("HOME", home.c_str(), 1);
        free_dat_files();
        kato_debug_close();
    }
};

// Writes a one-blob data file whose first record is text and loads it, so the path helpers find it
// as record 0.
void set_record0(const std::string& text) {
    free_dat_files();
    std::string path = testing::TempDir() + "rec0.dat";
    FILE* f = fopen(path.c_str(), "wb");
    uint32_t n = (uint32_t)text.size();
    unsigned char h[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n};
    fwrite(h, 1, 4, f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    load_dat_file_from_path(path.c_str());
}

TEST(HostPaths, DataDirectoryRules) {
    Env env;
    std::string home = fresh_dir("kato_home");
    setenv("HOME", home.c_str(), 1);
    config_set_defaults();
    char out[KATO_PATH_LEN];

    struct Case {
        const char* home_path;   // -home setting
        const char* record0;     // nullptr: no record
        std::string want;
    };
    const std::string base = home + "/.brindlecap/Fernwick/exp/";
    // A non-empty record 0 that is a plain name picks the folder under exp/, and anything else
    // falls back to "shared". A -home setting replaces the base, with backslashes turned into '/'
    // and no doubled '/'.
    const Case cases[] = {
        {"", nullptr, base + "shared/x.txt"},
        {"", "foo", base + "foo/x.txt"},
        {"", "", base + "shared/x.txt"},
        {"", "../evil", base + "shared/x.txt"},
        {"", "a/b", base + "shared/x.txt"},
        {" /spaced", nullptr, base + "shared/x.txt"},  // a leading space: not set
        {"C:\\data\\fw", nullptr, "C:/data/fw/x.txt"},
        {"/tmp/h/", nullptr, "/tmp/h/x.txt"},
    };
    for (const Case& c : cases) {
        free_dat_files();
        if (c.record0) set_record0(c.record0);
        snprintf(config.home_path, sizeof config.home_path, "%s", c.home_path);
        kato_prefix_with_appdata_path("x.txt", out);
        EXPECT_EQ(std::string(out), c.want) << c.home_path << " / " << (c.record0 ? c.record0 : "-");
    }
    EXPECT_TRUE(is_dir(base + "foo"));
    EXPECT_TRUE(is_dir(base + "shared"));
    EXPECT_FALSE(is_dir("C:"));  // nothing is created under a -home root

    // Without HOME, relative to the working directory.
    free_dat_files();
    config.home_path[0] = 0;
    // With HOME empty the path falls back to "exp/shared/" relative to the working directory, and
    // that folder is created there.
    setenv("HOME", "", 1);
    std::string cwd = fresh_dir("kato_cwd");
    char old[1024];
    // The working directory is saved and restored so that later tests run where they started.
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    kato_prefix_with_appdata_path("y", out);
    EXPECT_STREQ(out, "exp/shared/y");
    EXPECT_TRUE(is_dir(cwd + "/exp/shared"));
    ASSERT_EQ(chdir(old), 0);
}

TEST(HostPaths, DesktopAndProgram) {
    Env env;
    config_set_defaults();
    char out[KATO_PATH_LEN];
    // A home without a Desktop folder (nor the home itself): both are made.
    std::string home = fresh_dir("kato_desk_home") + "/someone";
    setenv("HOME", home.c_str(), 1);
    // Both the missing home and its Desktop folder are created.
    kato_prefix_with_desktop_path("shot.png", out);
    EXPECT_EQ(std::string(out), home + "/Desktop/shot.png");
    EXPECT_TRUE(is_dir(home + "/Desktop"));
    std::string desk = fresh_dir("kato_desk") + "/captures/deep";
    snprintf(config.desktop_path, sizeof config.desktop_path, "%s", desk.c_str());
    // A configured desktop_path is used as given and created along with its missing parents.
    kato_prefix_with_desktop_path("a", out);
    EXPECT_EQ(std::string(out), desk + "/a");
    EXPECT_TRUE(is_dir(desk));
    config.desktop_path[0] = 0;
    setenv("HOME", "", 1);
    // With no desktop_path and no HOME the name comes back unchanged.
    kato_prefix_with_desktop_path("b", out);
    EXPECT_STREQ(out, "b");

    // The program path is absolute and ends with the file name.
    kato_prefix_with_program_path("sysrom.dat", out);
    std::string p = out;
    EXPECT_EQ(p.substr(p.size() - 11), "/sysrom.dat");
    EXPECT_EQ(p[0], '/');
}

TEST(HostLog, LineFormatAndPlace) {
    Env env;
    config_set_defaults();
    std::string dir = fresh_dir("kato_log");
    snprintf(config.home_path, sizeof config.home_path, "%s", dir.c_str());  // no trailing '/'
    // Closing first makes the next message open the log under the new home path.
    kato_debug_close();

    process_record* saved = cproc;
    std::unique_ptr<process_record> p(new process_record{});
    p->id = 7;
    cproc = nullptr;
    // With no current process the id field prints as 000.
    kato_debug("first\n");
    cproc = p.get();
    kato_debug("><both marks dropped\n");
    kato_debug("<>only the first\n");
    kato_debugf("value %d %s\n", 42, "x");
    // A null message must write nothing.
    kato_debug(nullptr);
    cproc = saved;

    std::string log = read_file(dir + "/log.txt");
    // Each line is '[', six digits, a space, the three-digit process id, "] " and then the text. A
    // leading "><" is removed entirely, while from "<>" only the '<' is removed.
    std::regex want(
        "\\[\\d{6} 000\\] first\n"
        "\\[\\d{6} 007\\] both marks dropped\n"
        "\\[\\d{6} 007\\] >only the first\n"
        "\\[\\d{6} 007\\] value 42 x\n");
    EXPECT_TRUE(std::regex_match(log, want)) << log;

    // The log is truncated when it is opened again.
    kato_debug_close();
    kato_debug("again\n");
    // Reopening truncates the file, so only the new message remains.
    EXPECT_NE(read_file(dir + "/log.txt").find("again"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/log.txt").find("first"), std::string::npos);
}

}  // namespace
