-- Allocations that would take a process past its memory limit fail at once:
-- each child here used to take gigabytes of host memory for seconds.
-- peak-mb-below: 400
-- expect: e2e process_limit: ok
local me = pid()
local function now()
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    t = m._sent_t or t
    m = _read_message()
  end
  return t
end
local ONE_MB_2000 = "local s = string.rep('x', 1 << 20) local t = {} for i = 1, 2000 do t[i] = s end\n"
local cases = {
  {"string.rep", "local s = string.rep('x', 2 ^ 31 - 1)"},
  {"table.concat", ONE_MB_2000 .. "local c = table.concat(t)"},
  {"fod", ONE_MB_2000 .. "local c = fod(t)"},
  {"send_message", ONE_MB_2000 .. "send_message(" .. me .. ", t)"},
  {"concatenation", "local s = string.rep('x', 8 << 20) s = s .. s local t = {} for i = 1, 32 do t[i] = s .. i end"},
  -- caught, the memory error still ends the process
  {"pcall", "local ok, e = pcall(string.rep, 'x', 2 ^ 31 - 1) while true do flip() end"},
}
local bad = 0
for _, c in ipairs(cases) do
  local id = _create_process_from_code(c[2], "hog", "/apps/hog.lua")
  local frames = 0
  while _process_state(id) ~= -1 and frames < 600 do
    flip()
    frames = frames + 1
    while _read_message() do end
  end
  local ok = _process_state(id) == -1
  if not ok then
    bad = bad + 1
    _kill_process(id)
  end
  _printh(string.format("process_limit %-13s ended after %3d frames%s", c[1], frames, ok and "" or "  FAIL"))
end
if bad == 0 then _printh("e2e process_limit: ok") end
-- on for a moment, so that the resident size is sampled after the cases
local t0 = now()
while now() - t0 < 300 do flip() end
