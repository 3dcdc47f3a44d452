// Sound bindings: note, sfx and music. Each call makes the caller the audio
// owner and runs its engine command inside the kernel's audio bracket, which
// holds the device lock and brings the mixer's image of the caller's memory
// up to date first. None of them returns a result or charges cycles.
#include <cmath>
#include <cstdint>

#include "api/api.h"
#include "audio/sono.h"
#include "kernel/app.h"
#include "kernel/process.h"

namespace {

constexpr int32_t KEEP_PAN = 0x7fffffff;

// A number argument truncated toward zero to 32 bits; values outside that
// range (and NaN) give INT32_MIN. Anything that is not a number (strings
// included) gives def.
int32_t arg_i32(lua_State* L, int i, int32_t def) {
    if (lua_type(L, i) != LUA_TNUMBER) return def;
    if (lua_isinteger(L, i)) {
        lua_Integer v = lua_tointegerx(L, i, nullptr);
        return v >= INT32_MIN && v <= INT32_MAX ? (int32_t)v : INT32_MIN;
    }
    double d = std::trunc((double)lua_tonumberx(L, i, nullptr));
    return d >= -2147483648.0 && d <= 2147483647.0 ? (int32_t)d : INT32_MIN;
}

int32_t clamp_i64_to_i32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v; }

uint8_t caller_byte(uint32_t addr) { return cproc ? mem_peek(&cproc->mem, addr) : 0; }

// The bracket around one engine command, opened on the caller's behalf.
struct audio_bracket {
    audio_bracket() { audio_op_start(cproc ? (int64_t)cproc->id : 0, 1); }
    ~audio_bracket() { audio_op_end(); }
    audio_bracket(const audio_bracket&) = delete;
    audio_bracket& operator=(const audio_bracket&) = delete;
};

}  // namespace

// music(n, fade, mask, base)
int lua54_play_music(lua_State* L) {
    audio_bracket bracket;
    int32_t n = arg_i32(L, 1, 0);
    int32_t fade = arg_i32(L, 2, 0);
    if (n == -1) {
        sono_fade_out_music(fade);
        return 0;
    }
    int32_t mask = arg_i32(L, 3, 255);
    int32_t base = clamp_i64_to_i32(fwc_intp(L, 4, (int64_t)caller_byte(ADDR_MUSIC_BASE) * 0x10000));
    sono_play_music(n, fade, mask, base);
    return 0;
}

// sfx(n, channel, offset, length, pan, volume)
int lua54_play_track(lua_State* L) {
    audio_bracket bracket;
    int32_t base = (int32_t)caller_byte(ADDR_SFX_BASE) * 0x10000;
    int32_t n = arg_i32(L, 1, 0);
    int32_t channel = arg_i32(L, 2, -1);
    int32_t offset = arg_i32(L, 3, 0);
    int32_t length = arg_i32(L, 4, 0);
    int32_t pan = arg_i32(L, 5, KEEP_PAN);
    int32_t volume = arg_i32(L, 6, caller_byte(ADDR_DEFAULT_MIX_VOL));
    // A track always starts from reset note fields (keep_note 0).
    int c = sono_play_track(n, channel, offset, length, 0, pan, volume, base);
    sono_set_channel_base_addr(c, base);
    return 0;
}

// note(pitch, inst, vol, effect, param, channel, retrig, pan)
int lua54_play_note(lua_State* L) {
    audio_bracket bracket;
    int top = lua_gettop(L);
    int32_t pitch = arg_i32(L, 1, 48);
    int32_t inst = arg_i32(L, 2, 0);
    int32_t vol = arg_i32(L, 3, 64);
    int32_t effect = arg_i32(L, 4, 0);
    int32_t param = arg_i32(L, 5, 0);
    int32_t channel = arg_i32(L, 6, -1);
    // A present seventh argument counts by truth, even nil.
    int32_t retrig = top >= 7 ? (lua_toboolean(L, 7) ? 1 : 0) : 1;
    int32_t pan = top >= 8 ? arg_i32(L, 8, KEEP_PAN) : KEEP_PAN;
    sono_set_note(channel, pitch, inst, vol, effect, param, retrig, pan);
    // After the note command: its instrument came from the channel's old
    // base; the mixer reloads the tree from the new one at the next tick.
    if (channel >= 0) {
        sono_set_channel_mix_vol(channel, caller_byte(ADDR_DEFAULT_MIX_VOL));
        sono_set_channel_base_addr(channel, (int32_t)caller_byte(ADDR_SFX_BASE) * 0x10000);
    }
    return 0;
}
