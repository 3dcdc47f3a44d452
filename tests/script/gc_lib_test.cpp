// collectgarbage and the collector's visible behaviour with the standard
// libraries open. The expected text was checked against the reference
// interpreter (whose stand-alone runner starts in generational mode; a
// state made here starts incremental, which changes the first mode answer).
#include <gtest/gtest.h>

#include <string>

#include "script/lauxlib.h"
#include "script/lualib.h"
#include "gc_recorder.h"

namespace {

const char *k_script = R"(
local out = {}
local function put(...) local t = table.pack(...) for i = 1, t.n do out[#out+1] = tostring(t[i]) end end
-- options
put(collectgarbage("isrunning"))
put(collectgarbage("incremental"))
put(collectgarbage("generational"))
put(collectgarbage("generational"))
put(collectgarbage("incremental"))
put(collectgarbage("setpause", 150), collectgarbage("setpause", 200))
put(collectgarbage("setstepmul", 300), collectgarbage("setstepmul", 100))
collectgarbage("stop"); put(collectgarbage("isrunning")); collectgarbage("restart"); put(collectgarbage("isrunning"))
put(math.type(collectgarbage("count")))
put(collectgarbage())
put(collectgarbage("collect"))
put(pcall(collectgarbage, "bogus"))
-- a big step ends a cycle
local ended = false
for i = 1, 10 do if collectgarbage("step", 100000) then ended = true break end end
put(ended)
-- finalizer order and resurrection
local log = {}
local mt = {__gc = function(o) log[#log+1] = o.id; if o.keep then saved = o end end}
for i = 1, 5 do setmetatable({id = i, keep = (i == 3)}, mt) end
collectgarbage()
put(table.concat(log, ","))
put(saved and saved.id)
saved = nil; collectgarbage(); put(#log)
-- weak tables
local wk = setmetatable({}, {__mode = "k"})
local wv = setmetatable({}, {__mode = "v"})
local anchor = {}
wk[{}] = 1; wk[anchor] = 2; wk["s"] = 3
wv[1] = {}; wv[2] = anchor; wv[3] = "str"; wv[4] = 4
collectgarbage()
local n = 0 for _ in pairs(wk) do n = n + 1 end
put(n, wv[1], wv[2] == anchor, wv[3], wv[4])
-- ephemeron: value refers to key
local e = setmetatable({}, {__mode = "k"})
do local k = {}; e[k] = {k} end
collectgarbage()
put(next(e))
-- coroutines and upvalues
local co = coroutine.wrap(function() local a = {v = "up"}; getter = function() return a.v end; coroutine.yield(); end)
co(); co = nil; collectgarbage(); collectgarbage(); put(getter())
-- errors in __gc become warnings, not errors
setmetatable({}, {__gc = function() error("boom") end}); put(pcall(collectgarbage))
-- __gc set after creation but not a function at setmetatable time
local late = setmetatable({}, {}) ; getmetatable(late).__gc = function() late_ran = true end
late = nil; collectgarbage(); put(late_ran)
put(collectgarbage("step") ~= nil)
return table.concat(out, " ")
)";

TEST(GcLibrary, CollectgarbageOptionsAndSemantics) {
    gc_recorder rec;
    rec.recording = false;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, k_script), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, -1)),
              "true incremental incremental generational generational 200 148 100 300 false true "
              "float 0 0 false bad argument #1 to 'collectgarbage' (invalid option 'bogus') true "
              "5,4,3,2,1 3 5 2 nil true str 4 nil up true 0 nil true");
    lua_close(L);
    EXPECT_EQ(rec.balance, 0);
}

}  // namespace
