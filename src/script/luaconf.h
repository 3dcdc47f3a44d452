// Build-time configuration of the script language.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

// Numbers: 64-bit integers and doubles.
#define LUA_INTEGER long long
#define LUA_NUMBER double
#define LUA_UNSIGNED unsigned long long
#define LUA_KCONTEXT intptr_t

#define LUA_INTEGER_FMT "%lld"
#define LUA_INTEGER_FRMLEN "ll"
#define LUA_NUMBER_FMT "%.14g"
#define LUA_NUMBER_FRMLEN ""
#define LUAI_NUMFFORMAT "%.14g"
#define LUA_MAXINTEGER LLONG_MAX
#define LUA_MININTEGER LLONG_MIN

#define l_mathop(op) op
#define lua_str2number(s, p) strtod((s), (p))
#define lua_getlocaledecpoint() (localeconv()->decimal_point[0])
#define lua_number2str(s, sz, n) snprintf((s), (sz), LUAI_NUMFFORMAT, (double)(n))
#define lua_integer2str(s, sz, n) snprintf((s), (sz), LUA_INTEGER_FMT, (long long)(n))
#define LUAI_MAXSHORTLEN 40

// Stack slots per thread; the registry pseudo-index sits below every valid index.
#define LUAI_MAXSTACK 100000
// Nested native calls.
#define LUAI_MAXCCALLS 200
// Chunk identifier size, terminating zero included.
#define LUA_IDSIZE 60
// Extra space in front of every thread.
#define LUA_EXTRASPACE (sizeof(void *))
// Initial size of the auxiliary library's buffers.
#define LUAL_BUFFERSIZE ((int)(16 * sizeof(void *) * sizeof(lua_Number)))
#define LUAI_MAXALIGN lua_Number n; double u; void *s; lua_Integer i; long l

#define LUA_API extern
#define LUALIB_API extern
#define LUAMOD_API extern
#define LUAI_FUNC
#define LUAI_DDEC(dec) dec
#define LUAI_DDEF

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "4"
#define LUA_VERSION_RELEASE "2"
#define LUA_VERSION_NUM 504
#define LUA_VERSION_RELEASE_NUM (LUA_VERSION_NUM * 100 + 2)

#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE
#define LUA_COPYRIGHT LUA_RELEASE "  Copyright (C) 1994-2020 Lua.org, PUC-Rio"
#define LUA_AUTHORS "R. Ierusalimschy, L. H. de Figueiredo, W. Celes"

#define LUA_PATH_SEP ";"
#define LUA_PATH_MARK "?"
#define LUA_EXEC_DIR "!"
#define LUA_DIRSEP "/"
