-- The program's downloads against its helpers' hoarding: four helpers hold
-- two downloads each of a server that answers and then sends nothing, four
-- more ask for downloads that fail at once and never read them. The program
-- still gets an id and its download runs within moments; the stalled ones
-- fail after the stall timeout, and the unread failures give their ids up.
-- limit: 110
-- expect: e2e download focus: program's download ok
-- expect: e2e download focus: program's id ok
-- expect: e2e download focus: stalls end ok
-- expect: e2e download focus: unread ids freed ok
-- max-threads: 40
local base = "@BASE@"
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local me = pid()
local reports = {}
local function now() return gaps.now(function(m) reports[#reports + 1] = m end) end
local function say(ok, what) _printh("e2e download focus: " .. what .. (ok and " ok" or " FAIL")) end

-- Each helper tells the time by messages to itself, as the frame-gap helper does.
local clock = "local me = pid() local function now() send_message(me, {tick = true}) local t, m = nil, _read_message()" ..
  " while m do if m.tick then t = m._sent_t end m = _read_message() end return t end "
-- Two downloads that stall; each helper polls them and says when they failed.
local staller = clock .. "local t0 = now() local ids = {_fetch_remote('" .. base .. "stall/' .. me .. 'a')," ..
  " _fetch_remote('" .. base .. "stall/' .. me .. 'b')} send_message(" .. me .. ", {asked = 'stall'})" ..
  " local left = 2 while left > 0 do for i = 1, 2 do if ids[i] then local v, meta, err = _fetch_remote_result(ids[i])" ..
  " if v ~= nil or err ~= nil then ids[i] = nil left = left - 1 if err == 'could not download' then" ..
  " send_message(" .. me .. ", {stalled = now() - t0}) end end end end flip() end while true do flip() end"
-- Downloads that fail at once, asked for until refused and never read; then
-- one more is asked for now and then until one is given.
local hoarder = clock .. "local held, first = 0, nil while true do local id = _fetch_remote('x:' .. held + 1)" ..
  " if not id then break end first = first or id held = held + 1 end local t0 = now()" ..
  " send_message(" .. me .. ", {asked = 'hoard', held = held})" ..
  " while true do for i = 1, 10 do flip() end if _fetch_remote('x:again') then break end end" ..
  " send_message(" .. me .. ", {freed = now() - t0, held = held, old_gone = first == nil or" ..
  " select('#', _fetch_remote_result(first)) == 0}) while true do flip() end"

local helpers = {}
-- Waits until n more helpers have said they asked; returns the ids they hold.
local function asked_by(n)
  local t, held = now(), 0
  while n > 0 and now() - t < 20000 do
    for i = #reports, 1, -1 do
      local m = reports[i]
      if m.asked then n, held = n - 1, held + (m.held or 2) table.remove(reports, i) end
    end
    flip()
  end
  return held
end
-- The program's own download of a file answered at once: an id, and its
-- result within moments.
local function download(what)
  local ta = now()
  local id, why = _fetch_remote(base .. "hello.txt")
  local v, err
  while id and now() - ta < 5000 * @SLACK@ do
    v, _, err = _fetch_remote_result(id)
    if v ~= nil or err ~= nil then break end
    flip()
  end
  _printh(what .. ": id " .. tostring(id) .. " " .. tostring(why) .. ", got " .. tostring(v) .. " " ..
    tostring(err) .. " after " .. (now() - ta) .. " ms")
  return math.type(id) == "integer", v == "hello world"
end

local t0 = now()
for i = 1, 4 do helpers[#helpers + 1] = _create_process_from_code(staller, "staller", "/apps/staller" .. i .. ".lua") end
asked_by(4)
local tw = now()  -- a moment for the stalls to connect
while now() - tw < 1000 do flip() end
local _, got = download("beside the stalls")
say(got, "program's download")

for i = 1, 4 do helpers[#helpers + 1] = _create_process_from_code(hoarder, "hoarder", "/apps/hoarder" .. i .. ".lua") end
_printh("hoarders hold " .. asked_by(4) .. " ids")
local has_id
has_id, got = download("beside the hoarders")
say(has_id and got, "program's id")

-- The stalls end by themselves, and the unread failures leave the table.
local stalled, freed = {}, {}
while (#stalled < 8 or #freed < 4) and now() - t0 < 90000 do
  for _, m in ipairs(reports) do
    if m.stalled then stalled[#stalled + 1] = m.stalled end
    if m.freed then freed[#freed + 1] = m end
  end
  reports = {}
  flip()
end
local ok = #stalled == 8
for _, ms in ipairs(stalled) do
  _printh("a stalled download failed after " .. ms .. " ms")
  ok = ok and ms >= 20000 and ms <= 60000
end
say(ok, "stalls end")
-- A hoarder that held its 64 gets a new id once its own failures expire
-- (others may get one sooner, when the stalls give theirs up).
ok = #freed == 4
local full = 0
for _, m in ipairs(freed) do
  _printh("a hoarder of " .. m.held .. " ids got a new one after " .. m.freed .. " ms; its first id gone: " ..
    tostring(m.old_gone))
  if m.held == 64 then
    full = full + 1
    ok = ok and m.freed >= 20000 and m.freed <= 60000 and m.old_gone
  end
end
ok = ok and full > 0
say(ok, "unread ids freed")
for _, h in ipairs(helpers) do _kill_process(h) end
_signal(33)
