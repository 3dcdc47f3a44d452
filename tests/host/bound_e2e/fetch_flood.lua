-- 700 downloads asked for from a server that sends one byte a second: 64
-- are taken (a few run at once, the rest wait their turn), the others refused. Descriptors and threads stay few, another
-- process still downloads, saving a file works and frames keep coming.
-- expect: e2e bound fetch: ids ok
-- expect: e2e bound fetch: waiting ok
-- expect: e2e bound fetch: other process ok
-- expect: e2e bound fetch: save ok
-- expect: e2e bound fetch: frames ok
-- max-fds: 80
-- max-threads: 40
local base = "@BASE@"
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local me = pid()
local got  -- what the other process downloaded
local function now() return gaps.now(function(m) got = m.got or got end) end
local function say(ok, what) _printh("e2e bound fetch: " .. what .. (ok and " ok" or " FAIL")) end

local ids, refusals = {}, 0
for i = 1, 700 do
  local id, err = _fetch_remote(base .. "drip/" .. i)
  ids[i] = id
  if id == nil and err == "too many downloads" then refusals = refusals + 1 end
end
-- One process holds at most 64 downloads until it reads them: the rest are
-- refused with a reason, none is dropped in silence.
say(math.type(ids[64]) == "integer" and ids[64] == ids[1] + 63 and ids[65] == nil and refusals == 636, "ids")
-- Waiting jobs give no result yet (nor an error).
local quiet = 0
for i = 1, 64 do if select("#", _fetch_remote_result(ids[i])) == 0 then quiet = quiet + 1 end end
say(quiet == 64, "waiting")

-- Another process downloads while the flood waits; this one counts frames.
_create_process_from_code(
  "local id = _fetch_remote('" .. base .. "hello.txt')" ..
  " while true do local t = _fetch_remote_result(id) if t then send_message(" .. me .. ", {got = t}) break end flip() end",
  "other", "/apps/other.lua")
local t0 = now()
local last, worst, frames = t0, 0, 0
while last - t0 < 10000 and not (got and frames >= 120) do
  flip()
  frames = frames + 1
  local t = now()
  if t - last > worst then worst = t - last end
  last = t
end
say(got == "hello world", "other process")
store("/bound_save.txt", "saved during a flood")
say(fetch("/bound_save.txt") == "saved during a flood", "save")
_printh("longest frame gap " .. worst .. " ms")
say(worst <= 1000 * @SLACK@, "frames")
_signal(33)
