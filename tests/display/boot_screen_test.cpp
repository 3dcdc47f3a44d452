// The boot screen's record, its animation, texts and the system-error screen.
#include "display/boot_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kernel/app.h"
#include "base/config.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "display/video_out.h"
#include "userdata/userdata_header.h"

namespace {

struct BootScreen : testing::Test {
    void SetUp() override {
        processes_init();
        memset((void*)&app, 0, sizeof app);
        config.headless = 1;
        init_boot();
    }
    void TearDown() override { processes_init(); }
    static uint8_t px(int x, int y) { return userdata_data(boot_back)[y * 480 + x]; }
    static void at_ms(uint64_t frames) {
        app.boot_clock_started = 1;
        app.boot_frame = 50;
        app.frame = 50 + frames;
    }
    // Colours used in a rectangle of the bitmap.
    static std::set<int> colours(int x0, int y0, int x1, int y1) {
        std::set<int> s;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) s.insert(px(x, y));
        return s;
    }
};

TEST_F(BootScreen, RecordLayout) {
    fwc_page_table* m = &boot_proc->mem;
    EXPECT_EQ(boot_back->width, 480u);
    EXPECT_EQ(boot_back->height, 270u);
    EXPECT_EQ(*(uint16_t*)boot_back, 0x0203);
    for (int k = 0; k < 32; k++) {
        EXPECT_EQ(m->page_ptr[16 + k], userdata_data(boot_back) + 4096 * k);
        EXPECT_EQ(m->page_len[16 + k], k == 31 ? 2624 : 4096);
    }
    EXPECT_EQ(mem_peek4(m, MEM_PALETTES + 4 * 8), 0xFF004Du);
    EXPECT_EQ(mem_peek4(m, MEM_PALETTES + 4 * 40), 0u);
    EXPECT_EQ(mem_peek(m, MEM_DISPLAY_PALETTE_MAP + 63), 63);
    EXPECT_EQ(mem_peek(m, MEM_COLOUR_TABLES + 64 * 17 + 5), 17);
    EXPECT_EQ(mem_peek(m, 0x5F56), 0x40);
    EXPECT_EQ(get_process_slot(boot_proc), -1);  // never in the table
}

TEST_F(BootScreen, FirstFrameBlackThenFramesThenTexts) {
    // First call starts the clock: nothing drawn.
    EXPECT_EQ(draw_boot(), boot_proc);
    EXPECT_TRUE(app.boot_clock_started);
    EXPECT_EQ(colours(0, 0, 480, 270), std::set<int>{0});

    // 0.6 s: t = 0.2, the frames grow from the top-left corner.
    at_ms(37);
    draw_boot();
    std::set<int> c = colours(0, 0, 480, 270);
    c.erase(0);
    ASSERT_FALSE(c.empty());
    for (int v : c) EXPECT_TRUE(v >= 8 && v < 20) << v;
    EXPECT_NE(px(0, 0), 0);
    EXPECT_EQ(px(479, 269), 0);                       // not there yet
    EXPECT_EQ(colours(0, 190, 480, 230), std::set<int>{0});  // no text yet

    // Boot colour flag: lines in 28-30.
    app.boot_colour = 1;
    draw_boot();
    c = colours(0, 0, 480, 270);
    c.erase(0);
    for (int v : c) EXPECT_TRUE(v >= 28 && v <= 30) << v;
    app.boot_colour = 0;

    // 1.3 s: t = 1.6, frames gone (tail done), title, notice and progress.
    at_ms(79);
    draw_boot();
    EXPECT_EQ(colours(0, 0, 480, 10), std::set<int>{0});
    EXPECT_TRUE(colours(35, 200, 480, 208).count(7));   // title
    EXPECT_TRUE(colours(35, 208, 480, 216).count(6));   // notice
    EXPECT_TRUE(colours(35, 216, 200, 224).count(14));  // progress
}

TEST_F(BootScreen, SystemErrorScreens) {
    process_record* root = create_process_from_code("", "root", "[root]");
    ASSERT_TRUE(root);
    mem_poke(&root->mem, 0, 3);
    cproc = root;  // the boot record is the current process only while it draws
    draw_boot();
    EXPECT_EQ(cproc, root);
    std::set<int> c = colours(0, 0, 480, 270);
    EXPECT_EQ(c, (std::set<int>{1, 14}));
    EXPECT_EQ(colours(0, 0, 480, 199), std::set<int>{1});

    // A stopped process 1-3 shows in the progress line instead.
    mem_poke(&root->mem, 0, 0);
    root->state = PROC_ERROR;
    at_ms(79);
    draw_boot();
    EXPECT_EQ(cproc, root);
    EXPECT_TRUE(colours(35, 216, 480, 224).count(14));
}

TEST_F(BootScreen, PathsAndLines) {
    const double cases[][2] = {{-1, 0}, {0, 0}, {0.25, 0.125}, {0.5, 0.5}, {0.75, 0.875}, {1, 1}, {3, 1}};
    for (auto& c : cases) EXPECT_DOUBLE_EQ(nll(c[0]), c[1]) << c[0];

    memset(userdata_data(boot_back), 0, 480 * 270);
    cline(boot_back, 30, 0, 34, 0, 1);  // 4 steps, end point not drawn
    const uint8_t want[] = {9, 10, 12, 10};  // (x / 32 + k % 3 + 1) % 12 + 8, x = 30..33
    for (int k = 0; k < 4; k++) EXPECT_EQ(px(30 + k, 0), want[k]) << k;
    EXPECT_EQ(px(34, 0), 0);
    cline(boot_back, 5, 5, 5, 5, 0);
    EXPECT_EQ(px(5, 5), 0);
    cline(boot_back, 478, 268, 600, 400, 0);  // leaves the bitmap safely
    EXPECT_NE(px(478, 268), 0);

    // Second half of a path: only P1 -> P2.
    memset(userdata_data(boot_back), 0, 480 * 270);
    draw_path(0, 10, 100, 10, 100, 110, 0, boot_back, 0.5, 1.0);
    EXPECT_EQ(px(50, 10), 0);
    EXPECT_NE(px(100, 10), 0);
    EXPECT_NE(px(100, 109), 0);
    memset(userdata_data(boot_back), 0, 480 * 270);
    draw_path(0, 10, 100, 10, 100, 110, 0, boot_back, 0.0, 0.25);
    EXPECT_NE(px(0, 10), 0);
    EXPECT_NE(px(49, 10), 0);
    EXPECT_EQ(px(50, 10), 0);
}

}  // namespace
