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

// Runs k_script on a state whose every allocation goes through gc_recording_alloc, then checks the
// script's output and that closing the state leaves rec.balance at zero.
TEST(GcLibrary, CollectgarbageOptionsAndSemantics) {
    gc_recorder rec;
    rec.recording = false;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // On failure the message left on the stack by the load or the call is streamed into the
    // assertion output.
    ASSERT_EQ(luaL_loadstring(L, k_script), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, -1)),
              "true incremental incremental generational generational 200 148 100 300 false true "
              "float 0 0 false bad argument #1 to 'collectgarbage' (invalid option 'bogus') true "
              "5,4,3,2,1 3 5 2 nil true str 4 nil up true 0 nil true");
    lua_close(L);
    // A nonzero balance here means some block the state allocated was not handed back by
    // lua_close.
    EXPECT_EQ(rec.balance, 0);
}

// A script compiled and run with the allocation number k failing, for
// every k: when the last try succeeds, the emergency collection at that
// point must leave everything intact; when it fails too, the memory error
// surfaces and closing the state still returns every byte.
const char *k_workload = R"(
    local t = {}
    for i = 1, 50 do t[i] = {i, s = "k" .. i} end
    local mt = {__gc = function(o) gcount = (gcount or 0) + 1 end,
                __index = function(t, k) return k end}
    for i = 1, 10 do setmetatable({}, mt) end
    local w = setmetatable({}, {__mode = "k"})
    for i = 1, 20 do w[{}] = i end
    local co = coroutine.wrap(function(a)
      local x = a
      while true do x = x .. "!"; a = coroutine.yield(#x) end
    end)
    local n = 0
    for i = 1, 10 do n = n + co(i) end
    local parts = {}
    for i = 1, 30 do parts[#parts + 1] = string.format("%d:%s", i, string.rep("ab", i % 5)) end
    local s = table.concat(parts, ",")
    local f = function(x) return x * 2 end
    local acc = 0
    for i = 1, 20 do acc = acc + f(i) + #s end
    return n + acc + #t + setmetatable({}, mt).zz:len()
)";

// A clean run first gives the expected result and counts the allocations made by loading and
// running the workload. Each allocation point k in 1..total is then failed in a fresh state, in
// two passes. When final_failure is false, only the first attempt fails, so the result must match.
// When it is true, the attempt flagged last_try also fails, and the memory error must surface.
TEST(GcLibrary, AllocationFailureAtEveryPoint) {
    gc_recorder base;
    base.recording = false;
    lua_State *L = lua_newstate(gc_recording_alloc, &base);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // The count is taken after luaL_openlibs, so total and k cover only the workload's own
    // allocations.
    int start = base.allocs;
    ASSERT_EQ(luaL_loadstring(L, k_workload), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    lua_Integer want = lua_tointeger(L, -1);
    int total = base.allocs - start;
    lua_close(L);
    for (bool final_failure : {false, true}) {
        int errors = 0;
        for (int k = 1; k <= total; k++) {
            gc_recorder rec;
            rec.recording = false;
            int target = -1;
            bool hit = false;
            rec.fail = [&](const gc_call &c, int index) {
                // In the recovering pass, every call after the injected failure succeeds, which
                // lets the retry go through.
                if (target < 0 || (hit && !final_failure)) return false;
                // In the final pass, once the point is hit, only calls with last_try equal to 1
                // are failed.
                if (hit) return c.last_try == 1;  // the retry fails as well
                // Calls before the k-th workload allocation pass untouched.
                if (index < target) return false;
                // A failed shrink is final by design; move on to a growth.
                if (c.ptr != nullptr && c.nsize <= c.osize) return false;
                // The first growth or fresh allocation at or after target is the one that fails.
                // For example, if target falls on a shrink, the next growth takes the failure
                // instead.
                hit = true;
                return true;
            };
            lua_State *S = lua_newstate(gc_recording_alloc, &rec);
            ASSERT_NE(S, nullptr);
            luaL_openlibs(S);
            // With k = 1 the very first allocation after opening the libraries is the candidate.
            target = rec.allocs + k;
            int st = luaL_loadstring(S, k_workload);
            // A failed load skips the call, so st holds whichever step failed first.
            if (st == LUA_OK) st = lua_pcall(S, 0, 1, 0);
            if (!final_failure) {
                EXPECT_EQ(st, LUA_OK) << "k=" << k << ": " << lua_tostring(S, -1);
                EXPECT_EQ(lua_tointeger(S, -1), want) << "k=" << k;
            } else if (st != LUA_OK) {
                errors++;
                EXPECT_NE(std::string(lua_tostring(S, -1)).find("not enough memory"), std::string::npos)
                    << "k=" << k << ": " << lua_tostring(S, -1);
            }
            lua_close(S);
            // Closing must return every byte whether the run failed or not.
            EXPECT_EQ(rec.balance, 0) << "k=" << k;
        }
        if (final_failure) {
            // Most failure points must produce a visible error when the retry fails too.
            EXPECT_GT(errors, total / 2);
        }
    }
}

// A script that keeps mutating a graph of tables, closures and coroutines
// while the collector runs in either mode, checking the graph as it goes.
const char *k_stress = R"(
local mode = ...
if mode == "gen" then collectgarbage("generational") else collectgarbage("incremental", 120, 300, 10) end
local seed = 12345
local function rnd(n) seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n + 1 end
local nodes = {}
local id = 0
local function node()
  id = id + 1
  local my = id
  local n = {id = my, name = "n" .. my, kids = {}}
  n.get = function() return my, n.name end          -- closure over the node
  return n
end
local threads = {}
for i = 1, 4 do
  threads[i] = coroutine.create(function()
    local held = {}
    while true do
      local x = node()
      held[#held % 5 + 1] = x
      local up = x
      x = nil
      coroutine.yield(function() return up end)
    end
  end)
end
local getters = {}
local weak = setmetatable({}, {__mode = "k"})
for step = 1, 6000 do
  local op = rnd(7)
  local s = rnd(64)
  if op == 1 then nodes[s] = node()
  elseif op == 2 then local p = nodes[s]; if p then p.kids[rnd(3)] = node() end
  elseif op == 3 then nodes[s] = nil
  elseif op == 4 then local ok, g = coroutine.resume(threads[rnd(4)]); getters[s] = g
  elseif op == 5 then local p = nodes[s]; if p then weak[p] = node() end
  elseif op == 6 then local p = nodes[s]; if p then local q = nodes[rnd(64)]; if q then p.kids[rnd(3)] = q end end
  else local t = {}; for i = 1, 20 do t[i] = {i} end end
  if step % 500 == 0 then
    local function check(n, depth)
      if not n or depth > 4 then return end
      local i, nm = n.get()
      assert(i == n.id and nm == "n" .. i, "corrupt node")
      for k = 1, 3 do check(n.kids[k], depth + 1) end
    end
    for i = 1, 64 do check(nodes[i], 0) end
    for i = 1, 64 do if getters[i] then check(getters[i](), 0) end end
    for k, v in pairs(weak) do check(k, 0); check(v, 0) end
  end
end
return "ok " .. id
)";

// Runs k_stress once per collector mode. The script's own asserts check node ids and names through
// their closures every 500 steps. The returned count depends only on the seeded generator, which
// sets how many nodes are made, so both modes must answer ok 2579.
TEST(GcLibrary, ScriptGraphStressInBothModes) {
    for (const char *mode : {"inc", "gen"}) {
        SCOPED_TRACE(mode);
        gc_recorder rec;
        rec.recording = false;
        lua_State *L = lua_newstate(gc_recording_alloc, &rec);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        ASSERT_EQ(luaL_loadstring(L, k_stress), LUA_OK) << lua_tostring(L, -1);
        // The mode string becomes the chunk's vararg, read by local mode = ... to pick
        // generational or incremental collection.
        lua_pushstring(L, mode);
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK) << lua_tostring(L, -1);
        EXPECT_STREQ(lua_tostring(L, -1), "ok 2579");
        lua_close(L);
        // Each mode gets its own recorder, so the balance covers that run alone.
        EXPECT_EQ(rec.balance, 0);
    }
}

}  // namespace
