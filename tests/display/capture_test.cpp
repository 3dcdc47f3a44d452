// Screenshots, labels, GIF recordings and audio captures written into a
// temporary desktop folder and read back.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "display/capture.h"
#include "gfx/png_glue.h"
#include "gfx/qoi.h"
#include "kernel/app.h"
#include "base/buffer.h"
#include "kernel/mem.h"
#include "storage/pdisk.h"
#include "../support/scratch_dir.h"

namespace {

// Every message passed to the notify hook, in order, so tests can compare the exact text a person
// would see; SetUp clears it.
std::vector<std::string> g_notes;
// The display hook returns this pointer, and SetUp points it at disp, so captures read video bytes
// from the display process's memory and not from the asking process's pt.
fwc_page_table* g_display = nullptr;
int g_mode = 0;
// test_lock/test_unlock track the nesting depth in g_lock_level, and g_lock_max keeps the deepest
// depth seen. The audio test checks the level is back to 0 (balanced) and the maximum is 1 (never
// taken while already held).
int g_lock_level = 0, g_lock_max = 0;

void test_notify(const char* t) { g_notes.push_back(t); }
fwc_page_table* test_display() { return g_display; }
int test_mode() { return g_mode; }
// The increment happens before the max: a first lock gives level 1 and max 1, and a lock taken
// while already held would raise max to 2.
void test_lock() { g_lock_max = std::max(g_lock_max, ++g_lock_level); }
void test_unlock() { g_lock_level--; }
// The device lock as the audio thread sees it.
std::recursive_mutex g_device;
// Unlike test_lock, these take a real mutex that the tests' device threads also hold around each
// append, so start, end and pump really contend with them. Being recursive, it can be taken again
// by a thread that already holds it without deadlocking.
void device_lock() { g_device.lock(); }
void device_unlock() { g_device.unlock(); }

// Opens a GIF through giflib and reads every image into memory; g stays null if opening or reading
// fails, so tests assert on g before touching images.
struct gif_file {
    GifFileType* g = nullptr;
    explicit gif_file(const std::string& path) {
        int err = 0;
        g = DGifOpenFileName(path.c_str(), &err);
        // When DGifSlurp fails, the handle is closed here and g set to null, so the destructor
        // does not close it a second time.
        if (g && DGifSlurp(g) == GIF_ERROR) {
            DGifCloseFile(g, &err);
            g = nullptr;
        }
    }
    ~gif_file() {
        int err;
        if (g) DGifCloseFile(g, &err);
    }
    const SavedImage& img(int i) const { return g->SavedImages[i]; }
    // Raster bytes are row-major at the image's own width, so x and y are relative to that image's
    // rectangle.
    uint8_t px(int i, int x, int y) const { return img(i).RasterBits[y * img(i).ImageDesc.Width + x]; }
    // The graphic control block of image i (flags, delay lo, delay hi, transparent index).
    std::vector<uint8_t> gce(int i) const {
        // Returns the bytes of the first graphics control extension on image i, or an empty vector
        // if it has none.
        for (int k = 0; k < img(i).ExtensionBlockCount; k++) {
            const ExtensionBlock& e = img(i).ExtensionBlocks[k];
            if (e.Function == GRAPHICS_EXT_FUNC_CODE) return {e.Bytes, e.Bytes + e.ByteCount};
        }
        return {};
    }
};

// Each test gets a fresh scratch host folder mounted at /desktop/host, a RAM folder at /ram, and
// two zeroed page tables, with the capture hooks pointed at the globals above.
class Capture : public ::testing::Test {
protected:
    std::string host;
    fwc_page_table* pt = nullptr;      // the asking process's memory
    fwc_page_table* disp = nullptr;    // the display process's memory
    uint32_t words[CAPTURE_PAL_WORDS] = {};
    // SetUp fills this with y << 12 | x, so each pixel's colour encodes its own coordinates. For
    // example, (11, 22) is 0x1600B: red 0x01, green 0x60, blue 0x0B.
    std::vector<uint32_t> frame = std::vector<uint32_t>(CAPTURE_FRAME_W * CAPTURE_FRAME_H);

