// The event pump driven by synthetic SDL events: keyboard snapshot and taps,
// the messages process 3 receives, focus, quit, text, drops and the mouse.
#include <climits>
#include <cstdio>
#include <fstream>

#include "input_fixture.h"
#include "storage/fod.h"
#include "storage/pdisk.h"

namespace {

using strings = std::vector<std::string>;

std::string keydown(int sc) { return "{event=\"keydown\",scancode=" + std::to_string(sc) + "}"; }
std::string keyup(int sc) { return "{event=\"keyup\",scancode=" + std::to_string(sc) + "}"; }

TEST_F(InputHost, HeldKeysAndTapsWithinOneFrame) {
    press(SDL_SCANCODE_Z);
    press(SDL_SCANCODE_A);  // two keys in one frame: ascending scancodes
    pump();
    EXPECT_EQ(messages(), (strings{keydown(4), keydown(29)}));
    EXPECT_EQ(os_key_state(SDL_SCANCODE_Z), 1);

    pump();  // held: nothing new
    EXPECT_EQ(messages(), strings{});
    EXPECT_EQ(os_key_state(SDL_SCANCODE_Z), 1);

    // A key pressed and released between two frames is down for one frame.
    tap(SDL_SCANCODE_B);
    release(SDL_SCANCODE_A);
    pump();
    EXPECT_EQ(messages(), (strings{keyup(4), keydown(5)}));
    EXPECT_EQ(os_key_state(SDL_SCANCODE_B), 1);
    EXPECT_EQ(os_key_state(SDL_SCANCODE_A), 0);
    pump();
    EXPECT_EQ(messages(), strings{keyup(5)});
    EXPECT_EQ(os_key_state(SDL_SCANCODE_B), 0);
    EXPECT_EQ(os_key_state(SDL_SCANCODE_Z), 1);

    // Out-of-range scancodes read as up; a hostile event scancode is ignored.
    EXPECT_EQ(os_key_state(-1), 0);
    EXPECT_EQ(os_key_state(512), 0);
    push_key(SDL_KEYDOWN, 100000);
    pump();
    EXPECT_EQ(messages(), strings{});
}

TEST_F(InputHost, NoMessagesWithoutProcess3) {
    kill_process(p3);
    p3 = nullptr;
    tap(SDL_SCANCODE_X);
    pump();  // dropped silently; the snapshot still works
    EXPECT_EQ(os_key_state(SDL_SCANCODE_X), 1);
}

TEST_F(InputHost, FocusGainIgnoresKeysFor100ms) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(sdl_window);
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    push(e);
    pump();
    EXPECT_EQ(app.has_focus, 0u);
    // A focus loss of another window leaves focus alone; a gain counts from any.
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    e.window.windowID = 9999;
    push(e);
    pump();
    EXPECT_EQ(app.has_focus, 1u);
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    push(e);
    pump();
    EXPECT_EQ(app.has_focus, 1u);

    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    push(e);
    press(SDL_SCANCODE_LEFT);  // the key that switched windows, held on
    tap(SDL_SCANCODE_Q);
    pump();
    EXPECT_EQ(os_key_state(SDL_SCANCODE_LEFT), 0);
    EXPECT_EQ(os_key_state(SDL_SCANCODE_Q), 0);
    EXPECT_EQ(messages(), strings{});
    SDL_Delay(120);
    pump();
    EXPECT_EQ(os_key_state(SDL_SCANCODE_LEFT), 1);
    EXPECT_EQ(messages(), strings{keydown(SDL_SCANCODE_LEFT)});
}

TEST_F(InputHost, QuitAndCloseEndTheRunBetweenFrames) {
    for (int kind = 0; kind < 2; kind++) {
        app.quit_requested = 0;
        SDL_Event e{};
        if (kind == 0) {
            e.type = SDL_QUIT;
        } else {
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
        }
        push(e);
        pump();
        EXPECT_EQ(app.quit_requested, 1u) << kind;
    }
}

// Parses an event text with the reader scripts' _read_message uses.
std::string field_of(lua_State* L, const std::string& text, const char* field) {
    if (destringify_object(L, text.c_str(), (int64_t)text.size()) != 1 || !lua_istable(L, -1)) return "<no table>";
    lua_getfield(L, -1, field);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out = s ? std::string(s, n) : "<nil>";
    lua_pop(L, 2);
    return out;
}

