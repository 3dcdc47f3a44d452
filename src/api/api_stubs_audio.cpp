// Bindings not written yet: they return no results.
#include "api/api.h"

#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

FW_API_STUB(lua54_play_note)
FW_API_STUB(lua54_play_track)
FW_API_STUB(lua54_play_music)
