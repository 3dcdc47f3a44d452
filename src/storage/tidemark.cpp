#include "storage/tidemark.h"

#include "storage/storage_env.h"

void tidemark_event(int type, const char* path, const char* host_path) {
    storage_hooks.history_event(type, path, host_path);
}

void tidemark_open() { tidemark_event(3, "__start_session", nullptr); }

void tidemark_close() {}

buffer* tidemark_fetch(const char*) { return nullptr; }
