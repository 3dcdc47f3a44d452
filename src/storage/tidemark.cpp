#include "storage/tidemark.h"

void tidemark_event(int, const char*, const char*) {}

void tidemark_open() { tidemark_event(3, "__start_session", nullptr); }

void tidemark_close() {}

buffer* tidemark_fetch(const char*) { return nullptr; }
