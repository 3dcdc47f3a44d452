-- Many processes each holding 30 MB meet the machine's total (set to 256 MB
-- here): the ones that pass it end as out of memory instead of taking host
-- memory without bound.
-- memory-mb: 256
-- peak-mb-below: 450
-- expect: e2e machine_total: ok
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
local HOLD = "local s = string.rep('x', 1 << 20) local t = {} for i = 1, 29 do t[i] = s .. i end " ..
  "send_message(" .. me .. ", {full = true}) while true do flip() end"
local ids = {}
for i = 1, 60 do ids[i] = _create_process_from_code(HOLD, "holder", "/apps/holder.lua") end
local full, frames = 0, 0
while frames < 3000 do
  flip()
  frames = frames + 1
  local alive = 0
  for i = 1, 60 do if _process_state(ids[i]) == 0 then alive = alive + 1 end end
  -- every holder has either got its 30 MB or ended
  local m = _read_message()
  while m do
    if m.full then full = full + 1 end
    m = _read_message()
  end
  if full == alive then break end
end
for i = 1, 60 do _kill_process(ids[i]) end
local ok = full > 0 and full < 60 and full * 30 <= 256
_printh(string.format("machine_total: %d of 60 holders got 30 MB after %d frames%s", full, frames, ok and "" or "  FAIL"))
if ok then _printh("e2e machine_total: ok") end
local t0 = now()
while now() - t0 < 300 do flip() end
