// The four host globals of every process: clipboard and the desktop opener.
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_api.h"
#include "host/host_sdl.h"
#include "base/kato.h"
#include "base/config.h"
#include "script/lua.h"
#include "storage/pdisk.h"

extern char** environ;

// Longest opener argument for a URL (the escaped text is cut there).
constexpr int OPEN_ARG_MAX = 1010;

// Clipboard text kept by the program; the host clipboard is used instead
// while a window (and so the video subsystem) exists.
static std::string host_clipboard;

static bool host_clipboard_available() { return sdl_window && SDL_WasInit(SDL_INIT_VIDEO); }

// Byte-order mark skipped, carriage returns removed.
static std::string clean_text(const char* s) {
    std::string out;
    if (!s) return out;
    if ((unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF) s += 3;
    for (; *s; s++)
        if (*s != '\r') out.push_back(*s);
    return out;
}

static int l_req_host_clipboard_text(lua_State* L) { return 0; }

static int l_get_host_clipboard_text(lua_State* L) {
    std::string t;
    if (host_clipboard_available()) {
        char* text = SDL_GetClipboardText();
        t = clean_text(text);
        SDL_free(text);
    } else {
        t = clean_text(host_clipboard.c_str());
    }
    lua_pushlstring(L, t.data(), t.size());
    return 1;
}

static int l_set_host_clipboard_text(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    host_clipboard = lua_tostring(L, 1);
    if (host_clipboard_available()) SDL_SetClipboardText(host_clipboard.c_str());
    return 0;
}

void build_open_host_argument(const char* s, char* out) {
    if (!strncmp(s, "http:", 5) || !strncmp(s, "https:", 6)) {
        // Bytes outside a small safe set are written as %xx.
        int n = 0;
        for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
            unsigned char c = *p;
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' ||
                        c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '?' || c == '_';
            int need = keep ? 1 : 3;
            if (n + need > OPEN_ARG_MAX) break;
            if (keep) out[n++] = (char)c;
            else n += snprintf(out + n, 4, "%%%02x", c);
        }
        out[n] = 0;
        return;
    }
    // A host path goes as it is; one that starts like an option is made
    // relative so the opener cannot read it as one.
    snprintf(out, 1024, "%s%s", s[0] == '-' ? "./" : "", s);
}

