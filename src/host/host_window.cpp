// The host window: SDL start-up, window/renderer/texture from the video
// settings, the display rectangle, frame upload and presentation, frame
// pacing, title and icon. Headless runs (-x) never open a window.
#include <dlfcn.h>
#include <lodepng.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_api.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "display/video_out.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int32_t sdl_window_w = 0, sdl_window_h = 0;
float renderer_scale_x = 1.0f, renderer_scale_y = 1.0f;
int32_t preblit_scale = 2;

static int32_t last_win_x = SDL_WINDOWPOS_UNDEFINED, last_win_y = SDL_WINDOWPOS_UNDEFINED;
static int32_t last_win_w = 0, last_win_h = 0;
static uint32_t last_fullscreen = 0;
static uint32_t big_src[960 * 540];
static char sdl_window_title[1024] = "Fernwick";
static uint32_t window_icon_dat[128 * 128];
static uint32_t use_custom_window_icon = 0;
static uint32_t last_t = 0;
static uint32_t headless_frame = 0;

constexpr uint32_t SDL_INIT_FLAGS = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK |
                                    SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
static_assert(SDL_INIT_FLAGS == 0x7231);

void (*host_display_lost_hook)() = nullptr;
static std::atomic<bool> display_lost{false};

// Xlib's handler of a broken display connection (a dead X server). Xlib's own
// calls exit(), whose exit handlers would speak to the dead display again and
// never return; this one finishes the write-backs and ends the run at once.
static int on_display_lost(void*) {
    if (display_lost.exchange(true)) _exit(1);  // lost again while finishing
    static const char line[] = "the display connection was lost: the run ends\n";
    const ssize_t said = write(2, line, sizeof line - 1);
    (void)said;
    kato_debug("display connection lost\n");
    if (host_display_lost_hook) host_display_lost_hook();
    _exit(1);
}

// With the X11 video driver, SDL has loaded libX11: the handler above goes in
// through it (SDL links it at run time, so this program does too).
static void watch_display_connection() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using io_handler = int (*)(void*);
    auto set_handler = (io_handler(*)(io_handler))dlsym(x11, "XSetIOErrorHandler");
    if (set_handler) set_handler(on_display_lost);
    dlclose(x11);  // still loaded: SDL holds it
}

// SDL shuts down at exit (window, devices, the desktop-bus connection it
// opened), unless the display is gone: then nothing may touch it.
static void quit_sdl_at_exit() {
    if (!display_lost.load()) SDL_Quit();
}

// From here on nothing opens a window: the frame loop runs as with -x.
static void go_headless(const char* why) {
    fprintf(stderr, "%s: running headless\n", why);
    fflush(stderr);
    kato_debugf("%s: running headless\n", why);
    config.headless = 1;
}

