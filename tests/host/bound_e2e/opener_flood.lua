-- URLs handed to the desktop opener in a loop: a few go through, the rest are
-- refused with a result at once, and the machine keeps making frames.
-- expect: e2e bound opener: first opens ok
-- expect: e2e bound opener: refusals ok
-- expect: e2e bound opener: ok
-- max-opens: 8
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local function say(ok, what) _printh("e2e bound opener: " .. what .. (ok and " ok" or " FAIL")) end

-- The case as a script would write it: 300 opens in one frame.
local handed, refused, other = 0, 0, 0
for i = 1, 300 do
  local r = table.pack(_open_host_path("https://example.invalid/" .. i))
  if r.n == 0 then handed = handed + 1
  elseif r.n == 2 and r[1] == false and r[2] == "too many opens" then refused = refused + 1
  else other = other + 1 end
end
_printh("opens handed " .. handed .. ", refused " .. refused .. ", other " .. other)
say(handed >= 1 and handed <= 4, "first opens")
say(refused == 300 - handed and other == 0, "refusals")

-- A child that never stops asking: frames keep coming.
local id = _create_process_from_code(
  "local i = 0 while true do i = i + 1 _open_host_path('https://example.invalid/c' .. i) end",
  "opener", "/apps/opener.lua")
local worst, took = gaps.measure(60)
_kill_process(id)
_printh(string.format("opener loop longest gap %d ms, 60 frames in %d ms", worst, took))
if worst <= 1000 * @SLACK@ then _printh("e2e bound opener: ok") end
_signal(33)