int spawn_host_opener(const char* program, const char* arg) {
    char* argv[] = {(char*)program, (char*)arg, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    return (int)pid;
}

// Openers started and not yet ended.
static std::atomic<int> live_openers{0};

// Waits for one opener so it leaves no zombie behind.
static int reap_opener(void* arg) {
    pid_t pid = (pid_t)(intptr_t)arg;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    live_openers.fetch_sub(1);
    return 0;
}

bool opener_take(opener_budget* b, uint64_t now_ms) {
    if (!b->started) {
        b->started = true;
        b->tokens = OPENER_BURST;
        b->last_ms = now_ms;
    }
    if (now_ms > b->last_ms) {
        uint64_t gained = (now_ms - b->last_ms) / OPENER_REFILL_MS;
        if (gained > 0) {
            b->tokens = (int32_t)std::min<uint64_t>(OPENER_BURST, (uint64_t)b->tokens + gained);
            b->last_ms += gained * OPENER_REFILL_MS;
        }
        if (b->tokens == OPENER_BURST) b->last_ms = now_ms;  // a full bucket saves nothing up
    }
    if (b->tokens <= 0) return false;
    b->tokens--;
    return true;
}

static opener_budget opener_rate;
static int32_t openers_refused = 0;  // since the last open that went through

bool open_host_file(const char* s) {
    if (!s || !*s) return false;
    // A person's desktop gets a few opens a second, not one per call of a loop.
    if (live_openers.load() >= OPENER_LIVE || !opener_take(&opener_rate, os_host_ticks())) {
        if (openers_refused++ == 0) kato_debugf("open refused (too many at once): %.200s\n", s);
        return false;
    }
    if (openers_refused > 1) kato_debugf("%d more opens were refused\n", (int)openers_refused - 1);
    openers_refused = 0;
    char arg[1024];
    build_open_host_argument(s, arg);
    int pid = spawn_host_opener("xdg-open", arg);
    if (pid > 0) {
        live_openers.fetch_add(1);
        host_thread* t = os_create_thread(reap_opener, (void*)(intptr_t)pid);
        if (!t) {
            // Nobody reaps it: it stays counted, which errs on the safe side.
            kato_debugf("no thread to wait for the opener %d\n", pid);
        }
        os_destroy_thread(t);
    }
    // Let the opened program be seen.
    if (config.fullscreen && sdl_window) SDL_MinimizeWindow(sdl_window);
    return true;
}

// Kinds of file the desktop shows and never runs.
static const char* const OPEN_DOCUMENTS[] = {"txt", "md",   "csv", "pdf", "png", "gif", "jpg",
                                             "jpeg", "bmp", "webp", "wav", "ogg", "mp3", "flac"};

// The first bytes of files that run: scripts, programs, desktop entries, archives (a jar).
static const char* const RUNNABLE_STARTS[] = {"#!", "\x7f" "ELF", "[Desktop", "PK\x03\x04"};

static bool is_document_name(const char* path) {
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = strrchr(name, '.');
    if (!dot || dot == name) return false;
    char ext[8];
    size_t n = strlen(dot + 1);
    if (n == 0 || n >= sizeof ext) return false;
    for (size_t i = 0; i <= n; i++) ext[i] = (char)((dot[1 + i] >= 'A' && dot[1 + i] <= 'Z') ? dot[1 + i] + 32 : dot[1 + i]);
    for (const char* d : OPEN_DOCUMENTS)
        if (!strcmp(ext, d)) return true;
    return false;
}

bool host_path_may_open(const char* host_path) {
    if (!host_path || !*host_path) return false;
    char real[PATH_MAX];
    if (!realpath(host_path, real)) return false;
    struct stat st;
    if (stat(real, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return false;
    if (!is_document_name(host_path) || !is_document_name(real)) return false;
    char head[16] = {0};
    if (FILE* f = fopen(real, "rb")) {
        size_t got = fread(head, 1, sizeof head - 1, f);
        fclose(f);
        for (const char* start : RUNNABLE_STARTS)
            if (got >= strlen(start) && !memcmp(head, start, strlen(start))) return false;
    } else {
        return false;
    }
    return true;
}

// Refused opens give false and a reason; the others nothing, as before.
static int open_result(lua_State* L, bool handed) {
    if (handed) return 0;
    lua_pushboolean(L, 0);
    lua_pushstring(L, "too many opens");
    return 2;
}

static int l_open_host_path(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    const char* s = lua_tostring(L, 1);
    if (!strncmp(s, "https:", 6)) return open_result(L, open_host_file(s));
    int kind = 0;
    buffer* origin = resolve_and_mount(s, &kind, 0);
    int results = 0;
    if (origin && kind == 1) {
        // What the program stored there lands first.
        wait_write_backs(to_cstr(origin));
        // Something the desktop might run is never handed to it: a program
        // may have just written it.
        if (!host_path_may_open(to_cstr(origin))) {
            kato_debugf("open refused (not a folder or document): %.200s\n", to_cstr(origin));
            lua_pushboolean(L, 0);
            lua_pushstring(L, "not a folder or document");
            results = 2;
        } else {
            results = open_result(L, open_host_file(to_cstr(origin)));
        }
    }
    destroy_buffer(origin);
    return results;
}

void os_add_public_c_functions(lua_State* L) {
    lua_register(L, "_req_host_clipboard_text", l_req_host_clipboard_text);
    lua_register(L, "_get_host_clipboard_text", l_get_host_clipboard_text);
    lua_register(L, "_set_host_clipboard_text", l_set_host_clipboard_text);
    lua_register(L, "_open_host_path", l_open_host_path);
}
