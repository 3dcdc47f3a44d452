// Host settings: defaults, the command line, the settings scripts apply at
// run time, and the per-user configuration file with its mount lines.
#pragma once
#include <cstdint>

#include "base/buffer.h"

struct host_config {
    uint32_t fullscreen;
    uint32_t pixel_perfect;
    uint32_t stretch;
    uint32_t allow_highdpi;
    int32_t sdl_render_driver;
    uint32_t fullscreen_window;
    int32_t pixel_scale;
    uint32_t tidemark;
    int32_t volume;
    uint32_t mute_audio;
    uint32_t swap_stereo;
    uint32_t network_access;
    uint32_t battery_saver;
    int32_t deadzone;
    char home_path[1024];
    char desktop_path[1024];
    char startup_path[1024];
    char stat_text[1200];
    uint32_t use_system_rom;
    uint32_t headless;
};

extern host_config config;
extern int32_t video_hash0;

// Zeroes config and sets the defaults (fullscreen, pixel_perfect, volume 192,
// network_access).
void config_set_defaults();

// The video hash of the five display flags.
int32_t config_video_hash();

// Splits one "mount DEST HOST" line: dest gets at most 255 characters
// (a longer destination refuses the line); *host points at the host path,
// *host_len is its length up to NUL, LF or CR. False for other lines.
bool parse_config_mount_line(const char* line, char dest[256], const char** host, int* host_len);

constexpr int BUFTAG_CONFIG = 111;