    void SetUp() override {
        host = fwt::make_scratch_dir("fw_capture_");
        // Later tests call pfile_reset to drop every mount, and calling it here before mounting
        // means each test starts with only these two mounts.
        pfile_init();
        pfile_reset();
        ASSERT_EQ(mount_ram_folder("/ram"), 0);
        ASSERT_EQ(mount_host_path("/desktop/host", (host + "/").c_str()), 0);
        // calloc zeroes the tables before mem_init_process_pages. TearDown releases them with
        // mem_free_pages and then free.
        pt = (fwc_page_table*)calloc(1, sizeof(fwc_page_table));
        disp = (fwc_page_table*)calloc(1, sizeof(fwc_page_table));
        mem_init_process_pages(pt);
        mem_init_process_pages(disp);
        g_notes.clear();
        g_display = disp;
        g_mode = 0;
        g_lock_level = g_lock_max = 0;
        // The hook order is notify, display memory, video mode, lock, unlock; some tests swap the
        // last two for the real device mutex.
        capture_set_hooks({test_notify, test_display, test_mode, test_lock, test_unlock});
        // Resets flags such as screenshot_requested, gif_recording and the audio capture fields,
        // so no state carries over from another test.
        app = app_state{};
        // Distinct colours for all 256 indices, every scanline in bank 0.
        for (int i = 0; i < 256; i++) words[i] = ((uint32_t)i * 0x010101u) ^ 0xA05010u;
        // The xor keeps all 256 colours distinct, e.g. entry 70 is 0x464646 ^ 0xA05010 = 0xE61656.
        // Entries from 256 on hold one bank number per scanline, and zero puts every row in bank
        // 0.
        for (int y = 0; y < CAPTURE_FRAME_H; y++) words[256 + y] = 0;
        for (int y = 0; y < CAPTURE_FRAME_H; y++)
            for (int x = 0; x < CAPTURE_FRAME_W; x++) frame[y * CAPTURE_FRAME_W + x] = (uint32_t)(y << 12 | x);
    }
    void TearDown() override {
        // Capture is shut down while its hooks and the page tables it was given still exist; only
        // then are the hooks reset and the memory freed.
        capture_shutdown();
        capture_reset_hooks();
        app = app_state{};
        mem_free_pages(pt);
        mem_free_pages(disp);
        free(pt);
        free(disp);
        pfile_shutdown();
        fwt::remove_tree(host);
    }

