// Object-data reader: any text reads to nothing, one value or a value and
// its metadata, never raises, and leaves the stack holding exactly what it
// returned; the same through the scripts' unfod, also nested in a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/api.h"
#include "base/cpu.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "storage/fod.h"
#include "userdata/userdata.h"

namespace {

lua_State* make_state() {
    lua_State* L = luaL_newstate();
    add_userdata_metatable_functions(L);
    lua_register(L, "unfod", lua54_destringify);
    return L;
}

// Direct read: returns what it pushed, and pushed what it returned.
int read_direct(lua_State* L, const std::string& text) {
    const int top = lua_gettop(L);
    const int n = destringify_object(L, text.c_str(), (int64_t)text.size());
    if (n < 0 || n > 2 || lua_gettop(L) != top + n) abort();
    lua_settop(L, top);
    return n;
}

// Through the binding in a protected call, with a spare argument.
int read_script(lua_State* L, const std::string& text) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "unfod");
    lua_pushlstring(L, text.data(), text.size());
    lua_pushinteger(L, 7);
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != LUA_OK) abort();
    const int n = lua_gettop(L) - top;
    if (n < 0 || n > 2) abort();
    lua_settop(L, top);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = make_state();
    static int rounds = 0;
    cpu_cycles = 0;
    const std::string text((const char*)data, size);
    const int direct = read_direct(L, text);
    if (read_script(L, text) != direct) abort();
    // Nested: a value that fails inside a table must fail the whole table.
    const std::string nested = "{" + text + ",5,6}";
    if (read_direct(L, nested) != read_script(L, nested)) abort();
    if (lua_gettop(L) != 0) abort();
    if (++rounds % 256 == 0) lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
