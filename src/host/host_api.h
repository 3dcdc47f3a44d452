// The host layer seen by the kernel: start-up, the per-frame pump and
// presentation, window settings, the audio-device lock and the script
// globals every process gets. Without a display (or with -x) everything runs
// headless: no window, no input, no audio device.
#pragma once
#include <cstdint>

struct lua_State;

// Registers _req_host_clipboard_text, _get_host_clipboard_text,
// _set_host_clipboard_text and _open_host_path.
void os_add_public_c_functions(lua_State* L);

void os_system_init();          // first pass of the frame loop
void start_frame();             // host event pump
void end_frame();               // compose, present and pace the frame
void os_apply_video_config();   // (re)creates the window from config
void os_set_window_title(const char* text);
void os_warp_mouse_pointer(int x, int y);
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity);

// Nesting lock over the audio device: the device is locked when the level
// rises from 0 and unlocked when it returns to 0.
void os_lock_audio();
void os_unlock_audio();
int os_audio_lock_level();

// Hands a URL or a host path to the desktop opener; returns the command run
// (for inspection) in cmd_out when given (1024 bytes).
void open_host_file(const char* path_or_url);
void build_open_host_command(const char* path_or_url, char* cmd_out);
