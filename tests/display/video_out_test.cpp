// Frame composition and the process-video blit, checked pixel by pixel
// against hand-computed colours.
#include "display/video_out.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/capture.h"
#include "kernel/app.h"
#include "display/boot_screen.h"
#include "base/config.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata_header.h"

namespace {

// A bare record with the start-up pages, outside the process table.
struct Rec {
    process_record* p = (process_record*)calloc(1, sizeof(process_record));
    Rec() { mem_init_process_pages(&p->mem); }
    ~Rec() {
        mem_free_pages(&p->mem);
        free(p);
    }
    fwc_page_table* m() { return &p->mem; }
    void pixel(int x, int y, uint8_t v) { mem_poke(m(), MEM_VIDEO + y * 480 + x, v); }
    void select(int y, int bank) {
        uint32_t a = MEM_SCANLINE_SELECT + y / 4;
        uint8_t b = mem_peek(m(), a) & ~(3 << (y % 4 * 2));
        mem_poke(m(), a, b | bank << (y % 4 * 2));
    }
};

// Colour of entry c in bank b: distinct for every pair.
constexpr uint32_t col(int bank, int c) { return 0x100000u * (bank + 1) + 0x100u * c + 0x11; }

void fill_palettes(Rec& r) {
    for (int b = 0; b < 4; b++)
        for (int c = 0; c < 64; c++) mem_poke4(r.m(), MEM_PALETTES + 4 * (64 * b + c), col(b, c));
    for (int c = 0; c < 64; c++) mem_poke(r.m(), MEM_DISPLAY_PALETTE_MAP + c, c);
}

// Returns a page to the never-touched state: no mapping, no own block.
void drop_page(fwc_page_table* m, uint32_t page) {
    free(m->page_own[page]);
    m->page_own[page] = nullptr;
    m->page_bytes -= 4096;
    mem_unmap_range(m, page << 12, 4096);
}

uint32_t at(const uint32_t* f, int x, int y) { return f[y * 480 + x]; }

struct Bitmap {
    std::vector<uint64_t> store;
    userdata_header* u;
    Bitmap(uint32_t w, uint32_t h, uint8_t fill = 0) : store(2 + (w * h + 7) / 8) {
        u = (userdata_header*)store.data();
        u->type = UTYPE_U8, u->dims = 2, u->width = w, u->height = h, u->depth = 1;
        memset(userdata_data(u), fill, w * h);
    }
    uint8_t px(int x, int y) const { return userdata_data(u)[y * u->width + x]; }
};

TEST(VideoOut, PaletteMapSelectsAndLowBits) {
    Rec r;
    fill_palettes(r);
    mem_poke(r.m(), MEM_DISPLAY_PALETTE_MAP + 5, 0x45);  // colour 5 shows entry 5 (0x45 mod 64)
    mem_poke(r.m(), MEM_DISPLAY_PALETTE_MAP + 6, 9);     // colour 6 shows entry 9
    r.select(1, 1);
    r.select(2, 2);
    r.select(269, 3);
    r.pixel(0, 0, 6);
    r.pixel(1, 0, 5);
    r.pixel(2, 0, 0xC6);  // bits 6 and 7 are ignored
    r.pixel(0, 1, 6);
    r.pixel(0, 2, 6);
    r.pixel(479, 269, 63);
    r.pixel(10, 269, 0x47);
    uint32_t* f = compose_video_from(r.p);
    ASSERT_EQ(f, back_page);
    EXPECT_EQ(at(f, 0, 0), col(0, 9));
    EXPECT_EQ(at(f, 1, 0), col(0, 5));
    EXPECT_EQ(at(f, 2, 0), col(0, 9));
    EXPECT_EQ(at(f, 3, 0), col(0, 0));
    EXPECT_EQ(at(f, 0, 1), col(1, 9));
    EXPECT_EQ(at(f, 0, 2), col(2, 9));
    EXPECT_EQ(at(f, 0, 3), col(0, 0));
    EXPECT_EQ(at(f, 479, 269), col(3, 63));
    EXPECT_EQ(at(f, 10, 269), col(3, 7));
    // The palette words and selects handed to the GIF hook.
    EXPECT_EQ(display_pal[64 + 6], col(1, 9));
    EXPECT_EQ(display_pal[256 + 1], 1u);
    EXPECT_EQ(display_pal[256 + 269], 3u);
}

TEST(VideoOut, LowResolutionModes) {
    struct Case {
        int mode, m;
    };
    for (Case c : {Case{3, 2}, Case{4, 3}, Case{0, 1}, Case{7, 1}}) {
        Rec r;
        fill_palettes(r);
        mem_poke(r.m(), MEM_VIDEO_MODE, c.mode);
        for (int y = 0; y < 270; y++) r.select(y, y % 4);
        for (int y = 0; y < 270; y++)
            for (int x = 0; x < 480; x++) r.pixel(x, y, (x * 7 + y * 3) & 63);
        uint32_t* f = compose_video_from(r.p);
        ASSERT_TRUE(f);
        EXPECT_EQ(video_mode, c.mode);
        int bad = 0;
        for (int y = 0; y < 270; y++)
            for (int x = 0; x < 480; x++) {
                int sx = x / c.m, sy = y / c.m;
                if (at(f, x, y) != col(sy % 4, (sx * 7 + sy * 3) & 63)) bad++;
            }
        EXPECT_EQ(bad, 0) << "mode " << c.mode;
        for (int y = 0; y < 270; y++) EXPECT_EQ(display_pal[256 + y], (uint32_t)(y / c.m % 4)) << c.mode;
    }
}

TEST(VideoOut, NoNewFrameFlag) {
    Rec r;
    fill_palettes(r);
    mem_poke(r.m(), MEM_PROC_FLAGS, 2);
    EXPECT_EQ(compose_video_from(r.p), nullptr);
    mem_poke(r.m(), MEM_PROC_FLAGS, 1);  // bit 0 alone is the collector's
    EXPECT_EQ(compose_video_from(r.p), back_page);
    EXPECT_EQ(compose_video_from(nullptr), nullptr);
}

TEST(VideoOut, UnmappedAndShortPagesShowZeroAndAllocateNothing) {
    Rec r;
    fill_palettes(r);
    mem_poke(r.m(), MEM_DISPLAY_PALETTE_MAP + 0, 1);  // colour 0 would show non-zero
    int64_t before = r.m()->page_bytes;
    uint32_t* f = compose_video_from(r.p);
    EXPECT_EQ(r.m()->page_bytes, before);  // untouched video pages stay unallocated
    EXPECT_EQ(at(f, 0, 0), 0u);
    EXPECT_EQ(at(f, 479, 269), 0u);

    // Page 0x11 mapped over 100 bytes of an array; its own block holds 9s
    // that must not show.
    std::vector<uint8_t> arr(100, 2);
    uint8_t* own = mem_own_block(r.m(), 0x11);
    memset(own, 9, 4096);
    mem_map_range(r.m(), 0x11000, arr.data(), 100);
    r.pixel(5, 0, 3);  // page 0x10 becomes an own block
    f = compose_video_from(r.p);
    int off = 0x11000 - 0x10000;  // first byte of page 0x11 in video memory
    int y = off / 480, x = off % 480;
    EXPECT_EQ(at(f, 5, 0), col(0, 3));
    EXPECT_EQ(at(f, x, y), col(0, 2));
    EXPECT_EQ(at(f, x + 99, y), col(0, 2));
    EXPECT_EQ(at(f, x + 100, y), 0u);
    EXPECT_EQ(at(f, x + 101, y), 0u);

    // Registers on an unmapped page read as zero: black, and a frame.
    drop_page(r.m(), 5);
    f = compose_video_from(r.p);
    ASSERT_TRUE(f);
    EXPECT_EQ(at(f, 5, 0), 0u);
}

// Process 3 is a live table entry; the boot screen stands in before 2,200 ms
// of boot time and until the display is declared ready.
struct Source : testing::Test {
    void SetUp() override {
        processes_init();
        memset((void*)&app, 0, sizeof app);
        config.headless = 1;
        for (int i = 0; i < 3; i++) ASSERT_TRUE(create_process_from_code("", "p", "/p.lua"));
        fill(get_process(3));
    }
    void TearDown() override { processes_init(); }
    static void fill(process_record* p) {
        mem_poke4(&p->mem, MEM_PALETTES + 4, 0x123456);
        mem_poke(&p->mem, MEM_DISPLAY_PALETTE_MAP + 1, 1);
        mem_memset(&p->mem, MEM_VIDEO, 1, 480 * 270);
    }
    // Boot time in ms after n frames: trunc(n * 16.6).
    static void frames_after_start(uint64_t n) {
        app.boot_clock_started = 1;
        app.boot_frame = 100;
        app.frame = 100 + n;
    }
};

TEST_F(Source, BootScreenUntilTimeAndReadiness) {
    struct Case {
        uint64_t frames;  // boot time = trunc(frames * 16.6) ms
        uint32_t ready;
        bool shows_p3;
    };
    const Case cases[] = {
        {0, 1, false},     // 0 ms
        {132, 1, false},   // 2,191 ms
        {133, 1, true},    // 2,207 ms
        {133, 0, false},   // not ready
        {5000, 0, false},  // never ready, however late
        {5000, 1, true},
    };
    for (const Case& c : cases) {
        frames_after_start(c.frames);
        app.display_ready = c.ready;
        app.boot_finished = 0;
        int w = 0, h = 0;
        uint32_t* f = generate_video_out(&w, &h);
        ASSERT_TRUE(f);
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 270);
        EXPECT_EQ(at(f, 240, 135) == 0x123456u, c.shows_p3) << c.frames << " " << c.ready;
        // Boot ends once the time has passed, even while the display is not ready.
        EXPECT_EQ(app.boot_finished, c.frames >= 133 ? 1u : 0u) << c.frames;
    }
}

