-- A process that loops over a call that cannot yield and holds the host far
-- past its budget (a slow match under pcall) owes for it and sits out whole
-- slices until that is paid, and all such calls together draw on a bounded
-- share of host time: the machine keeps its frame rate (no gap over 1 s, a
-- mean frame of at most 34 ms) and the calls come at most one in ten frames.
-- expect: e2e long call debt: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local child = _create_process_from_code([[
local s, n = string.rep("a", 20000), 0
while true do
  pcall(string.find, s, ".-.-.-.-.-.-b")
  n = n + 1
  poke4(0x80000, n)
end]], "matcher", "/apps/matcher.lua")
local frames = 60
local worst, took = gaps.measure(frames)
local calls = _ppeek4(child, 0x80000)
_printh(string.format("longest gap %d ms, mean frame %.1f ms, %d calls in %d frames", worst, took / frames, calls,
  frames))
if worst <= 1000 * gaps.slack and took <= 34 * frames * gaps.slack and calls * 10 <= frames + 10 then
  _printh("e2e long call debt: ok")
end
