// Typed-array services the kernel, the memory bindings and object-data text
// use, reached through weak references so the kernel links on its own; with
// the typed-array library linked in they are its functions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "userdata/userdata_header.h"

struct lua_State;

userdata_header* create_userdata(lua_State* L, const char* type_text, int32_t dims, int32_t width, int32_t height,
                                 int32_t depth, const char* init_text, size_t init_len) __attribute__((weak));
userdata_header* ud_check(lua_State* L, int idx) __attribute__((weak));
void add_userdata_metatable_functions(lua_State* L) __attribute__((weak));

// The typed array at a stack index, or NULL.
userdata_header* ud_at(lua_State* L, int idx);
// Type name of a type code ("u8", "i16", "i32", "i64", "f64", "" otherwise).
const char* ud_type_name(uint8_t type);
// Element storage bytes: element bytes x count, rounded up to 8.
uint64_t ud_bytes(const userdata_header* u);
