// The virtual file system over a temporary host folder: paths, mounts,
// opening, listing, folders, copying, ROM cartridges and write-back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <lz4.h>

#include "base/buffer.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"
#include "storage/tidemark.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "../support/scratch_dir.h"

namespace {

using bytes = std::vector<uint8_t>;

// This collects all text passed to the print hook; tests search it for messages.
std::string g_printed;
// The working_dir hook returns this value, and relative paths are resolved against it.
std::string g_working_dir = "/";
// The time_ms hook returns this clock, in milliseconds. Tests advance it by hand to pass the
// write-back delays.
uint32_t g_now = 1000;
// The app_flags hook returns this value, for example STORAGE_APP_HOLD or STORAGE_APP_NO_AUTOMOUNT.
uint32_t g_flags = 0;
// Each history event is recorded as "type path". In these tests a write gives 0, a delete 1 and a
// new folder 2.
std::vector<std::string> g_history;

const char* test_working_dir() { return g_working_dir.c_str(); }
uint32_t test_time() { return g_now; }
void test_print(const char* t) { g_printed += t; }
uint32_t test_flags() { return g_flags; }
void test_history(int type, const char* path, const char*) { g_history.push_back(std::to_string(type) + " " + path); }

// The buffer is taken over and destroyed. A null result becomes "<null>" so a failure compares as
// an ordinary string.
std::string bstr(buffer* b) {
    std::string s = b ? std::string((const char*)b->data, (size_t)b->len) : std::string("<null>");
    destroy_buffer(b);
    return s;
}

void write_host(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Stores land on the host once the writer thread has renamed them.
std::string read_host(const std::string& path) {
    // The helper waits for queued write-backs first; a file that cannot be opened reads as
    // "<missing>".
    wait_write_backs(nullptr);
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}


class Pdisk : public ::testing::Test {
protected:
    std::string host;

    // RAM is mounted at /ram before the scratch folder is mounted at "/", so these two take mount
    // slots 0 and 1, and the first cartridge mount takes slot 2.
    void SetUp() override {
        host = fwt::make_scratch_dir("fw_pdisk_");
        g_printed.clear();
        g_history.clear();
        g_working_dir = "/";
        g_now = 1000;
        g_flags = 0;
        storage_env env{};
        env.working_dir = test_working_dir;
        env.time_ms = test_time;
        env.print = test_print;
        env.app_flags = test_flags;
        env.history_event = test_history;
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

    // Writes a virtual file whole.
    bool put(const char* path, const std::string& data) {
        // Returns false if the open fails or the close reports an error; on the host, nothing
        // lands before the close.
        pfile_slot* f = pfopen(path, "w");
        if (!f) return false;
        pfwrite(data.data(), 1, (int64_t)data.size(), f);
        return pfclose(f) == 0;
    }

    std::string get(const char* path, const char* mode = "r") {
        pfile_slot* f = pfopen(path, mode);
        if (!f) return "<null>";
        // This reads the slot's contents buffer directly rather than through pfread, so the whole
        // contents come back whatever the position is.
        std::string s((const char*)f->contents->data, (size_t)f->contents->len);
        pfclose(f);
        return s;
    }

    std::vector<std::string> list(const char* path, int* folders = nullptr) {
        std::vector<std::string> names;
        int nf = 0;
        // A failed listing becomes the single name "<fail>" so it compares as a vector.
        if (!pflist_names(path, names, &nf)) names = {"<fail>"};
        if (folders) *folders = nf;
        return names;
    }

    std::string origin(const char* path, int* kind_out = nullptr, int skip = 0) {
        int kind = 0;
        // Resolving may mount a cartridge named along the path. skip is passed through, and with 1
        // the cartridge file's own host path comes back.
        std::string o = bstr(resolve_and_mount(path, &kind, skip));
        if (kind_out) *kind_out = kind;
        return o;
    }
};

// ---- paths ----------------------------------------------------------------

TEST(Paths, Legality) {
    // is_legal_path alone accepts "abc#!!"; what follows '#' is checked later, when a file is
    // opened (see HashTailNeverReachesHostUnchecked). A leading '#' or '-', a space, a colon or a
    // non-ASCII byte makes a path illegal.
    struct {
        const char* text;
        int legal;
    } cases[] = {
        {"", 0},      {"#x", 0}, {"-x", 0},   {"#", 0},  {"abc#!!", 1}, {"/a b", 0}, {"/a:b", 0},
        {"/a-b_c.d", 1}, {"x", 1}, {nullptr, 0}, {"/\xc3\xa9", 0},
    };
    for (auto& c : cases) EXPECT_EQ(is_legal_path(c.text), c.legal) << (c.text ? c.text : "NULL");
}

TEST(Paths, Normalise) {
    // Relative input is joined to the working folder. "." and ".." are collapsed, ".." never
    // climbs above the root, repeated slashes merge and a trailing slash is dropped; "/w" with
    // "../../x" gives "/x".
    struct {
        const char* wd;
        const char* in;
        const char* out;
    } cases[] = {
        {"/ram/cart", "gfx/0.gfx", "/ram/cart/gfx/0.gfx"},
        {"/ram/cart/", "gfx", "/ram/cart/gfx"},
        {"/", "x", "/x"},
        {"/", "/a/./b/../c", "/a/c"},
        {"/", "//a///b//", "/a/b"},
        {"/", "/a/..", "/"},
        {"/", "/..", "/"},
        {"/", "/a/b/../../..", "/"},
        {"/w", "../../x", "/x"},
        {"/", "/", "/"},
    };
    for (auto& c : cases) {
        g_working_dir = c.wd;
        storage_env env{};
        env.working_dir = test_working_dir;
        storage_set_env(env);
        EXPECT_EQ(bstr(normalise_fernwick_path(c.in)), c.out) << c.in;
    }
    storage_reset_env();
    // A 254-character segment is accepted and a 255-character one makes the result null.
    std::string s254 = "/a/" + std::string(254, 'x') + "/c";
    EXPECT_EQ(bstr(normalise_fernwick_path(s254.c_str())), s254);
    std::string s255 = "/a/" + std::string(255, 'x') + "/c";
    EXPECT_EQ(normalise_fernwick_path(s255.c_str()), nullptr);
    EXPECT_EQ(normalise_fernwick_path("/a b"), nullptr);
}

TEST(Paths, Collapse) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"tidemark://x/y/../z", "tidemark:/x/z"},
        {"tidemark://x/..", "tidemark:"},
        {"./a", "/a"},
        {"../a", "/a"},
        {"ab/..", "/"},
        {"a/..", "a"},
        {"x/ab/..", "x"},
        {"rel/path", "rel/path"},
        {"", "/"},
        {":x", ":x"},
    };
    for (auto& c : cases) EXPECT_EQ(bstr(collapse_path(c.in, (int)strlen(c.in), 0)), c.out) << c.in;
    std::string long_seg = "/a/" + std::string(255, 'q') + "/c";
    // Here an overlong segment is removed and the rest is kept, whereas normalise_fernwick_path
    // returns null for one.
    EXPECT_EQ(bstr(collapse_path(long_seg.c_str(), (int)long_seg.size(), 0)), "/a/c");
    g_printed.clear();
    storage_env env{};
    env.print = test_print;
    storage_set_env(env);
    // With 1 as the last argument, collapse_path prints a trace that holds the result as "  -->
    // [/a/b]".
    bstr(collapse_path("/a/./b", 6, 1));
    storage_reset_env();
    EXPECT_NE(g_printed.find("  --> [/a/b]"), std::string::npos);
    // get_prot returns what comes before "://" and null when there is none.
    EXPECT_STREQ(get_prot("tidemark://x"), "tidemark");
    EXPECT_EQ(get_prot("/a/b"), nullptr);
}

