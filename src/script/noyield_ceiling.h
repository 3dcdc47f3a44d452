// The ceiling of cycles a thread that cannot yield may run past its slice's
// budget: LUA_NOYIELD_CEILING, unless the embedder lowers it for a slice.
#pragma once
#include <cstdint>

extern int32_t lua_noyield_ceiling;
