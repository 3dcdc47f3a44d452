-- What the system does with a text a process hands it costs time in
-- proportion to what it shows: a process that ends with a 3 MB error (plain
-- or of bytes that are escaped four times over), or sends the window
-- manager a notification or report as long as a system process takes, leaves
-- no gap over 1 s and a mean frame of at most 34 ms, and what is printed of
-- it is cut with a mark. A 3 MB message to the window manager is refused.
-- expect: e2e report bound: ok
-- expect: more bytes)
-- expect: send_message: too long for a system process
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local BIG, LONG = 3000000, 60000
local cases = {
  {"error", "error(string.rep('x', BIG))"},
  {"error of high bytes", "error(string.rep('\\200', BIG))"},
  {"notification", "send_message(3, {event = 'user_notification', content = string.rep('n', LONG)})"},
  {"report", "send_message(3, {event = 'report_error', content = string.rep('r', LONG)})"},
  {"report header", "send_message(3, {event = 'report_error', content = '*' .. string.rep('h', LONG)})"},
  {"3 MB notification",
   "_printh(select(2, send_message(3, {event = 'user_notification', content = string.rep('n', BIG)})))"},
}
local frames, bad = 40, 0
for _, c in ipairs(cases) do
  -- a second of host time apart: making a 3 MB message is a long call
  local t = gaps.now()
  repeat flip() until gaps.now() - t > 1000
  _create_process_from_code("local BIG, LONG = " .. BIG .. ", " .. LONG .. " " .. c[2], "big", "/apps/big.lua")
  local worst, took = gaps.measure(frames)
  local ok = worst <= 1000 * gaps.slack and took <= 34 * frames * gaps.slack
  if not ok then bad = bad + 1 end
  _printh(string.format("%-20s longest gap %5d ms, mean frame %5.1f ms%s", c[1], worst, took / frames,
    ok and "" or "  FAIL"))
end
if bad == 0 then _printh("e2e report bound: ok") end
