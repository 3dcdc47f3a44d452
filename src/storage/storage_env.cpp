// Storage's hooks to the kernel and the host layer, filled before main.
#include "storage/storage_env.h"

#include "storage/tidemark.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

const char* default_working_dir() { return "/"; }

uint32_t default_time_ms() {
    // The start instant is taken on the first call, so the clock reads 0 then and counts from
    // there; the cast to 32 bits wraps after about 49.7 days, as the header allows.
    static const auto start = std::chrono::steady_clock::now();
    auto d = std::chrono::steady_clock::now() - start;
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Discards the line: with the defaults nothing is logged.
void default_log(const char*) {}

void default_print(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

uint32_t default_app_flags() { return 0; }

// The file history, which records nothing while its setting is off.
void default_history_event(int type, const char* path, const char* host_path) {
    tidemark_event(type, path, host_path);
}

uint64_t default_process_id() { return 0; }

const storage_env default_env = {
    default_working_dir, default_time_ms, default_log, default_print, default_app_flags, default_history_event, default_process_id,
};

}  // namespace

// Holds the defaults from static initialization, so every hook can be called before
// storage_set_env runs.
storage_env storage_hooks = default_env;

void storage_set_env(const storage_env& env) {
    // Each member is decided on its own: a null hook gets the default back, not the hook installed
    // before, so a partial table also resets the hooks it leaves null.
    storage_hooks.working_dir = env.working_dir ? env.working_dir : default_env.working_dir;
    storage_hooks.time_ms = env.time_ms ? env.time_ms : default_env.time_ms;
    storage_hooks.log = env.log ? env.log : default_env.log;
    storage_hooks.print = env.print ? env.print : default_env.print;
    storage_hooks.app_flags = env.app_flags ? env.app_flags : default_env.app_flags;
    storage_hooks.history_event = env.history_event ? env.history_event : default_env.history_event;
    storage_hooks.process_id = env.process_id ? env.process_id : default_env.process_id;
}

void storage_reset_env() { storage_hooks = default_env; }

// Comparing with default_history_event works because storage_set_env puts back that same function
// for a null hook; any other hook counts as recording.
bool storage_history_on() { return storage_hooks.history_event != default_history_event || tidemark_on(); }

namespace {

void format_to(void (*out)(const char*), const char* fmt, va_list ap) {
    char text[2048];
    // vsnprintf cuts text longer than 2047 characters and ends it with a NUL, so out gets at most
    // the first 2047.
    vsnprintf(text, sizeof text, fmt, ap);
    out(text);
}

}  // namespace

void storage_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    format_to(storage_hooks.print, fmt, ap);
    va_end(ap);
}

void storage_logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    format_to(storage_hooks.log, fmt, ap);
    va_end(ap);
}
