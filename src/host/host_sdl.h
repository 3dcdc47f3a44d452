// Host-layer internals that carry SDL types; only src/host includes this.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern int32_t sdl_window_w, sdl_window_h;
extern float renderer_scale_x, renderer_scale_y;
extern int32_t preblit_scale;

// The 480x270 display's rectangle inside the window, in window coordinates.
void get_dest_rect(SDL_Rect* rect);

// The audio device callback: mixes len / 4 stereo frames into stream and
// appends them to a running raw capture.
void sdl2_mixer_callback(void* userdata, Uint8* stream, int len);

// Keeps the libraries' own complaints off the terminal: standard error goes
// to /dev/null until host_release_stderr(the value returned) puts it back.
int host_hold_stderr();
void host_release_stderr(int held);

// The same rule for a window of w x h (no SDL call).
SDL_Rect dest_rect_for(int32_t w, int32_t h, uint32_t pixel_perfect, uint32_t stretch);

// Uploads one 480x270 frame (0x00RRGGBB words) and presents it.
void blit_to_sdl_window_hardware(const uint32_t* pixels, int width, int height);

// The 128x128 icon for a 16x16 bitmap (0 = transparent) and a 64-colour palette.
void build_window_icon(const uint8_t* bitmap, const uint32_t* palette, uint32_t* out128);
