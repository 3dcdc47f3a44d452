// stat(n, a2, a3): the scripts' window onto the machine's state: memory and
// CPU use, version, frame rate, clock, key names, buffers, capture flags,
// boot progress and the audio engine's channels.
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_codes.h"
#include "audio/sono.h"
#include "host/host_api.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/buffer.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "storage/pdisk.h"

namespace {

// Fields 0..18 of each of these channels are cached per frame; higher fields are always queried
// live.
constexpr int CHANNELS = 16;
constexpr int SNAPSHOT_FIELDS = 19;
constexpr int SCANCODE_LCTRL = 224;
constexpr int SCANCODE_RCTRL = 228;
// Milliseconds without input after which host_idle reports idle, when battery saving is on.
constexpr uint64_t IDLE_AFTER_MS = 500;

// Per-process views of the audio engine, taken at most once a frame so that
// every field read within one frame comes from one moment. Keyed by process
// id; a tag kept in the script state's keep table tells a restarted process
// (a new state) from the one before.
struct audio_snapshot {
    // Matched against the current state's tag; a mismatch resets the whole entry.
    lua_Integer tag;
    bool channels_valid, active_valid;
    // The frame_time at which each part was last filled; any other frame time forces a refresh.
    uint64_t channel_frame, active_frame;
    int32_t channel[CHANNELS][SNAPSHOT_FIELDS];
    int32_t active;
};
// Holds one entry per process id, and snapshot_of prunes entries whose process no longer exists.
std::unordered_map<uint64_t, audio_snapshot> snapshots;

constexpr const char* SNAPSHOT_TAG_KEY = "fw_stat_snapshot_tag";
// Tags start at 1 so that 0 can mean no tag has been stored yet.
lua_Integer next_snapshot_tag = 1;

// Kept in the state's keep table, where no script can change it.
lua_Integer state_tag(lua_State* L) {
    // The keep table and the field are pushed and then both popped, so the stack is left as found.
    // A state without an integer tag gets the next one and stores it.
    lua_pushkeeptable(L);
    lua_getfield(L, -1, SNAPSHOT_TAG_KEY);
    lua_Integer tag = lua_isinteger(L, -1) ? lua_tointegerx(L, -1, nullptr) : 0;
    lua_pop(L, 1);
    if (tag == 0) {
        tag = next_snapshot_tag++;
        lua_pushinteger(L, tag);
        lua_setfield(L, -2, SNAPSHOT_TAG_KEY);
    }
    lua_pop(L, 1);
    return tag;
}

audio_snapshot& snapshot_of(lua_State* L, process_record* p) {
    // Pruning runs only once the map exceeds twice the process count plus 16; it then erases
    // entries whose id no longer resolves to a process.
    if (snapshots.size() > 2 * (size_t)get_process_count() + 16) {
        for (auto it = snapshots.begin(); it != snapshots.end();)
            it = get_process(it->first) ? std::next(it) : snapshots.erase(it);
    }
    lua_Integer tag = state_tag(L);
    // operator[] value-initializes a new entry, and its tag 0 never equals a real tag, so the
    // entry is reset just below.
    audio_snapshot& s = snapshots[p->id];
    // Clearing both valid flags forces the next read to refill from the audio engine.
    if (s.tag != tag) s = audio_snapshot{tag, false, false, 0, 0, {}, 0};
    return s;
}

// Room for the largest copy: 32,768 stereo frames of field 19.
int16_t scratch[131072];

// Copies n int16 values from the scratch area to the caller's memory.
void copy_samples_out(process_record* p, int32_t addr, int64_t n) {
    // The count is clamped to the scratch size, and the address is masked with MEM_ADDR_MASK
    // before n*2 bytes are written.
    if (n <= 0) return;
    if (n > (int64_t)(sizeof scratch / sizeof scratch[0])) n = sizeof scratch / sizeof scratch[0];
    mem_write_bytes(&p->mem, (uint32_t)addr & MEM_ADDR_MASK, scratch, n * 2);
}

// Returns -1 unless the caller is the process named by app.audio_pid, and also for negative
// fields. Fields below 19 come from a snapshot of all channels filled inside one
// audio_op_start/audio_op_end pair.
int64_t channel_field(lua_State* L, process_record* p, int ch, int64_t field, int32_t addr) {
    if (app.audio_pid != (int64_t)p->id) return -1;
    if (field < 0) return -1;
    if (field < SNAPSHOT_FIELDS) {
        audio_snapshot& s = snapshot_of(L, p);
        if (!s.channels_valid || s.channel_frame != p->frame_time) {
            audio_op_start((int64_t)p->id, 0);
            for (int c = 0; c < CHANNELS; c++)
                for (int f = 0; f < SNAPSHOT_FIELDS; f++)
                    s.channel[c][f] = (int32_t)sono_get_channel_state(c, f, nullptr);
            audio_op_end();
            s.channels_valid = true;
            s.channel_frame = p->frame_time;
        }
        return s.channel[ch][field];
    }
    // Fields above 1000 are read as 1000.
    int f = field > 1000 ? 1000 : (int)field;
    audio_op_start((int64_t)p->id, 0);
    int64_t r = sono_get_channel_state(ch, f, scratch);
    audio_op_end();
    // Field 19 copies twice the returned count, two values per stereo frame; fields 20..27 copy
    // exactly the returned count.
    if (f == 19) copy_samples_out(p, addr, 2 * r);
    else if (f >= 20 && f <= 27) copy_samples_out(p, addr, r);
    return r;
}

int64_t active_channels(lua_State* L, process_record* p) {
    audio_snapshot& s = snapshot_of(L, p);
    if (!s.active_valid || s.active_frame != p->frame_time) {
        audio_op_start((int64_t)p->id, 0);
        s.active = sono_get_active_channels();
        audio_op_end();
        s.active_valid = true;
        s.active_frame = p->frame_time;
    }
    return s.active;
}

int64_t last_mixed_block(process_record* p, int32_t addr) {
    audio_op_start((int64_t)p->id, 0);
    // Channel -1 with field -1 returns k, after which 2k values are copied out and k/2 cycles
    // charged.
    int64_t k = sono_get_channel_state(-1, -1, scratch);
    copy_samples_out(p, addr, 2 * k);
    audio_op_end();
    spend_cpu(k / 2);
    return k;
}

int32_t music_state(process_record* p, int n) {
    audio_op_start((int64_t)p->id, 0);
    int32_t r = sono_get_music_state(n);
    audio_op_end();
    return r;
}

// Battery saving and no input for a while: frames are paced slower.
bool host_idle() { return config.battery_saver && os_get_time() - app.last_input_ms > IDLE_AFTER_MS; }

// tm_gmtoff counts seconds east of UTC, so negating it gives seconds west; e.g. UTC+1 yields
// -3600. A failed localtime_r gives 0.
int64_t seconds_west_of_utc() {
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) return 0;
    return -(int64_t)tm.tm_gmtoff;
}

