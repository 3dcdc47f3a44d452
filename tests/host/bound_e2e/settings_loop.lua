-- Settings applied in a loop by a child process, in a window: the window is
-- rebuilt a few times a second at most, so this process keeps getting frames.
-- window
-- expect: e2e bound settings: ok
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
local cases = {
  {"pixel_scale", "while true do for i = 1, 100 do _apply_system_settings({pixel_scale = 1 + i % 2, fullscreen = false}) end end"},
  {"fullscreen", "local i = 0 while true do i = i + 1 _apply_system_settings({fullscreen = i % 2 == 1}) end"},
  {"pixel_perfect", "local i = 0 while true do i = i + 1 _apply_system_settings({pixel_perfect = i % 2 == 1, stretch = i % 3 == 1}) end"},
}
local bad = 0
for _, c in ipairs(cases) do
  local id = _create_process_from_code(c[2], "settings", "/apps/settings.lua")
  flip()
  local t0 = now()
  local last, worst = t0, 0
  for i = 1, 40 do
    flip()
    local t = now()
    if t - last > worst then worst = t - last end
    last = t
  end
  _kill_process(id)
  local ok = worst <= 1000
  if not ok then bad = bad + 1 end
  _printh(string.format("settings %-13s longest gap %4d ms, 40 frames in %5d ms%s", c[1], worst, last - t0, ok and "" or "  FAIL"))
end
-- The last values asked for are the ones the window gets.
_apply_system_settings({fullscreen = false, pixel_perfect = true, stretch = false})
for i = 1, 30 do flip() end
if bad == 0 then _printh("e2e bound settings: ok") end
_signal(33)
