// Audio device not written yet: the lock is only a counter.
#include "host/host_api.h"

static int audio_lock_level = 0;

void os_lock_audio() { audio_lock_level++; }
void os_unlock_audio() {
    if (audio_lock_level > 0) audio_lock_level--;
}
int os_audio_lock_level() { return audio_lock_level; }
void os_audio_device_open() {}
void os_audio_device_close() {}