int push_number(lua_State* L, double v) {
    lua_pushnumber(L, v);
    return 1;
}

}  // namespace

// All three arguments are read as integers up front; a2 and a3 matter only for some selectors.
int lua54_stat(lua_State* L) {
    int64_t n = fwc_intp(L, 1, 0);
    int64_t a2 = fwc_intp(L, 2, 0);
    int64_t a3 = fwc_intp(L, 3, 0);
    process_record* p = cproc;

    // For channel selectors, n - STAT_CHANNEL_FIRST picks the channel, a2 the field, and a3 the
    // destination address for sample copies.
    if (n >= STAT_CHANNEL_FIRST && n <= STAT_CHANNEL_LAST)
        return push_number(L, p ? (double)channel_field(L, p, (int)(n - STAT_CHANNEL_FIRST), a2, (int32_t)a3) : -1);

    switch (n) {
    case STAT_MEMORY_USED:
        if (!p) return push_number(L, 0);
        // A full garbage collection runs before the process's memory is measured.
        lua_gc(L, LUA_GCCOLLECT);
        return push_number(L, (double)process_memory_account(p));
    case STAT_CPU_SINCE_FLIP:
        // This is a fraction of a frame: global cycles plus the process's cycles since its last
        // flip, divided by FRAME_CYCLES.
        return push_number(L, p ? ((double)cpu_cycles + p->cycles_since_flip) / FRAME_CYCLES : 0);
    case STAT_HEAP_BYTES: {
        lua_gc(L, LUA_GCCOLLECT);
        // LUA_GCCOUNT gives kilobytes and LUA_GCCOUNTB the remaining bytes, so KB*1024 plus the
        // remainder is the heap size, which is also saved in gc_stat_word.
        int32_t bytes = (int32_t)((uint32_t)lua_gc(L, LUA_GCCOUNT) * 1024u + (uint32_t)lua_gc(L, LUA_GCCOUNTB));
        if (p) p->gc_stat_word = bytes;
        return push_number(L, bytes);
    }
    case STAT_VERSION:
        lua_pushinteger(L, 17);
        lua_pushstring(L, "0.2.0c");
        return 2;
    case STAT_FPS: {
        // The rate falls back to 60 when there is no process or its fps is 0, and is halved while
        // idle.
        double fps = p && p->fps ? p->fps : 60;
        return push_number(L, host_idle() ? fps / 2 : fps);
    }
    case STAT_CLOCK: return push_number(L, (double)time(nullptr));
    case STAT_UTC_OFFSET: return push_number(L, (double)seconds_west_of_utc());
    case STAT_NIL: lua_pushnil(L); return 1;
    case STAT_EMPTY_150: case STAT_EMPTY_151: case STAT_EMPTY_152: case STAT_EMPTY_153: case STAT_EMPTY_316:
        lua_pushstring(L, "");
        return 1;
    case STAT_FRAME_CPU: return push_number(L, (double)get_total_frame_cycles() / FRAME_CYCLES);
    case STAT_KEY_NAME: {
        const char* name = os_scancode_name((int)a2);
        if (name) lua_pushstring(L, name);
        else lua_pushnil(L);
        return 1;
    }
    case STAT_IS_SYSTEM: return push_number(L, process_system_flag(p));
    case STAT_BUFFER_COUNT: return push_number(L, get_total_num_buffers());
    case STAT_BUFFER_BYTES: return push_number(L, (double)get_total_buffer_allocation());
    case STAT_RAM_FILES: return push_number(L, pdisk_count_slots_by_kind(2));
    case STAT_FREE_FILE_SLOTS: return push_number(L, pdisk_count_slots_by_kind(0));
    // Bits 12..23 of a2 choose the page; e.g. 0x5000 reads page_len[5].
    case STAT_PAGE_LEN: return push_number(L, p ? p->mem.page_len[(a2 >> 12) & 0xFFF] : 0);
    case STAT_PAGE_BYTES: return push_number(L, p ? (double)p->mem.page_bytes : 0);
    case STAT_PI: return push_number(L, 3.141592653589793);
    case STAT_HEADLESS: return push_number(L, config.headless ? 1 : 0);
    case STAT_EXPANSION_CART: return push_number(L, app.expansion_cart ? 3 : 1);
    case STAT_GIF_RECORDING: return push_number(L, app.gif_recording ? 1 : 0);
    case STAT_GIF_FRAMES: return push_number(L, app.gif_recording ? app.gif_frames / 2 : 0);
    case STAT_AUDIO_CAPTURE: return push_number(L, app.audio_capture);
    case STAT_IDLE: return push_number(L, host_idle() ? 1 : 0);
    case STAT_ACTIVE_CHANNELS: lua_pushinteger(L, p ? active_channels(L, p) : 0); return 1;
    case STAT_LAST_MIX: return push_number(L, p ? (double)last_mixed_block(p, (int32_t)a3) : 0);
    // n - STAT_MUSIC_PATTERN is what gets passed to sono_get_music_state, so the pattern selector
    // passes 0.
    case STAT_MUSIC_PATTERN: case STAT_MUSIC_CHANNEL: lua_pushinteger(L, p ? music_state(p, (int)(n - STAT_MUSIC_PATTERN)) : -1); return 1;
    case STAT_BOOT_FINISHED: return push_number(L, app.boot_finished);
    case STAT_USER_FLAG: return push_number(L, app.user_flag);
    case STAT_BOOT_MS: return push_number(L, (double)boot_get_time());
    case STAT_PUMP_EVENTS_CTRL:
        // start_frame is called before the keys are read, and the result is 1 only when both left
        // and right Ctrl are held.
        start_frame();
        return push_number(L, os_key_state(SCANCODE_LCTRL) && os_key_state(SCANCODE_RCTRL) ? 1 : 0);
    // Unknown selectors return 0 rather than nil.
    default: return push_number(L, 0);
    }
}
