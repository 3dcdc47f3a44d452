// The kernel's report of a process's runtime error when memory has run out:
// the traceback cannot be built, the report goes out without it and the
// program carries on (it used to abort).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "base/buffer.h"
#include "base/config.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lua.h"

namespace {

lua_Alloc kernel_alloc;
bool memory_gone;

// The kernel's allocator, refusing every new or growing block once armed.
void* failing_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    if (memory_gone && nsize > 0 && (ptr == nullptr || nsize > osize)) return nullptr;
    return kernel_alloc(ud, ptr, osize, nsize, last_try, charge);
}

// fail_with(msg): from now on no memory, then raises msg.
int fail_with(lua_State* L) {
    lua_settop(L, 1);
    memory_gone = true;
    return lua_error(L);
}

TEST(RtReport, RuntimeErrorWithoutMemoryForTheTraceback) {
    EXPECT_EXIT(
        {
            processes_init();
            memset((void*)&app, 0, sizeof app);
            app.audio_pid = -2;
            config.headless = 1;
            total_frame_cycles = 0;
            create_process_from_code("while true do flip() end", "[root]", "[root]");
            create_process_from_code("while true do flip() end", "two", "/system/two.lua");
            process_record* p3 = create_process_from_code("while true do flip() end", "three", "/system/three.lua");
            process_record* p = create_process_from_code(
                "local function deeper(n) if n == 0 then fail_with('out of room') end return deeper(n - 1) + 1 end\n"
                "deeper(40)",
                "app", "/apps/app.lua");
            if (!p || !p3) exit(2);
            void* ud;
            kernel_alloc = lua_getallocf(p->vm, &ud);
            lua_setallocf(p->vm, failing_alloc, ud);
            lua_register(p->vm, "fail_with", fail_with);
            uint64_t id = p->id;
            cproc = nullptr;
            run_process_slice(p, 1.0);
            memory_gone = false;
            if (get_process(id) != nullptr) exit(3);  // the failed process is gone
            std::vector<std::string> ev;
            while (buffer* b = read_process_message(p3, nullptr)) ev.push_back(to_cstr(b));
            bool reported = false;
            for (const std::string& e : ev)
                if (e.find("out of room") != std::string::npos) reported = true;
            exit(reported ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