TEST(Paths, ExtensionsKindsAndDepth) {
    struct {
        const char* in;
        const char* ext;
        int kind;
    } cases[] = {
        {"main.lua", "lua", 0},         {"x.fwc.rom", "fwc.rom", 2},     {"a.b.c.d", "c.d", 0},
        {".fwc", "fwc", 1},             {"/x/.fwc", "fwc", 1},           {"/x/fwc", "", 0},
        {"/desktop/Cart.FWC.PNG", "fwc.png", 3}, {"/dir.x/", "", 0},    {"/d.x/name", "", 0},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(get_ext(c.in), c.ext) << c.in;
        EXPECT_EQ(fwc_path_kind(c.in), c.kind) << c.in;
    }
    EXPECT_STREQ(get_ext(nullptr), "");
    // get_ext_old takes only the last dot part of the final segment, so a dot in a folder name
    // does not count.
    EXPECT_STREQ(get_ext_old("/a.b/c.TXT"), "txt");
    EXPECT_STREQ(get_ext_old("/a.b/c"), "");
    EXPECT_EQ(count_slashes("/a/b/"), 3);

    struct {
        const char* prefix;
        const char* path;
        int depth;
    } depths[] = {
        {"/ram", "/ram/cart/x", 1}, {"/ram/cart", "/ram/cart", 2}, {"/ram/ca", "/ram/cart", -1},
        {"/", "/x", 0},             {"", "/x", 0},                 {"/ram/cart/x", "/ram", -1},
    };
    for (auto& d : depths) EXPECT_EQ(get_path_parent_match_depth(d.prefix, d.path), d.depth) << d.prefix << " " << d.path;
}

// ---- mounts ---------------------------------------------------------------

TEST_F(Pdisk, MountResolution) {
    int kind = 0;
    EXPECT_EQ(origin("/ram", &kind), "/ram");
    EXPECT_EQ(kind, 2);
    // Matching is by whole segments, so "/ramx" is not under /ram; it falls to the root host mount
    // (kind 1).
    EXPECT_EQ(origin("/ramx", &kind), host + "/ramx");
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(origin("/docs/a.txt"), host + "/docs/a.txt");

    // Deepest wins; of two at one point the first made wins.
    ASSERT_EQ(mount_host_path("/deep/er", "/first"), 0);
    // The trailing slashes make no difference, so this is a second mount at the same point, and
    // the lookups below still use the first.
    ASSERT_EQ(mount_host_path("/deep/er/", "/second/"), 0);
    EXPECT_EQ(origin("/deep/er/f"), "/first/f");
    EXPECT_EQ(origin("/deep/x"), host + "/deep/x");
    // The description takes the mount point with its trailing slash. Host mounts get a "host:"
    // prefix and RAM mounts give their origin, while a path that is not a mount point gives null.
    EXPECT_STREQ(get_mount_description("/deep/er/"), "host:/first");
    EXPECT_STREQ(get_mount_description("/ram/"), "/ram");
    EXPECT_EQ(get_mount_description("/ram/x"), nullptr);

    // An alias mount takes its target's origin; an illegal target makes none.
    ASSERT_NE(mount_p_path("/alias", "/ram/stuff"), nullptr);
    EXPECT_EQ(origin("/alias/x", &kind), "/ram/stuff/x");
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(mount_p_path("/alias2", "bad path"), nullptr);
    EXPECT_EQ(mount_p_path("bad path", "/ram"), nullptr);
    // Here mount_ram_folder returns 1 for an illegal path; 0 means success and -1 means a full
    // table (see EarlyClearingAndPruning).
    EXPECT_EQ(mount_ram_folder("no good"), 1);
}

TEST_F(Pdisk, NoCoveringMountFailsInsteadOfStopping) {
    // The reset removes the fixture's mounts as well. Each operation then reports failure in its
    // own way (null, 1, 0) and "could not resolve" is printed.
    pfile_reset();  // no mounts at all
    int kind = 0;
    EXPECT_EQ(origin("/x", &kind), "");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(pfopen("/x", "w"), nullptr);
    EXPECT_EQ(pmkdir("/x"), 1);
    EXPECT_EQ(delete_path("/x"), 0);
    EXPECT_NE(g_printed.find("could not resolve"), std::string::npos);
}

TEST_F(Pdisk, HashTailNeverReachesHostUnchecked) {
    // RAM names are checked like host names: a packed cartridge would carry
    // a line break or a marker line of the tail into its text.
    EXPECT_FALSE(put("/ram/a#!!", "ok"));
    EXPECT_FALSE(put("/ram/a#\n:: b", "ok"));
    EXPECT_TRUE(put("/ram/a#v2", "ok"));
    EXPECT_EQ(get("/ram/a#v2"), "ok");
    // The host side refuses a space after '#' as well, and a legal tail is kept in the host file's
    // name.
    EXPECT_EQ(pfopen("/f#a b", "w"), nullptr);
    EXPECT_TRUE(put("/f#tag", "x"));
    EXPECT_EQ(read_host(host + "/f#tag"), "x");
}

// ---- opening --------------------------------------------------------------

TEST_F(Pdisk, RamFileModes) {
    // Opening a missing RAM file for reading gives null rather than an empty file.
    EXPECT_EQ(pfopen("/ram/x.txt", "r"), nullptr);
    ASSERT_TRUE(put("/ram/x.txt", "hello"));  // no parent folder needed
    pfile_slot* a = pfopen("/ram/x.txt", "r");
    ASSERT_NE(a, nullptr);
    char c[2] = {};
    EXPECT_EQ(pfread(c, 1, 2, a), 2);
    // Opening again gives back the same slot with its position reset to 0.
    pfile_slot* b = pfopen("/ram/x.txt", "r");  // same entry, position back at 0
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->contents->pos, 0);
    pfclose(b);
    // Opening an existing RAM file for writing gives the same slot, truncated to length 0.
    pfile_slot* w = pfopen("/ram/x.txt", "w");
    EXPECT_EQ(w, a);
    EXPECT_EQ(w->contents->len, 0);
    pfclose(w);
    EXPECT_EQ(get("/ram/x.txt"), "");
    EXPECT_EQ(pdisk_file_exists("/ram/x.txt"), 1);
    EXPECT_EQ(pfile_size("/ram/x.txt", 0), 0);
}