TEST_F(InputHost, TextInputIsEscapedAndBounded) {
    struct Case {
        std::string text;
    };
    const Case cases[] = {
        {"a"}, {"\"}"}, {"\\"}, {"\xc3\xa9t\xc3\xa9"}, {"x\"},os=1,y={\""}, {"\n\t\x7f"}, {"]]--"},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", c.text.c_str());
        push(e);
        pump();
        strings got = messages();
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].rfind("{event=\"textinput\",text=\"", 0), 0u);
        EXPECT_EQ(field_of(proc->vm, got[0], "text"), c.text);
        EXPECT_EQ(field_of(proc->vm, got[0], "event"), "textinput");
    }
    // A payload that fills its array without a NUL is read to the array's end.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    memset(e.text.text, 'k', sizeof e.text.text);
    push(e);
    pump();
    strings got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(field_of(proc->vm, got[0], "text"), std::string(sizeof e.text.text, 'k'));
}

TEST_F(InputHost, WheelMessage) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = -2;
    e.wheel.y = 3;
    push(e);
    pump();
    EXPECT_EQ(messages(), strings{"{event=\"mousewheel\",wheel_x=-2,wheel_y=3}"});
}

TEST_F(InputHost, DroppedFilesArriveAsParsableEvents) {
    pfile_init();
    pfile_reset();
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    std::string dir = home + "/drop";
    mkdir(dir.c_str(), 0755);
    std::string name = dir + "/my \"odd\" file.txt";
    std::ofstream(name) << "hello";
    std::string empty = dir + "/empty.txt";
    std::ofstream(empty).close();
    for (const std::string& path : {name, empty}) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path.c_str());  // the pump frees it
        push(e);
    }
    // Drop text is owned by the receiver too (the leak check sees it).
    SDL_Event t{};
    t.type = SDL_DROPTEXT;
    t.drop.file = SDL_strdup("some text");
    push(t);
    pump();
    strings got = messages();
    ASSERT_GE(got.size(), 2u);
    lua_State* L = proc->vm;
    ASSERT_EQ(destringify_object(L, got[0].c_str(), (int64_t)got[0].size()), 1);
    lua_getfield(L, -1, "items");
    lua_rawgeti(L, -1, 1);
    lua_getfield(L, -1, "fullpath");
    EXPECT_STREQ(lua_tostring(L, -1), "/ram/drop/my__odd__file.txt");
    lua_pop(L, 4);
    EXPECT_EQ(field_of(L, got[1], "content"), "** dropping folders (and size zero files) currently not supported **");
    pfile_slot* f = pfopen("/ram/drop/my__odd__file.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(to_cstr(f->contents), "hello");
    pfclose(f);
}

TEST_F(InputHost, MouseMessagesInDisplayPixels) {
    SDL_Rect r;
    get_dest_rect(&r);
    ASSERT_GT(r.w, 0);
    // Pointer in the middle of the display's left half, a quarter down.
    SDL_WarpMouseInWindow(sdl_window, r.x + r.w / 4, r.y + r.h / 4);
    pump();
    EXPECT_EQ(messages(), strings{"{event=\"mouse\",mx=120,my=67,mb=0}"});
    pump();  // unchanged: no message
    EXPECT_EQ(messages(), strings{});

    // A click released before the frame still shows for that frame.
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    push(e);
    e.button.button = SDL_BUTTON_MIDDLE;
    push(e);
    pump();
    EXPECT_EQ(messages(), strings{"{event=\"mouse\",mx=120,my=67,mb=6}"});
    pump();
    EXPECT_EQ(messages(), strings{"{event=\"mouse\",mx=120,my=67,mb=0}"});

    SDL_WarpMouseInWindow(sdl_window, r.x + r.w - 1, r.y + r.h - 1);
    pump();
    EXPECT_EQ(messages(), strings{"{event=\"mouse\",mx=479,my=269,mb=0}"});
}

TEST_F(InputHost, NoWindowNoMouse) {
    SDL_Window* w = sdl_window;
    sdl_window = nullptr;
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    push(e);
    tap(SDL_SCANCODE_C);
    pump();
    EXPECT_EQ(messages(), strings{keydown(SDL_SCANCODE_C)});
    sdl_window = w;
    pump();  // the click of the window-less frame is not carried over
    EXPECT_EQ(messages(), strings{keyup(SDL_SCANCODE_C)});
}

