// The host event pump: keyboard snapshot with sub-frame taps, input event
// messages to process 3, focus, quit, dropped files and the locked mouse.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host_api.h"
#include "host/host_input.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/buffer.h"
#include "base/config.h"
#include "kernel/message.h"
#include "kernel/process.h"

// Slots of app.mouse_lock: the lock flag (0 or 4), the two accumulators of
// locked motion in 64ths of a display pixel, and the fresh-lock flag.
enum { LOCK_ON = 0, LOCK_ACC_X = 1, LOCK_ACC_Y = 2, LOCK_FRESH = 3 };

static uint32_t key_state[KEY_STATE_COUNT];
static uint32_t last_key_state[KEY_STATE_COUNT];
static int32_t last_mx = -1, last_my = -1, last_mb = -1;
static float virtual_mx, virtual_my;
static int32_t last_locked_host_mx, last_locked_host_my;
static int32_t event_sensitivity = 64, move_sensitivity = 64;
// Mouse buttons pressed by an event since the last pump: a click released
// before the pump reads the button state still shows for one frame.
static uint32_t mouse_taps;

void input_reset() {
    memset(key_state, 0, sizeof key_state);
    memset(last_key_state, 0, sizeof last_key_state);
    last_mx = last_my = last_mb = -1;
    virtual_mx = virtual_my = 0;
    last_locked_host_mx = last_locked_host_my = 0;
    event_sensitivity = move_sensitivity = 64;
    mouse_taps = 0;
    memset(app.mouse_lock, 0, sizeof app.mouse_lock);
}

static void window_size(int* w, int* h) {
    *w = *h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, w, h);
}

// Moves the host pointer, never in a window of less than 2x2 pixels.
static void warp_host(int x, int y) {
    int w, h;
    window_size(&w, &h);
    if (w < 2 || h < 2) return;
    SDL_WarpMouseInWindow(sdl_window, x, y);
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncation toward zero that stays defined for any value a script can warp
// the pointer to.
static int32_t trunc_i32(float v) {
    if (!(v == v)) return 0;
    return (int32_t)clampf(v, -2.0e9f, 2.0e9f);
}

static void locked_motion(const SDL_MouseMotionEvent& m) {
    int w, h;
    window_size(&w, &h);
    if (w < 2 || h < 2) {
        last_locked_host_mx = m.x;
        last_locked_host_my = m.y;
        return;
    }
    float ddx = (float)(m.x - last_locked_host_mx), ddy = (float)(m.y - last_locked_host_my);
    SDL_Rect r;
    get_dest_rect(&r);
    float sx = (float)r.w / 480.0f, sy = (float)r.h / 270.0f;
    if (sx < 0.1f) sx = 0.1f;
    if (sy < 0.1f) sy = 0.1f;
    ddx /= sx;
    ddy /= sy;
    if (app.mouse_lock[LOCK_FRESH]) {
        app.mouse_lock[LOCK_FRESH] = 0;
        app.mouse_lock[LOCK_ACC_X] = app.mouse_lock[LOCK_ACC_Y] = 0;
    } else {
        // Held in range: a runaway motion value must not overflow the counter.
        float ax = (float)app.mouse_lock[LOCK_ACC_X] + (float)event_sensitivity * ddx;
        float ay = (float)app.mouse_lock[LOCK_ACC_Y] + (float)event_sensitivity * ddy;
        app.mouse_lock[LOCK_ACC_X] = (int32_t)clampf(ax, -1e9f, 1e9f);
        app.mouse_lock[LOCK_ACC_Y] = (int32_t)clampf(ay, -1e9f, 1e9f);
    }
    virtual_mx = clampf(virtual_mx + ddx * (float)move_sensitivity / 64.0f, 0.0f, 479.0f);
    virtual_my = clampf(virtual_my + ddy * (float)move_sensitivity / 64.0f, 0.0f, 269.0f);
    SDL_WarpMouseInWindow(sdl_window, w / 2, h / 2);
    last_locked_host_mx = w / 2;
    last_locked_host_my = h / 2;
}

static void text_input(const SDL_TextInputEvent& t) {
    // The payload need not end in a NUL inside its array.
    char text[sizeof t.text + 1];
    size_t n = strnlen(t.text, sizeof t.text);
    memcpy(text, t.text, n);
    text[n] = 0;
    buffer* b = create_buffer_2(256, BUFTAG_INBOX);
    bappend_str(b, "{event=\"textinput\",text=\"");
    bappend_str_escaped(b, text);
    bappend_str(b, "\"}");
    post_to_window_manager(b);
    destroy_buffer(b);
}

static void window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (sdl_window && w.windowID == SDL_GetWindowID(sdl_window)) app.has_focus = 0;
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        app.has_focus = 1;
        app.focus_time = SDL_GetTicks();
        if (sdl_window) SDL_RaiseWindow(sdl_window);
        break;
    case SDL_WINDOWEVENT_CLOSE: app.quit_requested = 1; break;
    default: break;
    }
}

