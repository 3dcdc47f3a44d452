// Bindings not written yet: they return no results.
#include "api/api.h"

// Each name listed below becomes a binding that pushes nothing and reports zero results, so script
// callers receive nil.
#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

FW_API_STUB(lua54_cls)
FW_API_STUB(lua54_fillp)
FW_API_STUB(lua54_pset)
FW_API_STUB(lua54_pget)
FW_API_STUB(lua54_fset)
FW_API_STUB(lua54_fget)
FW_API_STUB(lua54_mset)
FW_API_STUB(lua54_mget)
FW_API_STUB(lua54_camera)
FW_API_STUB(lua54_clip)
FW_API_STUB(lua54_rectfill)
FW_API_STUB(lua54_rect)
FW_API_STUB(lua54_ovalfill)
FW_API_STUB(lua54_circfill)
FW_API_STUB(lua54_oval)
FW_API_STUB(lua54_circ)
FW_API_STUB(lua54_line)
FW_API_STUB(lua54_tline3d)
FW_API_STUB(lua54_sspr)
FW_API_STUB(lua54_spr)
FW_API_STUB(lua54_draw_map)
FW_API_STUB(lua54_blit)
FW_API_STUB(lua54__print_twscii)
FW_API_STUB(lua54_cursor)
FW_API_STUB(lua54_color)
FW_API_STUB(lua54_pal)
FW_API_STUB(lua54_palt)
FW_API_STUB(lua54_userdata)
FW_API_STUB(lua54_vec)
FW_API_STUB(lua54_get)
FW_API_STUB(lua54_set)
FW_API_STUB(lua54__set_draw_target)
FW_API_STUB(lua54__blit_process_video)
FW_API_STUB(lua54__get_process_display_size)
FW_API_STUB(lua54__set_spr)

int lua54_get_0(lua_State* L) { return lua54_get(L); }
// The _0 variants forward to the plain bindings, so they return exactly what those return, which
// here is nothing.
int lua54_set_0(lua_State* L) { return lua54_set(L); }
int lua54_blit_0(lua_State* L) { return lua54_blit(L); }