void os_system_init() {
    SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "1");
    snprintf(sdl_window_title, sizeof sdl_window_title, "Fernwick");
    // A headless run needs no display; a user's own choice of driver stands.
    if (config.headless && !getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Without a display the display libraries print their own complaints
    // (XDG_RUNTIME_DIR and the like): SDL's error text goes to the log and
    // one line says what happened.
    char no_video[600] = "";
    const int held = host_hold_stderr();
    if (SDL_Init(SDL_INIT_FLAGS) < 0) {
        kato_debugf("SDL_Init: %s\n", SDL_GetError());
        // Audio is tried on its own below; without a display the machine
        // still runs, headless.
        if (SDL_Init(SDL_INIT_FLAGS & ~SDL_INIT_AUDIO) < 0) {
            snprintf(no_video, sizeof no_video, "no video (%s)", SDL_GetError());
            if (!getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
            if (SDL_Init(SDL_INIT_FLAGS & ~SDL_INIT_AUDIO) < 0 &&
                SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) < 0)
                kato_debugf("SDL_Init: %s\n", SDL_GetError());
        }
    }
    host_release_stderr(held);
    if (no_video[0] && !config.headless) go_headless(no_video);
    // Every way out of the program (exit codes included) shuts SDL down
    // properly: window, devices and the desktop-bus connection it opened.
    static bool quit_registered = false;
    if (!quit_registered) {
        quit_registered = true;
        atexit(quit_sdl_at_exit);
    }
    watch_display_connection();
    const char* driver = SDL_GetCurrentVideoDriver();
    kato_debugf("video driver: %s\n", driver ? driver : "none");
    // With no display SDL may settle on a driver whose windows nobody sees;
    // only a driver the user asked for is taken as it is.
    if (!config.headless && !getenv("SDL_VIDEODRIVER") && driver &&
        (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
        char why[200];
        snprintf(why, sizeof why, "no display (only the %s video driver)", driver);
        go_headless(why);
    }
    os_controllers_init();
    if (config.sdl_render_driver == 1) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    // Without audio the device open below tries once more and says so.
    const int held_audio = host_hold_stderr();
    if (SDL_Init(SDL_INIT_AUDIO) < 0) kato_debugf("audio init failed: %s\n", SDL_GetError());
    host_release_stderr(held_audio);
    os_audio_device_open();
}

static void apply_icon() {
    if (!sdl_window || !use_custom_window_icon) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(window_icon_dat, 128, 128, 32, 512, 0x00FF0000, 0x0000FF00,
                                              0x000000FF, 0xFF000000);
    if (!s) return;
    SDL_SetWindowIcon(sdl_window, s);
    SDL_FreeSurface(s);
}

static void destroy_window() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
}

void os_apply_video_config() {
    if (config.headless) return;
    if (config.sdl_render_driver == 1) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    if (sdl_window && !last_fullscreen) {
        SDL_GetWindowPosition(sdl_window, &last_win_x, &last_win_y);
        SDL_GetWindowSize(sdl_window, &last_win_w, &last_win_h);
    }
    SDL_DisplayMode desk{};
    if (SDL_GetDesktopDisplayMode(0, &desk) != 0 || desk.w <= 0 || desk.h <= 0) {
        desk.w = 960;
        desk.h = 540;
    }
    // Texture, renderer, then the window they belong to.
    destroy_window();

    int32_t scale = config.pixel_scale == 0 ? 2 : std::clamp(config.pixel_scale, 1, 16);
    config.pixel_scale = scale;
    uint32_t flags;
    int32_t x = last_win_x, y = last_win_y, w, h;
    if (!config.fullscreen) {
        flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        w = last_win_w > 0 ? last_win_w : 480 * scale;
        h = last_win_h > 0 ? last_win_h : 270 * scale;
    } else if (config.fullscreen_window) {
        flags = SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS;
        x = 0, y = 0, w = desk.w, h = desk.h;
    } else {
        flags = SDL_WINDOW_SHOWN | SDL_WINDOW_FULLSCREEN_DESKTOP;
        w = desk.w, h = desk.h;
    }
    if (config.allow_highdpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    last_fullscreen = config.fullscreen;
    sdl_window_w = w;
    sdl_window_h = h;
    kato_debugf("creating SDL window %d %d flags %d\n", w, h, (int)flags);
    sdl_window = SDL_CreateWindow(sdl_window_title, x, y, w, h, flags);
    if (!sdl_window) {
        char why[600];
        snprintf(why, sizeof why, "could not create window (%s)", SDL_GetError());
        go_headless(why);
        return;
    }
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!sdl_renderer) {
        printf("could not create renderer (%s): trying the software renderer\n", SDL_GetError());
        fflush(stdout);
        kato_debugf("could not create renderer (%s): trying the software renderer\n", SDL_GetError());
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!sdl_renderer) {
        char why[600];
        snprintf(why, sizeof why, "could not create renderer (%s)", SDL_GetError());
        destroy_window();
        go_headless(why);
        return;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, config.pixel_perfect ? "nearest" : "linear");
    renderer_scale_x = renderer_scale_y = 1.0f;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(sdl_renderer, &ow, &oh);
    if (ow != sdl_window_w && sdl_window_w > 0 && sdl_window_h > 0) {
        renderer_scale_x = (float)ow / (float)sdl_window_w;
        renderer_scale_y = (float)oh / (float)sdl_window_h;
    }
    kato_debugf("renderer_scale: %f,%f\n", renderer_scale_x, renderer_scale_y);
    SDL_RenderSetScale(sdl_renderer, renderer_scale_x, renderer_scale_y);

    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
    preblit_scale = config.pixel_perfect ? 1 : 2;
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    480 * preblit_scale, 270 * preblit_scale);
    if (!sdl_texture) {
        char why[600];
        snprintf(why, sizeof why, "could not create texture (%s)", SDL_GetError());
        destroy_window();
        go_headless(why);
        return;
    }
    apply_icon();
}