// Input times (focus gain, last input) are on SDL's millisecond clock, the
// one the frame pacing compares them with.
static void poll_events() {
    SDL_Event e;
    char msg[256];
    while (SDL_PollEvent(&e)) {
        app.last_input_ms = SDL_GetTicks();
        switch (e.type) {
        // The kernel ends the program between frames (mounts written back).
        case SDL_QUIT: app.quit_requested = 1; break;
        case SDL_WINDOWEVENT: window_event(e.window); break;
        case SDL_KEYDOWN: {
            // Read as a plain number: an event may carry any value here.
            int32_t sc;
            memcpy(&sc, &e.key.keysym.scancode, sizeof sc);
            if (sc >= 0 && sc < KEY_STATE_COUNT) key_state[sc] = 1;
            break;
        }
        case SDL_TEXTINPUT: text_input(e.text); break;
        case SDL_MOUSEWHEEL:
            snprintf(msg, sizeof msg, "{event=\"mousewheel\",wheel_x=%d,wheel_y=%d}", (int)e.wheel.x, (int)e.wheel.y);
            post_to_window_manager_string(msg);
            break;
        case SDL_MOUSEMOTION:
            if (app.mouse_lock[LOCK_ON]) locked_motion(e.motion);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) mouse_taps |= 1;
            else if (e.button.button == SDL_BUTTON_RIGHT) mouse_taps |= 2;
            else if (e.button.button == SDL_BUTTON_MIDDLE) mouse_taps |= 4;
            break;
        case SDL_CONTROLLERDEVICEADDED: controller_device_added(e.cdevice.which, false); break;
        case SDL_CONTROLLERDEVICEREMOVED: controller_device_removed(e.cdevice.which, false); break;
        case SDL_JOYDEVICEADDED: controller_device_added(e.jdevice.which, true); break;
        case SDL_JOYDEVICEREMOVED: controller_device_removed(e.jdevice.which, true); break;
        case SDL_DROPFILE:
            if (e.drop.file) {
                process_dropped_file(e.drop.file);
                SDL_free(e.drop.file);
            }
            if (sdl_window) SDL_RaiseWindow(sdl_window);
            break;
        case SDL_DROPTEXT: SDL_free(e.drop.file); break;  // owned by the receiver
        default: break;
        }
    }
}

static void send_key_edges() {
    char msg[64];
    for (int i = 0; i < KEY_STATE_COUNT; i++) {
        if (key_state[i] && !last_key_state[i]) {
            snprintf(msg, sizeof msg, "{event=\"keydown\",scancode=%d}", i);
            post_to_window_manager_string(msg);
        } else if (!key_state[i] && last_key_state[i]) {
            snprintf(msg, sizeof msg, "{event=\"keyup\",scancode=%d}", i);
            post_to_window_manager_string(msg);
        }
    }
}

static void update_mouse() {
    int x = 0, y = 0;
    uint32_t buttons = SDL_GetMouseState(&x, &y);
    if (buttons) app.last_input_ms = SDL_GetTicks();
    // Off the window SDL keeps the last position inside it; the real one
    // (outside the display) tells the window manager not to draw a pointer.
    if (sdl_window && !buttons && SDL_GetMouseFocus() != sdl_window) {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(sdl_window, &wx, &wy);
        x = gx - wx;
        y = gy - wy;
    }
    int32_t mb = mouse_taps;
    mouse_taps = 0;
    if (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) mb |= 1;
    if (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT)) mb |= 2;
    if (buttons & SDL_BUTTON(SDL_BUTTON_MIDDLE)) mb |= 4;
    int32_t mx = x, my = y;
    SDL_Rect r;
    get_dest_rect(&r);
    if (r.w > 0 && r.h > 0) {
        mx = (int32_t)((int64_t)(x - r.x) * 480 / r.w);
        my = (int32_t)((int64_t)(y - r.y) * 270 / r.h);
        if (config.fullscreen) {
            mx = mx < 0 ? 0 : (mx > 479 ? 479 : mx);
            my = my < 0 ? 0 : (my > 269 ? 269 : my);
        }
    }
    if (app.mouse_lock[LOCK_ON]) {
        mx = trunc_i32(virtual_mx);
        my = trunc_i32(virtual_my);
    }
    if (mx != last_mx || my != last_my || mb != last_mb) {
        char msg[128];
        snprintf(msg, sizeof msg, "{event=\"mouse\",mx=%d,my=%d,mb=%d}", mx, my, mb);
        post_to_window_manager_string(msg);
    }
    last_mx = mx;
    last_my = my;
    last_mb = mb;

    if (!app.mouse_lock[LOCK_ON]) {
        app.mouse_lock[LOCK_ACC_X] = app.mouse_lock[LOCK_ACC_Y] = 0;
        return;
    }
    // Whole steps leave, each remainder keeps its sign (C++ division truncates).
    int32_t dx = app.mouse_lock[LOCK_ACC_X] / 64, dy = app.mouse_lock[LOCK_ACC_Y] / 64;
    app.mouse_lock[LOCK_ACC_X] -= dx * 64;
    app.mouse_lock[LOCK_ACC_Y] -= dy * 64;
    if (dx || dy) {
        char msg[128];
        snprintf(msg, sizeof msg, "{event=\"mouselockedmove\",locked_dx=%d,locked_dy=%d}", dx, dy);
        post_to_window_manager_string(msg);
    }
}

