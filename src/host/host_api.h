// The host layer seen by the kernel: start-up, the per-frame pump and
// presentation, window settings, the audio-device lock and the script
// globals every process gets. Without a display (or with -x) everything runs
// headless: no window, no input; sound still plays when a device opens.
#pragma once
#include <cstdint>

struct lua_State;

// Registers _req_host_clipboard_text, _get_host_clipboard_text,
// _set_host_clipboard_text and _open_host_path.
void os_add_public_c_functions(lua_State* L);

// SDL's millisecond clock; the log's clock (get_ticks) is set to it at start-up.
uint32_t os_host_ticks();

// Dropped files (host_drop): copies a host file dropped on the window to
// /ram/drop/ and tells process 3; the RAM path it lands at (out: 1024 bytes).
void process_dropped_file(const char* host_path);
void dropped_file_ram_path(const char* host_path, char* out);

// Settings (host_settings): stores one setting by its exact name (other names
// change nothing); applies config to the window and the mixer.
// The first application opens the window at once; a later change of the
// window flags is left for fernwick_apply_pending_video, which end_frame
// calls: it rebuilds the window at most once each VIDEO_REBUILD_MIN_MS, and
// not before four times the last rebuild's own time has passed.
void fernwick_apply_setting(const char* name, int64_t value);
// Whether a program may apply the setting: fullscreen, pixel_perfect and
// stretch, unless the person has set it (fernwick_person_sets).
bool fernwick_program_may_set(const char* name);
void fernwick_person_sets(const char* name);
void fernwick_apply_settings();
void fernwick_apply_pending_video();
constexpr uint32_t VIDEO_REBUILD_MIN_MS = 250;

// Window, renderer and pacing (host_window).
void os_system_init();          // first pass of the frame loop
// Set by the program: finishes the run's write-backs when the display
// connection is lost, without a call to the display. The run then ends with
// status 1 and one line on standard error; nothing speaks to the display again.
extern void (*host_display_lost_hook)();
void end_frame();               // compose, present and pace the frame
void os_apply_video_config();   // (re)creates the window from config
void os_set_window_title(const char* text);
// bitmap: 16x16 bytes or NULL (no custom icon); palette: 64 colours 0xRRGGBB.
void os_set_window_icon(const uint8_t* bitmap, const uint32_t* palette);

// Events, keyboard and mouse (host_input).
void start_frame();             // host event pump
void os_warp_mouse_pointer(int x, int y);
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity);
int os_key_state(int scancode);            // 1 while the key is down
const char* os_key_from_scancode(int scancode); // host key name, NULL when none
const char* os_scancode_name(int scancode);     // the same name (stat)

// Controllers and button states (host_controllers).
void os_controllers_init();     // once per run, from os_system_init
// Raises the 16 button bytes of player (the caller clears out first).
void os_get_button_states(int player, uint8_t* out);

// Nesting lock over the audio device: the device is locked when the level
// rises from 0 and unlocked when it returns to 0.
void os_lock_audio();
void os_unlock_audio();
int os_audio_lock_level();
// Audio device (host_audio): opened by os_system_init, closed at exit.
// A device that cannot be opened leaves the machine silent but running.
void os_audio_device_open();
void os_audio_device_close();
bool os_audio_device_is_open();
// Once per pass of the frame loop: without a device, runs the device
// callback for video_frames sixtieths of a second of sound, so the engine
// ticks (and captures) as it would with one.
void os_audio_frame(int video_frames);

// Hands a URL or a host path to the desktop opener ("xdg-open"), started
// with an argument vector (no shell) and not waited for. At most
// OPENER_BURST opens at once, then one each OPENER_REFILL_MS, and never more
// than OPENER_LIVE openers running: false (and a log line) when refused.
bool open_host_file(const char* path_or_url);
// Whether a host path may go to the opener: a folder, or a regular file no
// one may execute whose name (and the name its links lead to) is that of a
// document (text, image, sound, PDF) and whose first bytes are not those of
// a script, a program, a desktop entry or an archive.
bool host_path_may_open(const char* host_path);
constexpr int32_t OPENER_BURST = 4;
constexpr uint64_t OPENER_REFILL_MS = 1000;
constexpr int OPENER_LIVE = 4;
// The rate bound: a bucket of OPENER_BURST opens, one more each
// OPENER_REFILL_MS. True (and one open used) when an open may go now.
struct opener_budget {
    bool started;
    int32_t tokens;
    uint64_t last_ms;
};
bool opener_take(opener_budget* budget, uint64_t now_ms);
// The opener's argument (out: 1024 bytes): a URL with unsafe bytes written
// as %xx, a host path as it is.
void build_open_host_argument(const char* path_or_url, char* out);
// Starts program (looked up in PATH) with one argument; the child's pid, or
// -1 when it could not be started.
int spawn_host_opener(const char* program, const char* arg);

// Worker threads: started at once; destroying detaches (no join), the thread
// runs to its end on its own.
struct host_thread;
host_thread* os_create_thread(int (*fn)(void*), void* arg);
void os_destroy_thread(host_thread* thread);
