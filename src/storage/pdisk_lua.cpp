// Listing for scripts: the sorted names as a table.
#include <string>
#include <vector>

#include "base/cpu.h"
#include "script/lua.h"
#include "storage/pdisk.h"

// Returns two values to Lua: the names as an array, then the folder count pflist_names reported.
int pflist(const char* path, lua_State* L) {
    std::vector<std::string> names;
    int folders = 0;
    // A failed listing pushes nothing and gives the script no results.
    if (!pflist_names(path, names, &folders)) return 0;
    lua_createtable(L, (int)names.size(), 0);
    for (size_t i = 0; i < names.size(); i++) {
        lua_pushlstring(L, names[i].data(), names[i].size());
        // Lua arrays start at 1, so names[0] goes to key 1.
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lua_pushinteger(L, folders);
    return 2;
}