void handle_sdl_messages() {
    // Without the event subsystem (headless runs) no input arrives.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    int n = 0;
    const Uint8* keyboard = SDL_GetKeyboardState(&n);
    if (n > KEY_STATE_COUNT) n = KEY_STATE_COUNT;
    if (!keyboard) n = 0;
    SDL_ShowCursor(0);
    memcpy(last_key_state, key_state, sizeof key_state);
    memset(key_state, 0, sizeof key_state);
    for (int i = 0; i < n; i++) key_state[i] = keyboard[i];

    poll_events();

    // The keys that switched to the window do nothing for 100 ms.
    uint64_t now = SDL_GetTicks();
    if (now <= app.focus_time + 100) memset(key_state, 0, sizeof key_state);

    send_key_edges();

    int w, h;
    window_size(&w, &h);
    if (w < 1 || h < 1) {
        mouse_taps = 0;
        return;
    }
    update_mouse();
}

void start_frame() { handle_sdl_messages(); }

int os_key_state(int scancode) {
    if (scancode < 0 || scancode >= KEY_STATE_COUNT) return 0;
    return (int)key_state[scancode];
}

const char* os_key_from_scancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return nullptr;
    const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode((SDL_Scancode)scancode));
    return name && name[0] ? name : nullptr;
}

const char* os_scancode_name(int scancode) { return os_key_from_scancode(scancode); }

void os_lock_mouse_cursor(int flags, int event_sens, int move_sens) {
    event_sensitivity = event_sens;
    move_sensitivity = move_sens;
    SDL_Rect r;
    get_dest_rect(&r);
    if (!(flags & 4) && app.mouse_lock[LOCK_ON]) {
        warp_host(trunc_i32((float)r.x + (float)r.w * virtual_mx / 480.0f),
                  trunc_i32((float)r.y + (float)r.h * virtual_my / 270.0f));
        app.mouse_lock[LOCK_ON] = 0;
        return;
    }
    if ((flags & 4) && !app.mouse_lock[LOCK_ON]) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        if (r.w > 0 && r.h > 0) {
            virtual_mx = (float)(x - r.x) * 480.0f / (float)r.w;
            virtual_my = (float)(y - r.y) * 270.0f / (float)r.h;
        }
        int w, h;
        window_size(&w, &h);
        if (w >= 2 && h >= 2) {
            SDL_WarpMouseInWindow(sdl_window, w / 2, h / 2);
            last_locked_host_mx = w / 2;
            last_locked_host_my = h / 2;
        }
        app.mouse_lock[LOCK_FRESH] = 1;
    }
    if (config.fullscreen && sdl_window && r.w > 0 && r.h > 0) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        int cx = x < r.x ? r.x : (x > r.x + r.w - 1 ? r.x + r.w - 1 : x);
        int cy = y < r.y ? r.y : (y > r.y + r.h - 1 ? r.y + r.h - 1 : y);
        if (cx != x || cy != y) warp_host(cx, cy);
    }
    app.mouse_lock[LOCK_ON] = flags & 4;
}

void os_warp_mouse_pointer(int x, int y) {
    virtual_mx = (float)x;
    virtual_my = (float)y;
    SDL_Rect r;
    get_dest_rect(&r);
    warp_host(trunc_i32(virtual_mx * (float)r.w / 480.0f + (float)r.x),
              trunc_i32(virtual_my * (float)r.h / 270.0f + (float)r.y));
}
