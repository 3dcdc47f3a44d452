// Bindings not written yet: they return no results.
#include "api/api.h"

#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

FW_API_STUB(lua54__update_buttons)
FW_API_STUB(lua54_btn)
FW_API_STUB(lua54_btnp)
