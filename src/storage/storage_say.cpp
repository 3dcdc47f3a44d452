// Print-and-log lines, lines told on standard error, and the once-only message table.
#include "storage/storage_say.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "storage/mmh3.h"
#include "storage/storage_env.h"

namespace {

// Per-id bound on remembered keys; once it is reached, first_time refuses new keys until the id is
// cleared.
constexpr int ONCE_KEYS = 512;

struct once_entry {
    int count;
    uint64_t keys[ONCE_KEYS];
};

// Static storage starts zeroed, so every id begins with no keys.
once_entry once_table[ONCE_COUNT];

// Formats once into a 2048-byte buffer, cutting longer text, and gives the same text to print
// first, then to log.
void say(const char* fmt, va_list ap) {
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    storage_hooks.print(text);
    storage_hooks.log(text);
}

void tell(const char* fmt, va_list ap) {
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    // Goes to standard error directly, not through the print hook, so an installed print hook
    // cannot redirect it.
    fputs(text, stderr);
    fflush(stderr);
    storage_hooks.log(text);
}

// True the first time (id, key) comes since it last cleared, and records it.
bool first_time(storage_once_id id, uint64_t key) {
    // An id out of range counts as already said, so nothing is printed for it.
    if (id < 0 || id >= ONCE_COUNT) return false;
    once_entry& e = once_table[id];
    // Linear search over at most 512 keys per call.
    for (int i = 0; i < e.count; i++)
        if (e.keys[i] == key) return false;
    // Full table: false without recording the key, which is how the header's 512-key limit is
    // kept.
    if (e.count >= ONCE_KEYS) return false;
    e.keys[e.count++] = key;
    return true;
}

}  // namespace

void storage_sayf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
}

void storage_tellf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tell(fmt, ap);
    va_end(ap);
}

bool storage_say_once(storage_once_id id, uint64_t key, const char* fmt, ...) {
    if (!first_time(id, key)) return false;
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
    return true;
}

bool storage_tell_once(storage_once_id id, uint64_t key, const char* fmt, ...) {
    if (!first_time(id, key)) return false;
    va_list ap;
    va_start(ap, fmt);
    tell(fmt, ap);
    va_end(ap);
    return true;
}

uint64_t storage_once_key(const char* text) {
    uint64_t h[2] = {0, 0};
    // Seed 0 keeps the key stable for the same text; only the first 64 of the 128 hash bits are
    // used.
    murmurhash3_x64_128(text, strlen(text), 0, h);
    return h[0];
}

void storage_once_clear(storage_once_id id) {
    if (id >= 0 && id < ONCE_COUNT) once_table[id].count = 0;
}

void storage_once_forget(storage_once_id id, uint64_t key) {
    if (id < 0 || id >= ONCE_COUNT) return;
    once_entry& e = once_table[id];
    for (int i = 0; i < e.count; i++)
        if (e.keys[i] == key) {
            // The last key fills the hole and the count drops, so removal takes constant time and
            // key order is not kept.
            e.keys[i] = e.keys[--e.count];
            return;
        }
}

void storage_once_reset() {
    for (auto& e : once_table) e.count = 0;
}
