// Host files opened for writing and never closed: dropping them (at the
// close of the process that opened them, at exit, at reboot) leaves no
// temporary file and the old file as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "../support/scratch_dir.h"

namespace {

// This is the process id the storage hook reports. open_write sets it only for the length of its
// call, and the id is 0 otherwise.
uint64_t g_pid = 0;
uint64_t test_pid() { return g_pid; }
void quiet(const char*) {}

// The helper waits for pending write-backs, then lists names. It skips dot-names except those
// starting with ".fwtmp", so temporary files show up in the count.
std::vector<std::string> names_in(const std::string& dir) {
    wait_write_backs(nullptr);
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).rfind(".fwtmp", 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Stores land on the host once the writer thread has renamed them.
std::string read_host(const std::string& path) {
    wait_write_backs(nullptr);
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each test gets a fresh scratch folder mounted at "/" that holds old.txt with the contents "old".
struct HostWrites : testing::Test {
    std::string host;
    void SetUp() override {
        host = fwt::make_scratch_dir("fw_hostw_");
        storage_env env{};
        env.print = quiet;
        env.process_id = test_pid;
        storage_set_env(env);
        pfile_init();
        pfile_reset();
        mount_host_path("/", host.c_str());
        std::ofstream(host + "/old.txt") << "old";
    }
    void TearDown() override {
        pfile_reset();
        storage_reset_env();
        fwt::remove_tree(host);
    }
    // The file is opened and written as process pid and then left open, so the caller decides
    // between closing it and dropping it.
    pfile_slot* open_write(uint64_t pid, const char* path) {
        g_pid = pid;
        pfile_slot* f = pfopen(path, "w");
        if (f) pfwrite("new", 1, 3, f);
        g_pid = 0;
        return f;
    }
};

TEST_F(HostWrites, DroppedByOwnerThenAll) {
    ASSERT_NE(open_write(7, "/old.txt"), nullptr);
    ASSERT_NE(open_write(8, "/other.txt"), nullptr);
    // Writes that are open but not yet closed each hold a temporary file beside the target.
    EXPECT_EQ(names_in(host).size(), 3u);  // old.txt and two temporary files

    // Process 9 opened nothing, so nothing is dropped; dropping 7 then removes only its own write
    // and temporary file.
    EXPECT_EQ(pfile_drop_host_writes(9), 0);
    EXPECT_EQ(pfile_drop_host_writes(7), 1);
    EXPECT_EQ(names_in(host).size(), 2u);
    EXPECT_EQ(read_host(host + "/old.txt"), "old");

    // Id 0 drops the write still left, which was process 8's. The count goes to 1 and no host
    // entries remain.
    EXPECT_EQ(pfile_drop_host_writes(0), 1);
    EXPECT_EQ(names_in(host), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_KIND_HOST), 0);
}

TEST_F(HostWrites, ResetClearsOpenHostEntries) {
    ASSERT_NE(open_write(3, "/old.txt"), nullptr);
    // A reset drops the open write without landing it, the same as dropping it does.
    pfile_reset();
    EXPECT_EQ(names_in(host), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_KIND_HOST), 0);
    EXPECT_EQ(read_host(host + "/old.txt"), "old");
}

TEST_F(HostWrites, ClosedWriteStillLands) {
    pfile_slot* f = open_write(4, "/old.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pfclose(f), 0);
    // After a close there is nothing left to drop for that process, and the write lands.
    EXPECT_EQ(pfile_drop_host_writes(4), 0);
    EXPECT_EQ(read_host(host + "/old.txt"), "new");
    EXPECT_EQ(names_in(host), std::vector<std::string>{"old.txt"});
}

}  // namespace