TEST_F(Pdisk, HostFileModes) {
    ASSERT_TRUE(put("/a.txt", "0123456789"));
    EXPECT_EQ(read_host(host + "/a.txt"), "0123456789");
    EXPECT_EQ(get("/a.txt"), "0123456789");
    EXPECT_EQ(pfile_size("/a.txt", 0), 10);
    EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_KIND_HOST), 0);  // host entries live only while open

    std::string big(200000, 'b');
    write_host(host + "/big", big);
    // "rm" reads at most 65536 bytes, and a smaller file comes back whole.
    EXPECT_EQ(get("/big", "rm").size(), 65536u);
    write_host(host + "/small", "tiny");
    EXPECT_EQ(get("/small", "rm"), "tiny");
    // "re" opens an existing file without reading it, so the contents are empty.
    pfile_slot* e = pfopen("/big", "re");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->contents->len, 0);
    pfclose(e);

    // Opened for writing and never written: empty on disk, and recorded.
    g_history.clear();
    pfile_slot* w = pfopen("/empty", "w");
    ASSERT_NE(w, nullptr);
    pfclose(w);
    EXPECT_EQ(read_host(host + "/empty"), "");
    // Opening for writing records one type-0 event even when nothing was written.
    ASSERT_EQ(g_history.size(), 1u);
    EXPECT_EQ(g_history[0], "0 /empty");
    // A write into a missing host folder fails and does not make the folder.
    EXPECT_EQ(pfopen("/nofolder/x", "w"), nullptr);
    EXPECT_EQ(pfopen("/missing", "r"), nullptr);
}

TEST_F(Pdisk, FoldersNeverOpenAsFiles) {
    mkdir((host + "/hd").c_str(), 0755);
    ASSERT_EQ(pmkdir("/ram/rd"), 0);
    for (const char* p : {"/hd", "/ram/rd"}) {
        for (const char* m : {"r", "w", "re", "rm"}) EXPECT_EQ(pfopen(p, m), nullptr) << p << " " << m;
        EXPECT_EQ(pdisk_file_exists(p), 0) << p;
        EXPECT_EQ(pdisk_directory_exists(p, 0), 1) << p;
    }
    // /ram is only a mount point, not a RAM folder entry; with 1 as the second argument a mount
    // point also counts as a folder.
    EXPECT_EQ(pdisk_directory_exists("/ram", 0), 0);
    EXPECT_EQ(pdisk_directory_exists("/ram", 1), 1);
    EXPECT_EQ(host_directory_exists(host.c_str()), 1);
    EXPECT_EQ(host_directory_exists((host + "/nope").c_str()), 0);
}

TEST_F(Pdisk, HostWritesAreWholeOrNotAtAll) {
    write_host(host + "/keep", "old contents");
    pfile_slot* w = pfopen("/keep", "w");
    ASSERT_NE(w, nullptr);
    pfwrite("new", 1, 3, w);
    EXPECT_EQ(read_host(host + "/keep"), "old contents");  // nothing touched before the close
    ASSERT_EQ(pfclose(w), 0);
    EXPECT_EQ(read_host(host + "/keep"), "new");

    // The rename fails (the target became a folder): reported, temp file gone.
    w = pfopen("/victim", "w");
    ASSERT_NE(w, nullptr);
    pfwrite("data", 1, 4, w);
    mkdir((host + "/victim").c_str(), 0755);
    write_host(host + "/victim/inside", "x");
    g_history.clear();
    // A failed rename makes the close return -1 and records no history event.
    EXPECT_EQ(pfclose(w), -1);
    EXPECT_TRUE(g_history.empty());
    EXPECT_EQ(read_host(host + "/victim/inside"), "x");
    DIR* d = opendir(host.c_str());
    while (dirent* e = readdir(d)) EXPECT_NE(strncmp(e->d_name, ".fwtmp", 6), 0) << e->d_name;
    closedir(d);
}

// ---- listing and folders --------------------------------------------------

TEST_F(Pdisk, ListingOrderAndMergedMounts) {
    mkdir((host + "/d").c_str(), 0755);
    for (const char* n : {"b10.txt", "b9.txt", "B2.txt", ".hidden"}) write_host(host + "/d/" + n, "x");
    mkdir((host + "/d/zz").c_str(), 0755);
    mkdir((host + "/d/game.fwc").c_str(), 0755);
    ASSERT_NE(mount_p_path("/d/a.fwc", "/ram"), nullptr);  // a mount point named like a cartridge
    int folders = 0;
    // Hidden names are left out. Case is ignored and numbers compare by value (B2, b9, b10), and
    // the cartridge-named host folder comes after the files. The folder count comes back as 1.
    EXPECT_EQ(list("/d", &folders),
              (std::vector<std::string>{"zz", "a.fwc", "B2.txt", "b9.txt", "b10.txt", "game.fwc"}));
    EXPECT_EQ(folders, 1);

    // The root shows its child mount points even without host folders.
    ASSERT_EQ(mount_ram_folder("/system"), 0);
    // The root listing includes the names of mount points under it.
    auto root = list("/", &folders);
    EXPECT_NE(std::find(root.begin(), root.end(), "ram"), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), "system"), root.end());

    // A RAM folder with a mount point of the same name beside it lists once.
    ASSERT_EQ(pmkdir("/ram/gfx"), 0);
    ASSERT_EQ(mount_ram_folder("/ram/gfx"), 0);
    ASSERT_TRUE(put("/ram/file1", "x"));
    ASSERT_TRUE(put("/ram/.dot", "x"));
    // gfx appears once even though it is both a folder entry and a mount point, and ".dot" is
    // hidden.
    EXPECT_EQ(list("/ram", &folders), (std::vector<std::string>{"gfx", "file1"}));
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(list("bad path"), std::vector<std::string>{"<fail>"});
    EXPECT_EQ(list("/no_such_folder"), std::vector<std::string>{"<fail>"});
}

TEST_F(Pdisk, MakeAndDelete) {
    // For RAM, pmkdir gives 0 for a new folder and 1 when it exists; for the host, an existing
    // folder gives -1.
    EXPECT_EQ(pmkdir("/ram/f"), 0);
    EXPECT_EQ(pmkdir("/ram/f"), 1);
    EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_KIND_RAM), 1);
    ASSERT_TRUE(put("/ram/f/a", "1"));
    // Writing a file makes the missing "sub" folder on the way.
    ASSERT_TRUE(put("/ram/f/sub/b", "2"));
    ASSERT_TRUE(put("/ram/fx", "3"));
    // Deleting a RAM folder removes everything under it and returns 1, and deleting it again
    // returns 0.
    EXPECT_EQ(delete_path("/ram/f"), 1);
    EXPECT_EQ(get("/ram/f/sub/b"), "<null>");
    EXPECT_EQ(get("/ram/fx"), "3");  // a sibling sharing the name's start stays
    EXPECT_EQ(delete_path("/ram/f"), 0);

    EXPECT_EQ(pmkdir("/hostdir"), 0);
    EXPECT_EQ(host_directory_exists((host + "/hostdir").c_str()), 1);
    EXPECT_EQ(pmkdir("/hostdir"), -1);
    ASSERT_TRUE(put("/hostdir/x", "x"));
    // A host folder that is not empty is refused.
    EXPECT_EQ(delete_path("/hostdir"), 0);  // not empty: nothing removed
    EXPECT_EQ(delete_path("/hostdir/x"), 1);
    EXPECT_EQ(delete_path("/hostdir"), 1);
    EXPECT_EQ(host_directory_exists((host + "/hostdir").c_str()), 0);
    EXPECT_EQ(delete_path("bad path"), 0);
}

