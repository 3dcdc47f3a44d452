-- A download keeps its id until it is read: another process making hundreds
-- of requests of a refused address neither takes nor drops it, and is told
-- "too many downloads" past its share. Two processes trickling from a slow
-- server leave download workers free for the program.
-- expect: e2e downloads: waiting one ok
-- expect: e2e downloads: flood refused ok
-- expect: e2e downloads: fair workers ok
local base = "@BASE@"
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local me = pid()
local refused  -- what the flooding process was refused
local function now() return gaps.now(function(m) refused = m.refused or refused end) end
local function say(ok, what) _printh("e2e downloads: " .. what .. (ok and " ok" or " FAIL")) end
-- Polls a download for up to `ms` milliseconds: its text, or nil and the error.
local function wait_for(id, ms)
  local t0 = now()
  while now() - t0 < ms do
    local v, meta, err = _fetch_remote_result(id)
    if v ~= nil or err ~= nil then return v, err end
    flip()
  end
  return nil, "no result after " .. ms .. " ms"
end

-- A download that takes a moment, while another process floods the table.
local mine = _fetch_remote(base .. "slow.txt")
local flooder = _create_process_from_code(
  "local refused = 0 for i = 1, 300 do local id, err = _fetch_remote('http://127.0.0.1:1/x' .. i)" ..
  " if not id and err == 'too many downloads' then refused = refused + 1 end end" ..
  " send_message(" .. me .. ", {refused = refused}) while true do flip() end", "flooder", "/apps/flooder.lua")
local v, err = wait_for(mine, 10000 * @SLACK@)
_printh("waiting one: " .. tostring(v) .. " " .. tostring(err))
say(v == "slow body", "waiting one")
local t0 = now()
while not refused and now() - t0 < 5000 do flip() end
_printh("flood: " .. tostring(refused) .. " of 300 refused")
say(refused and refused >= 200 and refused < 300, "flood refused")
_kill_process(flooder)

-- Two processes each ask for four downloads that trickle for minutes.
local trickle = "for i = 1, 4 do _fetch_remote('" .. base .. "drip/' .. pid() .. '_' .. i) end while true do flip() end"
local a = _create_process_from_code(trickle, "trickle", "/apps/trickle_a.lua")
local b = _create_process_from_code(trickle, "trickle", "/apps/trickle_b.lua")
for i = 1, 30 do flip() end
local hello = _fetch_remote(base .. "hello.txt")
v, err = wait_for(hello, 10000 * @SLACK@)
_printh("beside the trickles: " .. tostring(v) .. " " .. tostring(err))
say(v == "hello world", "fair workers")
_kill_process(a)
_kill_process(b)
_signal(33)
