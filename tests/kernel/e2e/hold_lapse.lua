-- A child that holds the system keeps the program from its frames only for
-- a few seconds (the hold's bound, 5 s): then the hold lapses and the child
-- cannot take it again, whether it never lets go or lets go and takes it
-- again every frame.
-- expect: e2e hold lapse: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local cases = {
  {"never lets go", "_signal(40) while true do flip() end"},
  {"takes it again", "while true do _signal(41) _signal(40) flip() end"},
}
local bad = 0
for _, c in ipairs(cases) do
  -- a hold taken within a second of the last one's end continues it
  local t = gaps.now()
  repeat flip() until gaps.now() - t > 1500
  local id = _create_process_from_code(c[2], "holder", "/apps/holder.lua")
  local worst, took = gaps.measure(60)
  _kill_process(id)
  local ok = worst >= 4000 and worst <= 5000 + 1000 * gaps.slack
  if not ok then bad = bad + 1 end
  _printh(string.format("hold %-14s longest gap %5d ms, 60 frames in %5d ms%s", c[1], worst, took, ok and "" or "  FAIL"))
end
if bad == 0 then _printh("e2e hold lapse: ok") end
