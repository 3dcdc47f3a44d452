// Host settings: defaults, the command line and the settings scripts apply at run time.
#include "base/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kato.h"

host_config config;
int32_t video_hash0 = -1;


void config_set_defaults() {
    memset(&config, 0, sizeof config);
    config.fullscreen = 1;
    config.pixel_perfect = 1;
    config.volume = 192;
    config.network_access = 1;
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