SDL_Rect dest_rect_for(int32_t W, int32_t H, uint32_t pixel_perfect, uint32_t stretch) {
    SDL_Rect r{0, 0, 0, 0};
    if (pixel_perfect && stretch) {
        int32_t kx = W < 480 ? 0 : W / 480, ky = H < 270 ? 0 : H / 270;
        r.w = 480 * kx;
        r.h = 270 * ky;
        r.x = (W - r.w) / 2;
        r.y = (H - r.h) / 2;
    } else if (pixel_perfect) {
        int32_t k = 1;
        if (W >= 480 && H >= 270) k = std::max(1, std::min(W / 480, H / 270));
        r.w = 480 * k;
        r.h = 270 * k;
        r.x = (W - r.w) / 2;
        r.y = (H - r.h) / 2;
    } else if (stretch) {
        r.w = W;
        r.h = H;
    } else if (H > 0 && (double)W / (double)H < 1.7777777777777777) {
        r.w = W;
        r.h = (int32_t)((float)W * 270.0f / 480.0f);
        r.y = (H - r.h) / 2;
    } else {
        r.h = H;
        r.w = (int32_t)((float)H * 480.0f / 270.0f);
        r.x = (W - r.w) / 2;
    }
    return r;
}

void get_dest_rect(SDL_Rect* rect) {
    if (sdl_window) SDL_GetWindowSize(sdl_window, &sdl_window_w, &sdl_window_h);
    *rect = dest_rect_for(sdl_window_w, sdl_window_h, config.pixel_perfect, config.stretch);
}

// Test hook: with FERNWICK_READBACK_DIR set, every 15th presented frame is read
// back from the renderer and written there as present_NNNNN.png.
static void readback_frame(const SDL_Rect& dst) {
    static const char* dir = getenv("FERNWICK_READBACK_DIR");
    static uint32_t presented = 0;
    if (!dir || !*dir) return;
    if (++presented % 15) return;
    SDL_Rect px{(int)(dst.x * renderer_scale_x), (int)(dst.y * renderer_scale_y), (int)(dst.w * renderer_scale_x),
                (int)(dst.h * renderer_scale_y)};
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(sdl_renderer, &ow, &oh);
    SDL_Rect out{0, 0, ow, oh};
    if (!SDL_IntersectRect(&px, &out, &px)) return;
    uint8_t* rgba = (uint8_t*)malloc((size_t)px.w * px.h * 4);
    if (!rgba) return;
    // The read-back works in output pixels, outside the renderer's scale.
    SDL_RenderSetScale(sdl_renderer, 1.0f, 1.0f);
    if (SDL_RenderReadPixels(sdl_renderer, &px, SDL_PIXELFORMAT_ABGR8888, rgba, px.w * 4) == 0) {
        char path[1200];
        snprintf(path, sizeof path, "%s/present_%05u.png", dir, presented);
        // Plain 8-bit RGBA, whatever the picture, so any reader takes it.
        LodePNGState st;
        lodepng_state_init(&st);
        st.encoder.auto_convert = 0;
        st.encoder.filter_strategy = LFS_ZERO;
        st.info_png.color.colortype = LCT_RGBA;
        st.info_png.color.bitdepth = 8;
        unsigned char* png = nullptr;
        size_t png_size = 0;
        if (!lodepng_encode(&png, &png_size, rgba, (unsigned)px.w, (unsigned)px.h, &st))
            lodepng_save_file(png, png_size, path);
        free(png);
        lodepng_state_cleanup(&st);
    }
    SDL_RenderSetScale(sdl_renderer, renderer_scale_x, renderer_scale_y);
    free(rgba);
}

