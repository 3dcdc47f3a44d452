// Bindings not written yet: they return no results.
#include "api/api.h"

// Each binding this macro makes ignores its arguments and returns 0, so a Lua call to it pushes no
// values and reads as nil wherever the caller expects a result, for every name listed below.
#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

FW_API_STUB(lua54_deli)
FW_API_STUB(lua54_add)
FW_API_STUB(lua54_del)
FW_API_STUB(lua54_count)
FW_API_STUB(lua54_stat)
FW_API_STUB(lua54_date)
FW_API_STUB(lua54_chr)
FW_API_STUB(lua54_ord)
FW_API_STUB(lua54_tokenoid)
FW_API_STUB(lua54_rnd)
FW_API_STUB(lua54_srand)
FW_API_STUB(lua54_abs)
FW_API_STUB(lua54_sgn)
FW_API_STUB(lua54_max)
FW_API_STUB(lua54_min)
FW_API_STUB(lua54_mid)
FW_API_STUB(lua54_sqrt)
FW_API_STUB(lua54_cos)
FW_API_STUB(lua54_sin)
FW_API_STUB(lua54_atan2)
FW_API_STUB(lua54_flr)
FW_API_STUB(lua54_ceil)
FW_API_STUB(lua54_split)
FW_API_STUB(lua54__set_host_window_icon)
FW_API_STUB(lua54__strindex)
