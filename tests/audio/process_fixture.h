// A machine with a root and two script processes for the sound bindings,
// and the engine's queries read under the audio lock.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/sono_internal.h"
#include "host/host_api.h"
#include "kernel/app.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "script/lua.h"
#include "../support/script_value.h"

namespace audio_test {

// Script helpers that write audio data into the caller's own memory.
inline const char* const prelude = R"(
  -- track n: rows rows of pitch p (+ row index), instrument 1, volume 64
  function mk_track(n, rows, speed, p, base, loop_s, loop_e)
    local a = (base or 0) + 0x20000 + n * 328
    poke(a, rows, 0, speed, loop_s or 0, loop_e or 0, 0)
    for r = 0, rows - 1 do
      poke(a + 8 + r, (p or 48) + r)
      poke(a + 8 + rows + r, 1)
      poke(a + 8 + 2 * rows + r, 64)
      poke(a + 8 + 3 * rows + r, 0)
      poke(a + 8 + 4 * rows + r, 0)
    end
  end
  -- unity volumes, and notes from base 0x30000, where the kernel wrote the
  -- default instrument 0 (a sine oscillator whose envelope sustains)
  function audible_default_instrument()
    poke(0x5538, 64, 64, 64)
    poke(0x553c, 3)
  end
  -- pattern p: tracks for music channels 0.., flags, enable mask
  function mk_pattern(p, tracks, flags, enable, base)
    local a = (base or 0) + 0x100 + p * 20
    for c = 1, #tracks do poke(a + c - 1, tracks[c]) end
    poke(a + 8, flags, enable)
  end
)";

struct AudioApi : testing::Test {
    process_record* proc = nullptr;
    process_record* other = nullptr;

    void SetUp() override {
        processes_init();
        memset((void*)&app, 0, sizeof app);
        app.audio_pid = -2;
        app.audio_synced_pid = -3;
        config.headless = 1;
        total_frame_cycles = 0;
        sono_init();
        sono_clear_state();
        sono_set_volume(256);
        create_process_from_code("while true do flip() end", "[root]", "[root]");
        const char* loop = "while true do if step then local f = step step = nil f() else flip() end end";
        proc = create_process_from_code(loop, "a", "/apps/a.lua");
        other = create_process_from_code(loop, "b", "/apps/b.lua");
        cproc = nullptr;
        exec(prelude, proc);
        exec(prelude, other);
    }
    void TearDown() override { processes_init(); }

    // Runs code inside p (proc by default) during one slice.
    void exec(const std::string& code, process_record* p = nullptr) {
        if (!p) p = proc;
        lua_State* L = p->vm;
        ASSERT_EQ(luaL_loadbuffer_(L, code), LUA_OK) << lua_tostring(L, -1);
        lua_setglobal(L, "step");
        total_frame_cycles = 0;
        p->flipped = 0;
        run_process_slice(p, 1.0);
        ASSERT_EQ(p->state, PROC_RUNNING) << code;
    }
    static int luaL_loadbuffer_(lua_State* L, const std::string& code) {
        struct chunk {
            const std::string* text;
            bool given;
        } c{&code, false};
        auto reader = [](lua_State*, void* ud, size_t* sz) -> const char* {
            chunk* c = (chunk*)ud;
            if (c->given) return nullptr;
            c->given = true;
            *sz = c->text->size();
            return c->text->data();
        };
        return lua_load(L, reader, &c, "=exec", "t");
    }
    int64_t num(const char* name, process_record* p = nullptr) { return fwt_num((p ? p : proc)->vm, name); }

    // Engine queries under the audio lock, as the stat codes make them.
    static int64_t ch(int c, int n) {
        os_lock_audio();
        int64_t v = sono_get_channel_state(c, n, nullptr);
        os_unlock_audio();
        return v;
    }
    static int music_state(int n) {
        os_lock_audio();
        int v = sono_get_music_state(n);
        os_unlock_audio();
        return v;
    }
    static int active() {
        os_lock_audio();
        int v = sono_get_active_channels();
        os_unlock_audio();
        return v;
    }
    static void mix_ticks(int n) {
        static int16_t out[SONO_TICK_FRAMES * 2];
        for (int i = 0; i < n; i++) sono_mix(out, SONO_TICK_FRAMES);
    }
};

}  // namespace audio_test
