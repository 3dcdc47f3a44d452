// Text and image cartridges: exact text layout, round trips through RAM
// folders and through mounts, and input that must be refused safely.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/png_glue.h"
#include "base/buffer.h"
#include "storage/fwc_cart.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "../support/scratch_dir.h"

namespace {

// Collects everything the storage layer prints, so tests can search it for warnings such as a
// missing [eoc].
std::string g_printed;
// The clock handed to the storage layer through time_ms; tests move it by hand, as before the
// delayed flush in TextCartridgeMountsAndWritesBack.
uint32_t g_now = 1000;

uint32_t test_time() { return g_now; }
void test_print(const char* t) { g_printed += t; }

// Stores land on the host once the writer thread has renamed them.
std::string read_host(const std::string& path) {
    wait_write_backs(nullptr);
    std::ifstream f(path, std::ios::binary);
    // A missing host file reads as "<missing>", so a test can tell it from a file that exists but
    // is empty.
    if (!f) return "<missing>";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_host(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Each test gets a fresh scratch directory mounted at "/" and a RAM folder at "/ram"; paths
// outside /ram reach host files, which is how /desktop/g.fwc and /c.fwc.png are found.
class Cart : public ::testing::Test {
protected:
    std::string host;

    void SetUp() override {
        host = fwt::make_scratch_dir("fw_cart_");
        g_printed.clear();
        g_now = 1000;
        // The environment is installed before pfile_init and pfile_reset, so anything they print
        // or time already goes through the test hooks.
        storage_env env{};
        env.time_ms = test_time;
        env.print = test_print;
        storage_set_env(env);
        pfile_init();
        pfile_reset();
        ASSERT_EQ(mount_ram_folder("/ram"), 0);
        ASSERT_EQ(mount_host_path("/", (host + "/").c_str()), 0);
    }

    void TearDown() override {
        pfile_shutdown();
        storage_reset_env();
        fwt::remove_tree(host);
    }

    // True only when the open succeeds and pfclose returns 0, so a path the storage layer refuses,
    // such as inside an unmountable cartridge, shows up as false.
    bool put(const std::string& path, const std::string& data) {
        pfile_slot* f = pfopen(path.c_str(), "w");
        if (!f) return false;
        pfwrite(data.data(), 1, (int64_t)data.size(), f);
        return pfclose(f) == 0;
    }

    // Reads the slot's contents buffer directly; "<null>" marks a failed open, distinct from an
    // empty file.
    std::string get(const std::string& path) {
        pfile_slot* f = pfopen(path.c_str(), "r");
        if (!f) return "<null>";
        std::string s((const char*)f->contents->data, (size_t)f->contents->len);
        pfclose(f);
        return s;
    }

    // Packs a RAM folder into a text cartridge; a nonzero hex picks hex over base64 for binary
    // bodies, and a nonzero return from the writer fails the test.
    std::string pack_text(const char* folder, int hex = 0) {
        buffer* b = create_buffer_2(256, 0);
        EXPECT_EQ(write_fwc_from_ram_files(b, folder, hex), 0);
        std::string s((const char*)b->data, (size_t)b->len);
        destroy_buffer(b);
        return s;
    }

    // The folder is made first, and pos is rewound to 0 after bwrite so the reader starts at the
    // first byte of the text.
    void unpack_text(const char* folder, const std::string& text) {
        pmkdir(folder);
        buffer* b = create_buffer_2((int64_t)text.size() + 1, 0);
        bwrite(text.data(), 1, (int64_t)text.size(), b);
        b->pos = 0;
        populate_ram_folder_from_fwc_buffer(folder, b);
        destroy_buffer(b);
    }

    // Every file and folder below a RAM folder: relative name -> contents
    // ("/" marks a folder).
    std::map<std::string, std::string> tree(const char* folder) {
        // Scans every RAM slot whose origin starts with folder + "/", skipping the folder itself;
        // comparing two such maps checks names, folders and contents regardless of slot order.
        std::map<std::string, std::string> m;
        const std::string prefix = std::string(folder) + "/";
        for (auto& s : pfile) {
            if (s.kind != PFILE_KIND_RAM || !s.origin) continue;
            std::string o((const char*)s.origin->data, (size_t)s.origin->len);
            if (o.compare(0, prefix.size(), prefix) != 0 || o.size() == prefix.size()) continue;
            m[o.substr(prefix.size())] = (s.flags & PFILE_FLAG_FOLDER)
                                             ? "/"
                                             : std::string((const char*)s.contents->data, (size_t)s.contents->len);
        }
        return m;
    }
};

// The start of every version-2 text cartridge written or hand-built in these tests.
const std::string HEAD = FWC_TEXT_HEADER + std::string("version 2\n\n");

TEST_F(Cart, TextLayout) {
    ASSERT_TRUE(put("/ram/a/main.lua", "print(1)"));
    ASSERT_EQ(pmkdir("/ram/a/gfx"), 0);
    ASSERT_TRUE(put("/ram/a/a.txt", "a\n"));
    ASSERT_TRUE(put("/ram/a/e.txt", ""));
    // Each entry is ":: name", folders end in '/' and have no body, a text body is followed by one
    // newline (so "a\n" leaves a blank line and empty e.txt a lone "\n"), and ":: [eoc]" ends the
    // text.
    EXPECT_EQ(pack_text("/ram/a"),
              HEAD + ":: main.lua\nprint(1)\n:: gfx/\n:: a.txt\na\n\n:: e.txt\n\n:: [eoc]\n");

    // Binary entries: base64 in chunks of 54 then 57 bytes, each padded alone;
    // or hex in 36 then 38 bytes.
    std::string fod(56, 0);
    for (int i = 0; i < 56; i++) fod[(size_t)i] = (char)(i * 7);
    ASSERT_TRUE(put("/ram/b/x.fod", fod));
    ASSERT_TRUE(put("/ram/b/empty.bin", ""));
    std::string t = pack_text("/ram/b");
    std::istringstream lines(t.substr(HEAD.size()));
    std::string l;
    std::vector<std::string> v;
    while (std::getline(lines, l)) v.push_back(l);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], ":: x.fod");
    EXPECT_EQ(v[1].substr(0, 4), "b64$");
    // 4 marker characters plus 72 base64 characters for the first 54 bytes; the 2 bytes left give
    // one 4-character group ending in '='.
    EXPECT_EQ(v[1].size(), 76u);
    EXPECT_EQ(v[2].size(), 4u);
    EXPECT_EQ(v[2].back(), '=');
    EXPECT_EQ(v[3], ":: empty.bin");
    // An empty binary body is just the bare marker on its own line.
    EXPECT_EQ(v[4], "b64$");
    EXPECT_EQ(v[5], ":: [eoc]");

    std::string want_hex = ":: x.fod\nhex$";
    char digits[3];
    // Two hex digits per byte; the line breaks after byte 35 (36 bytes after "hex$") and after
    // byte 55, the last, so the second line holds 20 bytes with no marker.
    for (int i = 0; i < 56; i++) {
        snprintf(digits, sizeof digits, "%02x", (uint8_t)fod[(size_t)i]);
        want_hex += digits;
        if (i == 35 || i == 55) want_hex += '\n';
    }
    EXPECT_EQ(pack_text("/ram/b", 1), HEAD + want_hex + ":: empty.bin\nhex$\n:: [eoc]\n");
}

// The cases show text only for ".lua" or ".txt" names, in either case, with one dot; a NUL, a byte
// at or above 0x80, a line starting "::", a "hex$" or "b64$" body marker, or any CR forces binary.
TEST_F(Cart, TextOrBinaryChoice) {
    struct Case {
        const char* name;
        std::string data;
        bool text;
    } cases[] = {
        {"plain.lua", "x = 1\nreturn x\n", true},
        {"PLAIN.TXT", "upper case extension", true},
        {"zero.lua", std::string("a\0b", 3), false},
        {"high.lua", "caf\xc3\xa9", false},
        {"header.lua", "x\n:: y", false},
        {"header_first.lua", ":: y", false},
        {"marker.txt", "hex$00", false},
        {"marker_later.txt", "one\nb64$AAAA", false},
        {"crlf.txt", "a\r\nb", false},
        {"cr_end.txt", "a\r", false},
        {"two.part.lua", "x", false},
        {"data.fod", "{}", false},
        {"v1..2.txt", "dots inside a name", false},  // extension "2.txt"; the name still reads back
    };
    for (auto& c : cases) ASSERT_TRUE(put(std::string("/ram/c/") + c.name, c.data)) << c.name;
    for (auto& c : cases) {
        pfile_slot* f = get_ram_file_by_name((std::string("/ram/c/") + c.name).c_str());
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(is_writeable_as_ascii(f), c.text ? 1 : 0) << c.name;
    }
    // Whatever the form, each reads back byte for byte, in both binary forms.
    for (int hex = 0; hex < 2; hex++) {
        const std::string folder = hex ? "/ram/hx" : "/ram/bx";
        // Packing and unpacking into a separate folder per form must give back the same tree as
        // /ram/c.
        unpack_text(folder.c_str(), pack_text("/ram/c", hex));
        EXPECT_EQ(tree(folder.c_str()), tree("/ram/c"));
    }
}

// Twenty rounds from fixed seed 7: each name is kept with chance 2/3 and gets 0 to 299 bytes, half
// drawn from a nine-character alphabet that can form "::" lines and "hex$" markers, half raw
// bytes; nested names check parent folders are created.
TEST_F(Cart, TextRoundTripsRandomTrees) {
    std::mt19937 rng(7);
    const char* names[] = {"main.lua", "a.txt", "gfx/0.gfx", "sfx/x.lua", "map/m.map", "n/o/p.txt", "b.bin"};
    for (int round = 0; round < 20; round++) {
        const std::string src = "/ram/r" + std::to_string(round);
        pmkdir(src.c_str());
        for (const char* n : names) {
            if (rng() % 3 == 0) continue;
            std::string d(rng() % 300, 0);
            const bool texty = rng() % 2;
            for (auto& ch : d) ch = (char)(texty ? "ab\n: $hex"[rng() % 9] : rng());
            ASSERT_TRUE(put(src + "/" + n, d));
        }
        const std::string dst = src + "_out";
        unpack_text(dst.c_str(), pack_text(src.c_str()));
        EXPECT_EQ(tree(dst.c_str()), tree(src.c_str())) << round;
    }
}

TEST_F(Cart, TextReaderEdgesAndBadInput) {
    // A hand-written cartridge: CRLF lines, a folder after its file, a name
    // cut at the first space, a climbing name, and no [eoc].
    unpack_text("/ram/h", "x\r\nversion 2\r\n\r\n:: s/f.lua trailing\r\none\r\ntwo\r\n:: s/\r\n:: ../up.txt\r\nno\r\n"
                          ":: s/../../up2\r\nno\r\n:: last.txt\nlast\n");
    // The name is cut at the first space, CRLF becomes LF with the last newline of a body dropped,
    // the folder after its file is kept, and both climbing names are dropped.
    EXPECT_EQ(tree("/ram/h"), (std::map<std::string, std::string>{
                                  {"s", "/"}, {"s/f.lua", "one\ntwo"}, {"last.txt", "last"}}));
    // The climbing "../up.txt" did not land beside /ram/h either.
    EXPECT_EQ(get("/ram/up.txt"), "<null>");
    // A missing [eoc] only warns; every entry before the end is still kept.
    EXPECT_NE(g_printed.find("** warning: no [eoc] found while mounting /ram/h"), std::string::npos);

    // Hex with an odd digit, base64 split across lines, a body kind switch.
    unpack_text("/ram/k", HEAD + ":: h\nhex$4142\n434\n:: b\nb64$QUJD\nREVG\n:: [eoc]\nignored\n");
    // "4142" and "434" give three bytes, the lone trailing digit dropped; the base64 lines join
    // across the break, and text after [eoc] is ignored.
    EXPECT_EQ(get("/ram/k/h"), "ABC");
    EXPECT_EQ(get("/ram/k/b"), "ABCDEF");

    // Other versions unpack nothing.
    unpack_text("/ram/v3", FWC_TEXT_HEADER + std::string("version 3\n\n:: a\nb\n:: [eoc]\n"));
    EXPECT_TRUE(tree("/ram/v3").empty());

    // Random bytes and truncations never read outside the input.
    std::mt19937 rng(3);
    ASSERT_TRUE(put("/ram/src/m.lua", "print('hi')"));
    ASSERT_TRUE(put("/ram/src/d.bin", std::string(200, '\x7f')));
    const std::string good = pack_text("/ram/src");
    // Forty inputs cut at a random length with up to four bytes overwritten; nothing is checked
    // beyond each unpack returning.
    for (int i = 0; i < 40; i++) {
        std::string t = good.substr(0, rng() % good.size());
        for (int k = 0; k < 4 && !t.empty(); k++) t[rng() % t.size()] = (char)rng();
        unpack_text(("/ram/z" + std::to_string(i)).c_str(), t);
    }
}

TEST_F(Cart, VersionOneReads) {
    unpack_text("/ram/old", std::string(FWC_TEXT_HEADER) + "version 1\n"
                                                           "## comment\n"
                                                           "gfx 0:1\n"
                                                           "gfx/a.dat 3:0 [==616263]\n"
                                                           "odd 1:0 [==6\n"
                                                           "nobody 0:0\n"
                                                           "../esc 1:0 [==61]\n"
                                                           "x\n"
                                                           "after 1:0 [==61]\n");
    // In version 1 "gfx 0:1" yields a folder and "[==" holds hex; a cut hex body and a missing one
    // give empty files, "../esc" is dropped, and the malformed "x" line stops reading, so "after"
    // never appears and the warning is printed.
    EXPECT_EQ(tree("/ram/old"), (std::map<std::string, std::string>{
                                    {"gfx", "/"}, {"gfx/a.dat", "abc"}, {"odd", ""}, {"nobody", ""}}));
    EXPECT_NE(g_printed.find("could not read legacy fwc"), std::string::npos);
}

TEST_F(Cart, TextCartridgeMountsAndWritesBack) {
    mkdir((host + "/desktop").c_str(), 0755);
    write_host(host + "/desktop/g.fwc", HEAD + ":: main.lua\nprint(1)\n:: gfx/\n:: [eoc]\n");
    EXPECT_EQ(get("/desktop/g.fwc/main.lua"), "print(1)");
    // Writing into the mounted cartridge marks it dirty; its host file is rewritten only by a
    // flush.
    ASSERT_TRUE(put("/desktop/g.fwc/gfx/0.gfx", std::string("\x01\x02", 2)));
    // The clock moves on 300 ms before the delayed flush, which takes its time from time_ms.
    g_now += 300;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    const std::string written = read_host(host + "/desktop/g.fwc");
    EXPECT_EQ(written.substr(0, HEAD.size()), HEAD);
    // Dropping clean mounts makes the next reads parse the host file again, so they prove the
    // write-back holds both the old and new files.
    delete_clean_ram_mounts();
    EXPECT_EQ(get("/desktop/g.fwc/gfx/0.gfx"), std::string("\x01\x02", 2));
    EXPECT_EQ(get("/desktop/g.fwc/main.lua"), "print(1)");

    // A file that is not a text cartridge is not mounted, so nothing can
    // replace it.
    write_host(host + "/desktop/other.fwc", "not a cartridge");
    // "not a cartridge" is not mounted, so the write fails and the flush leaves the host bytes
    // untouched.
    EXPECT_FALSE(put("/desktop/other.fwc/main.lua", "x"));
    flush_dirty_mounts_immediately();
    EXPECT_EQ(read_host(host + "/desktop/other.fwc"), "not a cartridge");
}

// ---- image cartridges ---------------------------------------------------------

TEST(CartPng, PayloadBitLayout) {
    // Every byte is 0xF8, low three bits zero, so the payload bits and their clearing can be seen.
    std::vector<uint8_t> img((size_t)FWC_PNG_W * FWC_PNG_H * 4, 0xF8);
    const uint8_t rom[] = {0x66, 0x77, 0x63};
    fwc_png_hide_payload(img.data(), rom, 3);
    // Payload bits go low-first into 3, 3, 3 and 2 low bits of R, G, B, A: 0x66 gives 6 then 4,
    // its top bits 01 plus bit 0 of 0x77 give 1 + 4 = 5, and bits 1 and 2 of 0x77 give 3.
    EXPECT_EQ(img[0] & 7, 6);
    EXPECT_EQ(img[1] & 7, 4);
    EXPECT_EQ(img[2] & 7, 5);
    EXPECT_EQ(img[3] & 3, 3);
    EXPECT_EQ(img[0] & ~7, 0xF8);  // upper bits kept
    EXPECT_EQ(img[3] & ~3, 0xF8);
    EXPECT_EQ(img.back() & 3, 0);  // the rest of the low bits are cleared

    std::mt19937 rng(5);
    std::vector<uint8_t> data(FWC_PNG_MAX_ROM + 1);  // whole capacity minus the last bits
    for (auto& b : data) b = (uint8_t)rng();
    fwc_png_hide_payload(img.data(), data.data(), (int64_t)data.size());
    std::vector<uint8_t> back(data.size());
    fwc_png_reveal_payload(img.data(), back.data(), (int64_t)back.size());
    EXPECT_EQ(back, data);
}

// The key must match with its leading comma; an empty or unterminated value is absent, and escaped
// quotes stay as written with the value ending at the first unescaped quote.
TEST(CartPng, InfoStrings) {
    struct Case {
        const char* text;
        const char* key;
        const char* want;  // nullptr: absent
    } cases[] = {
        {"--[[fod ,title=\"Rocket\",author=\"ann\"]]", ",title=\"", "Rocket"},
        {"title=\"Rocket\"", ",title=\"", nullptr},
        {",title=\"\"", ",title=\"", nullptr},
        {",title=\"open", ",title=\"", nullptr},
        {",title=\"a \\\"b\\\" c\",x", ",title=\"", "a \\\"b\\\" c"},
    };
    for (auto& c : cases) {
        int len = -1;
        const char* v = extract_info_str(c.text, c.key, &len);
        if (!c.want) {
            EXPECT_EQ(v, nullptr) << c.text;
        } else {
            ASSERT_NE(v, nullptr) << c.text;
            EXPECT_EQ(std::string(v, (size_t)len), c.want);
        }
    }
}

// Counts nonzero pixels in rows [row0, row0 + rows) of the label bitmap, 178 pixels wide.
int ink(const uint8_t* bm, int row0, int rows) {
    int n = 0;
    for (int r = row0; r < row0 + rows; r++)
        for (int x = 0; x < 178; x++) n += bm[r * 178 + x] != 0;
    return n;
}

TEST(CartPng, LabelText) {
    const std::string info = "--[[fod x=1,title=\"Rocket\",author=\"ann\"]]";
    extract_label_text((const uint8_t*)info.data(), (int64_t)info.size());
    EXPECT_EQ(fwc_label_present(), 1);
    EXPECT_GT(ink(fwc_label_bitmap(), 0, 10), 0);
    EXPECT_GT(ink(fwc_label_bitmap(), 10, 10), 0);
    const int two_lines = ink(fwc_label_bitmap(), 10, 10);
    const std::string more = "--[[fod x=1,title=\"Rocket\",version=\"v2\",author=\"ann\"]]";
    extract_label_text((const uint8_t*)more.data(), (int64_t)more.size());
    EXPECT_GT(ink(fwc_label_bitmap(), 10, 10), two_lines);  // "v2 by ann" is wider than "by ann"
    const std::string first = "title=\"Rocket\"";
    extract_label_text((const uint8_t*)first.data(), (int64_t)first.size());
    // Text with no ",title=\"" key leaves the bitmap blank, so each call redraws rather than
    // keeping the last label.
    EXPECT_EQ(ink(fwc_label_bitmap(), 0, 20), 0);
}

TEST_F(Cart, ImageCartridgeWritesAndReadsBack) {
    ASSERT_TRUE(put("/ram/p/main.lua", "print('png')"));
    ASSERT_TRUE(put("/ram/p/gfx/0.gfx", std::string(1000, '\x05')));
    ASSERT_TRUE(put("/ram/p/.info.fod", "--[[fod x=1,title=\"T\"]]{}"));
    // A 480x270 opaque label with red 200 everywhere, so any one pixel shows where it landed in
    // the image.
    std::vector<uint8_t> label(480 * 270 * 4, 0);
    for (size_t i = 0; i < label.size(); i += 4) label[i] = 200, label[i + 3] = 255;
    buffer* lp = create_buffer_2(1024, 0);
    ASSERT_EQ(LodePNG_encode32_pbuffer(label.data(), 480, 270, lp), 0u);
    ASSERT_TRUE(put("/ram/p/label.png", std::string((const char*)lp->data, (size_t)lp->len)));
    destroy_buffer(lp);

    buffer* out = create_buffer_2(1024, 0);
    ASSERT_EQ(write_fwc_png_from_ram_files(out, "/ram/p"), 0);
    uint8_t* px = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(LodePNG_decode32_pbuffer(&px, &w, &h, out), 0u);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 384u);
    // The output is 512x384 with the label at (16, 38); label pixel (100, 100) is compared with
    // its low three bits masked, since those carry payload.
    EXPECT_EQ(px[((38 + 100) * 512 + 16 + 100) * 4] & ~7, 200 & ~7);  // label picture in place
    free(px);

