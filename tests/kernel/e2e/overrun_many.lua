-- Sixty processes each overrun their first slice by far (a 10 MB string.rep,
-- some 30 ms: all sixty in one frame would hold it near 2 s). The overruns do
-- not add up in one frame: the machine keeps making frames, none more than
-- 1 s apart.
-- expect: e2e overrun many: ok
local me = pid()
local function now()
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    if m.tick then t = m._sent_t end
    m = _read_message()
  end
  return t
end
for i = 1, 60 do
  _create_process_from_code("local s = string.rep('x', 10000000) s = nil collectgarbage() while true do end",
    "rep", "/apps/rep.lua")
end
flip()
local t0 = now()
local last, worst = t0, 0
for i = 1, 90 do
  flip()
  local t = now()
  if t - last > worst then worst = t - last end
  last = t
end
_printh(string.format("longest gap %d ms, 90 frames in %d ms", worst, last - t0))
if worst <= 1000 then _printh("e2e overrun many: ok") end
