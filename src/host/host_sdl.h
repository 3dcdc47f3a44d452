// Host-layer internals that carry SDL types; only src/host includes this.
#pragma once
#include <SDL2/SDL.h>

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;

// The 480x270 display's rectangle inside the window, in window coordinates.
void get_dest_rect(SDL_Rect* rect);

// The audio device callback: mixes len / 4 stereo frames into stream and
// appends them to a running raw capture.
void sdl2_mixer_callback(void* userdata, Uint8* stream, int len);