    // Read back through a mount: everything but the label picture, which
    // only lives in the pixels.
    write_host(host + "/c.fwc.png", std::string((const char*)out->data, (size_t)out->len));
    destroy_buffer(out);
    EXPECT_EQ(get("/c.fwc.png/main.lua"), "print('png')");
    EXPECT_EQ(get("/c.fwc.png/gfx/0.gfx"), std::string(1000, '\x05'));
    // label.png is drawn into the pixels, not stored as a cartridge file, so it does not read
    // back.
    EXPECT_EQ(get("/c.fwc.png/label.png"), "<null>");

    // Written back through the mount, it still reads, and still shows the
    // label picture it was read with.
    ASSERT_TRUE(put("/c.fwc.png/new.txt", "n"));
    flush_dirty_mounts_immediately();
    delete_clean_ram_mounts();
    EXPECT_EQ(get("/c.fwc.png/new.txt"), "n");
    EXPECT_EQ(get("/c.fwc.png/main.lua"), "print('png')");
    // After the write-back the host PNG still shows the label picture.
    const std::string raw = read_host(host + "/c.fwc.png");
    buffer* again = create_buffer_2((int64_t)raw.size() + 1, 0);
    bwrite(raw.data(), 1, (int64_t)raw.size(), again);
    ASSERT_EQ(LodePNG_decode32_pbuffer(&px, &w, &h, again), 0u);
    EXPECT_EQ(px[((38 + 100) * 512 + 16 + 100) * 4] & ~7, 200 & ~7);
    free(px);
    destroy_buffer(again);
}

