/*
 * Tests the data-file loader and the host configuration. The data-file test writes files of blobs,
 * each a 4-byte big-endian length followed by that many bytes. It loads them into the global
 * dat_file table and checks how many blobs load and what each one holds. The config tests apply
 * named settings and parse mount lines. They save the global config first and restore it at the
 * end, and they point the history store at a scratch folder while the settings are applied.
 */
#include "base/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>

#include "storage/tidemark.h"

#include <cstdio>
#include <string>

#include "base/datfile.h"
#include "host/host_api.h"
#include "../support/scratch_dir.h"

namespace {

// Each call overwrites the file of the same name, so each case replaces the previous one.
std::string write_temp(const std::string& name, const std::string& bytes) {
    std::string path = testing::TempDir() + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// "abc" becomes the header bytes 0, 0, 0, 3 followed by the three bytes.
std::string blob(const std::string& s) {
    uint32_t n = (uint32_t)s.size();
    std::string h{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return h + s;
}

// Returns len bytes of blob i; get_dat_file also rewinds its pos.
std::string blob_contents(int i) {
    buffer* b = get_dat_file(i);
    return std::string((const char*)b->data, (size_t)b->len);
}

TEST(DatFile, BlobParsing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> blobs;
    };
    // Sixty-five one-letter blobs, A to Z repeating, one more than the table takes.
    std::string many;
    for (int i = 0; i < 65; i++) many += blob(std::string(1, (char)('A' + i % 26)));
    // A zero length gives an empty blob. A length longer than the bytes left still counts a blob,
    // but it is empty. A partial header ends loading. A length above 0x02000000 ends loading
    // without counting, while 0x02000000 itself is accepted.
    const Case cases[] = {
        {"two", blob("abc") + std::string(4, '\0'), {"abc", ""}},
        {"short read", blob("abc") + std::string("\0\0\0\x0a" "abcd", 8), {"abc", ""}},
        {"short header", blob("xy") + std::string("\0\0", 2), {"xy"}},
        {"oversized header", blob("ok") + std::string("\x02\x00\x00\x01", 4) + "junk", {"ok"}},
        {"negative as signed", std::string("\xff\xff\xff\xff", 4), {}},
        {"exactly 32 MiB header, no data", std::string("\x02\x00\x00\x00", 4), {""}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        // Resetting before each case makes dat_files start at 0.
        free_dat_files();
        ASSERT_TRUE(load_dat_file_from_path(write_temp("dat.bin", c.bytes).c_str()));
        ASSERT_EQ(dat_files, (int)c.blobs.size()) << c.name;
        for (size_t i = 0; i < c.blobs.size(); i++) {
            EXPECT_EQ(blob_contents((int)i), c.blobs[i]) << c.name;
            EXPECT_EQ(dat_file[i]->tag, BUFTAG_DAT_FILE);
            EXPECT_GE(dat_file[i]->size, 8u);
        }
    }
    // A 65th blob is ignored, never written past the table.
    free_dat_files();
    ASSERT_TRUE(load_dat_file_from_path(write_temp("dat.bin", many).c_str()));
    EXPECT_EQ(dat_files, DAT_FILE_SLOTS);
    // Index 63 is the 64th blob, and 63 % 26 = 11 gives 'L'; indexes 64 and -1 are out of range.
    EXPECT_EQ(blob_contents(63), "L");
    EXPECT_EQ(get_dat_file(64), nullptr);
    EXPECT_EQ(get_dat_file(-1), nullptr);

    // Blobs come back rewound.
    dat_file[0]->pos = 1;
    EXPECT_EQ(get_dat_file(0)->pos, 0);
    free_dat_files();
    EXPECT_FALSE(load_dat_file_from_path("/nonexistent/sysrom.dat"));
    EXPECT_EQ(dat_files, 0);
}

TEST(Config, DefaultsAndSettings) {
    host_config saved = config;
    config_set_defaults();
    EXPECT_EQ(config.fullscreen, 1u);
    EXPECT_EQ(config.pixel_perfect, 1u);
    EXPECT_EQ(config.volume, 192);
    EXPECT_EQ(config.network_access, 1u);
    EXPECT_EQ(config.stretch, 0u);
    EXPECT_EQ(config.headless, 0u);
    EXPECT_EQ(config.home_path[0], 0);

    struct Case {
        const char* name;
        int64_t value;
        int64_t (*read)();
        int64_t want;
    };
    // Volume and deadzone clamp to 0..256, flags become 0 or 1, and pixel_scale is stored as
    // given. Names must match exactly, so "Volume", "volumes" and "tidemark\n" leave the value
    // unchanged.
    const Case cases[] = {
        {"volume", 300, [] { return (int64_t)config.volume; }, 256},
        {"volume", -5, [] { return (int64_t)config.volume; }, 0},
        {"volume", 100, [] { return (int64_t)config.volume; }, 100},
        {"Volume", 7, [] { return (int64_t)config.volume; }, 100},
        {"volumes", 7, [] { return (int64_t)config.volume; }, 100},
        {"deadzone", 999, [] { return (int64_t)config.deadzone; }, 256},
        {"deadzone", -1, [] { return (int64_t)config.deadzone; }, 0},
        {"stretch", 5, [] { return (int64_t)config.stretch; }, 1},
        {"fullscreen", 0, [] { return (int64_t)config.fullscreen; }, 0},
        {"allow_highdpi", -3, [] { return (int64_t)config.allow_highdpi; }, 1},
        {"fullscreen_window", 2, [] { return (int64_t)config.fullscreen_window; }, 1},
        {"pixel_scale", -7, [] { return (int64_t)config.pixel_scale; }, -7},
        {"sdl_render_driver", 1, [] { return (int64_t)config.sdl_render_driver; }, 1},
        {"mute_audio", 9, [] { return (int64_t)config.mute_audio; }, 1},
        {"swap_stereo", 1, [] { return (int64_t)config.swap_stereo; }, 1},
        {"battery_saver", 1, [] { return (int64_t)config.battery_saver; }, 1},
        {"network_access", 0, [] { return (int64_t)config.network_access; }, 0},
        {"pixel_perfect", 0, [] { return (int64_t)config.pixel_perfect; }, 0},
        {"tidemark", 3, [] { return (int64_t)config.tidemark; }, 1},
        {"tidemark\n", 0, [] { return (int64_t)config.tidemark; }, 1},
    };
    // Switching history on prepares its store: keep it in a scratch folder.
    const std::string hist = fwt::make_scratch_dir("fw_config_hist_");
    // The root is set before history is switched on and cleared afterwards, before the folder is
    // removed.
    tidemark_set_root(hist.c_str());
    for (const Case& c : cases) {
        fernwick_apply_setting(c.name, c.value);
        EXPECT_EQ(c.read(), c.want) << c.name << " " << c.value;
    }
    tidemark_set_root(nullptr);
    fwt::remove_tree(hist);
    // fullscreen 0, pixel_perfect 0, highdpi 1, stretch 1, window 1
    EXPECT_EQ(config_video_hash(), 4 + 8 + 16);
    // A null name must be ignored.
    fernwick_apply_setting(nullptr, 1);
    config = saved;
}

TEST(Config, MountLines) {
    struct Case {
        std::string line;
        bool ok;
        std::string dest, host;
    };
    // After "mount " the destination runs to the next space or tab and is capped at 255
    // characters. Further spaces are skipped, and the host is the rest of the line with trailing
    // spaces kept and a trailing '\r' dropped. A tab ends the destination but stays as the first
    // host character.
    const Case cases[] = {
        {"mount / /home/me/drive", true, "/", "/home/me/drive"},
        {"mount /desktop  /home/me/My Desk ", true, "/desktop", "/home/me/My Desk "},
        {"mount /x", true, "/x", ""},
        {"mount /x\r", true, "/x", ""},
        {"mount /a\tb /h", true, "/a", "\tb /h"},
        {"# mount / /x", false, "", ""},
        {"mount", false, "", ""},
        {"mounts / /x", false, "", ""},
        {"mount " + std::string(255, 'd') + " /h", true, std::string(255, 'd'), "/h"},
        {"mount " + std::string(256, 'd') + " /h", false, "", ""},
    };
    for (const Case& c : cases) {
        char dest[256];
        const char* host = nullptr;
        int host_len = -1;
        // host is compared through host_len rather than as a C string, since the expected text
        // excludes a trailing '\r' that is still in the line.
        ASSERT_EQ(parse_config_mount_line(c.line.c_str(), dest, &host, &host_len), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(dest), c.dest);
        EXPECT_EQ(std::string(host, (size_t)host_len), c.host) << c.line;
    }
}

}  // namespace