// Locked mode: motion accumulates in 64ths of a display pixel.
TEST_F(InputHost, LockedMotionStepsAndRemainders) {
    SDL_Rect r;
    get_dest_rect(&r);
    ASSERT_EQ(r.w, 480);  // one host pixel per display pixel in a 480x270 window
    ASSERT_EQ(r.h, 270);
    int w, h;
    SDL_GetWindowSize(sdl_window, &w, &h);
    auto motion = [&](int dx, int dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = w / 2 + dx;
        e.motion.y = h / 2 + dy;
        push(e);
    };
    struct Case {
        int sens, dx, dy;
        const char* msg;
        int keep_x, keep_y;
    };
    const Case cases[] = {
        {100, 1, 0, "{event=\"mouselockedmove\",locked_dx=1,locked_dy=0}", 36, 0},
        {100, -1, 0, "{event=\"mouselockedmove\",locked_dx=-1,locked_dy=0}", -36, 0},
        {100, 0, -2, "{event=\"mouselockedmove\",locked_dx=0,locked_dy=-3}", 0, -8},
        {32, 1, 1, nullptr, 32, 32},
    };
    for (const Case& c : cases) {
        os_lock_mouse_cursor(0, 64, 64);  // leave any earlier lock
        pump();
        SDL_WarpMouseInWindow(sdl_window, 100, 100);
        pump();
        messages();
        os_lock_mouse_cursor(4, c.sens, 64);
        SDL_FlushEvent(SDL_MOUSEMOTION);  // the echo of the warp to the centre
        motion(5, 5);  // the first motion after locking moves only the pointer
        pump();
        EXPECT_EQ(messages(), strings{"{event=\"mouse\",mx=105,my=105,mb=0}"}) << c.sens;
        motion(c.dx, c.dy);
        pump();
        strings got = messages();
        strings want{};
        want.push_back("{event=\"mouse\",mx=" + std::to_string(105 + c.dx) + ",my=" + std::to_string(105 + c.dy) +
                       ",mb=0}");
        if (c.msg) want.push_back(c.msg);
        EXPECT_EQ(got, want) << c.sens << " " << c.dx << " " << c.dy;
        EXPECT_EQ(app.mouse_lock[1], c.keep_x);
        EXPECT_EQ(app.mouse_lock[2], c.keep_y);
    }
    // Unlocking puts the host pointer where the virtual pointer is, and the
    // accumulators are cleared at the end of the frame.
    os_lock_mouse_cursor(0, 64, 64);
    int x, y;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 106);
    EXPECT_EQ(y, 106);
    pump();
    EXPECT_EQ(app.mouse_lock[0], 0);
    EXPECT_EQ(app.mouse_lock[1], 0);
    EXPECT_EQ(app.mouse_lock[2], 0);
}

TEST_F(InputHost, WarpAndLockedPointerStayInTheDisplay) {
    os_warp_mouse_pointer(300, 200);
    int x, y;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    os_lock_mouse_cursor(4, 64, 128);  // move sensitivity 2x
    SDL_FlushEvent(SDL_MOUSEMOTION);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 240 + 1000;  // a runaway jump is held at the display's edge
    e.motion.y = 135 - 1000;
    push(e);
    pump();
    messages();
    e.motion.x = 240 - 10;
    e.motion.y = 135 + 10;
    push(e);
    pump();
    EXPECT_EQ(messages(), (strings{"{event=\"mouse\",mx=459,my=20,mb=0}",
                                   "{event=\"mouselockedmove\",locked_dx=-10,locked_dy=10}"}));
}

TEST_F(InputHost, ExtremeWarpsStayDefined) {
    // Scripts pass any integer; the pointer messages stay well-formed.
    const int pts[][2] = {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {0, 0}};
    for (const auto& pt : pts) {
        os_warp_mouse_pointer(pt[0], pt[1]);
        os_lock_mouse_cursor(4, 255, 255);
        pump();
        os_lock_mouse_cursor(0, 64, 64);
        pump();
    }
    for (const std::string& m : messages()) EXPECT_EQ(m.rfind("{event=\"mouse", 0), 0u) << m;
    // Warped far out while locked: a large positive position, not a wrapped one.
    os_lock_mouse_cursor(4, 64, 64);
    pump();
    os_warp_mouse_pointer(INT32_MAX, 5);
    SDL_FlushEvent(SDL_MOUSEMOTION);  // the host pointer's own echo
    pump();
    strings got = messages();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "{event=\"mouse\",mx=2000000000,my=5,mb=0}");
}

TEST_F(InputHost, KeyNames) {
    EXPECT_STREQ(os_key_from_scancode(SDL_SCANCODE_A), "A");
    EXPECT_STREQ(os_scancode_name(SDL_SCANCODE_RETURN), "Return");
    EXPECT_EQ(os_key_from_scancode(0), nullptr);
    EXPECT_EQ(os_key_from_scancode(-5), nullptr);
    EXPECT_EQ(os_key_from_scancode(100000), nullptr);
}

}  // namespace
