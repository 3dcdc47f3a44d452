-- A new process owes nothing: a program that starts one every frame, each
-- making one slow match that cannot yield, would hold every frame for the
-- whole long-call allowance. What all processes together hold is bounded:
-- no gap over 1 s, a mean frame of at most 34 ms.
-- expect: e2e long call spawn: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local code = [[local s = string.rep("a", 20000) pcall(string.find, s, ".-.-.-.-.-.-b")]]
local frames = 90
flip()
local t0 = gaps.now()
local last, worst = t0, 0
for i = 1, frames do
  _create_process_from_code(code, "match" .. i, "/apps/match.lua")
  flip()
  local t = gaps.now()
  worst = math.max(worst, t - last)
  last = t
end
local took = last - t0
_printh(string.format("longest gap %d ms, mean frame %.1f ms", worst, took / frames))
if worst <= 1000 * gaps.slack and took <= 34 * frames * gaps.slack then _printh("e2e long call spawn: ok") end