    // Narrowing through int16_t and uint16_t stores negative request values as 16-bit two's
    // complement, e.g. -5 as 0xFFFB, which the clamping cases rely on.
    void put16(uint32_t addr, int v) { mem_poke2(pt, addr, (uint32_t)(uint16_t)(int16_t)v); }
    void name(const char* n) {
        // The whole zero-filled buffer is written, so bytes after a short name are zero and a
        // longer earlier name is overwritten.
        char b[CAPTURE_NAME_LEN] = {};
        strncpy(b, n, sizeof b);
        mem_write_bytes(pt, CAPTURE_NAME_ADDR, b, sizeof b);
    }
    // A one-byte file only occupies a name, which pushes the next capture to the next numbered
    // suffix.
    void touch(const std::string& file) { std::ofstream(host + "/" + file) << "x"; }
    bool exists(const std::string& file) { return access((host + "/" + file).c_str(), F_OK) == 0; }
    std::string slurp(const std::string& file) {
        std::ifstream f(host + "/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // One byte in the display process's video memory at the row-major offset y * width + x.
    void video(int x, int y, uint8_t v) { mem_poke(disp, MEM_VIDEO + (uint32_t)(y * CAPTURE_FRAME_W + x), v); }
    void video_fill(uint8_t v) {
        std::vector<uint8_t> b(CAPTURE_FRAME_W * CAPTURE_FRAME_H, v);
        mem_write_bytes(disp, MEM_VIDEO, b.data(), (int64_t)b.size());
    }
    // Arms a screenshot with the given request words at 80..94.
    void request(int x0, int y0, int w, int h, int scale, int label = 0, int skip = 0, int silent = 0) {
        // Words are x0, y0, width, height, scale, label, skip and silent, as 16-bit values at 80,
        // 82, … 94. request_screenshot_from reads them from pt, and the flag is then raised as the
        // frame loop would see it.
        int v[8] = {x0, y0, w, h, scale, label, skip, silent};
        for (int i = 0; i < 8; i++) put16(80 + 2 * i, v[i]);
        request_screenshot_from(pt);
        app.screenshot_requested = 1;
    }
    // Starts a recording with the request words at 64..78.
    int record(int x0, int y0, int w, int h, int scale, int skip = 0, int silent = 0) {
        // Slot 5, the label word, is always zero for recordings. The app flags are set only when
        // the start succeeds, so a failed start leaves them untouched.
        int v[8] = {x0, y0, w, h, scale, 0, skip, silent};
        for (int i = 0; i < 8; i++) put16(64 + 2 * i, v[i]);
        int r = gif_start_from(pt);
        if (r == 0) app.gif_recording = 1, app.gif_frames = 0;
        return r;
    }
    std::vector<uint8_t> png(const std::string& file, unsigned* w, unsigned* h) {
        wait_write_backs(nullptr);  // the writer thread puts stored files in place
        buffer* b = create_buffer_from_file((host + "/" + file).c_str());
        EXPECT_NE(b, nullptr);
        uint8_t* px = nullptr;
        std::vector<uint8_t> out;
        // Returns RGBA bytes, four per pixel, or an empty vector if the file cannot be loaded or
        // decoded; the EXPECT_NE above reports a missing file.
        if (b && LodePNG_decode32_pbuffer(&px, w, h, b) == 0) out.assign(px, px + (size_t)*w * *h * 4);
        free(px);
        destroy_buffer(b);
        return out;
    }
};

// The bare name comes first, then _1, _2 and so on, taking the first free one; suffixes are
// counted per extension.
TEST_F(Capture, FileNamesCountUpAndRunOut) {
    EXPECT_STREQ(get_capture_filename("shot", ".png"), "/desktop/host/shot.png");
    touch("shot.png");
    touch("shot_1.png");
    EXPECT_STREQ(get_capture_filename("shot", ".png"), "/desktop/host/shot_2.png");
    // With shot.png and shot_1 to shot_255 all taken, there is no free name and the result is
    // null, while .gif names are still free.
    for (int n = 2; n <= 255; n++) touch("shot_" + std::to_string(n) + ".png");
    EXPECT_EQ(get_capture_filename("shot", ".png"), nullptr);
    EXPECT_STREQ(get_capture_filename("shot", ".gif"), "/desktop/host/shot.gif");
}

TEST_F(Capture, ScreenshotRequestIsClamped) {
    struct {
        int x0, y0, w, h, scale, label, skip, silent;
        screenshot_request want;
    } cases[] = {
        {0, 0, 10, 600, 0, 0, 40, 3, {0, 0, 16, 270, 1, 0, 32, 1, {}}},
        {470, 300, 16, 16, 9, 0, -5, 0, {464, 254, 16, 16, 4, 0, 0, 0, {}}},
        {-3, -70, 600, -1, 2, 0, 1, 0, {0, 0, 480, 16, 2, 0, 1, 0, {}}},
        {30, 40, 50, 60, 3, 7, 2, 0, {0, 0, 480, 270, 1, 1, 2, 0, {}}},  // label takes the whole frame
    };
    // Tracing the cases: a width of 10 rises to the 16 minimum; a height of 600 falls to 270, and
    // -1 rises to 16. A scale of 0 becomes 1 and 9 becomes 4; a skip of 40 becomes 32 and -5
    // becomes 0; silent 3 becomes 1. The origin is pulled back so the region fits, so 470 becomes
    // 480 - 16 = 464 and 300 becomes 270 - 16 = 254. A label request ignores the region and the
    // scale.
    for (auto& c : cases) {
        request(c.x0, c.y0, c.w, c.h, c.scale, c.label, c.skip, c.silent);
        const screenshot_request& s = sshot;
        EXPECT_EQ((std::vector<int>{s.x0, s.y0, s.width, s.height, s.scale, s.label, s.skip, s.silent}),
                  (std::vector<int>{c.want.x0, c.want.y0, c.want.width, c.want.height, c.want.scale, c.want.label,
                                    c.want.skip, c.want.silent}))
            << "request " << c.x0 << "," << c.y0 << " " << c.w << "x" << c.h;
    }
    // The name is cut at 64 bytes.
    std::string longname(80, 'n');
    mem_write_bytes(pt, CAPTURE_NAME_ADDR, longname.data(), (int64_t)longname.size());
    request_screenshot_from(pt);
    EXPECT_EQ(std::string(sshot.name), std::string(64, 'n'));
}

TEST_F(Capture, ScreenshotWaitsForSkipThenStoresScaledRegion) {
    name("shot");
    touch("shot.png");
    // With skip 2, the first two updates pass without storing, and the third stores the file as
    // shot_1.png because shot.png is taken.
    request(10, 20, 16, 17, 2, 0, 2);
    update_screenshot(frame.data());
    update_screenshot(frame.data());
    EXPECT_FALSE(exists("shot_1.png"));
    EXPECT_EQ(app.screenshot_requested, 1u);
    update_screenshot(frame.data());
    EXPECT_EQ(app.screenshot_requested, 0u);
    ASSERT_EQ(g_notes, std::vector<std::string>{"captured 16x17 (x2) screenshot: /desktop/host/shot_1.png"});

    unsigned w = 0, h = 0;
    std::vector<uint8_t> px = png("shot_1.png", &w, &h);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 34u);
    for (unsigned r = 0; r < h; r++)
        for (unsigned c = 0; c < w; c++) {
            // At scale 2, each output pixel (c, r) comes from frame pixel (10 + c/2, 20 + r/2), so
            // 16x17 becomes 32x34.
            uint32_t want = frame[(20 + r / 2) * CAPTURE_FRAME_W + 10 + c / 2];
            const uint8_t* p = &px[(r * w + c) * 4];
            ASSERT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}),
                      (std::vector<uint8_t>{(uint8_t)(want >> 16), (uint8_t)(want >> 8), (uint8_t)want, 255}))
                << c << "," << r;
        }
    // Nothing more until the next request.
    update_screenshot(frame.data());
    EXPECT_FALSE(exists("shot_2.png"));
}

