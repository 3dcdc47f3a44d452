// The four host globals of every process: clipboard and the desktop opener.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_api.h"
#include "host/kato.h"
#include "kernel/config.h"
#include "script/lua.h"
#include "storage/pdisk.h"

// Clipboard text kept by the program while there is no window system.
static std::string host_clipboard;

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
    std::string t = clean_text(host_clipboard.c_str());
    lua_pushlstring(L, t.data(), t.size());
    return 1;
}

static int l_set_host_clipboard_text(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    host_clipboard = lua_tostring(L, 1);
    return 0;
}

void build_open_host_command(const char* s, char* cmd) {
    if (!strncmp(s, "http:", 5) || !strncmp(s, "https:", 6)) {
        int n = snprintf(cmd, 1024, "xdg-open \"");
        for (const unsigned char* p = (const unsigned char*)s; *p && n < 1020; p++) {
            unsigned char c = *p;
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' ||
                        c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '?' || c == '_';
            if (keep) cmd[n++] = (char)c;
            else if (n + 3 <= 1020) n += snprintf(cmd + n, 1024 - (size_t)n, "%%%02x", c);
            else break;
        }
        cmd[n] = 0;
        if (n < 1022) {
            cmd[n++] = '"';
            cmd[n] = 0;
        }
    } else {
        // Quoted for the shell; a path that could break out of the quotes is not run.
        if (strpbrk(s, "\"$`\\")) {
            cmd[0] = 0;
            return;
        }
        snprintf(cmd, 1024, "xdg-open \"%s\"", s);
    }
    size_t n = strlen(cmd);
    if (n < 1023) {
        cmd[n] = '&';
        cmd[n + 1] = 0;
    }
}

void open_host_file(const char* s) {
    if (!s) return;
    char cmd[1024];
    build_open_host_command(s, cmd);
    if (!cmd[0]) return;
    int r = system(cmd);
    (void)r;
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
