// Print-and-log lines and the once-only message table.
#include "storage/storage_say.h"

#include <cstdarg>
#include <cstdio>

#include "storage/storage_env.h"

namespace {

constexpr int ONCE_KEYS = 512;

struct once_entry {
    int count;
    uint64_t keys[ONCE_KEYS];
};

once_entry once_table[ONCE_COUNT];

void say(const char* fmt, va_list ap) {
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    storage_hooks.print(text);
    storage_hooks.log(text);
}

}  // namespace

void storage_sayf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
}

bool storage_say_once(storage_once_id id, uint64_t key, const char* fmt, ...) {
    if (id < 0 || id >= ONCE_COUNT) return false;
    once_entry& e = once_table[id];
    for (int i = 0; i < e.count; i++)
        if (e.keys[i] == key) return false;
    if (e.count >= ONCE_KEYS) return false;
    e.keys[e.count++] = key;
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
    return true;
}

void storage_once_clear(storage_once_id id) {
    if (id >= 0 && id < ONCE_COUNT) once_table[id].count = 0;
}

void storage_once_forget(storage_once_id id, uint64_t key) {
    if (id < 0 || id >= ONCE_COUNT) return;
    once_entry& e = once_table[id];
    for (int i = 0; i < e.count; i++)
        if (e.keys[i] == key) {
            e.keys[i] = e.keys[--e.count];
            return;
        }
}

void storage_once_reset() {
    for (auto& e : once_table) e.count = 0;
}
