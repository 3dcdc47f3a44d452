// Integer arguments of script calls: fwc_intp reads one with a default.
#include "base/fwc_num.h"
#include "kernel/process.h"
#include "script/lua.h"

int64_t fwc_intp(lua_State* L, int idx, int64_t def) {
    int t = lua_type(L, idx);
    if (t == LUA_TNUMBER) {
        if (lua_isinteger(L, idx)) return (int64_t)lua_tointegerx(L, idx, nullptr);
        return fwc_floor_to_i64((double)lua_tonumberx(L, idx, nullptr));
    }
    if (t == LUA_TSTRING) {
        int ok = 0;
        lua_Integer i = lua_tointegerx(L, idx, &ok);  // exact for integer numerals
        if (ok) return (int64_t)i;
        lua_Number n = lua_tonumberx(L, idx, &ok);
        if (ok) return fwc_floor_to_i64((double)n);
    }
    return def;
}