void blit_to_sdl_window_hardware(const uint32_t* pixels, int width, int height) {
    if (!sdl_renderer || !sdl_texture || !pixels) return;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, config.pixel_perfect ? "nearest" : "linear");
    if (preblit_scale == 2) {
        for (int r = 0; r < 270; r++) {
            const uint32_t* s = pixels + (size_t)r * width;
            uint32_t* d = big_src + (size_t)r * 2 * 960;
            for (int x = 0; x < 480; x++) d[2 * x] = d[2 * x + 1] = s[x];
            memcpy(d + 960, d, 960 * sizeof(uint32_t));
        }
        SDL_UpdateTexture(sdl_texture, nullptr, big_src, 8 * width);
    } else {
        SDL_UpdateTexture(sdl_texture, nullptr, pixels, 4 * width);
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(sdl_renderer, SDL_BLENDMODE_NONE);
    SDL_RenderClear(sdl_renderer);
    SDL_Rect dst;
    get_dest_rect(&dst);
    if (dst.w && dst.h) {
        SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, &dst);
        readback_frame(dst);
        SDL_RenderPresent(sdl_renderer);
    } else {
        kato_debug("** failed: blit_to_sdl_window_hardware can not find blit dest_rect\n");
    }
}

void end_frame() {
    if (config.headless) {
        if (++headless_frame % 4 == 0) SDL_Delay(1);
        return;
    }
    fernwick_apply_pending_video();
    int w = 0, h = 0;
    uint32_t* frame = generate_video_out(&w, &h);
    static bool first_logged = false;
    if (frame && !first_logged) {
        first_logged = true;
        kato_debug("first frame composed\n");
    }
    // The window opens when a script first applies the settings; until then
    // the frame is composed (captures see it) but shown nowhere.
    if (frame && sdl_window) blit_to_sdl_window_hardware(frame, w, h);

    uint32_t now = SDL_GetTicks();
    uint32_t period = 16;
    app.slow_frame = 0;
    if (config.battery_saver) {
        bool idle = app.last_input_ms + 500 < now;
        app.slow_frame = (idle && app.boot_finished) ? 1 : 0;
        if (app.slow_frame) period = 32;
    }
    for (int i = 0; i < 100 && SDL_GetTicks() < last_t + period; i++) SDL_Delay(1);
    last_t = SDL_GetTicks();
}

void os_set_window_title(const char* text) {
    if (!text || strlen(text) > 1023) return;
    memcpy(sdl_window_title, text, strlen(text) + 1);
    if (sdl_window) SDL_SetWindowTitle(sdl_window, sdl_window_title);
}

void build_window_icon(const uint8_t* bitmap, const uint32_t* palette, uint32_t* out) {
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint8_t b = bitmap[(y / 8) * 16 + x / 8];
            out[y * 128 + x] = b ? (palette[b & 63] | 0xFF000000u) : 0;
        }
}

void os_set_window_icon(const uint8_t* bitmap, const uint32_t* palette) {
    if (!bitmap || !palette) {
        use_custom_window_icon = 0;
        return;
    }
    use_custom_window_icon = 1;
    build_window_icon(bitmap, palette, window_icon_dat);
    apply_icon();
}
