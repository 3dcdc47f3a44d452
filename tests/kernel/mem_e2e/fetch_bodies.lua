-- Download bodies count against the process that asked for them, are freed
-- once read or when that process ends, and have a total bound (a quarter of
-- the machine's, 64 MB here).
-- memory-mb: 256
-- fetch-server
-- peak-mb-below: 300
-- expect: e2e fetch_bodies: ok
local base = "@BASE@"
local me = pid()
local function now()
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    t = m._sent_t or t
    m = _read_message()
  end
  return t
end
local ok = true

-- 30 downloads of 60 MB each, then 30 of 20 MB, never read
local GREEDY = "for i = 1, 30 do _fetch_remote('" .. base .. "big/60/' .. i) _fetch_remote('" .. base ..
  "big/20/' .. i) end while true do flip() end"
local id = _create_process_from_code(GREEDY, "greedy", "/apps/greedy.lua")
local t0 = now()
while now() - t0 < 3000 and _process_state(id) == 0 do flip() end
_kill_process(id)

-- 12 downloads of 8 MB one after the other, each read once done
local READER = [[
local got = 0
for i = 1, 12 do
  local job = _fetch_remote("BASE" .. "big/8/" .. i)
  local r
  repeat flip() r = table.pack(_fetch_remote_result(job)) until r.n > 0
  if type(r[1]) == "string" and #r[1] == 8 << 20 then got = got + 1 end
  r = nil
  collectgarbage()
end
send_message(ME, {got = got})
]]
id = _create_process_from_code(READER:gsub("BASE", base):gsub("ME", me), "reader", "/apps/reader.lua")
local got
t0 = now()
while not got and now() - t0 < 40000 do
  flip()
  send_message(me, {tick = true})
  local m = _read_message()
  while m do
    got = m.got or got
    m = _read_message()
  end
end
_printh("fetch_bodies: read " .. tostring(got) .. " of 12 downloads of 8 MB")
ok = ok and got == 12
if ok then _printh("e2e fetch_bodies: ok") end
t0 = now()
while now() - t0 < 300 do flip() end
