-- A process killed while the budget holds its coroutine stopped: a finalizer
-- that runs as the process closes traces the coroutine, whose stack is in
-- use up to its frame's end, and reports what it found.
-- expect: e2e stopped_traceback: ok
local bad = {}
local child = _create_process_from_code([[
local co = coroutine.create(function() local x = 0 while true do x = x + 1 end end)
reporter = setmetatable({}, {__gc = function()
  send_message(]] .. pid() .. [[, {tb = debug.traceback(co, "closing"), status = coroutine.status(co)})
end})
coroutine.resume(co)
]], "spinner", "/apps/spinner.lua")
for i = 1, 5 do flip() end
if _process_state(child) == -1 then bad[#bad + 1] = "child ended early" end
_kill_process(child)
local got
for i = 1, 10 do
  flip()
  repeat
    local m = _read_message()
    if m and m.tb then got = m end
  until not m
  if got then break end
end
if not got then
  bad[#bad + 1] = "no report"
else
  if got.tb ~= "closing\nstack traceback:\n\tspinner:1: in function <spinner:1>" then
    bad[#bad + 1] = "traceback " .. got.tb
  end
  if got.status ~= "normal" then bad[#bad + 1] = "status " .. tostring(got.status) end
end
_printh("e2e stopped_traceback: " .. (#bad == 0 and "ok" or "FAIL " .. table.concat(bad, ",")))
