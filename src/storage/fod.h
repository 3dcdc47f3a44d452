// Object-data text: the serialised form of script values used for messages
// and stored files. A subset of table-constructor syntax with length-prefixed
// byte blocks ("str", "fxu", "lz4"), a "b64:" payload and an unfod(...)
// wrapper, optionally preceded by a "--[[fod ... ]]" metadata header.
#pragma once
#include <cstdint>

#include "base/buffer.h"

struct lua_State;

constexpr uint32_t FOD_FLAG_BINARY_USERDATA = 1;  // u8 arrays as fxu blocks
constexpr uint32_t FOD_FLAG_LZ4 = 2;              // whole output as one lz4 block
constexpr uint32_t FOD_FLAG_BASE64 = 4;           // whole output wrapped as unfod("b64:...")
constexpr uint32_t FOD_FLAG_RAW_USERDATA = 16;    // fxu blocks unpacked
constexpr uint32_t FOD_FLAG_BINARY_STRINGS = 32;  // strings as str blocks

// Deepest table nesting written or read; deeper values are written as nil
// and fail to read. A table met again on its own path is written as nil.
constexpr int FOD_MAX_DEPTH = 200;

// Appends the object text of the value at stack index to out. Returns 0;
// the stack is left as it was.
int stringify_object(lua_State* L, int index, buffer* out, int depth, uint32_t flags);

// Why a writer gave up: the call passed the cycle ceiling of a call that
// cannot yield, or the text would have passed max_len bytes of out. The text
// in out is then cut short.
constexpr int FOD_STOPPED_CYCLES = 1;
constexpr int FOD_STOPPED_MEMORY = 2;
// stringify_object that gives up as above; returns 0 or FOD_STOPPED_*.
int stringify_object_max(lua_State* L, int index, buffer* out, int depth, uint32_t flags, int64_t max_len);
// For a script's own call: the text may take no more than the running
// process's memory room (after one full collection); a text that does not
// fit ends the process as out of memory.
int stringify_object_for_process(lua_State* L, int index, buffer* out, uint32_t flags);
// Raises the error that goes with a FOD_STOPPED_* value (never returns).
int fod_raise_stopped(lua_State* L, int stopped);

// Reads a whole NUL-terminated text of the given length; pushes the value
// (and the metadata table when the text has a header) and returns how many
// values it pushed: 0, 1 or 2.
int destringify_object(lua_State* L, const char* text, int64_t length);
// With only_metadata set, pushes only the metadata table (empty without a
// header) and returns 1.
int destringify_object_ex(lua_State* L, const char* text, int64_t length, int only_metadata);
int destringify_object_metadata(lua_State* L, const char* text);

// Length of the metadata header (through "]]" and one newline after it), 0
// when the text has none.
int64_t find_metadata_length(const char* text, int64_t length);

// Whether a string key is written bare: a letter or '_' then letters, digits, '_'.
bool is_alphanum_key(const char* s, size_t len);

// The script globals fod / _fod and unfod (registered by the system API).
int lua54_stringify(lua_State* L);
int lua54_destringify(lua_State* L);
