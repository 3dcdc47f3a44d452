// Host paths (program, per-user data, desktop), the log file and the host clock.
#include "base/kato.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/datfile.h"

char kato_debug_string[KATO_DEBUG_LEN];
char kato_argv0[KATO_PATH_LEN];
static FILE* kato_debug_file = nullptr;

// Milliseconds since the first call, since the static start is set then; the cast to 32 bits wraps
// after about 49.7 days.
static uint32_t steady_ticks() {
    static const auto start = std::chrono::steady_clock::now();
    auto d = std::chrono::steady_clock::now() - start;
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

static uint64_t no_process_id() { return 0; }

kato_env kato_hooks = {steady_ticks, no_process_id};

void kato_set_env(const kato_env& env) {
    // A null member falls back to the default, so get_ticks and kato_debug can call through
    // kato_hooks without checking.
    kato_hooks.ticks = env.ticks ? env.ticks : steady_ticks;
    kato_hooks.process_id = env.process_id ? env.process_id : no_process_id;
}

// The host's clock (the one the window's frame pacing reads too, so that
// every time stamp, input, idle and log, is on one clock).
uint32_t get_ticks() { return kato_hooks.ticks(); }

uint64_t os_get_time() { return (uint64_t)get_ticks(); }

bool kato_path_is_set(const char* s) { return s && s[0] != 0 && s[0] != ' '; }

void kato_mkdir(const char* path) { mkdir(path, 0755); }

// For "/a/b/c" the loop creates "/a" and then "/a/b", and the last mkdir creates "/a/b/c";
// starting at p + 1 skips the leading root slash. The path is cut to KATO_PATH_LEN - 1 bytes
// first.
void kato_mkdir_parents(const char* path) {
    if (!path || !path[0]) return;
    char p[KATO_PATH_LEN];
    snprintf(p, sizeof p, "%s", path);
    // Each '/' after the first byte ends a parent.
    for (char* c = p + 1; *c; c++) {
        if (*c != '/') continue;
        *c = 0;
        mkdir(p, 0755);
        *c = '/';
    }
    mkdir(p, 0755);
}

// Bounded string building into a KATO_PATH_LEN destination.
static void path_cat(char* dst, const char* s) {
    size_t n = strlen(dst);
    // A full destination takes nothing more, so an over-long path is cut short rather than
    // overrun.
    if (n >= KATO_PATH_LEN - 1) return;
    snprintf(dst + n, KATO_PATH_LEN - n, "%s", s);
}

static void path_end_slash(char* dst) {
    size_t n = strlen(dst);
    if (n == 0 || dst[n - 1] != '/') path_cat(dst, "/");
}

// The -home root with backslashes turned into '/' and a trailing '/'.
static void home_root(char* dst) {
    snprintf(dst, KATO_PATH_LEN, "%s", config.home_path);
    for (char* p = dst; *p; p++)
        if (*p == '\\') *p = '/';
    path_end_slash(dst);
}

void kato_prefix_with_appdata_path(const char* name, char* dst) {
    char out[KATO_PATH_LEN] = {0};
    // With -home the files go straight into that root and no folders are made. Otherwise the path
    // is $HOME/.brindlecap/Fernwick/exp/<folder>/, each level created, or the relative
    // "exp/<folder>/" when HOME is unset or empty.
    if (kato_path_is_set(config.home_path)) {
        home_root(out);
    } else {
        const char* home = getenv("HOME");
        if (home && home[0]) {
            snprintf(out, sizeof out, "%s/.brindlecap", home);
            kato_mkdir(out);
            path_end_slash(out);
            path_cat(out, "Fernwick");
            kato_mkdir(out);
            path_end_slash(out);
        }
        path_cat(out, "exp/");
        kato_mkdir(out);
        buffer* rec = get_dat_file(0);
        if (rec && rec->len > 0 && rec->data[0]) {
            // Record 0 names the edition's folder; keep it one plain name.
            char folder[256];
            int n = 0;
            // The copy stops at a NUL, at the record's end, or after 255 characters.
            for (int i = 0; i < rec->len && n < (int)sizeof folder - 1; i++) {
                char c = (char)rec->data[i];
                if (c == 0) break;
                folder[n++] = c;
            }
            folder[n] = 0;
            // Rejecting an empty name, slashes, "." and ".." keeps the folder one level under
            // exp/; any other record falls back to "shared".
            bool plain = n > 0 && !strchr(folder, '/') && !strchr(folder, '\\') && strcmp(folder, ".") && strcmp(folder, "..");
            path_cat(out, plain ? folder : "shared");
        } else {
            path_cat(out, "shared");
        }
        path_cat(out, "/");
        kato_mkdir(out);
    }
    path_cat(out, name ? name : "");
    snprintf(dst, KATO_PATH_LEN, "%s", out);
}

void kato_prefix_with_desktop_path(const char* name, char* dst) {
    char out[KATO_PATH_LEN] = {0};
    if (kato_path_is_set(config.desktop_path)) {
        kato_mkdir_parents(config.desktop_path);
        snprintf(out, sizeof out, "%s", config.desktop_path);
        path_end_slash(out);
    } else {
        const char* home = getenv("HOME");
        if (home && home[0]) {
            snprintf(out, sizeof out, "%s/Desktop", home);
            kato_mkdir_parents(out);  // made on first use, as the data folder is
            path_end_slash(out);
        }
    }
    path_cat(out, name ? name : "");
    snprintf(dst, KATO_PATH_LEN, "%s", out);
}

void kato_prefix_with_program_path(const char* name, char* dst) {
    char exe[KATO_PATH_LEN];
    memset(exe, 0, sizeof exe);
    // readlink writes no terminating NUL; the zeroed buffer and the size - 1 limit make one.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char* slash = n > 0 ? strrchr(exe, '/') : nullptr;
    if (!slash) {
        kato_debug("** ERROR: kato_prefix_with_program_path failed.\n");
        snprintf(dst, KATO_PATH_LEN, "./%s", name ? name : "");
        return;
    }
    // Cutting after the last '/' keeps the program's directory with its trailing slash.
    slash[1] = 0;
    snprintf(dst, KATO_PATH_LEN, "%s%s", exe, name ? name : "");
}

void kato_debug_close() {
    if (kato_debug_file) fclose(kato_debug_file);
    kato_debug_file = nullptr;
}

static char kato_log_path[KATO_PATH_LEN];
static long kato_log_bytes = 0;

static long kato_log_max() {
    static long max = 0;
    // Computed once per run. The environment value counts only from 1024 up to below KATO_LOG_MAX,
    // so 2048 gives 2048 while 100 or an unset variable gives 4 MB.
    if (!max) {
        max = KATO_LOG_MAX;
        const char* v = getenv("FERNWICK_LOG_MAX");
        long n = v ? strtol(v, nullptr, 10) : 0;
        if (n >= 1024 && n < max) max = n;
    }
    return max;
}

// Keeps the newest half of the log, from a line start, and goes on after it.
static void kato_log_keep_newest() {
    const long keep = kato_log_max() / 2;
    fflush(kato_debug_file);
    FILE* r = fopen(kato_log_path, "rb");
    char* tail = (char*)malloc((size_t)keep);
    size_t n = 0;
    // Only the last keep bytes are read, 2 MB with the default limit.
    if (r && tail && fseek(r, -keep, SEEK_END) == 0) n = fread(tail, 1, (size_t)keep, r);
    if (r) fclose(r);
    size_t start = 0;
    while (start < n && tail[start] != '\n') start++;
    if (start < n) start++;
    fclose(kato_debug_file);
    // The log is reopened truncated, only the kept tail is written back, and the byte count
    // restarts at its length.
    kato_debug_file = fopen(kato_log_path, "w");
    kato_log_bytes = 0;
    if (kato_debug_file && tail && n > start) {
        fwrite(tail + start, 1, n - start, kato_debug_file);
        kato_log_bytes = (long)(n - start);
    }
    free(tail);
}

void kato_debug(const char* text) {
    if (!text) return;
    if (!kato_debug_file) {
        char path[KATO_PATH_LEN];
        if (kato_path_is_set(config.home_path)) {
            home_root(path);
            path_cat(path, "log.txt");
        } else {
            kato_prefix_with_appdata_path("log.txt", path);
        }
        // Mode "w" truncates the log on the first line of a run and again after kato_debug_close.
        kato_debug_file = fopen(path, "w");
        if (!kato_debug_file) return;
        snprintf(kato_log_path, sizeof kato_log_path, "%s", path);
        kato_log_bytes = 0;
    }
    if (*text == '>') text++;
    if (*text == '<') text++;
    long long pid = (long long)kato_hooks.process_id();
    // For example "[001234 000] started\n" at 1234 ms with process id 0; only the bytes fprintf
    // reports are counted.
    int n = fprintf(kato_debug_file, "[%06lld %03lld] %s", (long long)get_ticks(), pid, text);
    if (n > 0) kato_log_bytes += n;
    fflush(kato_debug_file);
    // The check follows the write, so the file can pass the limit by one line before it is
    // trimmed.
    if (kato_log_bytes > kato_log_max()) kato_log_keep_newest();
}

void kato_debugf(const char* fmt, ...) {
    // Formatted aside first: an argument may be kato_debug_string itself.
    static char line[KATO_DEBUG_LEN];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts a longer message to KATO_DEBUG_LEN - 1 characters plus the NUL.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    memcpy(kato_debug_string, line, sizeof line);
    kato_debug(kato_debug_string);
}
