// Binary chunks: loader, writer and a readable listing of compiled code.
#pragma once
#include <cstdio>
#include <string>

#include "script/cc_parse.h"
#include "script/rt_core.h"

// Header constants of binary chunks.
#define LUAC_VERSION 0x54
#define LUAC_FORMAT 0
#define LUAC_DATA "\x19\x93\r\n\x1a\n"
#define LUAC_INT 0x5678
#define LUAC_NUM ((lua_Number)370.5)

// Parses a text chunk (first character already read) into a new closure
// left on the stack top.
LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar);

// Loads a binary chunk whose first byte (ESC) was already read; leaves the
// new closure on the stack top. Errors: "%s: bad binary format (%s)".
// Instructions and operands are not verified: never feed it chunks that
// come from scripts.
LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name);

// Writes f as a binary chunk through w; strip drops debug information.
// Returns the writer's first non-zero status, else 0.
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

// Readable listing of f and its nested functions, one instruction a line:
//   main <name:0,0> (4 instructions)
//   0+ params, 2 slots, 1 upvalue, 0 locals, 1 constant, 0 functions
//   	1	[1]	VARARGPREP	0
//   	2	[1]	GETTABUP 	0 0 0	; _ENV "print"
// With full, the constants, locals and upvalues follow each function.
std::string cc_listing(const Proto* f, bool full);

// For `fwlua --list FILE`: writes the listing of the script function at
// stack index idx (e.g. the chunk lua_load just pushed) to out. Returns 0
// when that value is not a script function.
int cc_print_listing(lua_State* L, int idx, FILE* out, int full);