TEST_F(Capture, ScreenshotInScaledVideoModes) {
    // Mode 3 shows each memory pixel as a 2x2 block, so request coordinates and sizes double;
    // 240x135 at scale 1 comes out as the full 480x270.
    g_mode = 3;
    name("m");
    request(0, 0, 240, 135, 1, 0, 0, 1);
    update_screenshot(frame.data());
    unsigned w = 0, h = 0;
    png("m.png", &w, &h);
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 270u);
    EXPECT_TRUE(g_notes.empty());  // silent

    // Doubled, this is 32x32 at y 508, and y is clamped to 270 - 32 = 238, so the rows are 238 to
    // 269. With x = 0, the green byte is (238 << 4) & 0xFF = 0xE0.
    request(0, 254, 16, 16, 1);
    update_screenshot(frame.data());
    std::vector<uint8_t> px = png("m_1.png", &w, &h);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 32u);
    EXPECT_EQ(px[1], (uint8_t)((238 << 12) >> 8));                  // first row is frame row 238
    EXPECT_EQ(px[(31 * 32) * 4 + 1], (uint8_t)((269 << 12) >> 8));  // last is 269
    EXPECT_EQ(g_notes.back(), "captured 32x32 (x1) screenshot: /desktop/host/m_1.png");

    // Mode 4 triples instead: 20x20 at 150,80 becomes 60x60, and x 450 is clamped to 480 - 60 =
    // 420.
    g_mode = 4;
    request(150, 80, 20, 20, 1);
    update_screenshot(frame.data());
    px = png("m_2.png", &w, &h);
    ASSERT_EQ(w, 60u);
    ASSERT_EQ(h, 60u);
    EXPECT_EQ(px[2], (uint8_t)420);  // x0 = 150 * 3 clamped to 420
}

TEST_F(Capture, ScreenshotFailuresAreReported) {
    name("shot");
    // All 256 names are taken, so storing fails. The failure note appears even though this request
    // asked to be silent.
    for (int n = 0; n <= 255; n++) touch(n ? "shot_" + std::to_string(n) + ".png" : "shot.png");
    request(0, 0, 16, 16, 1, 0, 0, 1);
    update_screenshot(frame.data());
    EXPECT_EQ(g_notes, std::vector<std::string>{"could not store screenshot"});

    // The second failure comes from having no desktop mount at all, rather than from running out
    // of names.
    pfile_reset();  // no desktop folder mounted
    g_notes.clear();
    name("other");
    request(0, 0, 16, 16, 1);
    update_screenshot(frame.data());
    EXPECT_EQ(g_notes, std::vector<std::string>{"could not store screenshot"});
}

