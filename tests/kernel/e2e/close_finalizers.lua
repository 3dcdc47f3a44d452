-- Finalizers that run while the kernel closes a process's script state may
-- ask to kill or restart processes: nothing nests, nothing is lost.
-- expect: e2e close_finalizers: ok
local bad = {}
local function wait(n) for i = 1, n or 3 do flip() end end
local function alive(id) return _process_state(id) ~= -1 end

-- a child that kills itself from a finalizer as it ends
local a = _create_process_from_code(
  "setmetatable({}, {__gc = function() _kill_process(pid()) end})", "a", "/apps/a.lua")
wait()
if alive(a) then bad[#bad + 1] = "self kill" end

-- the same, restarting itself
local b = _create_process_from_code(
  "setmetatable({}, {__gc = function() _kill_process(pid(), 1) end})", "b", "/apps/b.lua")
wait()
if alive(b) then bad[#bad + 1] = "self restart" end

-- a child that kills an older process from its finalizer
local old = _create_process_from_code("while true do flip() end", "old", "/apps/old.lua")
local keep = _create_process_from_code("while true do flip() end", "keep", "/apps/keep.lua")
local c = _create_process_from_code(
  "setmetatable({}, {__gc = function() _kill_process(" .. old .. ") end})", "c", "/apps/c.lua")
wait()
if alive(old) then bad[#bad + 1] = "older not killed" end
if not alive(keep) then bad[#bad + 1] = "bystander lost" end
if alive(c) then bad[#bad + 1] = "killer left" end
local seen = {}
for _, p in ipairs(_get_process_list()) do
  if seen[p.id] then bad[#bad + 1] = "listed twice " .. p.id end
  seen[p.id] = true
end
if not seen[pid()] then bad[#bad + 1] = "self missing" end

-- killed by its parent, its finalizer restarts a sibling and kills itself
local sib = _create_process_from_code("send_message(" .. pid() .. ", {hi = 1}) while true do flip() end",
  "sib", "/apps/sib.lua")
local d = _create_process_from_code(
  "setmetatable({}, {__gc = function() _kill_process(" .. sib .. ", 1) _kill_process(pid()) end}) while true do flip() end",
  "d", "/apps/d.lua")
wait()
_kill_process(d)
wait()
local hi = 0
repeat local m = _read_message() if m and m.hi then hi = hi + 1 end until not m
if alive(d) or not alive(sib) or hi ~= 2 then bad[#bad + 1] = "sibling restart " .. hi end
_kill_process(keep) _kill_process(sib)
wait()
_printh("e2e close_finalizers: " .. (#bad == 0 and "ok" or "FAIL " .. table.concat(bad, ",")))
