// The four host globals of every process: clipboard and the desktop opener.
#include <spawn.h>
#include <sys/wait.h>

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

// Waits for one opener so it leaves no zombie behind.
static int reap_opener(void* arg) {
    pid_t pid = (pid_t)(intptr_t)arg;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return 0;
}

void open_host_file(const char* s) {
    if (!s || !*s) return;
    char arg[1024];
    build_open_host_argument(s, arg);
    int pid = spawn_host_opener("xdg-open", arg);
    if (pid > 0) os_destroy_thread(os_create_thread(reap_opener, (void*)(intptr_t)pid));
    // Let the opened program be seen.
    if (config.fullscreen && sdl_window) SDL_MinimizeWindow(sdl_window);
}

static int l_open_host_path(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    const char* s = lua_tostring(L, 1);
    if (!strncmp(s, "https:", 6)) {
        open_host_file(s);
        return 0;
    }
    int kind = 0;
    buffer* origin = resolve_to_origin(s, &kind, 0);
    if (origin && kind == 1) open_host_file(to_cstr(origin));
    destroy_buffer(origin);
    return 0;
}

void os_add_public_c_functions(lua_State* L) {
    lua_register(L, "_req_host_clipboard_text", l_req_host_clipboard_text);
    lua_register(L, "_get_host_clipboard_text", l_get_host_clipboard_text);
    lua_register(L, "_set_host_clipboard_text", l_set_host_clipboard_text);
    lua_register(L, "_open_host_path", l_open_host_path);
}