TEST_F(Capture, LabelIsStoredAsQoi) {
    // Label mode ignores the 16x16 region and scale 3, and stores the whole 480x270 frame in the
    // RAM folder at LABEL_PATH. It is read back through pfopen rather than from the host folder.
    request(5, 5, 16, 16, 3, 1);
    update_screenshot(frame.data());
    EXPECT_EQ(g_notes, std::vector<std::string>{"captured label (/ram/cart/label.qoi)"});
    pfile_slot* f = pfopen(LABEL_PATH, "r");
    ASSERT_NE(f, nullptr);
    qoi_desc d{};
    uint8_t* px = (uint8_t*)qoi_decode(f->contents->data, f->contents->len, &d, 0);
    pfclose(f);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(d.width, 480u);
    EXPECT_EQ(d.height, 270u);
    EXPECT_EQ(d.channels, 4);
    EXPECT_EQ(d.colorspace, 1);
    // Index 481 is pixel (1, 1). Each pixel is checked as RGB equal to the frame word, with alpha
    // 255.
    for (int i : {0, 481, 480 * 270 - 1}) {
        uint32_t v = frame[i];
        EXPECT_EQ((uint32_t)(px[i * 4] << 16 | px[i * 4 + 1] << 8 | px[i * 4 + 2]), v);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
    free(px);
}

TEST_F(Capture, GifRecordsDeltasAfterALoopingFirstFrame) {
    name("rec");
    // Frames are recorded on updates 1, 3 and 5, one recorded and one passed over. Unchanged
    // pixels use index 255, and a pixel whose bank changes uses 64 times the bank plus its colour.
    ASSERT_EQ(record(0, 0, 0, 0, 0), 0);  // all zero: 16x16 at 0,0, scale 1
    gif_state_view s = gif_state();
    EXPECT_TRUE(s.open);
    EXPECT_EQ((std::vector<int>{s.src_x0, s.src_y0, s.src_width, s.src_height, s.scale, s.out_width}),
              (std::vector<int>{0, 0, 16, 16, 1, 16}));
    EXPECT_STREQ(s.filename, "/desktop/host/rec.gif");

    video(3, 4, 5);
    update_gif_recording(words);  // recorded: full
    update_gif_recording(words);  // passed over
    update_gif_recording(words);  // recorded: all unchanged
    video(7, 8, 9);
    words[256 + 8] = 1;           // row 8 moves to bank 1
    update_gif_recording(words);
    update_gif_recording(words);  // recorded: pixel (7,8) changed, row 8's bank changed
    EXPECT_EQ(gif_end(), 0);
    // The note counts three frames: the full first frame and two deltas.
    EXPECT_EQ(g_notes, std::vector<std::string>{"captured 3 frame gif 16x16 (x1): /desktop/host/rec.gif"});
    EXPECT_FALSE(gif_state().open);

    EXPECT_EQ(slurp("rec.gif").substr(0, 6), "GIF89a");
    gif_file g(host + "/rec.gif");
    ASSERT_NE(g.g, nullptr);
    EXPECT_EQ(g.g->SWidth, 16);
    EXPECT_EQ(g.g->SHeight, 16);
    ASSERT_EQ(g.g->ImageCount, 3);
    ASSERT_NE(g.g->SColorMap, nullptr);
    EXPECT_EQ(g.g->SColorMap->ColorCount, 256);
    // The global colour map is built from words: entry 70 gives red 0xE6 and blue 0x56, from
    // 0xE61656.
    EXPECT_EQ(g.g->SColorMap->Colors[70].Red, (uint8_t)(words[70] >> 16));
    EXPECT_EQ(g.g->SColorMap->Colors[70].Blue, (uint8_t)words[70]);

    const SavedImage& first = g.img(0);
    ASSERT_GE(first.ExtensionBlockCount, 3);
    EXPECT_EQ(first.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
    EXPECT_EQ(std::string((const char*)first.ExtensionBlocks[0].Bytes, 11), "NETSCAPE2.0");
    // Under the GIF standard, the NETSCAPE2.0 sub-block {1, 0, 0} sets the loop count to 0,
    // meaning loop forever. Only the first image carries it, as the check on img(1) shows.
    EXPECT_EQ(first.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
    EXPECT_EQ(std::vector<uint8_t>(first.ExtensionBlocks[1].Bytes, first.ExtensionBlocks[1].Bytes + 3),
              (std::vector<uint8_t>{1, 0, 0}));
    // Graphics control bytes: flags 1 sets the transparency flag, delay is 3 hundredths of a
    // second (low byte then high byte), and the transparent index is 255.
    for (int i = 0; i < 3; i++) EXPECT_EQ(g.gce(i), (std::vector<uint8_t>{1, 3, 0, 255})) << i;
    EXPECT_EQ(g.img(1).ExtensionBlockCount, 1);
    // The palette words never change here, so every frame uses the global map; row 8's bank change
    // shows up as indices 64 and up, not as a local map.
    for (int i = 0; i < 3; i++) EXPECT_EQ(g.img(i).ImageDesc.ColorMap, nullptr);

    EXPECT_EQ(g.px(0, 3, 4), 5);
    EXPECT_EQ(g.px(0, 0, 0), 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            EXPECT_EQ(g.px(1, x, y), 255) << x << "," << y;
            // Row 8 shows bank 1 now: every pixel's colour changed there.
            uint8_t want = y == 8 ? (uint8_t)(64 + (x == 7 ? 9 : 0)) : 255;
            EXPECT_EQ(g.px(2, x, y), want) << x << "," << y;
        }
}

TEST_F(Capture, GifSkipsFramesThenTakesEveryOther) {
    name("skip");
    // Skip 2 drops updates 1 and 2; after that every other update is recorded, namely 3, 5 and 7,
    // which matches the fill values checked below.
    ASSERT_EQ(record(0, 0, 16, 16, 1, 2), 0);
    for (int k = 1; k <= 7; k++) {
        video_fill((uint8_t)k);
        update_gif_recording(words);
    }
    EXPECT_EQ(gif_end(), 0);
    gif_file g(host + "/skip.gif");
    ASSERT_NE(g.g, nullptr);
    ASSERT_EQ(g.g->ImageCount, 3);
    EXPECT_EQ(g.px(0, 5, 5), 3);
    EXPECT_EQ(g.px(1, 5, 5), 5);
    EXPECT_EQ(g.px(2, 5, 5), 7);
}

// Frames reach the file as they are recorded; a recording that would pass
// its size limit ends by itself with what it has, and says so.
TEST_F(Capture, GifIsWrittenAsItGoesAndStopsAtItsSizeLimit) {
    name("long");
    // A 64x32 region at scale 4 gives 256x128 output frames.
    ASSERT_EQ(record(0, 0, 64, 32, 4), 0);
    std::vector<int64_t> sizes;
    uint32_t seed = 1;
    for (int k = 0; k < 8; k++) {
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) video(x, y, (uint8_t)((seed = seed * 1103515245u + 12345u) >> 26));
        update_gif_recording(words);
        update_gif_recording(words);
        sizes.push_back(gif_bytes_written());
    }
    for (int k = 1; k < 8; k++) EXPECT_GT(sizes[k], sizes[k - 1]) << k;  // nothing waits for the end
    EXPECT_EQ(gif_end(), 0);
    gif_file all(host + "/long.gif");
    ASSERT_NE(all.g, nullptr);
    EXPECT_EQ(all.g->ImageCount, 8);

    // A limit of three noisy frames and a bit: the fourth would not fit.
    gif_set_file_limit(sizes[2] + 60000);
    g_notes.clear();
    ASSERT_EQ(record(0, 0, 64, 32, 4), 0);
    int recorded_frames = 0;
    // The capture itself clears app.gif_recording when the limit is hit, which ends this loop
    // early.
    for (int k = 0; k < 8 && app.gif_recording; k++) {
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) video(x, y, (uint8_t)((seed = seed * 1103515245u + 12345u) >> 26));
        update_gif_recording(words);
        update_gif_recording(words);
        recorded_frames = gif_state().frames;
    }
    gif_set_file_limit(0);
    EXPECT_EQ(app.gif_recording, 0);
    EXPECT_FALSE(gif_state().open);
    ASSERT_EQ(g_notes.size(), 2u);
    // An rfind at position 0 that returns 0 is a prefix check: the note starts with that text.
    EXPECT_EQ(g_notes[0].rfind("gif recording reached its limit of", 0), 0u) << g_notes[0];
    EXPECT_EQ(g_notes[1].rfind("captured ", 0), 0u) << g_notes[1];
    gif_file cut(host + "/long_1.gif");
    ASSERT_NE(cut.g, nullptr);
    EXPECT_GE(cut.g->ImageCount, 2);
    EXPECT_LE(cut.g->ImageCount, 4);
    // The frame count read just before recording stopped must match the images actually in the
    // file, so no frame is counted but left out.
    EXPECT_EQ(cut.g->ImageCount, recorded_frames);
    EXPECT_LE((int64_t)slurp("long_1.gif").size(), sizes[2] + 60000);
}

TEST_F(Capture, GifShowsScaledVideoModesAsDisplayed) {
    name("mode");
    ASSERT_EQ(record(0, 0, 16, 16, 1), 0);
    video(1, 1, 7);
    // The mode is read at each update, not at start, so the first frame shows the 2x2 block.
    g_mode = 3;                   // memory (1,1) is shown at (2..3, 2..3)
    update_gif_recording(words);
    update_gif_recording(words);
    g_mode = 0;                   // back to one byte a pixel
    update_gif_recording(words);
    EXPECT_EQ(gif_end(), 0);
    gif_file g(host + "/mode.gif");
    ASSERT_NE(g.g, nullptr);
    ASSERT_EQ(g.g->ImageCount, 2);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bool big = x >= 2 && x <= 3 && y >= 2 && y <= 3;
            EXPECT_EQ(g.px(0, x, y), big ? 7 : 0) << x << "," << y;
            // After the switch back, the 2x2 block becomes 0 and (1, 1) becomes 7; every other
            // pixel is unchanged and shows as transparent 255.
            EXPECT_EQ(g.px(1, x, y), big ? 0 : x == 1 && y == 1 ? 7 : 255) << x << "," << y;
        }
}

