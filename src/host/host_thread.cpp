// Worker threads over SDL's thread API.
#include <cstdlib>

#include "host/host_api.h"
#include "host/host_sdl.h"

struct host_thread {
    SDL_Thread* thread;  // null when SDL could not start it
};

host_thread* os_create_thread(int (*fn)(void*), void* arg) {
    host_thread* t = (host_thread*)calloc(1, sizeof(host_thread));
    if (!t) return nullptr;
    t->thread = SDL_CreateThread(fn, "fernwick_worker", arg);
    return t;
}

void os_destroy_thread(host_thread* t) {
    if (!t) return;
    if (t->thread) SDL_DetachThread(t->thread);
    free(t);
}