TEST_F(Pdisk, Copy) {
    ASSERT_TRUE(put("/ram/ten", "0123456789"));
    // fcopy returns the number of bytes copied.
    EXPECT_EQ(fcopy("/ram/ten", "/host_copy"), 10);
    EXPECT_EQ(read_host(host + "/host_copy"), "0123456789");
    ASSERT_TRUE(put("/ram/dest", "precious"));
    // A missing source returns 0 and leaves the destination as it was.
    EXPECT_EQ(fcopy("/ram/missing", "/ram/dest"), 0);
    EXPECT_EQ(get("/ram/dest"), "precious");
    EXPECT_EQ(fcopy("/ram/ten", "/ram/ten"), 10);
    EXPECT_EQ(get("/ram/ten"), "0123456789");
    // The same host file spelled two ways copies onto itself without loss.
    EXPECT_EQ(fcopy("/host_copy", "/./host_copy"), 10);
    EXPECT_EQ(read_host(host + "/host_copy"), "0123456789");
    EXPECT_EQ(fcopy("/ram/ten", "bad path"), 0);
}

// ---- ROM cartridges ---------------------------------------------------------

bytes rom_of(const std::vector<std::pair<std::string, std::string>>& files) {
    // Each entry is a name, a data pointer and a length. The pointers point into files, so that
    // vector must outlive the write.
    std::vector<fwc_rom_entry> e;
    for (auto& f : files) e.push_back({f.first.c_str(), (const uint8_t*)f.second.data(), (int64_t)f.second.size()});
    buffer* b = create_buffer_2(0, 0);
    EXPECT_EQ(fwc_rom_write_entries(b, e.data(), (int)e.size()), 0);
    bytes out(b->data, b->data + b->len);
    destroy_buffer(b);
    return out;
}

bytes rom_list(const bytes& rom) {
    // Bytes 4 to 7 hold the little-endian length of the LZ4 block that starts at byte 8. The block
    // is expanded into at most 1 MiB, and a failure gives an empty list.
    uint32_t p = rom[4] | (rom[5] << 8) | (rom[6] << 16) | ((uint32_t)rom[7] << 24);
    bytes out(1 << 20);
    int n = LZ4_decompress_safe((const char*)rom.data() + 8, (char*)out.data(), (int)p, (int)out.size());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

int unpack(const char* folder, const bytes& data) {
    buffer* b = create_buffer_2(0, 0);
    bwrite(data.data(), 1, (int64_t)data.size(), b);
    // bwrite leaves the position at the end, so it is rewound before reading. The result is the
    // count of entries unpacked, with -1 on failure.
    b->pos = 0;
    int n = populate_ram_folder_from_fwc_rom_buffer(folder, b);
    destroy_buffer(b);
    return n;
}

TEST_F(Pdisk, RomListLayout) {
    std::string body(300, 'm');
    ASSERT_EQ(pmkdir("/ram/c"), 0);
    ASSERT_TRUE(put("/ram/c/main.lua", body));
    ASSERT_EQ(pmkdir("/ram/c/gfx"), 0);
    buffer* b = create_buffer_2(0, 0);
    ASSERT_EQ(write_fwc_rom_from_ram_files(b, "/ram/c", 0), 0);
    bytes rom(b->data, b->data + b->len);
    destroy_buffer(b);
    ASSERT_GE(rom.size(), 8u);
    EXPECT_EQ(bytes(rom.begin(), rom.begin() + 4), (bytes{'f', 'w', 'c', 2}));
    // A file entry is its name, a 0 byte, then a length; 300 does not fit in one byte, so marker
    // 255 is followed by 300 as 4 little-endian bytes, 44 1 0 0. A folder entry is its name ending
    // in '/' and a 0 byte, with no length.
    bytes expect = {'m', 'a', 'i', 'n', '.', 'l', 'u', 'a', 0, 255, 44, 1, 0, 0};
    expect.insert(expect.end(), body.begin(), body.end());
    for (char c : std::string("gfx/")) expect.push_back((uint8_t)c);
    expect.push_back(0);
    EXPECT_EQ(rom_list(rom), expect);

    // Length forms: 254 in one byte, 255 in five, an empty file one zero byte.
    bytes l = rom_list(rom_of({{"a", std::string(254, 'x')}, {"b", std::string(255, 'y')}, {"c", ""}}));
    // The list is "a\0" (2 bytes), 1 length byte and 254 data bytes, then "b\0", the 5-byte length
    // and 255 bytes, then "c\0" and a single 0. So l[2] is 254, and l[259] is b's 255 marker.
    ASSERT_EQ(l.size(), 2u + 1 + 254 + 2 + 5 + 255 + 2 + 1);
    EXPECT_EQ(l[2], 254);
    EXPECT_EQ(l[2 + 1 + 254 + 2], 255);
    EXPECT_EQ(l.back(), 0);

    // Label files at the top are left out with the flag; deeper ones stay.
    ASSERT_TRUE(put("/ram/c/label.qoi", "L"));
    ASSERT_TRUE(put("/ram/c/gfx/label.qoi", "G"));
    b = create_buffer_2(0, 0);
    ASSERT_EQ(write_fwc_rom_from_ram_files(b, "/ram/c", FWC_ROM_SKIP_LABEL), 0);
    bytes rom2(b->data, b->data + b->len);
    destroy_buffer(b);
    // The three entries unpacked are main.lua, gfx/ and gfx/label.qoi.
    ASSERT_EQ(unpack("/ram/out", rom2), 3);
    EXPECT_EQ(get("/ram/out/label.qoi"), "<null>");
    EXPECT_EQ(get("/ram/out/gfx/label.qoi"), "G");
}

TEST_F(Pdisk, RomRoundTripsFolders) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""},
        {"f254", std::string(254, 'a')},
        {"f255", std::string(255, 'b')},
        {"f300", std::string(300, 'c')},
        {"dir/", ""},
        {"dir/deeper/", ""},
        {"dir/deeper/leaf.txt", "leaf"},
        {"bin", std::string("\0\1\2\xff", 4)},
    };
    // The count includes folder entries, so all eight entries are counted.
    ASSERT_EQ(unpack("/ram/cart", rom_of(files)), (int)files.size());
    for (auto& f : files) {
        std::string p = "/ram/cart/" + f.first;
        if (f.first.back() == '/') {
            EXPECT_EQ(pdisk_directory_exists(p.c_str(), 0), 1) << p;
        } else {
            EXPECT_EQ(get(p.c_str()), f.second) << p;
        }
    }
    // Pack the unpacked folder again, unpack elsewhere, compare.
    buffer* b = create_buffer_2(0, 0);
    ASSERT_EQ(write_fwc_rom_from_ram_files(b, "/ram/cart", 0), 0);
    bytes again(b->data, b->data + b->len);
    destroy_buffer(b);
    ASSERT_EQ(unpack("/ram/copy", again), (int)files.size());
    for (auto& f : files)
        if (f.first.back() != '/') {
            EXPECT_EQ(get(("/ram/copy/" + f.first).c_str()), f.second);
        }
}