TEST_F(Capture, GifOpaqueFramesAndLocalColourMaps) {
    // The display maps its video memory onto one block, as a bitmap would.
    std::vector<uint8_t> vram(CAPTURE_FRAME_W * CAPTURE_FRAME_H);
    // The vector backs video memory directly, and it must outlive the mapping, which is removed at
    // the end of the test. Values are (x + y) & 63, so they stay within one bank.
    mem_map_range(disp, MEM_VIDEO, vram.data(), (int64_t)vram.size());
    for (int y = 0; y < CAPTURE_FRAME_H; y++)
        for (int x = 0; x < CAPTURE_FRAME_W; x++) vram[y * CAPTURE_FRAME_W + x] = (uint8_t)((x + y) & 63);
    name("opaque");
    // The region at 100,200 of size 20x16 at scale 2 gives 40x32, matching SWidth and SHeight.
    ASSERT_EQ(record(100, 200, 20, 16, 2), 0);

    update_gif_recording(words);  // frame 1: transparent, full
    update_gif_recording(words);
    words[256 + 210] = 3;         // colour 63 of bank 3 is now shown in the region
    // Entry 71 is bank 1, colour 7, given 64 colours per bank. Changing it no longer matches the
    // global map, so frame 2 gets its own map and is stored opaque (flags 0).
    words[64 + 7] ^= 0x10;        // a bank-1 colour changes
    update_gif_recording(words);  // frame 2: opaque, full, own colour map
    update_gif_recording(words);
    words[256 + 210] = 0;
    update_gif_recording(words);  // frame 3: transparent delta, colours still differ from the first
    EXPECT_EQ(gif_end(), 0);

    gif_file g(host + "/opaque.gif");
    ASSERT_NE(g.g, nullptr);
    ASSERT_EQ(g.g->ImageCount, 3);
    EXPECT_EQ(g.g->SWidth, 40);
    EXPECT_EQ(g.g->SHeight, 32);
    EXPECT_EQ(g.gce(0)[0], 1);
    EXPECT_EQ(g.gce(1)[0], 0);
    EXPECT_EQ(g.gce(2)[0], 1);
    EXPECT_EQ(g.img(0).ImageDesc.ColorMap, nullptr);
    ASSERT_NE(g.img(1).ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(g.img(1).ImageDesc.ColorMap->Colors[71].Green, (uint8_t)(words[71] >> 8));
    EXPECT_NE(g.img(2).ImageDesc.ColorMap, nullptr);

    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 40; c++) {
            int sx = 100 + c / 2, sy = 200 + r / 2;
            uint8_t base = (uint8_t)((sx + sy) & 63);
            ASSERT_EQ(g.px(0, c, r), base) << c << "," << r;
            // In frame 2, row 210 uses bank 3, so indices are 192 plus the base; in frame 3 it
            // returns to bank 0.
            ASSERT_EQ(g.px(1, c, r), sy == 210 ? 192 + base : base) << c << "," << r;
            // Back in bank 0 on row 210 only; elsewhere nothing changed.
            ASSERT_EQ(g.px(2, c, r), sy == 210 ? base : 255) << c << "," << r;
        }
    mem_unmap_range(disp, MEM_VIDEO, (int64_t)vram.size());
}

