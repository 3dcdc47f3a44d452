-- The share of a frame depends on the system flag, not on the path: a
-- program's child named under /system/ that never yields gets a program
-- process's share, and the program keeps its frames.
-- expect: e2e system path share: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local hog = _create_process_from_code("while true do end", "hog", "/system/hog.lua")
local flags = {}
for _, p in ipairs(_get_process_list()) do flags[p.id] = p.system end
local worst, took = gaps.measure(30)
_printh(string.format("longest gap %d ms, 30 frames in %d ms", worst, took))
if flags[hog] == false and flags[3] == true and flags[pid()] == false and worst <= 1000 * gaps.slack then
  _printh("e2e system path share: ok")
end