TEST_F(Pdisk, RomOlderPayloads) {
    // Input with no header gives main.lua from the bytes before the first 0, and whatever follows
    // is ignored.
    ASSERT_EQ(unpack("/ram/t", bytes{'p', 'r', 'i', 'n', 't', '(', '1', ')', 0, 'z'}), 1);
    EXPECT_EQ(get("/ram/t/main.lua"), "print(1)");
    // Legacy packed code: one plain-bytes block.
    bytes fxa = {0, 'f', 'x', 'a', 0, 2, 0, 0};
    uint64_t bits = 0;
    int nb = 0;
    // Packs the low n bits of v starting at bit nb, least significant bit first.
    auto put_bits = [&](uint64_t v, int n) {
        bits |= v << nb;
        nb += n;
    };
    put_bits(0, 1);
    put_bits(1, 1);
    put_bits(0, 1);
    put_bits(0, 10);
    put_bits('o', 8);
    put_bits('k', 8);
    put_bits(0, 8);
    // Bits are rounded up to whole bytes; 3 + 10 + 24 = 37 bits make 5 bytes. Byte 7 is then set
    // to the total length.
    for (int i = 0; i < (nb + 7) / 8; i++) fxa.push_back((uint8_t)(bits >> (8 * i)));
    fxa[7] = (uint8_t)fxa.size();
    ASSERT_EQ(unpack("/ram/l", fxa), 1);
    EXPECT_EQ(get("/ram/l/main.lua"), "ok");
    // Two bytes with no header and no 0 terminator fail with -1.
    EXPECT_EQ(unpack("/ram/s", bytes{'a', 'b'}), -1);
    // An empty folder packs to a cartridge that reads back as empty.
    bytes empty = rom_of({});
    EXPECT_EQ(unpack("/ram/e", empty), 0);
    EXPECT_EQ(g_printed.find("failed"), std::string::npos);
}

TEST_F(Pdisk, RomCorruptInputFailsCleanly) {
    bytes good = rom_of({{"a.txt", "hello"}, {"b.txt", "world"}});
    bytes bad_block = good;
    // XOR on every byte after the 8-byte header corrupts the LZ4 block.
    for (size_t i = 8; i < bad_block.size(); i++) bad_block[i] ^= 0x5A;

    // Builds a cartridge around a hand-written list, with the header and the little-endian block
    // length in bytes 4 to 7.
    auto raw_rom = [](const bytes& list) {
        bytes out{'f', 'w', 'c', 2, 0, 0, 0, 0};
        std::vector<char> packed((size_t)LZ4_compressBound((int)list.size()));
        int n = LZ4_compress_default((const char*)list.data(), packed.data(), (int)list.size(), (int)packed.size());
        for (int i = 0; i < 4; i++) out[4 + i] = (uint8_t)(n >> (8 * i));
        out.insert(out.end(), packed.begin(), packed.begin() + n);
        return out;
    };
    // Only a one-byte length is written, so data here stays under 255 bytes. A folder entry (file
    // false) is just the name and a 0.
    auto entry = [](const std::string& name, const std::string& data, bool file = true) {
        bytes e(name.begin(), name.end());
        e.push_back(0);
        if (file) {
            e.push_back((uint8_t)data.size());
            e.insert(e.end(), data.begin(), data.end());
        }
        return e;
    };
    auto cat = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Every list that gets past the header starts with "first", so a case that unpacks anything
    // must have unpacked it.
    bytes first = entry("first", "1");
    struct {
        const char* what;
        bytes rom;
        int unpacked;
    } cases[] = {
        {"bad block", bad_block, -1},
        {"header only", bytes{'f', 'w', 'c', 2, 9, 0, 0, 0}, -1},
        {"packed length past the end", bytes(good.begin(), good.end() - 3), -1},
        {"empty name", raw_rom(cat({first, bytes{0, 1, 'x'}})), 1},
        {"401-byte name", raw_rom(cat({first, entry(std::string(401, 'n'), "x")})), 1},
        {"dot-dot", raw_rom(cat({first, entry("../x", "x"), entry("after", "x")})), 1},
        {"dot-dot deeper", raw_rom(cat({first, entry("a/../../x", "x")})), 1},
        {"length past the end", raw_rom(cat({first, bytes{'l', 0, 200, 'a', 'b'}})), 2},
        {"long length cut", raw_rom(cat({first, bytes{'m', 0, 255, 1}})), 2},
        {"no terminator", raw_rom(cat({first, bytes{'n', 'o'}})), 1},
        {"illegal characters skipped", raw_rom(cat({entry("sp ace", "x"), first})), 1},
    };
    for (auto& c : cases) {
        // The folder index is the case's position, so /ram/bad7 is the "length past the end" case.
        std::string folder = "/ram/bad" + std::to_string(&c - cases);
        EXPECT_EQ(unpack(folder.c_str(), c.rom), c.unpacked) << c.what;
        if (c.unpacked > 0) {
            EXPECT_EQ(get((folder + "/first").c_str()), "1") << c.what;
        }
    }
    EXPECT_EQ(get("/ram/bad7/l"), "ab");
    // The ".." names never produced a file outside the target folder, neither in RAM nor on the
    // host.
    EXPECT_EQ(get("/ram/x"), "<null>");
    EXPECT_EQ(read_host(host + "/x"), "<missing>");
}

TEST_F(Pdisk, RomWriterRefusesWhatItCannotRead) {
    std::string n400(400, 'n'), n401(401, 'n');
    buffer* b = create_buffer_2(0, 0);
    fwc_rom_entry ok{n400.c_str(), nullptr, 0};
    // A 400-character name is accepted. Below, a 401-character name, an empty name and names with
    // a ".." segment each return -1 and leave the buffer's length unchanged.
    EXPECT_EQ(fwc_rom_write_entries(b, &ok, 1), 0);
    int32_t len = b->len;
    struct {
        const char* name;
    } bad[] = {{n401.c_str()}, {""}, {"a/../b"}, {".."}};
    for (auto& x : bad) {
        fwc_rom_entry e{x.name, nullptr, 0};
        EXPECT_EQ(fwc_rom_write_entries(b, &e, 1), -1) << x.name;
        EXPECT_EQ(b->len, len);
    }
    std::vector<fwc_rom_entry> many(FWC_ROM_MAX_ENTRIES + 1, fwc_rom_entry{"f", nullptr, 0});
    // Entry counts past FWC_ROM_MAX_ENTRIES are refused, and so is an entry length of
    // FWC_ROM_MAX_LIST.
    EXPECT_EQ(fwc_rom_write_entries(b, many.data(), (int)many.size()), -1);
    fwc_rom_entry huge{"h", nullptr, FWC_ROM_MAX_LIST};
    EXPECT_EQ(fwc_rom_write_entries(b, &huge, 1), -1);
    destroy_buffer(b);

    std::vector<std::pair<std::string, std::string>> files = {{"x", "y"}};
    std::vector<fwc_rom_entry> e = {{"x", (const uint8_t*)"y", 1}};
    ASSERT_EQ(fwc_rom_write_host_file((host + "/out.fwc.rom").c_str(), e.data(), 1), 0);
    EXPECT_EQ(get("/out.fwc.rom/x"), "y");  // automounted
}

