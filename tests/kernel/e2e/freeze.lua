-- Native loops whose length a script controls, and slow pattern matches, run
-- in a child one after the other (each called again and again under pcall)
-- while this process measures the longest gap between its own frames.
-- expect: e2e freeze: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local LONG = "local t = setmetatable({}, {__len = function() return 1 << 62 end, __index = rawget, __newindex = rawset})\n"
local cases = {
  {"count", LONG .. "while true do pcall(count, t, 1) end"},
  {"del", LONG .. "while true do pcall(del, t, 1) end"},
  {"table.remove", LONG .. "while true do pcall(table.remove, t, 1) end"},
  {"table.insert", LONG .. "while true do pcall(table.insert, t, 1, 'x') end"},
  {"add", LONG .. "while true do pcall(add, t, 'x', 1) end"},
  {"deli", LONG .. "while true do pcall(deli, t, 1) end"},
  {"table.move", "while true do pcall(table.move, {}, 1, 1 << 62, 2) end"},
  {"string.find", "local s = string.rep('a', 20000) while true do pcall(string.find, s, '.-.-.-.-.-.-b') end"},
}
local bad = 0
for _, c in ipairs(cases) do
  local id = _create_process_from_code(c[2], "freeze", "/apps/freeze.lua")
  local worst, took = gaps.measure(30)
  _kill_process(id)
  local ok = worst <= 1000 * gaps.slack and took <= 15000 * gaps.slack
  if not ok then bad = bad + 1 end
  _printh(string.format("freeze %-12s longest gap %4d ms, 30 frames in %5d ms%s", c[1], worst, took, ok and "" or "  FAIL"))
end
if bad == 0 then _printh("e2e freeze: ok") end
