// Typed arrays as script values: the constructor, the shared metatable and
// the methods scripts call on arrays.
#pragma once
#include <cstddef>
#include <cstdint>

#include "userdata/userdata_header.h"

struct lua_State;

// Name of a type code: "u8", "i16", "i32", "i64", "f64", else "?".
const char* get_utype_string(int code);

// Type code of a type text: first character 'f' f64, 'i' i64, else u8; a
// second character '3' makes it i32, '1' i16. NULL or empty gives u8.
uint8_t str_to_utype(const char* text);

// Creates an array and pushes it; returns its record, or NULL (nothing
// pushed) when the shape does not fit. type_text and init_text may be NULL;
// init_len is the init text's length (SIZE_MAX: up to its NUL).
userdata_header* create_userdata(lua_State* L, const char* type_text, int32_t dims, int32_t width,
                                 int32_t height, int32_t depth, const char* init_text,
                                 size_t init_len = SIZE_MAX);

// Pushes a byte copy of a record (header and storage) and returns it.
userdata_header* push_duplicate_userdata(lua_State* L, const userdata_header* u);

// The typed array at a stack index, or NULL for anything else (including
// userdata whose block does not hold a well-formed record).
userdata_header* ud_check(lua_State* L, int idx);

// Element storage bytes of a record: element bytes x count, rounded up to 8.
uint64_t ud_storage_bytes(const userdata_header* u);

// Length of one span of the element-wise protocol for two optional records.
int32_t get_userdata_len2(const userdata_header* a, const userdata_header* b, int32_t a_off, int32_t len,
                          int32_t b_off);

// Builds the shared metatable and stores it in the global USERDATA.
void add_userdata_metatable_functions(lua_State* L);

// The array bindings that the get, set and blit methods hand their call to;
// the system API installs them. Unset, those methods return no values.
struct ud_array_bindings {
    int (*get)(lua_State* L);
    int (*set)(lua_State* L);
    int (*blit)(lua_State* L);
};
extern ud_array_bindings ud_bindings;

// out (ah x bw) = a (ah x aw) x b (aw x bw), each element summed over k in
// ascending order from 0.0; out must not overlap a or b.
void ud_matmul_f64(double* out, const double* a, const double* b, uint64_t ah, uint64_t aw, uint64_t bw);

// The 58 metatable entries.
int lua54_ud_sort(lua_State* L);
int lua54_ud_convert(lua_State* L);
int lua54_ud_copy(lua_State* L);
int lua54_ud_take(lua_State* L);
int lua54_ud_clear(lua_State* L);
int lua54_ud_add(lua_State* L);
int lua54_ud_sub(lua_State* L);
int lua54_ud_mul(lua_State* L);
int lua54_ud_div(lua_State* L);
int lua54_ud_idiv(lua_State* L);
int lua54_ud_mod(lua_State* L);
int lua54_ud_pow(lua_State* L);
int lua54_ud_band(lua_State* L);
int lua54_ud_bor(lua_State* L);
int lua54_ud_bxor(lua_State* L);
int lua54_ud_shl(lua_State* L);
int lua54_ud_shr(lua_State* L);
int lua54_ud_max(lua_State* L);
int lua54_ud_min(lua_State* L);
int lua54_ud_abs(lua_State* L);
int lua54_ud_sgn(lua_State* L);
int lua54_ud_sgn0(lua_State* L);
int lua54_ud_len(lua_State* L);
int lua54_ud_tostring(lua_State* L);
int lua54_ud_index(lua_State* L);
int lua54_ud_newindex(lua_State* L);
int lua54_ud_set(lua_State* L);
int lua54_ud_get(lua_State* L);
int lua54_ud_blit(lua_State* L);
int lua54_ud_peek(lua_State* L);
int lua54_ud_poke(lua_State* L);
int lua54_ud_width(lua_State* L);
int lua54_ud_height(lua_State* L);
int lua54_ud_attribs(lua_State* L);
int lua54_ud_mutate(lua_State* L);
int lua54_ud_lerp(lua_State* L);
int lua54_ud_magnitude(lua_State* L);
int lua54_ud_distance(lua_State* L);
int lua54_ud_dot(lua_State* L);
int lua54_ud_cross(lua_State* L);
int lua54_ud_matmul(lua_State* L);
int lua54_ud_matmul3d(lua_State* L);
int lua54_ud_matmul2d(lua_State* L);
int lua54_ud_transpose(lua_State* L);
int lua54_ud_row(lua_State* L);
int lua54_ud_column(lua_State* L);

// A static 16x16 empty bitmap, cleared on every call.
void* get_null_sprite();
