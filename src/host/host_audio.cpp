// The audio device: SDL pulls mixed blocks on its own thread; the main
// thread keeps it out with a nesting lock while it changes the mixer.
// Without a device the frame loop runs the same callback, so the engine
// ticks at the same rate whether or not anything is heard.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "audio/sono.h"
#include "display/capture.h"
#include "host/host_api.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "kernel/app.h"

constexpr int DEVICE_FRAMES = 512;               // sample frames per callback
constexpr int DEVICE_BYTES = DEVICE_FRAMES * 4;  // stereo int16
constexpr int FRAMES_PER_VIDEO_FRAME = SONO_SAMPLE_RATE / 60;

static int lock_level = 0;         // main thread only
static bool sdl_locked = false;    // SDL_LockAudio taken by the outer level
static bool device_open = false;
static bool inited_audio_here = false;
static int pump_frames_owed = 0;   // frame-loop driving: frames not yet mixed

void sdl2_mixer_callback(void* userdata, Uint8* stream, int len) {
    (void)userdata;
    if (len <= 0) return;
    sono_mix((int16_t*)stream, len / 4);
    if (app.audio_capture) audio_capture_append(stream, len);
}

void os_lock_audio() {
    if (lock_level == 0 && device_open) {
        SDL_LockAudio();
        sdl_locked = true;
    }
    lock_level++;
}

void os_unlock_audio() {
    if (lock_level <= 0) {
        kato_debug("** os_unlock_audio without a lock\n");
        return;
    }
    lock_level--;
    if (lock_level == 0 && sdl_locked) {
        sdl_locked = false;
        SDL_UnlockAudio();
    }
}

int os_audio_lock_level() { return lock_level; }

bool os_audio_device_is_open() { return device_open; }

// With no sound device the audio libraries print a screenful of their own
// errors on stderr while the device is opened: those are kept from the
// terminal (SDL's error text goes to the log) and one line says so. The
// host start-up keeps the display libraries' complaints away the same way.
int host_hold_stderr() {
    fflush(stderr);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return -1;
    int held = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (held >= 0) dup2(null_fd, 2);
    close(null_fd);
    return held;
}

void host_release_stderr(int held) {
    if (held < 0) return;
    fflush(stderr);
    dup2(held, 2);
    close(held);
}

// Said once a run, on standard error: the program's own output stays its own.
static void say_no_sound() {
    static bool said = false;
    if (said) return;
    said = true;
    fprintf(stderr, "no sound device: running without sound\n");
    fflush(stderr);
}

void os_audio_device_open() {
    if (device_open) return;
    // The host start-up normally brings the audio subsystem up first.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        int held = host_hold_stderr();
        int inited = SDL_InitSubSystem(SDL_INIT_AUDIO);
        host_release_stderr(held);
        if (inited < 0) {
            kato_debugf("audio init failed: %s\n", SDL_GetError());
            say_no_sound();
            return;
        }
        inited_audio_here = true;
    }
    SDL_AudioSpec want{};
    want.freq = SONO_SAMPLE_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = DEVICE_FRAMES;
    want.callback = sdl2_mixer_callback;
    want.userdata = nullptr;
    // No obtained spec: SDL converts to this format when the hardware differs.
    int held = host_hold_stderr();
    int opened = SDL_OpenAudio(&want, nullptr);
    host_release_stderr(held);
    if (opened < 0) {
        kato_debugf("could not open the audio device: %s\n", SDL_GetError());
        say_no_sound();
        return;
    }
    device_open = true;
    pump_frames_owed = 0;
    if (lock_level > 0) {  // opened inside a locked section: keep it locked
        SDL_LockAudio();
        sdl_locked = true;
    }
    kato_debugf("audio device open (%s)\n", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?");
    SDL_PauseAudio(0);
}

void os_audio_device_close() {
    if (!device_open) return;
    // The device thread must be free to finish its last block.
    if (sdl_locked) {
        sdl_locked = false;
        SDL_UnlockAudio();
    }
    SDL_CloseAudio();
    device_open = false;
    if (inited_audio_here) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        inited_audio_here = false;
    }
}

void os_audio_frame(int video_frames) {
    if (device_open || video_frames <= 0) return;
    static uint8_t block[DEVICE_BYTES];
    pump_frames_owed += video_frames * FRAMES_PER_VIDEO_FRAME;
    while (pump_frames_owed >= DEVICE_FRAMES) {
        sdl2_mixer_callback(nullptr, block, DEVICE_BYTES);
        pump_frames_owed -= DEVICE_FRAMES;
    }
}
