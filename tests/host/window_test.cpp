// The host window under SDL's dummy video driver: display rectangle, window
// geometry from the settings, the presented picture read back from the
// renderer, pacing flags, title and icon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_api.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "kernel/process.h"
#include "../support/scratch_home.h"

namespace {

TEST(DestRect, Rules) {
    struct Case {
        int32_t W, H;
        uint32_t pixel_perfect, stretch;
        SDL_Rect want;
    };
    const Case cases[] = {
        {1000, 600, 1, 0, {20, 30, 960, 540}},
        {400, 200, 1, 0, {-40, -35, 480, 270}},
        {480, 270, 1, 0, {0, 0, 480, 270}},
        {1920, 1080, 1, 0, {0, 0, 1920, 1080}},
        {1919, 1080, 1, 0, {239, 135, 1440, 810}},
        {1000, 600, 1, 1, {20, 30, 960, 540}},
        {1500, 600, 1, 1, {30, 30, 1440, 540}},
        {400, 600, 1, 1, {200, 30, 0, 540}},  // too narrow: empty, nothing presented
        {1000, 600, 0, 1, {0, 0, 1000, 600}},
        {1000, 1000, 0, 0, {0, 219, 1000, 562}},
        {2000, 500, 0, 0, {556, 0, 888, 500}},
    };
    for (const Case& c : cases) {
        SDL_Rect r = dest_rect_for(c.W, c.H, c.pixel_perfect, c.stretch);
        EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.w == c.want.w && r.h == c.want.h)
            << c.W << "x" << c.H << " pp " << c.pixel_perfect << " st " << c.stretch << ": got " << r.x << ","
            << r.y << " " << r.w << "x" << r.h;
    }
}

TEST(WindowIcon, EightByEightBlocksAndTransparentZero) {
    uint8_t bmp[256] = {};
    bmp[0] = 0;
    bmp[1] = 0x45;        // colour 5 through the low 6 bits
    bmp[16 * 15 + 15] = 2;
    uint32_t pal[64];
    for (int i = 0; i < 64; i++) pal[i] = 0x010101u * i;
    static uint32_t icon[128 * 128];
    build_window_icon(bmp, pal, icon);
    EXPECT_EQ(icon[0], 0u);
    EXPECT_EQ(icon[8], 0xFF050505u);
    EXPECT_EQ(icon[7 * 128 + 15], 0xFF050505u);
    EXPECT_EQ(icon[8 * 128 + 8], 0u);
    EXPECT_EQ(icon[127 * 128 + 127], 0xFF020202u);
}

// Real windows on the dummy video driver (no display needed).
struct Window : testing::Test {
    host_config saved = config;
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void SetUp() override {
        fwt::use_scratch_home("fw_window_home");
        config.fullscreen = 0;
        processes_init();
        memset((void*)&app, 0, sizeof app);
    }
    void TearDown() override {
        kato_debug_close();
        config = saved;
    }
    static SDL_Point window_size() {
        SDL_Point p{};
        SDL_GetWindowSize(sdl_window, &p.x, &p.y);
        return p;
    }
};

TEST_F(Window, HeadlessCreatesNothing) {
    SDL_Window* before = sdl_window;
    config.headless = 1;
    os_apply_video_config();
    EXPECT_EQ(sdl_window, before);
    config.headless = 0;
}

TEST_F(Window, GeometryFromSettings) {
    config.pixel_scale = 0;
    os_apply_video_config();
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_NE(sdl_renderer, nullptr);
    ASSERT_NE(sdl_texture, nullptr);
    EXPECT_EQ(config.pixel_scale, 2);
    SDL_Point s = window_size();
    EXPECT_EQ(s.x, 960);
    EXPECT_EQ(s.y, 540);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Fernwick");

    // The user's size carries over; the scale is clamped and stored.
    SDL_SetWindowSize(sdl_window, 700, 400);
    config.pixel_scale = 40;
    os_apply_video_config();
    EXPECT_EQ(config.pixel_scale, 16);
    s = window_size();
    EXPECT_EQ(s.x, 700);
    EXPECT_EQ(s.y, 400);

    // Fullscreen takes the desktop; leaving it restores the windowed size.
    SDL_DisplayMode desk;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desk), 0);
    config.fullscreen = 1;
    os_apply_video_config();
    s = window_size();
    EXPECT_EQ(s.x, desk.w);
    EXPECT_EQ(s.y, desk.h);
    config.fullscreen = 0;
    os_apply_video_config();
    s = window_size();
    EXPECT_EQ(s.x, 700);
    EXPECT_EQ(s.y, 400);

    // Titles: a long one is ignored, the next window keeps the last one set.
    os_set_window_title("hello");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "hello");
    std::string long_title(1024, 'x');
    os_set_window_title(long_title.c_str());
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "hello");
    config.pixel_perfect = 0;
    os_apply_video_config();
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "hello");
    EXPECT_EQ(preblit_scale, 2);
    os_set_window_title("Fernwick");
}

// The presented picture, read from the renderer, for both upload paths.
TEST_F(Window, PresentedPixels) {
    static uint32_t frame[480 * 270];
    for (int y = 0; y < 270; y++)
        for (int x = 0; x < 480; x++) frame[y * 480 + x] = (uint32_t)(x * 0x010000 + y * 0x000100 + 0x33) & 0xFFFFFF;
    for (uint32_t pp : {1u, 0u}) {
        config.pixel_perfect = pp;
        os_apply_video_config();
        ASSERT_NE(sdl_renderer, nullptr);
        SDL_SetWindowSize(sdl_window, 960, 540);
        blit_to_sdl_window_hardware(frame, 480, 270);
        // Read back what the renderer drew (software renderer: the window surface).
        static uint32_t out[960 * 540];
        ASSERT_EQ(SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out, 960 * 4), 0);
        int bad = 0;
        for (int y = 0; y < 540; y += 7)
            for (int x = 0; x < 960; x += 5)
                if ((out[y * 960 + x] & 0xFFFFFF) != frame[(y / 2) * 480 + x / 2]) bad++;
        EXPECT_EQ(bad, 0) << "pixel_perfect " << pp;
    }
}

TEST_F(Window, EndFrameShowsBootScreenAndSetsSlowFrame) {
    config.pixel_perfect = 1;
    os_apply_video_config();
    ASSERT_NE(sdl_window, nullptr);
    config.battery_saver = 1;
    app.last_input_ms = 0;
    app.boot_finished = 0;
    end_frame();
    EXPECT_EQ(app.slow_frame, 0u);  // never slow before the boot has finished
    app.boot_finished = 1;
    app.last_input_ms = SDL_GetTicks() + 10000;  // input just now
    end_frame();
    EXPECT_EQ(app.slow_frame, 0u);
    app.last_input_ms = 0;
    SDL_Delay(600);
    end_frame();
    EXPECT_EQ(app.slow_frame, 1u);
    config.battery_saver = 0;
    end_frame();
    EXPECT_EQ(app.slow_frame, 0u);
}

}  // namespace
