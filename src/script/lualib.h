// Standard libraries of the script language as every process gets them.
#pragma once
#include "script/lua.h"

#define LUA_VERSUFFIX "_" LUA_VERSION_MAJOR "_" LUA_VERSION_MINOR

LUAMOD_API int luaopen_base(lua_State *L);

#define LUA_COLIBNAME "coroutine"
LUAMOD_API int luaopen_coroutine(lua_State *L);

#define LUA_TABLIBNAME "table"
LUAMOD_API int luaopen_table(lua_State *L);

#define LUA_STRLIBNAME "string"
LUAMOD_API int luaopen_string(lua_State *L);

#define LUA_UTF8LIBNAME "utf8"
LUAMOD_API int luaopen_utf8(lua_State *L);

#define LUA_MATHLIBNAME "math"
LUAMOD_API int luaopen_math(lua_State *L);

#define LUA_DBLIBNAME "debug"
LUAMOD_API int luaopen_debug(lua_State *L);
// debug.debug reads standard input only when this is non-zero (default 0).
extern int lua_debug_console;

// Opens base, coroutine, table, string, math, utf8 and debug, in that order.
LUALIB_API void luaL_openlibs(lua_State *L);

// The loader behind the system's global `load(chunk [, name [, mode [, env]]])`:
// returns the function, or nil (fail) and the message.
LUAMOD_API int luaB_load(lua_State *L);

// Bits for checktab: which raw metafields a non-table must provide.
#define TAB_R 1  // __index
#define TAB_W 2  // __newindex
#define TAB_L 4  // __len
#define TAB_RW (TAB_R | TAB_W)

// Accepts a table at arg, or a value whose metatable holds the fields that
// `what` asks for; anything else raises the type error for a table. The
// stack is left as it was.
LUALIB_API void checktab(lua_State *L, int arg, int what);
