-- Seeded random driver over every global binding and typed-array method.
-- Run by fuzz_run.sh, which puts FUZZ_SEED, FUZZ_SECONDS and FUZZ_CHILD in
-- front of this text. The driver (this process) starts one child process
-- per round with its own seed; each child makes a few hundred calls with
-- hostile arguments, from plain calls, coroutines, finalizers, to-be-closed
-- variables and hooks, then ends, is killed or is restarted. A child seed
-- printed before a failure replays that child alone (FUZZ_CHILD).

local ENGINE = [==[
local seed = FUZZ_CHILD_SEED
local driver = FUZZ_DRIVER
local calls = FUZZ_CALLS

-- xorshift64*: our own generator, since the scripts under test reseed rnd
local s = seed ~ 0x2545F4914F6CDD1D
if s == 0 then s = 1 end
local function nxt()
  s = s ~ (s << 13) s = s ~ (s >> 7) s = s ~ (s << 17)
  return s
end
local function r(n) return (nxt() >> 1) % n + 1 end   -- 1..n
local function pick(t) return t[r(#t)] end
local function chance(n) return r(n) == 1 end

local NAN, INF = 0 / 0, 1 / 0
local NUMS = {0, 1, -1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 63, 64, 100, 127, 128, 255, 256, 479, 480,
  4095, 4096, 0x5000, 0x547f, 0x5500, 0x8000, 0xc000, 0x10000, 0x20000, 0x30000, 0x40000, 0x80000,
  0xfffff, 0x100000, 0xffffff, 0x1000000, 0x7fffff00, 2^31 - 1, -2^31, 2^31, 2^32, -2^32, 2^53,
  2^63, -2^63, math.maxinteger, math.mininteger, math.maxinteger - 1, math.mininteger + 1,
  0.5, -0.5, 1.5, 1e308, -1e308, INF, -INF, NAN, -0.0, 1e-300, 65536, 65537, -65536}
local LENS = {-1, 0, 1, 3, 100, 4096, NAN, 0.5, -0.0, -INF, math.mininteger, "7", "x"}
local BIG = string.rep("a", 1 << 20)
local STRS = {"", "u8", "i16", "i32", "i64", "f64", "f32", "u16", "[gfx]", "[gfx]1010",
  "[gfx]ffff" .. string.rep("z", 64), "[gfx]00", "hex:ffff0000", "1,2,3,nan,inf,-inf", "%d%s%q%n",
  "%Y-%m-%d", "!*t", "*t", "%", "%E", "%Ez", "/", "/system", "/system/boot.lua", "/ram", "/ram/f",
  "/ram/f.fod", "/ram/x.png", "/ram/d/", "../../..", "//", "a,b,,c", "\0\1\2\255", "--[[fod",
  "-- fernwick object data\n{", "{a=1,b={2,3}}", "userdata(\"u8\",2,2,\"00ff\")", "x.lua",
  "function", "local t=... return t", string.rep("9", 400), string.rep("[", 300), "\255\254a\0b",
  BIG, BIG .. "%", string.rep("%s", 1000)}

local arrays, funcs, tables = {}, {}, {}

local TYPES = {"u8", "i16", "i32", "i64", "f64"}
local function new_array()
  local t = pick(TYPES)
  local w, h = pick({1, 2, 3, 4, 8, 16, 17, 64, 128, 256, 480, 0, -1}), pick({1, 2, 3, 8, 16, 64, 270})
  local a = userdata(t, w, chance(3) and h or nil)
  if not a then return nil end
  if chance(4) then pcall(a.mutate, a, pick(TYPES), pick(NUMS), pick(NUMS)) end
  arrays[#arrays + 1] = a
  if #arrays > 24 then table.remove(arrays, 1) end
  return a
end

local VALUE
local function hostile_table()
  local mt = {}
  local kinds = {
    function() mt.__index = function() error("index fails") end end,
    function() mt.__index = function() return pick(NUMS) end end,
    function() mt.__newindex = function() error("newindex fails") end end,
    -- no huge lengths: the sequence bindings walk 1..#t natively, a freeze
    -- rather than a memory fault
    function() mt.__len = function() return pick(LENS) end end,
    function() mt.__len = function() error("len fails") end end,
    function() mt.__tostring = function() error("tostring fails") end end,
    function() mt.__tostring = function() return pick(NUMS) end end,
    function() mt.__eq = function() error("eq fails") end end,
    function() mt.__lt = function() return chance(2) end end,
    function() mt.__call = function() error("call fails") end end,
    function() mt.__index = function() coroutine.yield() end end,
    function() mt.__index = function() _kill_process(pid(), r(2) - 1) end end,
    function() mt.__name = pick(STRS) end,
    function() mt.__pairs = function() error("pairs fails") end end,
  }
  for i = 1, r(3) do pick(kinds)() end
  local t = {}
  for i = 1, r(6) - 1 do t[i] = VALUE(1) end
  if chance(2) then t[pick(STRS)] = VALUE(1) end
  return setmetatable(t, mt)
end

local function hostile_function()
  return pick({
    function() error("callback fails") end,
    function() error(setmetatable({}, {__tostring = function() error("twice") end})) end,
    function() coroutine.yield(1) end,
    function(...) return ... end,
    function() return pick(NUMS), pick(STRS), VALUE(1) end,
    function() _kill_process(pid()) end,
    function() _kill_process(pid(), 1) end,
    function() _halt() end,
    function() flip() end,
    function() collectgarbage() end,
    function() local a = pick(arrays) if a then pcall(a.mutate, a, "u8", 1, 1) end end,
    function() local a = pick(arrays) if a then _unmap_ram(a) end end,
  })
end

function VALUE(depth)
  local k = r(depth > 0 and 8 or 11)
  if k <= 3 then return pick(NUMS)
  elseif k == 4 then return (nxt() % 0x20000) - 0x1000
  elseif k <= 6 then return pick(STRS)
  elseif k == 7 then return nil
  elseif k == 8 then return chance(2)
  elseif k == 9 then return pick(arrays) or new_array()
  elseif k == 10 then return hostile_table()
  else return hostile_function() end
end

-- Bindings: every global function and every array method, but for the few
-- that would leave the test (exit, reboot, hold, network, host mounts).
local SKIP = {_fetch_remote = true, _fetch_remote_result = true, _mount = true, mount = true,
  _printh = true, _open_host_path = true, ["debug.debug"] = true, _set_host_window_icon = true, _apply_system_settings = true}
-- Native loops that are not yet charged as they go: with a huge count they
-- hold the machine (a freeze, not a memory fault). Left out until they are.
SKIP["table.move"] = true
local SIGNALS = {22, 23, 35, 36, 37, 38, 41}
local names, fns = {}, {}
local function add(name, f)
  if type(f) == "function" and not SKIP[name] then names[#names + 1] = name fns[#fns + 1] = f end
end
local globals = {}
for k in pairs(_G) do if type(k) == "string" then globals[#globals + 1] = k end end
-- pairs order differs between runs: sort so a seed picks the same binding
local function sort(t)
  for i = 2, #t do local j = i while j > 1 and t[j] < t[j - 1] do t[j], t[j - 1] = t[j - 1], t[j] j = j - 1 end end
end
sort(globals)
for _, k in ipairs(globals) do
  local v = _G[k]
  if type(v) == "function" then add(k, v)
  elseif type(v) == "table" and k ~= "_G" and k ~= "USERDATA" then
    local sub = {}
    for kk, vv in pairs(v) do if type(kk) == "string" and type(vv) == "function" then sub[#sub + 1] = kk end end
    sort(sub)
    for _, kk in ipairs(sub) do add(k .. "." .. kk, v[kk]) end
  end
end
local methods = {}
if type(USERDATA) == "table" then
  for k, v in pairs(USERDATA) do
    if type(k) == "string" and type(v) == "function" and k:sub(1, 2) ~= "__" then methods[#methods + 1] = k end
  end
  sort(methods)
end

local function args_for(name)
  local a = {}
  local n = r(7) - 1
  for i = 1, n do a[i] = VALUE(0) end
  if name == "_signal" then a[1] = pick(SIGNALS) end
  if name == "_kill_process" or name == "_run_process_slice" or name == "_ppeek" or name == "_ppeek4"
     or name == "_process_state" or name == "_blit_process_video" then
    -- never the system's processes or the driver
    if type(a[1]) == "number" and a[1] <= driver then a[1] = pid() end
  end
  if name == "debug.sethook" then a = {} end
  if name == "collectgarbage" and a[1] == "stop" then a[1] = nil end
  return a, n
end

local function one_call()
  local f, name, a, n
  if #methods > 0 and chance(3) then
    local m = pick(methods)
    name, f = "ud:" .. m, USERDATA[m]
    a, n = args_for(name)
    table.insert(a, 1, pick(arrays) or new_array())
    n = n + 1
  else
    local i = r(#fns)
    name, f = names[i], fns[i]
    a, n = args_for(name)
  end
  local call = function() return f(table.unpack(a, 1, n)) end
  local ctx = r(8)
  if ctx <= 3 then
    pcall(call)
  elseif ctx == 4 then
    local co = coroutine.create(call)
    for i = 1, 3 do if coroutine.status(co) ~= "suspended" then break end coroutine.resume(co) end
  elseif ctx == 5 then
    setmetatable({}, {__gc = function() pcall(call) end})
    if chance(4) then collectgarbage() end
  elseif ctx == 6 then
    pcall(function()
      local c <close> = setmetatable({}, {__close = function() pcall(call) end})
      if chance(2) then error("unwind") end
    end)
  elseif ctx == 7 then
    local done = false
    debug.sethook(function()
      if done then return end
      done = true
      pcall(call)
    end, "", 7)
    for i = 1, 20 do local _ = i * 2 end
    debug.sethook()
  else
    -- an array used by the kernel, then dropped or reshaped while in use
    local u = new_array()
    if u then
      local how = r(4)
      if how == 1 then pcall(_map_ram, u, pick({0x10000, 0x80000, 0x100000, 0x8000})) end
      if how == 2 then pcall(_set_draw_target, u) end
      if how == 3 then pcall(_set_spr, r(64) - 1, u) end
      if how == 4 then pcall(_map_ram, u, 0x100000) end
      if chance(2) then pcall(u.mutate, u, "u8", 1, 1) end
      if chance(2) then _unmap_ram(u) end
      if chance(2) then
        -- a careless script empties every table the debug library shows
        for k, v in pairs(debug.getregistry()) do
          if type(v) == "table" and k ~= 2 then for kk in pairs(v) do v[kk] = nil end end
        end
      end
      for i = 1, #arrays do if arrays[i] == u then table.remove(arrays, i) break end end
      u = nil
      collectgarbage()
      pcall(call)
      pcall(rectfill, 0, 0, 500, 300, 7) pcall(spr, r(64) - 1, 0, 0) pcall(poke, 0x80000, 1)
      pcall(mget, 1, 1) pcall(print, "x", 0, 0)
    end
  end
end

for i = 1, 4 do new_array() end
for i = 1, calls do
  one_call()
  if i % 25 == 0 then
    pcall(_set_draw_target)
    flip()
  end
end
]==]

local seed = FUZZ_SEED or 1
local seconds = FUZZ_SECONDS or 10
local me = pid()

-- Host milliseconds, from the stamp of a message sent to ourselves.
local function now_ms()
  send_message(me, {fuzz_clock = true})
  local t
  repeat
    local m = _read_message()
    if m and m.fuzz_clock and m._from == me then t = m._sent_t end
  until not m
  return t or 0
end

local function child_code(cs)
  return "FUZZ_CHILD_SEED = " .. cs .. " FUZZ_DRIVER = " .. me .. " FUZZ_CALLS = 300\n" .. ENGINE
end

local function run_child(cs)
  _printh("fuzz: child seed " .. cs)
  local id = _create_process_from_code(child_code(cs), "fuzz", "/apps/fuzz.lua")
  if not id then return end
  for f = 1, 40 do
    if _process_state(id) == -1 then break end
    flip()
  end
  if (cs % 3) == 0 then _kill_process(id, 1) flip() end
  _kill_process(id)
  -- whatever the child started goes too
  for _, p in ipairs(_get_process_list()) do
    if p.id > me then _kill_process(p.id) end
  end
  flip()
end

_printh("fuzz: seed " .. seed .. " for " .. seconds .. " s")
local rounds = 0
if FUZZ_CHILD then
  run_child(FUZZ_CHILD)
  rounds = 1
else
  local x = seed
  local start = now_ms()
  while now_ms() - start < seconds * 1000 do
    x = (x * 6364136223846793005 + 1442695040888963407)
    run_child((x >> 33) | 0)
    rounds = rounds + 1
  end
end
_printh("fuzz: done, " .. rounds .. " rounds")
