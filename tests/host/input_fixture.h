// SDL on its dummy video driver with a 480x270 window, a process table whose
// process 3 collects the event messages, and a script process that runs code
// given to exec. Keys are pressed the way a keyboard driver does it: the
// keyboard state first, then the event.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_input.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lua.h"
#include "../support/process_fixture.h"
#include "../support/scratch_dir.h"

struct InputHost : testing::Test {
    process_record* p3 = nullptr;
    process_record* proc = nullptr;
    host_config saved = config;
    std::string home;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The dummy window never has input focus; pads report anyway.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        config_set_defaults();
        config.headless = 1;
        config.fullscreen = 0;
        home = fwt::fresh_named_dir(std::string("fw_input_") +
                                    testing::UnitTest::GetInstance()->current_test_info()->name());
        snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
        kato_debug_close();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("input test", 0, 0, 480, 270, 0);
        ASSERT_NE(sdl_window, nullptr);
        memset(keyboard(), 0, SDL_NUM_SCANCODES);
        // The pump ignores keys for 100 ms after a focus gain.
        while (SDL_GetTicks() < 150) SDL_Delay(10);

        fwt::reset_machine();
        p3 = fwt::make_system_processes();
        proc = create_process_from_code(fwt::STEP_LOOP, "t", "/apps/t.lua");
        cproc = nullptr;
        input_reset();
        pump();  // window events of the new window
        app.focus_time = 0;
        messages();
    }
    void TearDown() override {
        os_controllers_shutdown();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
        processes_init();
        kato_debug_close();
        config = saved;
    }

    static Uint8* keyboard() { return const_cast<Uint8*>(SDL_GetKeyboardState(nullptr)); }
    static void push_key(Uint32 type, int sc) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        int32_t raw = sc;  // any number, also outside the enum
        static_assert(sizeof e.key.keysym.scancode == sizeof raw);
        memcpy(&e.key.keysym.scancode, &raw, sizeof raw);
        e.key.windowID = SDL_GetWindowID(sdl_window);
        SDL_PushEvent(&e);
    }
    static void press(int sc) {
        keyboard()[sc] = 1;
        push_key(SDL_KEYDOWN, sc);
    }
    static void release(int sc) {
        keyboard()[sc] = 0;
        push_key(SDL_KEYUP, sc);
    }
    // Down and up again before the next frame: only the events remain.
    static void tap(int sc) {
        push_key(SDL_KEYDOWN, sc);
        push_key(SDL_KEYUP, sc);
    }
    static void push(const SDL_Event& e) {
        SDL_Event c = e;
        SDL_PushEvent(&c);
    }

    void pump() { start_frame(); }

    // Every message process 3 received since the last call, in order.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        while (buffer* m = read_process_message(p3, nullptr)) out.push_back(to_cstr(m));
        return out;
    }

    // Runs code inside proc during one slice (the way a frame runs it).
    void exec(const std::string& code) { fwt::exec(proc, code); }
    std::string str(const char* name) { return fwt_str(proc->vm, name); }
    int64_t num(const char* name) { return fwt_num(proc->vm, name); }
    bool truth(const char* name) { return fwt_truth(proc->vm, name); }
    // Pumps one frame and runs code in the script process.
    void frame(const std::string& code) {
        pump();
        exec(code);
    }
};