TEST_F(Pdisk, SystemCartridgeFromDataFileRecord) {
    ASSERT_EQ(mount_ram_folder("/system"), 0);
    bytes rom = rom_of({{"system/", ""}, {"system/boot.lua", "-- boot"}, {"desktop/evil", "x"}, {"ram/ok", "y"}});
    // With an empty folder, names land at the root. The desktop entry is not unpacked, so the
    // count is 3: system/, system/boot.lua and ram/ok.
    ASSERT_EQ(unpack("", rom), 3);
    EXPECT_EQ(get("/system/boot.lua"), "-- boot");
    EXPECT_EQ(get("/ram/ok"), "y");
    EXPECT_EQ(read_host(host + "/desktop/evil"), "<missing>");  // never lands on a host folder
}

// ---- cartridge mounts and write-back ------------------------------------------

// Finding a path's origin mounts nothing; resolving it for use mounts the
// cartridge named along it first, and the lookup then finds its folder.
TEST_F(Pdisk, LookupMountsNothingResolvingMounts) {
    mkdir((host + "/desktop").c_str(), 0755);
    std::vector<fwc_rom_entry> e = {{"main.lua", (const uint8_t*)"x", 1}};
    const std::string cart = host + "/desktop/b.fwc.rom", other = host + "/desktop/c.fwc.rom";
    ASSERT_EQ(fwc_rom_write_host_file(cart.c_str(), e.data(), 1), 0);
    ASSERT_EQ(fwc_rom_write_host_file(other.c_str(), e.data(), 1), 0);
    const int before = pmounts;
    int kind = 0;
    // find_origin reaches into the cartridge file's host path without adding a mount.
    EXPECT_EQ(bstr(find_origin("/desktop/b.fwc.rom/main.lua", &kind, 0)), cart + "/main.lua");
    EXPECT_EQ(kind, (int)MOUNT_KIND_HOST);
    EXPECT_EQ(pmounts, before);

    const std::string inside = bstr(resolve_and_mount("/desktop/b.fwc.rom/main.lua", &kind, 0));
    // Resolving for use mounts the cartridge at an origin under /ram/mount/ with kind RAM, adding
    // one mount.
    EXPECT_EQ(inside.compare(0, 11, "/ram/mount/"), 0) << inside;
    EXPECT_EQ(kind, (int)MOUNT_KIND_RAM);
    EXPECT_EQ(pmounts, before + 1);
    EXPECT_EQ(bstr(find_origin("/desktop/b.fwc.rom/main.lua", &kind, 0)), inside);
    {
        // While the block is in scope automounting is off, so the other cartridge resolves to its
        // host path and no mount is added.
        automount_block blocked;
        EXPECT_EQ(bstr(resolve_and_mount("/desktop/c.fwc.rom/main.lua", &kind, 0)), other + "/main.lua");
    }
    EXPECT_EQ(pmounts, before + 1);
}

TEST_F(Pdisk, CartridgeAutomountAndDelayedWriteBack) {
    mkdir((host + "/desktop").c_str(), 0755);
    std::vector<fwc_rom_entry> e = {{"main.lua", (const uint8_t*)"old", 3}};
    const std::string cart = host + "/desktop/a.fwc.rom";
    ASSERT_EQ(fwc_rom_write_host_file(cart.c_str(), e.data(), 1), 0);
    const std::string before = read_host(cart);

    EXPECT_EQ(get("/desktop/a.fwc.rom/main.lua"), "old");
    // The fixture's two mounts plus the cartridge make three, and the cartridge's RAM origin is in
    // slot 2.
    ASSERT_EQ(pmounts, 3);
    EXPECT_EQ(strncmp((const char*)pmount[2].origin->data, "/ram/mount/", 11), 0);
    EXPECT_EQ(get("/desktop/a.fwc.rom/main.lua"), "old");
    EXPECT_EQ(pmounts, 3);  // reused
    // With skip 1 the cartridge mount is passed over, giving the host path of the cartridge file.
    EXPECT_EQ(origin("/desktop/a.fwc.rom", nullptr, 1), cart);

    ASSERT_TRUE(put("/desktop/a.fwc.rom/main.lua", "new"));
    EXPECT_TRUE(pmount[2].dirty);
    g_now += 200;
    ASSERT_TRUE(put("/desktop/a.fwc.rom/second", "2"));
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    EXPECT_EQ(read_host(cart), before);  // 200 ms after the first change: not yet
    // Now 300 ms have passed since the first change, so the delay is over, but the
    // STORAGE_APP_HOLD flag still keeps the write back.
    g_now += 100;
    g_flags = STORAGE_APP_HOLD;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    EXPECT_EQ(read_host(cart), before);  // held
    g_flags = 0;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);  // the file is written by the writer thread
    EXPECT_NE(read_host(cart), before);
    EXPECT_FALSE(pmount[2].dirty);

    // Unmount and read the cartridge file afresh.
    EXPECT_EQ(delete_mount_point("/desktop/a.fwc.rom"), 1);
    EXPECT_EQ(get("/desktop/a.fwc.rom/main.lua"), "new");
    EXPECT_EQ(get("/desktop/a.fwc.rom/second"), "2");

    // Deleting inside marks it dirty; the file shrinks at the write-back.
    EXPECT_EQ(delete_path("/desktop/a.fwc.rom/second"), 1);
    // This writes back at once whatever the clock says; dropping the now clean mount makes the
    // next get read the file afresh.
    flush_dirty_mounts_immediately();
    delete_clean_ram_mounts();
    EXPECT_EQ(get("/desktop/a.fwc.rom/second"), "<null>");

    // Exact case only; and not while automounting is off.
    EXPECT_EQ(get("/desktop/a.FWC.ROM/main.lua"), "<null>");
    delete_clean_ram_mounts();
    g_flags = STORAGE_APP_NO_AUTOMOUNT;
    EXPECT_EQ(get("/desktop/a.fwc.rom/main.lua"), "<null>");
    // With automounting off, pmkdir returns 0 but no cartridge file appears on the host.
    EXPECT_EQ(pmkdir("/desktop/new.fwc.rom"), 0);
    EXPECT_EQ(read_host(host + "/desktop/new.fwc.rom"), "<missing>");
}

TEST_F(Pdisk, MakingACartridgeWritesItLater) {
    // The cartridge file appears only at the write-back, once 300 ms have passed.
    EXPECT_EQ(pmkdir("/n.fwc.rom"), 0);
    EXPECT_EQ(read_host(host + "/n.fwc.rom"), "<missing>");
    ASSERT_TRUE(put("/n.fwc.rom/x", "in cart"));
    g_now += 300;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    EXPECT_NE(read_host(host + "/n.fwc.rom"), "<missing>");
    delete_clean_ram_mounts();
    EXPECT_EQ(get("/n.fwc.rom/x"), "in cart");
    // A folder named like a cartridge is not mounted.
    mkdir((host + "/f.fwc.rom").c_str(), 0755);
    write_host(host + "/f.fwc.rom/plain", "p");
    EXPECT_EQ(get("/f.fwc.rom/plain"), "p");
    // A text cartridge file that does not read as one is never mounted.
    write_host(host + "/t.fwc", "text cart");
    EXPECT_EQ(get("/t.fwc/main.lua"), "<null>");
    EXPECT_EQ(read_host(host + "/t.fwc"), "text cart");
}

}  // namespace

