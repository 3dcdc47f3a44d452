// A script state with the standard libraries and a recording allocator,
// for the library tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

struct lib_alloc_call {
    bool was_new;      // ptr was NULL
    size_t osize;      // old size, or the object type for a new block
    size_t nsize;      // 0 for a free
    int last_try;
    size_t charge;
};

struct lib_alloc_log {
    bool recording = false;
    std::vector<lib_alloc_call> calls;
    size_t fail_from = SIZE_MAX;  // refuse requests of at least this many bytes
};

inline void *lib_test_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    lib_alloc_log *log = (lib_alloc_log *)ud;
    if (log->recording) log->calls.push_back({ptr == nullptr, osize, nsize, last_try, charge});
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (nsize >= log->fail_from) return nullptr;
    return realloc(ptr, nsize);
}

struct lib_state {
    lib_alloc_log log;
    lua_State *L;

    lib_state() {
        L = lua_newstate(lib_test_alloc, &log);
        luaL_openlibs(L);
    }
    ~lib_state() { lua_close(L); }
    lib_state(const lib_state &) = delete;
    lib_state &operator=(const lib_state &) = delete;

    // Runs a chunk named "t" in protected mode. Returns its results as
    // text joined by "|", or "error: " and the message.
    std::string run(const char *code) {
        int top = lua_gettop(L);
        if (luaL_loadbufferx(L, code, strlen(code), "=t", "t") != LUA_OK) {
            std::string msg = std::string("syntax: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return msg;
        }
        if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            const char *m = lua_tostring(L, -1);
            std::string msg = std::string("error: ") + (m ? m : "(not a string)");
            lua_settop(L, top);
            return msg;
        }
        std::string out;
        int n = lua_gettop(L);
        for (int i = top + 1; i <= n; i++) {
            if (i > top + 1) out += "|";
            size_t len;
            const char *s = luaL_tolstring(L, i, &len);
            out.append(s, len);
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        return out;
    }
};

// One row of a case table: a chunk and the text `run` must give for it.
struct lib_case {
    const char *code;
    const char *expected;
};
