// File history over a temporary host folder and history folder: day logs,
// blobs and deltas, fetching by time, and damaged history failing cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/config.h"
#include "storage/diff.h"
#include "storage/htable.h"
#include "storage/mmh3.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "storage/tidemark.h"
#include "../support/scratch_dir.h"

namespace {

time_t g_clock = 0;
time_t test_clock() { return g_clock; }
void quiet(const char*) {}

time_t utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Stores land on the host once the writer thread has renamed them.
std::string read_host(const std::string& path) {
    wait_write_backs(nullptr);
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

class Tidemark : public ::testing::Test {
protected:
    std::string host, hist;

    void SetUp() override {
        host = fwt::make_scratch_dir("fw_tm_host_");
        hist = fwt::make_scratch_dir("fw_tm_hist_");
        storage_env env{};
        env.print = quiet;
        storage_set_env(env);  // the default history hook: the file history
        pfile_init();
        pfile_reset();
        ASSERT_EQ(mount_ram_folder("/ram"), 0);
        ASSERT_EQ(mount_host_path("/", (host + "/").c_str()), 0);
        tidemark_set_root(hist.c_str());
        tidemark_set_clock(test_clock);
        g_clock = utc(2025, 3, 14, 9, 0, 0);
        config.tidemark = 1;
    }

    void TearDown() override {
        config.tidemark = 0;
        tidemark_close();
        tidemark_set_root(nullptr);
        tidemark_set_clock(nullptr);
        pfile_shutdown();
        storage_reset_env();
        fwt::remove_tree(host);
        fwt::remove_tree(hist);
    }

    void put(const std::string& path, const std::string& data) {
        pfile_slot* f = pfopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        pfwrite(data.data(), 1, (int64_t)data.size(), f);
        ASSERT_EQ(pfclose(f), 0);
    }

    std::string fetch(const std::string& what) {
        buffer* b = tidemark_fetch(what.c_str());
        std::string s = b ? std::string((const char*)b->data, (size_t)b->len) : "<null>";
        destroy_buffer(b);
        return s;
    }

    std::string log(const char* month, const char* day) { return read_host(hist + "/" + month + "/" + day + ".log"); }
};

TEST_F(Tidemark, DayLogBranchAndEvents) {
    mkdir((host + "/docs").c_str(), 0755);
    mkdir((host + "/skip.bin").c_str(), 0755);
    std::ofstream(host + "/docs/a.txt") << "first";
    std::ofstream(host + "/empty") << "";
    std::ofstream(host + "/skip.bin/x") << "x";
    std::ofstream(host + "/.hidden") << "h";
    // Links back up the tree are not walked.
    ASSERT_EQ(symlink(host.c_str(), (host + "/docs/up").c_str()), 0);
    ASSERT_EQ(symlink(host.c_str(), (host + "/docs/up2").c_str()), 0);

    tidemark_open();
    g_clock += 5;
    ASSERT_EQ(pmkdir("/made"), 0);
    ASSERT_EQ(delete_path("/empty"), 1);
    put("/ram/not_recorded", "ram");

    char a_hash[33], empty_hash[33];
    murmurhash3_blob_name("first", 5, a_hash);
    murmurhash3_blob_name("", 0, empty_hash);
    EXPECT_EQ(std::string(empty_hash), std::string(32, '0'));
    const std::vector<std::string> want = {
        "^ /docs/",
        std::string(": ") + a_hash + " /docs/a.txt",
        std::string(": ") + empty_hash + " /empty",
        "@ 2025-03-14_09:00:00 __start_session",
        "> /made",
        "- /empty",
    };
    EXPECT_EQ(lines_of(log("2025-03", "14")), want);
    EXPECT_EQ(read_host(hist + "/2025-03/fod/" + a_hash), "first");
    EXPECT_EQ(read_host(hist + "/2025-03/fod/" + empty_hash), "");

    // Off: nothing touches the disk.
    config.tidemark = 0;
    put("/docs/a.txt", "while off");
    EXPECT_EQ(lines_of(log("2025-03", "14")), want);
}

TEST_F(Tidemark, DeltaOrWholeVersion) {
    // A change is logged as a delta when it is at most 8,192 bytes and at
    // most 512 bytes or a sixteenth of the file; otherwise a new blob.
    std::mt19937 rng(11);
    struct Case {
        size_t size;
        size_t changed;  // bytes rewritten in the middle
    } cases[] = {{10000, 20}, {20000, 600}, {5000, 600}, {100, 60}, {200000, 9000}, {30, 0}};
    int n = 0;
    for (auto& c : cases) {
        const std::string path = "/f" + std::to_string(n++);
        std::string v1(c.size, 0);
        for (auto& ch : v1) ch = (char)rng();
        put(path, v1);
        std::string v2 = v1;
        for (size_t i = 0; i < c.changed; i++) v2[c.size / 3 + i] = (char)rng();
        g_clock += 10;
        put(path, v2);

        buffer* d = generate_diff((const uint8_t*)v1.data(), (int64_t)v1.size(), (const uint8_t*)v2.data(),
                                  (int64_t)v2.size());
        const int64_t dl = d->len;
        destroy_buffer(d);
        const bool as_delta = dl <= 8192 && (dl <= 512 || dl <= (int64_t)c.size / 16);

        // The entry for v2: the lines after the last time stamp.
        std::vector<std::string> all = lines_of(log("2025-03", "14"));
        size_t at = all.size();
        while (at > 0 && all[at - 1][0] != '@') at--;
        std::vector<std::string> tail(all.begin() + (long)at, all.end());
        char h1[33], h2[33];
        murmurhash3_blob_name(v1.data(), v1.size(), h1);
        murmurhash3_blob_name(v2.data(), v2.size(), h2);
        if (as_delta) {
            ASSERT_EQ(tail.size(), 1 + (size_t)(dl + 37) / 38) << c.size;
            EXPECT_EQ(tail[0], std::string("+ ") + h1 + " " + path);
            for (size_t i = 1; i < tail.size(); i++) {
                EXPECT_EQ(tail[i].substr(0, 2), "| ");
                EXPECT_EQ(tail[i].size(), i + 1 < tail.size() ? 78u : 2 + 2 * (size_t)(dl - 38 * (long)(tail.size() - 2)));
            }
            if (v1 != v2) {
                EXPECT_EQ(read_host(hist + "/2025-03/fod/" + h2), "<missing>");
            }
        } else {
            ASSERT_EQ(tail.size(), 1u);
            EXPECT_EQ(tail[0], std::string("$ ") + h2 + " " + path);
        }
        EXPECT_EQ(fetch(path + "@2025-03-14_23:59:59"), v2) << c.size;
    }
}

TEST_F(Tidemark, FetchByTime) {
    std::ofstream(host + "/g.txt") << "v0";
    g_clock = utc(2025, 3, 14, 9, 0, 0);
    tidemark_open();
    g_clock = utc(2025, 3, 14, 10, 0, 0);
    put("/g.txt", "v1");
    g_clock = utc(2025, 3, 14, 11, 0, 0);
    put("/g.txt", "v2 is longer than the others");
    g_clock = utc(2025, 3, 14, 12, 0, 0);
    ASSERT_EQ(delete_path("/g.txt"), 1);
    // The next day: a new log whose branch no longer holds the file.
    g_clock = utc(2025, 3, 16, 8, 0, 0);
    put("/h.txt", "h");

    struct Case {
        const char* what;
        const char* want;
    } cases[] = {
        {"/g.txt@2025-03-14_00:00:01", "v0"},          // before every event: the daily branch
        {"/g.txt@2025-03-14_10:00:00", "v1"},
        {"/g.txt@2025-03-14 10:59:59", "v1"},          // a space for the '_'
        {"/g.txt@2025-03-14_11:30:00", "v2 is longer than the others"},
        {"/g.txt@2025-03-14_23:00:00", "v2 is longer than the others"},  // deleted, still there
        {"/g.txt@2025-03-15_12:00:00", "v2 is longer than the others"},  // no log: the day before
        {"/g.txt@2025-03-16_12:00:00", "<null>"},      // a log without the file: no earlier days
        {"/h.txt@2099-01-01_00:00:00", "h"},           // from 2030-01-01 back to the last log
        {"/h.txt@2025-03-16_08:00:00", "h"},
        {"/ram/x@2025-03-14_12:00:00", "<null>"},
        {"/g.txt", "<null>"},
        {"/g.txt@2025-03-14", "<null>"},
        {"/g.txt@2025-03-14_11:30:000", "<null>"},
        {"/g.txt@2020-01-01_00:00:00", "<null>"},
    };
    for (auto& c : cases) EXPECT_EQ(fetch(c.what), c.want) << c.what;
}

TEST_F(Tidemark, FarFutureStepsBackFrom2030) {
    g_clock = utc(2029, 12, 31, 23, 0, 0);
    put("/late.txt", "late");
    // 2099-01-01 searches from 2030-01-01 back, over the year's end.
    EXPECT_EQ(fetch("/late.txt@2099-01-01_00:00:00"), "late");
    // The day's first event made the log, whose branch already held the file.
    EXPECT_EQ(fetch("/late.txt@2029-12-31_22:00:00"), "late");
}

TEST_F(Tidemark, NewDayAndMonthAndTableReload) {
    put("/m.txt", std::string(4000, 'a'));
    g_clock = utc(2025, 3, 31, 12);
    put("/m.txt", std::string(4000, 'b'));
    g_clock = utc(2025, 4, 1, 12);
    put("/m.txt", std::string(3999, 'b') + "c");
    // Each month has its own blob store; each day log reads by itself.
    EXPECT_NE(read_host(hist + "/2025-04/01.log"), "<missing>");
    EXPECT_EQ(fetch("/m.txt@2025-03-14_23:00:00"), std::string(4000, 'a'));
    EXPECT_EQ(fetch("/m.txt@2025-03-31_23:00:00"), std::string(4000, 'b'));
    EXPECT_EQ(fetch("/m.txt@2025-04-01_23:00:00"), std::string(3999, 'b') + "c");
    const auto april = lines_of(log("2025-04", "01"));
    ASSERT_GE(april.size(), 3u);
    EXPECT_EQ(april[0][0], ':');
    EXPECT_EQ(april[2][0], '+');  // a delta against the day's own branch

    // After a restart the table comes back from the log: still a delta.
    tidemark_close();
    put("/m.txt", std::string(3999, 'b') + "d");
    EXPECT_EQ(lines_of(log("2025-04", "01")).back().substr(0, 2), "| ");
    EXPECT_EQ(fetch("/m.txt@2025-04-01_23:00:00"), std::string(3999, 'b') + "d");
}

TEST_F(Tidemark, DamagedHistoryFailsCleanly) {
    put("/d.txt", std::string(3000, 'x'));
    g_clock += 1;
    put("/d.txt", std::string(2999, 'x') + "y");
    const std::string path = hist + "/2025-03/14.log";
    const std::string good = read_host(path);
    auto with = [&](const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return fetch("/d.txt@2025-03-14_23:00:00");
    };
    ASSERT_EQ(with(good), std::string(2999, 'x') + "y");

    std::string flipped = good;
    flipped[flipped.rfind("| ") + 10] ^= 1;  // a delta digit
    EXPECT_EQ(with(flipped), "<null>");
    std::string cut = good.substr(0, good.rfind("| ") + 5);  // a delta cut short
    EXPECT_EQ(with(cut), "<null>");
    std::string climbing = good;
    const size_t dollar = climbing.find("$ ");
    climbing.replace(dollar + 2, 32, "../../../../../../../../etc/pass");
    climbing.resize(climbing.find('\n', dollar) + 1);
    EXPECT_EQ(with(climbing), "<null>");
    std::mt19937 rng(2);
    for (int i = 0; i < 50; i++) {
        std::string t = good;
        for (int k = 0; k < 6; k++) t[rng() % t.size()] = (char)rng();
        (void)with(t);
    }
    // A missing blob.
    fwt::remove_tree(hist + "/2025-03/fod");
    EXPECT_EQ(with(good), "<null>");
}

}  // namespace
