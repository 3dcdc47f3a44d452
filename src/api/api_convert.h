// Turns fetched bytes (a local file, a history version or a download) into
// script values by the name's extension and the bytes' header.
#pragma once
#include "base/buffer.h"
#include "script/lua.h"

// Pushes the value(s) and returns how many (0, 1 or 2).
int unfod_from_fetched_buffer(lua_State* L, buffer* b, const char* name);
// The same from bytes of the caller's. The bytes are copied into a script
// string first and nothing else is held outside the script state while
// values are made, so a script error raised meanwhile leaks nothing.
int unfod_from_fetched_bytes(lua_State* L, const void* p, size_t n, const char* name);
// The same for the string on top of the stack, which the results replace.
int unfod_from_fetched_string(lua_State* L, const char* name);
// A cleaned copy of a text (byte-order mark and carriage returns removed);
// NULL for NULL. The caller frees it.
buffer* clean_windows_text_file(const buffer* b);