namespace {

TEST_F(Pdisk, EarlyClearingAndPruning) {
    std::vector<fwc_rom_entry> e = {{"f", (const uint8_t*)"c", 1}};
    ASSERT_EQ(fwc_rom_write_host_file((host + "/c.fwc.rom").c_str(), e.data(), 1), 0);
    ASSERT_EQ(get("/c.fwc.rom/f"), "c");
    ASSERT_EQ(pmounts, 3);
    ASSERT_TRUE(put("/c.fwc.rom/dirty", "d"));  // dirty mounts are written back, then dropped once clean

    int i = 0;
    // RAM files are added until early clearing is announced, stopping at PFILE_SLOTS at most.
    while (g_printed.find("@@@@ early clearing") == std::string::npos && i < PFILE_SLOTS) {
        ASSERT_TRUE(put(("/ram/f/" + std::to_string(i++)).c_str(), "x"));
    }
    // Clearing does not start before roughly half the file slots are in use.
    EXPECT_GT(i, PFILE_SLOTS / 2 - 10);
    // By then the cartridge mount is gone (3 to 2) and a prune is pending; running the prune
    // clears the flag.
    EXPECT_EQ(pmounts, 2);
    EXPECT_EQ(pending_prune, 1);
    prune_mounts();
    EXPECT_EQ(pending_prune, 0);
    EXPECT_NE(g_printed.find("pruned 2 -> 2 mounts"), std::string::npos);
    EXPECT_EQ(get("/c.fwc.rom/dirty"), "d");  // the change reached the cartridge file

    // A file made inside a clean cartridge while clearing keeps its mount.
    ASSERT_TRUE(put("/c.fwc.rom/late", "kept"));
    flush_dirty_mounts_immediately();
    EXPECT_EQ(delete_mount_point("/c.fwc.rom"), 1);
    EXPECT_EQ(get("/c.fwc.rom/late"), "kept");

    // Past 2,040 mounts a prune runs unasked; a full table refuses new mounts.
    g_printed.clear();
    while (pmounts <= 2040) ASSERT_NE(mount_p_path(("/m/" + std::to_string(pmounts)).c_str(), "/ram"), nullptr);
    prune_mounts();
    EXPECT_NE(g_printed.find("pruned 2041 -> "), std::string::npos);
    while (pmounts < PMOUNT_SLOTS) ASSERT_EQ(mount_host_path(("/h/" + std::to_string(pmounts)).c_str(), "/x"), 0);
    // When the table is full, mount_ram_folder returns -1.
    EXPECT_EQ(mount_ram_folder("/one_more"), -1);
    EXPECT_EQ(pmkdir("/new.fwc.rom"), 0);  // no room for its mount: nothing made
    EXPECT_EQ(pmounts, PMOUNT_SLOTS);
    prune_mounts();
    EXPECT_NE(g_printed.find("** too many mounts (2048); could not prune."), std::string::npos);
}

}  // namespace

namespace {

// The event is passed to the history entry point and then recorded, so any re-entry into the hook
// would show up as an extra entry.
void history_through_entry_point(int type, const char* path, const char* host_path) {
    tidemark_event(type, path, host_path);
    g_history.push_back(std::to_string(type) + " " + path);
}

// The kernel routes the history hook to the history entry point; that must
// not lead back into the hook.
TEST_F(Pdisk, HistoryHookRoutedToEntryPoint) {
    storage_env env{};
    env.print = test_print;
    env.history_event = history_through_entry_point;
    storage_set_env(env);
    tidemark_open();
    ASSERT_TRUE(put("/h.txt", "x"));
    ASSERT_EQ(pmkdir("/hd"), 0);
    ASSERT_EQ(delete_path("/h.txt"), 1);
    // Exactly three events arrive, in order: write, new folder, delete. None is doubled.
    EXPECT_EQ(g_history, (std::vector<std::string>{"0 /h.txt", "2 /hd", "1 /h.txt"}));
    EXPECT_EQ(tidemark_fetch("/h.txt@2025-01-01_00:00:00"), nullptr);
    tidemark_close();
}

}  // namespace

