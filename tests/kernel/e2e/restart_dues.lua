-- What a process owes survives its restart: a child that overspends by
-- far in one call and restarts itself still sits out its debt, and a child
-- whose hold lapsed, that waits past the gap between holds and restarts
-- itself, may not hold again.
-- expect: e2e restart dues: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local me = pid()
local bad = 0

-- debt: counted in runs of a heavy child against frames of a light one.
-- The heavy one asks for its restart inside a callback that cannot yield
-- and spends some 2.4 M cycles (nine frames): the restart comes at the end
-- of that slice, before anything is paid.
local heavy = [[
send_message(ME, {heavy = true})
local function work(c)
  _kill_process(pid(), 1)
  local t = 0
  for i = 1, 10000 do t = t + i end
  return c
end
string.gsub(string.rep("x", 60), ".", work)]]
local light = "while true do send_message(ME, {light = true}) flip() end"
local hid = _create_process_from_code(heavy:gsub("ME", me), "heavy", "/apps/heavy.lua")
local lid = _create_process_from_code(light:gsub("ME", me), "light", "/apps/light.lua")
local h, l = 0, 0
for i = 1, 60 do
  gaps.now(function(m)
    if m.heavy then h = h + 1 end
    if m.light then l = l + 1 end
  end)
  flip()
end
_kill_process(hid)
_kill_process(lid)
local ok = l >= 40 and h * 3 < l
if not ok then bad = bad + 1 end
_printh(string.format("debt: heavy ran %d times, light %d%s", h, l, ok and "" or "  FAIL"))

-- hold: this program is held back while the child holds; gaps of 3 s and
-- more are holds
local holder = [[
local function now()
  send_message(pid(), {tick = true})
  local t, m = nil, _read_message()
  while m do t = m._sent_t or t m = _read_message() end
  return t
end
_signal(40)
local t0 = now()
repeat flip() until now() - t0 > 6100
_kill_process(pid(), 1)
flip()]]
-- a hold taken within a second of the last one's end continues it
local t = gaps.now()
repeat flip() until gaps.now() - t > 1500
local id = _create_process_from_code(holder, "holder", "/apps/holder.lua")
local start = gaps.now()
local last, holds = start, 0
repeat
  flip()
  local t = gaps.now()
  if t - last >= 3000 then holds = holds + 1 end
  last = t
until t - start > 16000
_kill_process(id)
ok = holds == 1
if not ok then bad = bad + 1 end
_printh(string.format("hold: %d hold(s) in %d ms%s", holds, last - start, ok and "" or "  FAIL"))
if bad == 0 then _printh("e2e restart dues: ok") end
