#include "base/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kato.h"
#include "storage/tidemark.h"

host_config config;
int32_t video_hash0 = -1;


void config_set_defaults() {
    memset(&config, 0, sizeof config);
    config.fullscreen = 1;
    config.pixel_perfect = 1;
    config.volume = 192;
    config.network_access = 1;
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

int32_t config_video_hash() {
    return (int32_t)(config.fullscreen + 2 * config.pixel_perfect + 4 * config.allow_highdpi + 8 * config.stretch +
                     16 * config.fullscreen_window);
}

bool parse_config_mount_line(const char* line, char dest[256], const char** host, int* host_len) {
    if (strncmp(line, "mount ", 6) != 0) return false;
    const char* p = line + 6;
    int n = 0;
    while ((unsigned char)*p >= 33 && (unsigned char)*p <= 127) {
        if (n == 255) return false;  // does not fit: refuse the line rather than cut it
        dest[n++] = *p++;
    }
    memset(dest + n, 0, (size_t)(256 - n));
    while (*p == ' ') p++;
    const char* h = p;
    while (*p && *p != '\n' && *p != '\r') p++;
    *host = h;
    *host_len = (int)(p - h);
    return true;
}