TEST_F(Source, NoDisplayProcessShowsBootScreen) {
    kill_process(get_process(3));
    frames_after_start(5000);
    app.display_ready = 1;
    EXPECT_EQ(video_out_source(), boot_proc);
    EXPECT_EQ(app.boot_finished, 0u);
}

// Screenshots and GIF frames take their bytes and mode from the picture shown.
TEST_F(Source, CapturesFollowTheComposedPicture) {
    mem_poke(&get_process(3)->mem, MEM_VIDEO_MODE, 3);
    frames_after_start(10);
    app.display_ready = 1;
    ASSERT_TRUE(generate_video_out(nullptr, nullptr));
    EXPECT_EQ(capture_env.display_memory(), &boot_proc->mem);
    EXPECT_EQ(capture_env.video_mode(), 0);
    frames_after_start(5000);
    ASSERT_TRUE(generate_video_out(nullptr, nullptr));
    EXPECT_EQ(capture_env.display_memory(), &get_process(3)->mem);
    EXPECT_EQ(capture_env.video_mode(), 3);
}

TEST_F(Source, NoNewFrameFromTheDisplayProcess) {
    frames_after_start(5000);
    app.display_ready = 1;
    mem_poke(&get_process(3)->mem, MEM_PROC_FLAGS, 3);
    EXPECT_EQ(generate_video_out(nullptr, nullptr), nullptr);
}

