// The host layer without a window: frames are paced by nothing, input never
// arrives and the audio lock is only a counter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_api.h"
#include "host/kato.h"
#include "kernel/app.h"
#include "kernel/config.h"

static int audio_lock_level = 0;

void os_lock_audio() { audio_lock_level++; }
void os_unlock_audio() {
    if (audio_lock_level > 0) audio_lock_level--;
}
int os_audio_lock_level() { return audio_lock_level; }

void os_system_init() {}
void start_frame() {}
void end_frame() {}
void os_apply_video_config() {}
void os_set_window_title(const char* text) {}
void os_warp_mouse_pointer(int x, int y) {}
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity) {}
