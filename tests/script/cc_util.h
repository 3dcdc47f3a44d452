// Helpers for the compiler tests: a state, compiling text through lua_load,
// listings, running chunks and capturing what '?' prints.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/cc_parse.h"
#include "script/cc_undump.h"
#include "script/lua.h"
#include "script/rt_core.h"

namespace cc_test {

inline void* test_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    (void)ud; (void)osize; (void)last_try; (void)charge;
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (nsize > ((size_t)16 << 20)) return nullptr;  // corrupt chunks may ask for absurd sizes
    return realloc(ptr, nsize);
}

struct reader_data {
    const char* p;
    size_t n;
    size_t piece;  // bytes handed out per call (0: all at once)
};

inline const char* reader(lua_State*, void* ud, size_t* sz) {
    reader_data* d = (reader_data*)ud;
    if (d->n == 0) return nullptr;
    size_t m = d->piece && d->piece < d->n ? d->piece : d->n;
    const char* r = d->p;
    d->p += m;
    d->n -= m;
    *sz = m;
    return r;
}

// What '?' and print() wrote, one line per call, arguments tab-separated.
inline std::string& printed() {
    static std::string s;
    return s;
}

inline std::string value_text(lua_State* L, int i) {
    switch (lua_type(L, i)) {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            lua_pushvalue(L, i);
            std::string s = lua_tostring(L, -1);
            lua_pop(L, 1);
            return s;
        }
        default: return lua_typename(L, lua_type(L, i));
    }
}

inline int test_print(lua_State* L) {
    int n = lua_gettop(L);
    std::string line;
    for (int i = 1; i <= n; i++) {
        if (i > 1) line += "\t";
        line += value_text(L, i);
    }
    printed() += line + "\n";
    lua_pushinteger(L, 42);  // so '?' used as a value is visible
    return 1;
}

inline int test_setmetatable(lua_State* L) {
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

struct state {
    lua_State* L;
    state() {
        L = lua_newstate(test_alloc, nullptr);
        lua_pushcfunction(L, test_print);
        lua_setglobal(L, "print");
        lua_pushcfunction(L, test_setmetatable);
        lua_setglobal(L, "setmetatable");
        printed().clear();
    }
    ~state() { lua_close(L); }
    state(const state&) = delete;
    state& operator=(const state&) = delete;
};

// Loads src; returns the status; the closure or the message is on top.
inline int load(lua_State* L, const std::string& src, const char* name = "=t", const char* mode = nullptr,
                size_t piece = 0) {
    reader_data d{src.data(), src.size(), piece};
    return lua_load(L, reader, &d, name, mode);
}

// Compile error message, or "" when src compiles.
inline std::string compile_error(const std::string& src, const char* name = "=t") {
    state s;
    int st = load(s.L, src, name, "t");
    std::string r = st == LUA_OK ? "" : lua_tostring(s.L, -1);
    return r;
}

inline const Proto* top_proto(lua_State* L) { return clLvalue(s2v(L->top - 1))->p; }

// Instructions of every function as "OPNAME a b c" lines (no line numbers
// or comments), functions separated by "--".
inline std::string code_of(const std::string& src) {
    state s;
    if (load(s.L, src, "=t", "t") != LUA_OK) return std::string("error: ") + lua_tostring(s.L, -1);
    std::string full = cc_listing(top_proto(s.L), false), out;
    size_t pos = 0;
    bool first = true;
    while (pos < full.size()) {
        size_t end = full.find('\n', pos);
        if (end == std::string::npos) end = full.size();
        std::string line = full.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
            if (!first) out += "--\n";
            first = false;
            continue;
        }
        if (line.empty() || line[0] != '\t') continue;
        // \tN\t[L]\tNAME     \toperands[\t; comment]
        size_t t3 = line.find('\t', line.find('\t', 1) + 1);
        std::string rest = line.substr(t3 + 1);
        size_t sc = rest.find("\t; ");
        if (sc != std::string::npos) rest = rest.substr(0, sc);
        size_t tab = rest.find('\t');
        std::string name = rest.substr(0, tab);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::string ops = tab == std::string::npos ? "" : rest.substr(tab + 1);
        out += ops.empty() ? name + "\n" : name + " " + ops + "\n";
    }
    return out;
}

// Runs src; returns its results joined by ", ", or "error: message".
inline std::string run(const std::string& src, std::string* out_printed = nullptr) {
    state s;
    int top = lua_gettop(s.L);
    int st = load(s.L, src, "=t", "t");
    if (st == LUA_OK) st = lua_pcall(s.L, 0, LUA_MULTRET, 0);
    if (out_printed) *out_printed = printed();
    if (st != LUA_OK) return std::string("error: ") + (lua_tostring(s.L, -1) ? lua_tostring(s.L, -1) : "?");
    std::string r;
    for (int i = top + 1; i <= lua_gettop(s.L); i++) {
        if (i > top + 1) r += ", ";
        r += value_text(s.L, i);
    }
    return r;
}

}  // namespace cc_test
