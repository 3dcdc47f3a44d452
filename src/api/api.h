// The system API: the global functions installed in every process.
#pragma once

#include "script/lua.h"

// Registers the 139 globals in their fixed order (aliases share a function).
void api_add_c_functions(lua_State* L);

// Every native function of the API, once.
#define FW_API_NATIVES(X) \
    X(lua54_deli) \
    X(lua54_add) \
    X(lua54_del) \
    X(lua54_count) \
    X(lua54_time) \
    X(lua54_stat) \
    X(lua54_date) \
    X(lua54_cls) \
    X(lua54_fillp) \
    X(lua54_pset) \
    X(lua54_pget) \
    X(lua54_fset) \
    X(lua54_fget) \
    X(lua54_mset) \
    X(lua54_mget) \
    X(lua54_camera) \
    X(lua54_clip) \
    X(lua54_rectfill) \
    X(lua54_rect) \
    X(lua54_ovalfill) \
    X(lua54_circfill) \
    X(lua54_oval) \
    X(lua54_circ) \
    X(lua54_line) \
    X(lua54_tline3d) \
    X(lua54_sspr) \
    X(lua54_spr) \
    X(lua54_draw_map) \
    X(lua54_blit) \
    X(lua54__print_twscii) \
    X(lua54__printh) \
    X(lua54_cursor) \
    X(lua54_color) \
    X(lua54_pal) \
    X(lua54_palt) \
    X(lua54_play_note) \
    X(lua54_play_track) \
    X(lua54_play_music) \
    X(lua54_stringify) \
    X(lua54_destringify) \
    X(lua54_create_diff) \
    X(lua54_apply_diff) \
    X(lua54_fetch_local) \
    X(lua54_store_local) \
    X(lua54_cache_store) \
    X(lua54_cache_fetch) \
    X(lua54_fetch_tidemark) \
    X(lua54_fetch_remote) \
    X(lua54_fetch_remote_result) \
    X(lua54_fetch_metadata) \
    X(lua54_store_metadata_str) \
    X(lua54_list_files) \
    X(lua54_mkdir) \
    X(lua54_fstat) \
    X(lua54_resolve_filename) \
    X(lua54__fcopy) \
    X(lua54__fdelete) \
    X(lua54_pid) \
    X(lua54_send_message) \
    X(lua54__read_message) \
    X(lua54_chr) \
    X(lua54_ord) \
    X(lua54_tokenoid) \
    X(lua54_rnd) \
    X(lua54_srand) \
    X(lua54_abs) \
    X(lua54_sgn) \
    X(lua54_max) \
    X(lua54_min) \
    X(lua54_mid) \
    X(lua54_sqrt) \
    X(lua54_cos) \
    X(lua54_sin) \
    X(lua54_atan2) \
    X(lua54_flr) \
    X(lua54_ceil) \
    X(lua54_userdata) \
    X(lua54_vec) \
    X(lua54_get) \
    X(lua54_set) \
    X(lua54_flip) \
    X(lua54_split) \
    X(lua54_get_userland_clipboard_text) \
    X(lua54_set_userland_clipboard_text) \
    X(lua54_yielded_to_escape_slice) \
    X(lua54__create_process_from_code) \
    X(lua54__run_process_slice) \
    X(lua54__kill_process) \
    X(lua54__halt) \
    X(lua54_mount) \
    X(lua54__set_draw_target) \
    X(lua54_get_process_pwd) \
    X(lua54_set_process_pwd) \
    X(lua54_normalise_userland_path) \
    X(lua54_normalise_userland_path_debug) \
    X(lua54_is_well_formed_bbs_path) \
    X(luaB_load0) \
    X(lua54__blit_process_video) \
    X(lua54__process_state) \
    X(lua54__get_process_display_size) \
    X(lua54__get_process_list) \
    X(lua54__apply_system_settings) \
    X(lua54__signal) \
    X(lua54__warp_mouse) \
    X(lua54__set_spr) \
    X(lua54__map_ram) \
    X(lua54__unmap_ram_by_userdata) \
    X(lua54__update_buttons) \
    X(lua54__set_host_window_icon) \
    X(lua54__set_host_window_title) \
    X(lua54__strindex) \
    X(lua54_btn) \
    X(lua54_btnp) \
    X(lua54_peek) \
    X(lua54_poke) \
    X(lua54_peek2) \
    X(lua54_poke2) \
    X(lua54_peek4) \
    X(lua54_poke4) \
    X(lua54_peek8) \
    X(lua54_poke8) \
    X(lua54__ppeek) \
    X(lua54__ppeek4) \
    X(lua54_memcpy) \
    X(lua54_memset)

// Turns one name into a prototype with the lua_State-taking, int-returning signature of a Lua C
// function. Every entry gets it, including luaB_load0, whose name does not follow the lua54_
// pattern.
#define FW_API_DECLARE(fn) int fn(lua_State* L);
// Expanding the list here declares every native exactly once. The helper macro is undefined
// straight after, so the name is free for other expansions of FW_API_NATIVES with a different X,
// which keeps one list of natives.
FW_API_NATIVES(FW_API_DECLARE)
#undef FW_API_DECLARE

// Exported copies the typed-array methods call.
int lua54_get_0(lua_State* L);
// These are declared outside FW_API_NATIVES, so expanding the list does not reach them. They share
// the signature of the list's entries.
int lua54_set_0(lua_State* L);
// The blit copy is declared like the get and set copies above it.
int lua54_blit_0(lua_State* L);

// The program clipboard for native callers (NULL is ignored).
void set_userland_clipboard_text(const char* text);

// The first of the n bytes of s equal to c; NULL when none is or n < 1.
const char* strchr0(const char* s, int n, char c);