// ---- blit_from_ram

struct Blit : testing::Test {
    Rec src;
    process_record* saved = cproc;
    void SetUp() override {
        mem_poke2(src.m(), MEM_DISPLAY_WIDTH, 480);
        for (int y = 0; y < 270; y++)
            for (int x = 0; x < 480; x++) src.pixel(x, y, (uint8_t)(x + 3 * y));
        cproc = nullptr;
    }
    void TearDown() override { cproc = saved; }
};

TEST_F(Blit, CostsClipsAndCopies) {
    Bitmap b(32, 16, 0xEE);
    EXPECT_EQ(blit_from_ram(src.p, MEM_VIDEO, b.u, 10, 20, 1, 2, 8, 2, 0), 4);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(b.px(1 + x, 2 + y), (uint8_t)(10 + x + 3 * (20 + y)));
    EXPECT_EQ(b.px(0, 2), 0xEE);
    EXPECT_EQ(b.px(9, 2), 0xEE);

    struct Case {
        int32_t dx, dy, w, h, cost;
    };
    const Case cases[] = {
        {40, 0, 8, 2, 0},           // right of the bitmap
        {-20, 0, 8, 2, 0},          // left of it
        {0, 0, 0, 5, 0},            // empty
        {0, 0, 5, -3, 0},           // negative height
        {-4, -4, 8, 8, 4},          // clipped to 4x4
        {30, 14, 100, 100, 1},      // clipped to 2x2
        {-(1 << 30), 0, 0x7FFFFFFF, 1 << 30, 128},  // huge: the whole bitmap
    };
    for (const Case& c : cases) {
        Bitmap t(32, 16);
        EXPECT_EQ(blit_from_ram(src.p, MEM_VIDEO, t.u, 0, 0, c.dx, c.dy, c.w, c.h, 0), c.cost)
            << c.dx << "," << c.dy << " " << c.w << "x" << c.h;
    }
    // Clipping shifts the source with the target.
    Bitmap t(32, 16);
    blit_from_ram(src.p, MEM_VIDEO, t.u, 0, 0, -4, -3, 8, 8, 0);
    EXPECT_EQ(t.px(0, 0), (uint8_t)(4 + 3 * 3));
    EXPECT_EQ(blit_from_ram(nullptr, MEM_VIDEO, t.u, 0, 0, 0, 0, 8, 8, 0), 0);
    EXPECT_EQ(blit_from_ram(src.p, MEM_VIDEO, nullptr, 0, 0, 0, 0, 8, 8, 0), 0);
}

