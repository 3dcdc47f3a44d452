// Host clock: SDL's millisecond ticks.
#include <SDL2/SDL.h>

#include "host/host_api.h"

// SDL's millisecond clock, the one the window's frame pacing reads too.
uint32_t os_host_ticks() { return SDL_GetTicks(); }
