// Window layer not written yet: no window, nothing composed or paced.
#include "host/host_api.h"
#include "host/host_sdl.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;

void get_dest_rect(SDL_Rect* r) { *r = SDL_Rect{0, 0, 480, 270}; }
void os_system_init() {
    os_controllers_init();
    os_audio_device_open();
}
void end_frame() {}
void os_apply_video_config() {}
void os_set_window_title(const char* text) {}
void os_set_window_icon(const uint8_t* bitmap, const uint32_t* palette) {}
