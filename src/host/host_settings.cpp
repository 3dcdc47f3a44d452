// The settings scripts apply at run time: stored into config, then applied
// to the window and the mixer.
#include <algorithm>
#include <cstring>

#include "audio/sono.h"
#include "base/config.h"
#include "host/host_api.h"
#include "storage/tidemark.h"

// What a program may ask for: how the window shows the display. Every other
// setting is the person's, and so is any of these the person has set.
static const char* const PROGRAM_SETTINGS[] = {"fullscreen", "pixel_perfect", "stretch"};
constexpr int PROGRAM_SETTING_COUNT = (int)(sizeof PROGRAM_SETTINGS / sizeof PROGRAM_SETTINGS[0]);
static bool person_set[PROGRAM_SETTING_COUNT];

static int program_setting_index(const char* name) {
    for (int i = 0; name && i < PROGRAM_SETTING_COUNT; i++)
        if (!strcmp(name, PROGRAM_SETTINGS[i])) return i;
    return -1;
}

bool fernwick_program_may_set(const char* name) {
    const int i = program_setting_index(name);
    return i >= 0 && !person_set[i];
}

void fernwick_person_sets(const char* name) {
    const int i = program_setting_index(name);
    if (i >= 0) person_set[i] = true;
}

static int32_t clamp_i32(int64_t v, int64_t lo, int64_t hi) { return (int32_t)(v < lo ? lo : v > hi ? hi : v); }

void fernwick_apply_setting(const char* name, int64_t value) {
    if (!name) return;
    uint32_t on = value != 0;
    struct flag {
        const char* key;
        uint32_t* field;
    };
    const flag flags[] = {
        {"fullscreen", &config.fullscreen},       {"pixel_perfect", &config.pixel_perfect},
        {"stretch", &config.stretch},             {"allow_highdpi", &config.allow_highdpi},
        {"fullscreen_window", &config.fullscreen_window},
    };
    for (const flag& f : flags)
        if (!strcmp(name, f.key)) *f.field = on;
    if (!strcmp(name, "pixel_scale")) config.pixel_scale = clamp_i32(value, INT32_MIN, INT32_MAX);
    if (!strcmp(name, "sdl_render_driver")) config.sdl_render_driver = clamp_i32(value, INT32_MIN, INT32_MAX);
    if (!strcmp(name, "volume")) config.volume = clamp_i32(value, 0, 256);
    const flag flags2[] = {
        {"mute_audio", &config.mute_audio},     {"swap_stereo", &config.swap_stereo},
        {"battery_saver", &config.battery_saver}, {"network_access", &config.network_access},
    };
    for (const flag& f : flags2)
        if (!strcmp(name, f.key)) *f.field = on;
    if (!strcmp(name, "deadzone")) config.deadzone = clamp_i32(value, 0, 256);
    if (!strcmp(name, "tidemark")) {
        uint32_t was = config.tidemark;
        config.tidemark = on;
        if (!was && on) tidemark_event(4, nullptr, nullptr);
    }
}

// A change of the window flags after the first window is carried out at the
// end of the frame, at most once each VIDEO_REBUILD_MIN_MS and, up to two
// seconds, not sooner than four times the last rebuild took: a rebuild costs
// the host tens to hundreds of milliseconds, and a script may ask for one in
// a loop.
static bool video_pending = false;
static uint32_t video_rebuilt_ms = 0;
static uint32_t video_wait_ms = 0;

static void rebuild_video(int32_t hash) {
    bool first = video_hash0 == -1;  // the first window's start-up cost is not a rebuild's
    uint32_t t0 = os_host_ticks();
    os_apply_video_config();
    video_hash0 = hash;
    video_rebuilt_ms = os_host_ticks();
    uint32_t took = first ? 0 : video_rebuilt_ms - t0;
    video_wait_ms = std::clamp<uint32_t>(4 * took, VIDEO_REBUILD_MIN_MS, 2000);
}

void fernwick_apply_pending_video() {
    if (!video_pending || os_host_ticks() - video_rebuilt_ms < video_wait_ms) return;
    video_pending = false;
    int32_t hash = config_video_hash();
    if (hash != video_hash0) rebuild_video(hash);  // flags set back in time change nothing
}

void fernwick_apply_settings() {
    int32_t hash = config_video_hash();
    if (video_hash0 == -1) rebuild_video(hash);  // the first window opens at once
    else if (hash != video_hash0) video_pending = true;
    os_lock_audio();
    sono_set_volume(config.mute_audio ? 0 : config.volume);
    sono_set_stereo_swap((int)config.swap_stereo);
    os_unlock_audio();
}
