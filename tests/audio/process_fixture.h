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
#include "../support/process_fixture.h"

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
        fwt::reset_machine();
        app.audio_synced_pid = -3;
        sono_init();
        sono_clear_state();
        sono_set_volume(256);
        create_process_from_code(fwt::FLIP_LOOP, "[root]", "[root]");
        proc = create_process_from_code(fwt::STEP_LOOP, "a", "/apps/a.lua");
        other = create_process_from_code(fwt::STEP_LOOP, "b", "/apps/b.lua");
        cproc = nullptr;
        exec(prelude, proc);
        exec(prelude, other);
    }
    void TearDown() override { processes_init(); }

    // Runs code inside p (proc by default) during one slice.
    void exec(const std::string& code, process_record* p = nullptr) { fwt::exec(p ? p : proc, code); }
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
