-- One process cannot spend the host time another needs for its long calls:
-- beside a sibling that keeps making matches that cannot end, this
-- program's own gsub, whose callback runs long past the ceiling of cycles
-- for a call that cannot yield, completes every time.
-- expect: e2e long call share: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local sibling = "local s = string.rep('a', 20000) while true do pcall(string.find, s, '.-.-.-.-.-.-b') end"
local function wait(ms)
  local t = gaps.now()
  repeat flip() until gaps.now() - t > ms
end
-- some 8 M cycles of callback: three times the ceiling
local text = string.rep("x", 200)
local function work(c)
  local t = 0
  for i = 1, 10000 do t = t + i end
  return c
end
local id = _create_process_from_code(sibling, "sibling", "/apps/sibling.lua")
wait(1000)
local done, why = 0, ""
for try = 1, 5 do
  wait(2500 * gaps.slack)  -- its own share refills meanwhile
  local t0 = gaps.now()
  local ok, err = pcall(string.gsub, text, ".", work)
  if ok then done = done + 1 else why = tostring(err) end
  _printh(string.format("try %d: %s in %d ms", try, ok and "done" or "failed", gaps.now() - t0))
end
_kill_process(id)
if done == 5 then
  _printh("e2e long call share: ok")
else
  _printh(string.format("e2e long call share: FAIL %d of 5 done: %s", done, why))
end