TEST_F(Blit, CurrentProcessClip) {
    Rec caller;
    caller.p->clip_rect[0] = 4, caller.p->clip_rect[1] = 10;
    caller.p->clip_rect[2] = 2, caller.p->clip_rect[3] = 100;  // beyond the bitmap: the bitmap wins
    cproc = caller.p;
    Bitmap b(32, 16);
    EXPECT_EQ(blit_from_ram(src.p, MEM_VIDEO, b.u, 0, 0, 0, 0, 32, 32, 0), 6 * 14 / 4);
    EXPECT_EQ(b.px(3, 5), 0);
    EXPECT_EQ(b.px(4, 2), (uint8_t)(4 + 3 * 2));
    EXPECT_EQ(b.px(9, 15), (uint8_t)(9 + 3 * 15));
    EXPECT_EQ(b.px(10, 5), 0);
}

TEST_F(Blit, MaskKeepsUnselectedBytes) {
    // Widths around the 8-byte steps, so both the word and the tail paths run.
    for (int w : {1, 7, 8, 9, 23, 64}) {
        Bitmap b(64, 1, 0xAA);
        const uint8_t mask = 0x21;
        blit_from_ram(src.p, MEM_VIDEO, b.u, 0, 0, 0, 0, w, 1, mask);
        for (int x = 0; x < 64; x++) {
            uint8_t s = (uint8_t)x;
            uint8_t want = x < w && (s & mask) ? s : 0xAA;
            EXPECT_EQ(b.px(x, 0), want) << "w " << w << " x " << x;
        }
    }
}

TEST_F(Blit, UnmappedBytesWriteEightAndWidthRegister) {
    // Width register 100: rows 100 bytes apart; page 0x11 short, 0x12 unmapped.
    mem_poke2(src.m(), MEM_DISPLAY_WIDTH, 100);
    std::vector<uint8_t> arr(10, 5);
    mem_map_range(src.m(), 0x11000, arr.data(), 10);
    drop_page(src.m(), 0x12);
    int64_t before = src.m()->page_bytes;
    Bitmap b(20, 2);
    blit_from_ram(src.p, 0x11000, b.u, 5, 0, 0, 0, 20, 1, 0);
    for (int x = 0; x < 20; x++) EXPECT_EQ(b.px(x, 0), x < 5 ? 5 : 8) << x;
    blit_from_ram(src.p, 0x12000, b.u, 0, 0, 0, 1, 20, 1, 0);
    for (int x = 0; x < 20; x++) EXPECT_EQ(b.px(x, 1), 8) << x;
    EXPECT_EQ(src.m()->page_bytes, before);

    // Zero and negative widths walk rows on the spot or backwards, wrapping.
    for (int16_t width : {0, -480, -32768}) {
        mem_poke2(src.m(), MEM_DISPLAY_WIDTH, (uint16_t)width);
        Bitmap t(16, 16);
        EXPECT_EQ(blit_from_ram(src.p, 0, t.u, 0, 0, 0, 0, 16, 16, 0), 64);
    }
}

}  // namespace
