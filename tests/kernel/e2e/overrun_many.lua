-- Sixty processes each overrun their first slice by far (a 10 MB string.rep,
-- some 30 ms: all sixty in one frame would hold it near 2 s). The overruns do
-- not add up in one frame: the machine keeps making frames, none more than
-- 1 s apart.
-- expect: e2e overrun many: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
for i = 1, 60 do
  _create_process_from_code("local s = string.rep('x', 10000000) s = nil collectgarbage() while true do end",
    "rep", "/apps/rep.lua")
end
local worst, took = gaps.measure(90)
_printh(string.format("longest gap %d ms, 90 frames in %d ms", worst, took))
if worst <= 1000 * gaps.slack then _printh("e2e overrun many: ok") end