TEST_F(Cart, ImageCartridgeRefusals) {
    // Too large: nothing is produced and the cartridge file keeps its bytes.
    std::mt19937 rng(9);
    // 300000 random bytes exceed what the image can hold; the writer returns -1 and leaves the
    // buffer empty.
    std::string noise(300000, 0);
    for (auto& c : noise) c = (char)rng();
    ASSERT_TRUE(put("/ram/big/noise.bin", noise));
    buffer* out = create_buffer_2(16, 0);
    EXPECT_EQ(write_fwc_png_from_ram_files(out, "/ram/big"), -1);
    EXPECT_EQ(out->len, 0);
    destroy_buffer(out);

    // A PNG (or anything) that holds no cartridge is not mounted, so a write
    // through it can not replace it.
    std::vector<uint8_t> plain(512 * 384 * 4, 0x80);
    buffer* pb = create_buffer_2(1024, 0);
    ASSERT_EQ(LodePNG_encode32_pbuffer(plain.data(), 512, 384, pb), 0u);
    const std::string png((const char*)pb->data, (size_t)pb->len);
    destroy_buffer(pb);
    // A valid PNG holding no payload and a file with only a PNG signature each fail to mount, keep
    // their bytes through a flush and print "can not populate".
    for (const std::string& bytes : {png, std::string("\x89PNG garbage")}) {
        g_printed.clear();
        write_host(host + "/x.fwc.png", bytes);
        EXPECT_FALSE(put("/x.fwc.png/main.lua", "x"));
        flush_dirty_mounts_immediately();
        EXPECT_EQ(read_host(host + "/x.fwc.png"), bytes);
        EXPECT_NE(g_printed.find("can not populate"), std::string::npos);
    }
}

}  // namespace
