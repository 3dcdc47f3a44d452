// The machine for C++ tests that run script code inside processes: a fresh
// process table and app state, the system's first processes, code run in a
// process's slice, and its globals read back strictly (script_value.h).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "kernel/app.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script_value.h"

namespace fwt {

// A process that runs the function in its global `step` once each time a
// test sets it, and otherwise flips: fwt::exec drives it.
inline constexpr const char* STEP_LOOP =
    "while true do if step then local f = step step = nil f() else flip() end end";
// A process that only flips.
inline constexpr const char* FLIP_LOOP = "while true do flip() end";

// Empties the process table and the app state as at start-up, headless.
inline void reset_machine() {
    processes_init();
    memset((void*)&app, 0, sizeof app);
    app.audio_pid = -2;
    config.headless = 1;
    total_frame_cycles = 0;
}

// Stand-ins for the system's first three processes (the root, process 2
// and the window manager's slot); returns the third.
inline process_record* make_system_processes() {
    create_process_from_code(FLIP_LOOP, "[root]", "[root]");
    create_process_from_code(FLIP_LOOP, "two", "/system/two.lua");
    return create_process_from_code(FLIP_LOOP, "three", "/system/three.lua");
}

// Compiles code as the global `step` of p (a STEP_LOOP process) and runs one
// slice of p, which calls it. Returns the cycles the slice used, or -1 when
// the code does not compile; a compile error, or p leaving the running
// state, is a test failure.
inline int64_t exec(process_record* p, const std::string& code) {
    lua_State* L = p->vm;
    lua_checkstack(L, 2);
    if (luaL_loadbufferx(L, code.data(), code.size(), "=exec", "t") != LUA_OK) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return -1;
    }
    lua_setglobal(L, "step");
    total_frame_cycles = 0;
    p->flipped = 0;
    run_process_slice(p, 1.0);
    EXPECT_EQ(p->state, PROC_RUNNING) << code;
    return p->cycles_this_frame;
}

// The messages waiting in p's inbox, as texts; reading them empties it.
inline std::vector<std::string> inbox(process_record* p) {
    std::vector<std::string> out;
    while (buffer* b = read_process_message(p, nullptr)) out.push_back(to_cstr(b));
    return out;
}

}  // namespace fwt
