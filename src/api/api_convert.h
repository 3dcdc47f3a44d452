// Turns fetched bytes (a local file, a history version or a download) into
// script values by the name's extension and the bytes' header.
#pragma once
#include "kernel/buffer.h"
#include "script/lua.h"

// Pushes the value(s) and returns how many (0, 1 or 2).
int unfod_from_fetched_buffer(lua_State* L, buffer* b, const char* name);
// A cleaned copy of a text (byte-order mark and carriage returns removed);
// NULL for NULL. The caller frees it.
buffer* clean_windows_text_file(const buffer* b);
