// The few things storage needs from the kernel and the host layer, reached
// through one table of hooks. Storage works with the defaults alone (working
// folder "/", a monotonic millisecond clock, diagnostics to standard output,
// no log, no app flags, the file history as history hook); the kernel installs the real ones at
// start-up with storage_set_env.
#pragma once
#include <cstdint>

// Bits of app_flags().
constexpr uint32_t STORAGE_APP_HOLD = 1;          // a process holds the system: no write-back
constexpr uint32_t STORAGE_APP_NO_AUTOMOUNT = 2;  // new cartridge mounts are refused
constexpr uint32_t STORAGE_APP_PRUNE = 4;         // the kernel asks for a prune of clean mounts

struct storage_env {
    // Working folder of the current process ("/" when none is current).
    const char* (*working_dir)();
    // Host milliseconds, wrapping at 32 bits; write-back due times use it.
    uint32_t (*time_ms)();
    // One line of the log file (the text carries its own newline).
    void (*log)(const char* text);
    // A diagnostic line on standard output.
    void (*print)(const char* text);
    // STORAGE_APP_* bits.
    uint32_t (*app_flags)();
    // File-history event: 0 written (path, host path), 1 deleted, 2 folder made,
    // 3 time stamp (label), 4 prepare the store.
    void (*history_event)(int type, const char* path, const char* host_path);
    // Id of the current process (0 when none); host files opened for writing
    // are dropped with the process that opened them.
    uint64_t (*process_id)();
};

extern storage_env storage_hooks;

// Installs hooks; a null member keeps (or restores) the default.
void storage_set_env(const storage_env& env);
// Restores every default.
void storage_reset_env();

// Whether a file written now has its history recorded: the history hook is
// another than the file history, or the file history is on.
bool storage_history_on();

// printf-style helpers over the hooks.
void storage_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void storage_logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