namespace {

TEST_F(Pdisk, ListingAsScriptTable) {
    ASSERT_EQ(pmkdir("/ram/l/sub"), 0);
    ASSERT_TRUE(put("/ram/l/b2", "x"));
    ASSERT_TRUE(put("/ram/l/b10", "x"));
    lua_State* L = luaL_newstate();
    // pflist pushes two values: the table of names and, on top, 1 here, where the folder holds one
    // sub-folder.
    ASSERT_EQ(pflist("/ram/l", L), 2);
    EXPECT_EQ(lua_tointegerx(L, -1, nullptr), 1);
    ASSERT_EQ(lua_rawlen(L, -2), 3u);
    // Folders come first, then files with numbers compared by value, so b2 comes before b10.
    const char* want[] = {"sub", "b2", "b10"};
    for (int i = 1; i <= 3; i++) {
        lua_rawgeti(L, -2, i);
        EXPECT_STREQ(lua_tolstring(L, -1, nullptr), want[i - 1]);
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    // An illegal path returns 0 and pushes nothing.
    EXPECT_EQ(pflist("bad path", L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

}  // namespace

namespace {

// A cartridge inside a cartridge: the inner write-back makes the outer dirty,
// and one flush carries the change down to the host file.
TEST_F(Pdisk, NestedCartridgeWriteBack) {
    std::vector<fwc_rom_entry> none;
    // Makes an outer cartridge file with no entries.
    ASSERT_EQ(fwc_rom_write_host_file((host + "/outer.fwc.rom").c_str(), none.data(), 0), 0);
    ASSERT_EQ(pmkdir("/outer.fwc.rom/inner.fwc.rom"), 0);
    flush_dirty_mounts_immediately();
    ASSERT_TRUE(put("/outer.fwc.rom/inner.fwc.rom/x", "deep"));
    flush_dirty_mounts_immediately();
    // One immediate flush leaves no mount dirty, inner or outer.
    for (int i = 0; i < pmounts; i++) EXPECT_FALSE(pmount[i].dirty) << i << g_printed;
    EXPECT_EQ(delete_mount_point("/outer.fwc.rom/inner.fwc.rom"), 1);
    EXPECT_EQ(delete_mount_point("/outer.fwc.rom"), 1);
    // With both unmounted only the fixture's two mounts remain; reading inside mounts the outer
    // and inner cartridges again, giving 4.
    EXPECT_EQ(pmounts, 2);
    EXPECT_EQ(get("/outer.fwc.rom/inner.fwc.rom/x"), "deep");
    EXPECT_EQ(pmounts, 4);
}

// ---- write-back on the writer thread ------------------------------------------

// Write-backs handed to the writer thread land in the order they were made
// (the newest last), and what reads, replaces or removes the cartridge file
// waits for them; changing or deleting a file of the cartridge right after the
// hand-over leaves the write with the bytes it was handed.
TEST_F(Pdisk, WriterThreadKeepsOrderAndBytes) {
    // The big file is 6 MiB (6 << 20 bytes).
    const std::string big(6 << 20, 'b');
    // The same steps run for a text cartridge and for a ROM cartridge.
    for (const char* cart : {"/w.fwc", "/w.fwc.rom"}) {
        SCOPED_TRACE(cart);
        const std::string c = cart, file = host + cart;
        ASSERT_EQ(pmkdir(cart), 0);
        ASSERT_TRUE(put((c + "/big.bin").c_str(), big));
        ASSERT_TRUE(put((c + "/n.txt").c_str(), "one"));
        g_now += 300;
        flush_dirty_mounts_delayed();  // handed over: the file may not be there yet
        ASSERT_TRUE(put((c + "/big.bin").c_str(), "small"));  // frees bytes the write still reads
        ASSERT_TRUE(put((c + "/n.txt").c_str(), "two"));
        // Deleting a file that does not exist returns 0.
        EXPECT_EQ(delete_path((c + "/gone.txt").c_str()), 0);
        g_now += 300;
        flush_dirty_mounts_delayed();  // queued behind the first, or in its place
        EXPECT_NE(pfile_size(cart, 1), 0);  // the size of the file written last
        // Dropping the clean mounts makes the gets below read the cartridge file from the host, so
        // they see which write landed last.
        delete_clean_ram_mounts();
        EXPECT_EQ(get((c + "/n.txt").c_str()), "two");
        EXPECT_EQ(get((c + "/big.bin").c_str()), "small");

        // Deleted right after a change: the write-back does not bring it back.
        ASSERT_TRUE(put((c + "/n.txt").c_str(), "three"));
        g_now += 300;
        flush_dirty_mounts_delayed();
        // Deleting the cartridge itself returns 1, and the file stays missing even after the
        // queued write-back is done.
        EXPECT_EQ(delete_path(cart), 1);
        EXPECT_EQ(read_host(file), "<missing>");
        wait_write_backs(nullptr);
        EXPECT_EQ(read_host(file), "<missing>");
    }
    // No write-back in either loop printed a "could not" failure.
    EXPECT_EQ(g_printed.find("could not"), std::string::npos) << g_printed;
}

// A write-back the writer thread could not make is said, leaves the old file
// whole and no temporary file behind, and keeps the changes for a later try.
TEST_F(Pdisk, WriterThreadFailureIsSaidAndTriedAgain) {
    mkdir((host + "/d").c_str(), 0755);
    ASSERT_EQ(pmkdir("/d/f.fwc"), 0);
    ASSERT_TRUE(put("/d/f.fwc/a.txt", "kept"));
    flush_dirty_mounts_immediately();
    const std::string first = read_host(host + "/d/f.fwc");
    ASSERT_NE(first, "<missing>");
    ASSERT_TRUE(put("/d/f.fwc/a.txt", "changed"));
    // The file's folder becomes a file's name: the temporary file can not be made.
    ASSERT_EQ(rename((host + "/d").c_str(), (host + "/moved").c_str()), 0);
    write_host(host + "/d", "");
    // Setting the log hook to test_print means logged text is collected in g_printed as well.
    storage_hooks.log = test_print;  // said on standard error and in the log
    flush_dirty_mounts_immediately();
    EXPECT_NE(g_printed.find("** could not write back cartridge /d/f.fwc"), std::string::npos) << g_printed;
    pmount_slot* m = get_mount_by_mount_point("/d/f.fwc", 0);
    ASSERT_NE(m, nullptr);
    // The failed mount stays dirty, so its changes are kept for another try.
    EXPECT_TRUE(m->dirty);
    EXPECT_EQ(read_host(host + "/moved/f.fwc"), first);
    DIR* d = opendir((host + "/moved").c_str());
    while (dirent* e = readdir(d)) EXPECT_NE(strncmp(e->d_name, ".fwtmp-", 7), 0) << e->d_name;
    closedir(d);
    // Put back, the next try (a few seconds later) writes the change.
    unlink((host + "/d").c_str());
    ASSERT_EQ(rename((host + "/moved").c_str(), (host + "/d").c_str()), 0);
    g_now += 300;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    // A retry waits longer than the normal delay: nothing lands at +300 ms, but the change lands
    // after another 5000 ms.
    EXPECT_EQ(read_host(host + "/d/f.fwc"), first);  // not yet
    g_now += 5000;
    flush_dirty_mounts_delayed();
    wait_write_backs(nullptr);
    EXPECT_NE(read_host(host + "/d/f.fwc").find("changed"), std::string::npos);
}

}  // namespace

// A once-only message is printed and logged together, once per key until its
// condition clears, its key is forgotten, or a reboot resets the table.
TEST_F(Pdisk, OnceOnlyMessagesPrintAndLogTogether) {
    // The log hook is a lambda with no captures so it can convert to a function pointer; it can
    // only reach a static.
    static std::string logged;
    logged.clear();
    // Copying the installed hooks keeps print as test_print and changes only the log hook.
    storage_env env = storage_hooks;
    env.log = [](const char* t) { logged += t; };
    storage_set_env(env);
    // Returns storage_say_once's result and checks that it matches whether any text was printed.
    auto said = [](storage_once_id id, uint64_t key) {
        const size_t before = g_printed.size();
        const bool r = storage_say_once(id, key, "m%d/%llu\n", (int)id, (unsigned long long)key);
        EXPECT_EQ(r, g_printed.size() > before);
        return r;
    };
    EXPECT_TRUE(said(ONCE_PROCESS_FILES, 7));
    EXPECT_FALSE(said(ONCE_PROCESS_FILES, 7));
    EXPECT_TRUE(said(ONCE_PROCESS_FILES, 8));
    EXPECT_FALSE(said(ONCE_PROCESS_FILES, 7));  // another key between does not repeat it
    EXPECT_TRUE(said(ONCE_RAM_DISK_FULL, 0));   // ids are independent
    storage_once_forget(ONCE_PROCESS_FILES, 7);
    EXPECT_TRUE(said(ONCE_PROCESS_FILES, 7));
    EXPECT_FALSE(said(ONCE_PROCESS_FILES, 8));
    storage_once_clear(ONCE_PROCESS_FILES);
    EXPECT_TRUE(said(ONCE_PROCESS_FILES, 8));
    EXPECT_FALSE(said(ONCE_RAM_DISK_FULL, 0));
    pfile_reset();  // reboot
    EXPECT_TRUE(said(ONCE_RAM_DISK_FULL, 0));
    // Every message, once-only or plain, went to the log and to print with the same text.
    EXPECT_EQ(logged, g_printed);
    storage_sayf("plain %d\n", 3);
    EXPECT_EQ(logged, g_printed);
    EXPECT_NE(g_printed.find("plain 3\n"), std::string::npos);
}
