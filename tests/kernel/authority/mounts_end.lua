-- A process's mounts end with it, however it ends, and free their slots:
-- processes that mount and end one after the other never fill the table.
-- Mounts of cartridges it opened are no process's: they stay, with what it
-- wrote into them.
-- expect: e2e mounts_end: done
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function check(name, ok) if not ok then _printh("FAIL mounts_end: " .. name) end end
local me = pid()
mkdir("/ram/sub")
store("/ram/sub/f.txt", "kept", RAW)
mkdir("/elsewhere")

-- Runs a helper until it has ended (or the program ends it after `frames`);
-- returns what it sent.
local function run(code, frames)
  local id = _create_process_from_code(code, "helper", "/apps/helper.lua")
  local got
  for i = 1, 300 do
    flip()
    local m = _read_message()
    while m do got = m.got or got m = _read_message() end
    if _process_state(id) == -1 then break end
    if frames and i >= frames then _kill_process(id) end
  end
  check("helper ended", _process_state(id) == -1)
  return got
end

local ends = {  -- how the helper ends after mounting; frames before the program kills it
  {"returns", "", nil},
  {"errors", " error('on purpose')", nil},
  {"killed", " while true do flip() end", 5},
}
for _, e in ipairs(ends) do
  local got = run("local ok = mount('/theirs', '/ram/sub') == nil and fetch('/theirs/f.txt') == 'kept'" ..
    " send_message(" .. me .. ", {got = ok})" .. e[2], e[3])
  check(e[1] .. ": mounted", got == true)
  check(e[1] .. ": mount undone", fetch("/theirs/f.txt") == nil)
  check(e[1] .. ": point free", mount("/theirs", "/elsewhere") == nil)
  _fdelete("/theirs")
  check(e[1] .. ": what it showed stays", fetch("/ram/sub/f.txt") == "kept")
end

-- A restart ends the process that was: its mounts go, and the new one may
-- mount there again.
local restarting = _create_process_from_code("local again = fstat('/ram/restarted') if not again then" ..
  " mkdir('/ram/restarted') mount('/theirs', '/ram/sub') else send_message(" .. me .. ", {got = fetch('/theirs/f.txt')" ..
  " == nil and mount('/theirs', '/elsewhere') == nil}) end while true do flip() end", "helper", "/apps/restart.lua")
for i = 1, 5 do flip() end
check("mounted before the restart", fetch("/theirs/f.txt") == "kept")
_kill_process(restarting, 1)
local got
for i = 1, 30 do
  flip()
  local m = _read_message()
  while m do got = m.got m = _read_message() end
  if got ~= nil then break end
end
check("restart: mount undone", got == true)
_kill_process(restarting)
for i = 1, 5 do flip() end

-- Helpers that each make as many mounts as one process may hold, one after
-- the other: together far more than all processes may hold at once.
for round = 1, 6 do
  local got = run("local n = 0 for i = 1, 256 do if mount('/m" .. round .. "_' .. i, '/ram/sub') == nil then" ..
    " n = n + 1 end end send_message(" .. me .. ", {got = n})")
  check("round " .. round .. " made " .. tostring(got) .. " mounts", got == 256)
end
check("own mount after the rounds", mount("/mine", "/ram/sub") == nil and fetch("/mine/f.txt") == "kept")

-- A cartridge the helper wrote into stays mounted, and its file is written.
run("mkdir('/c.fwc') store('/c.fwc/a.txt', 'in the cartridge', '" .. RAW .. "')" ..
  " send_message(" .. me .. ", {got = fetch('/c.fwc/a.txt')})")
-- (its write-back is still to come: a mount undone now would lose it)
check("cartridge kept", fetch("/c.fwc/a.txt") == "in the cartridge")
_printh("e2e mounts_end: done")
