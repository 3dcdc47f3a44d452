// Host paths, the log and the host clock.
#pragma once
#include <cstdint>

constexpr int KATO_PATH_LEN = 1024;
constexpr int KATO_DEBUG_LEN = 16384;

// Shared text that callers format a log line into before kato_debug.
extern char kato_debug_string[KATO_DEBUG_LEN];
// The program's first command-line word.
extern char kato_argv0[KATO_PATH_LEN];

// Appends one line to log.txt in the data directory (opened, truncated, on the
// first call). One leading '>' and then one leading '<' are dropped; the line
// is "[ms pid] text", the text carrying its own newline. The file never grows
// past KATO_LOG_MAX bytes: when it would, only its newest half is kept
// (FERNWICK_LOG_MAX in the environment sets a lower bound, for tests).
constexpr long KATO_LOG_MAX = 4l * 1024 * 1024;
void kato_debug(const char* text);
// Formats into kato_debug_string (bounded) and logs it.
void kato_debugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the log so the next line reopens it (after the data directory changed).
void kato_debug_close();

// dst (KATO_PATH_LEN bytes) = a host directory followed by name.
void kato_prefix_with_appdata_path(const char* name, char* dst);
// The desktop folder (the override, else $HOME/Desktop) is made, with its
// parents, when missing.
void kato_prefix_with_desktop_path(const char* name, char* dst);
void kato_prefix_with_program_path(const char* name, char* dst);
// Creates one directory (0755); failure is ignored.
void kato_mkdir(const char* path);
// Creates a directory and every missing parent (0755); failure is ignored.
void kato_mkdir_parents(const char* path);
// A path setting counts as set when its first byte is neither NUL nor space.
bool kato_path_is_set(const char* s);

// Host millisecond clock since start: 32-bit and widened to 64 bits.
uint32_t get_ticks();
uint64_t os_get_time();

// What the log and the clock take from the floors above, set at start-up:
// the host's millisecond clock and the id of the current process. A null
// member restores the default (a monotonic clock from the first reading,
// process id 0).
struct kato_env {
    uint32_t (*ticks)();
    uint64_t (*process_id)();
};
extern kato_env kato_hooks;
void kato_set_env(const kato_env& env);
