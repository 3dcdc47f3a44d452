-- Settings applied in a loop by a child process, in a window: the window is
-- rebuilt a few times a second at most, so this process keeps getting frames.
-- One rebuild of the window under the virtual X server costs the host about
-- half a second by itself (a new GL context), more on a busy machine, so the
-- cases that rebuild it may show one rebuild as their longest gap; the loop
-- without a rebuild must stay within a second.
-- window
-- expect: e2e bound settings: ok
-- max-windows: 60
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local cases = {  -- name, loop, longest gap allowed (ms)
  {"pixel_scale", "while true do for i = 1, 100 do _apply_system_settings({pixel_scale = 1 + i % 2, fullscreen = false}) end end", 1000},
  {"pixel_perfect", "local i = 0 while true do i = i + 1 _apply_system_settings({pixel_perfect = i % 2 == 1, stretch = i % 3 == 1}) end", 2000},
  {"allow_highdpi", "local i = 0 while true do i = i + 1 _apply_system_settings({allow_highdpi = i % 2 == 1}) end", 2000},
  {"fullscreen", "local i = 0 while true do i = i + 1 _apply_system_settings({fullscreen = i % 2 == 1}) end", 2000},
}
local bad = 0
for _, c in ipairs(cases) do
  local id = _create_process_from_code(c[2], "settings", "/apps/settings.lua")
  local worst, took = gaps.measure(40)
  _kill_process(id)
  local ok = worst <= c[3] * @SLACK@
  if not ok then bad = bad + 1 end
  _printh(string.format("settings %-13s longest gap %4d ms, 40 frames in %5d ms%s", c[1], worst, took, ok and "" or "  FAIL"))
end
-- Back to a plain window before the end.
_apply_system_settings({fullscreen = false, pixel_perfect = true, stretch = false})
for i = 1, 30 do flip() end
if bad == 0 then _printh("e2e bound settings: ok") end
_signal(33)
