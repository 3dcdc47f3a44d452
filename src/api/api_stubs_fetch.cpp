// Bindings not written yet: they return no results.
#include "api/api.h"

#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

FW_API_STUB(lua54_fetch_remote)
FW_API_STUB(lua54_fetch_remote_result)
