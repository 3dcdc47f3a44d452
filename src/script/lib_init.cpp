// The list of libraries every script state opens, in order.
#include "script/lauxlib.h"
#include "script/lualib.h"

static const luaL_Reg loaded_libs[] = {
    {LUA_GNAME, luaopen_base},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
    {NULL, NULL},
};

LUALIB_API void luaL_openlibs(lua_State *L) {
    for (const luaL_Reg *lib = loaded_libs; lib->func; lib++) {
        // luaL_requiref with 1 as its last argument also stores each library as a global under its
        // name; the copy it leaves on the stack is popped, so the stack ends as it began.
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }
}