TEST_F(Capture, GifStartFailsWithoutHostFolderAndCancelLeavesNoFile) {
    name("c");
    ASSERT_EQ(record(0, 0, 16, 16, 1), 0);
    EXPECT_TRUE(exists("c.gif"));
    update_gif_recording(words);
    // Cancelling deletes the file that was created at start and sends no note.
    EXPECT_EQ(gif_cancel(), 0);
    EXPECT_FALSE(exists("c.gif"));
    EXPECT_TRUE(g_notes.empty());

    // A second start while recording finishes the first one.
    ASSERT_EQ(record(0, 0, 16, 16, 1, 0, 1), 0);
    update_gif_recording(words);
    // Starting again while recording ends the first recording, which holds one frame, and opens
    // the next free name, c_1.gif.
    ASSERT_EQ(record(0, 0, 16, 16, 1), 0);
    EXPECT_STREQ(gif_state().filename, "/desktop/host/c_1.gif");
    gif_file first(host + "/c.gif");
    ASSERT_NE(first.g, nullptr);
    EXPECT_EQ(first.g->ImageCount, 1);
    EXPECT_EQ(gif_end(), 0);

    pfile_reset();
    testing::internal::CaptureStdout();
    // With no mount, start returns 1 and prints the path it could not open; nothing is left open.
    EXPECT_EQ(record(0, 0, 16, 16, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("p_path:/desktop/host/c.gif"), std::string::npos);
    EXPECT_FALSE(gif_state().open);
    EXPECT_EQ(gif_end(), 0);  // nothing to end
}

TEST_F(Capture, AudioCaptureStoresEveryBlock) {
    int32_t buffers = get_total_num_buffers();
    audio_capture_append((const uint8_t*)"zz", 2);  // not capturing: ignored
    EXPECT_EQ(audio_capture_start(), 0);
    EXPECT_EQ(app.audio_capture, 1u);
    ASSERT_NE(app.audio_capture_buffer, nullptr);
    EXPECT_GE(app.audio_capture_buffer->size, (uint64_t)AUDIO_CAPTURE_STAGE_BYTES);
    std::vector<uint8_t> block(2048);
    std::string want;
    // The loop stops only after more than AUDIO_CAPTURE_START_BYTES + 5000 bytes, so the capture
    // grows past its starting size.
    for (int n = 0; want.size() < (size_t)AUDIO_CAPTURE_START_BYTES + 5000; n++) {
        for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(n * 7 + i);
        audio_capture_append(block.data(), (int32_t)block.size());
        want.append((const char*)block.data(), block.size());
    }
    EXPECT_EQ(audio_capture_end(), 0);
    EXPECT_EQ(app.audio_capture, 0u);
    EXPECT_EQ(app.audio_capture_buffer, nullptr);
    EXPECT_EQ(slurp("audio.raw"), want);
    char note[128];
    // Seconds are bytes divided by 176,400; the later check shows that AUDIO_CAPTURE_START_BYTES
    // is exactly 10.000 seconds.
    snprintf(note, sizeof note, "captured %3.3f seconds: /desktop/host/audio.raw", want.size() / 176400.0);
    EXPECT_EQ(g_notes, std::vector<std::string>{note});
    EXPECT_EQ(g_lock_level, 0);
    EXPECT_EQ(g_lock_max, 1);

    // Exactly ten seconds, into the next free name; a restart drops what was held.
    audio_capture_start();
    audio_capture_append(block.data(), 100);
    // The restart discards the 100 bytes held, so audio_1.raw holds only the ten-second block.
    audio_capture_start();
    std::vector<uint8_t> ten(AUDIO_CAPTURE_START_BYTES, 3);
    audio_capture_append(ten.data(), (int32_t)ten.size());
    EXPECT_EQ(audio_capture_end(), 0);
    EXPECT_EQ(slurp("audio_1.raw"), std::string(ten.begin(), ten.end()));
    EXPECT_EQ(g_notes.back(), "captured 10.000 seconds: /desktop/host/audio_1.raw");
    // The same buffer count as at the start means every buffer that start and restart created was
    // released.
    EXPECT_EQ(get_total_num_buffers(), buffers);
}

TEST_F(Capture, AudioCaptureThatCannotBeStoredIsDiscarded) {
    pfile_reset();  // no desktop folder
    int32_t buffers = get_total_num_buffers();
    audio_capture_start();
    audio_capture_append((const uint8_t*)"abcd", 4);
    // A capture that cannot be stored returns 1 with no note, and still clears the flag and frees
    // its buffer.
    EXPECT_EQ(audio_capture_end(), 1);
    EXPECT_TRUE(g_notes.empty());
    EXPECT_EQ(app.audio_capture, 0u);
    EXPECT_EQ(app.audio_capture_buffer, nullptr);
    EXPECT_EQ(get_total_num_buffers(), buffers);
    EXPECT_EQ(audio_capture_end(), 1);  // ending twice is harmless
}

TEST_F(Capture, AudioCaptureFromTheDeviceThreadGoesToTheFileEachFrame) {
    // Blocks staged by the device thread reach the file at each pump, in
    // order; memory held stays at the staging buffers however long it runs.
    capture_set_hooks({test_notify, test_display, test_mode, device_lock, device_unlock});
    ASSERT_EQ(audio_capture_start(), 0);
    std::string want;
    for (int n = 0; n < 3000; n++) {
        uint8_t block[2048];
        for (size_t i = 0; i < sizeof block; i++) block[i] = (uint8_t)(n * 13 + i);
        // Each block is appended from another thread holding g_device; the join keeps order, so
        // want matches the file byte for byte.
        std::thread device([&] {
            std::lock_guard<std::recursive_mutex> g(g_device);
            audio_capture_append(block, sizeof block);
        });
        device.join();
        want.append((const char*)block, sizeof block);
        if (n % 50 == 0) {
            audio_capture_pump();
            // Every 50 blocks, a pump moves staged data to the file, keeping the buffer at the
            // staging size however many blocks arrive.
            EXPECT_LE(app.audio_capture_buffer->size, (uint64_t)AUDIO_CAPTURE_STAGE_BYTES + 1);
        }
    }
    EXPECT_EQ(audio_capture_end(), 0);
    EXPECT_EQ(slurp("audio.raw"), want);

    // At its size limit the capture ends by itself, file kept, person told.
    audio_capture_set_file_limit(100000);
    ASSERT_EQ(audio_capture_start(), 0);
    std::vector<uint8_t> block(4000, 9);
    // 40 × 4000 = 160,000 bytes are offered against a 100,000-byte limit. The file is cut to
    // exactly 100,000, and the note reports 0 MB.
    for (int n = 0; n < 40; n++) audio_capture_append(block.data(), (int32_t)block.size());  // main thread: straight out
    audio_capture_pump();
    EXPECT_EQ(app.audio_capture, 0u);
    EXPECT_EQ(slurp("audio_1.raw").size(), 100000u);
    EXPECT_NE(std::find(g_notes.begin(), g_notes.end(), "audio capture reached its limit of 0 MB"), g_notes.end());
    audio_capture_set_file_limit(0);
}

TEST_F(Capture, AudioCaptureStartAndEndHoldTheDeviceLock) {
    pfile_reset();  // captures are discarded: only the buffer hand-over matters
    capture_set_hooks({test_notify, test_display, test_mode, device_lock, device_unlock});
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread device([&] {
        uint8_t block[2048] = {};
        while (!stop) {
            std::lock_guard<std::recursive_mutex> g(g_device);
            audio_capture_append(block, sizeof block);
            blocks++;
        }
    });
    for (int i = 0; i < 20; i++) {
        audio_capture_start();
        // On odd rounds a second start replaces the buffer while the device thread keeps
        // appending.
        if (i % 2) audio_capture_start();  // a restart replaces the buffer in use
        int seen = blocks;
        while (blocks < seen + 2) std::this_thread::yield();
        // With no mount, each end returns 1, and the checks rest only on the buffer hand-over.
        EXPECT_EQ(audio_capture_end(), 1);
    }
    stop = true;
    device.join();
    EXPECT_EQ(app.audio_capture_buffer, nullptr);
}

}  // namespace
