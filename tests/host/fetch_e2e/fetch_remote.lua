-- Downloads from the loopback server while another process keeps drawing.
-- expect: e2e fetch: text ok
-- expect: e2e fetch: object data ok
-- expect: e2e fetch: image ok
-- expect: e2e fetch: polled across frames ok
-- expect: e2e fetch: drawer kept drawing ok
-- expect: e2e fetch: missing file ok
-- expect: e2e fetch: repeat read ok
-- expect: e2e fetch: bad arguments ok
-- expect: e2e fetch: network switch ok
-- expect: e2e fetch: cartridge ok
-- expect: e2e fetch: done
local base = "@BASE@"
local me = pid()
_create_process_from_code(
  "local n = 0 while true do n = n + 1 memset(0x10000 + (n % 270) * 480, n % 64, 480)" ..
  " send_message(" .. me .. ", {n = n}) flip() end",
  "drawer", "/apps/drawer.lua")

local drawn = 0
local function frame()
  flip()
  local m = _read_message()
  while m do
    if m.n then drawn = m.n end
    m = _read_message()
  end
end

-- Polls each frame until the job gives results; returns the results and the
-- number of frames that gave none.
local function poll(id)
  local empty = 0
  for _ = 1, 200000 do
    local r = table.pack(_fetch_remote_result(id))
    if r.n > 0 then return r, empty end
    empty = empty + 1
    frame()
  end
  return {n = 0}, empty
end

local function say(ok, what)
  _printh("e2e fetch: " .. what .. (ok and " ok" or " FAIL"))
end

local id = _fetch_remote(base .. "hello.txt")
local r = poll(id)
say(math.type(id) == "integer" and r.n == 1 and r[1] == "hello world", "text")

local r2 = poll(_fetch_remote(base .. "data.fod"))
local fod_ok
if type(r2[1]) == "table" then
  fod_ok = r2[1].a == 1 and r2[1].b == "two" and type(r2[2]) == "table" and r2[2].kind == "test"
else
  -- Without the object-data converter the bytes come back as text.
  fod_ok = r2[1] == '--[[fod,kind="test"]]\n{a=1,b="two"}'
end
say(fod_ok, "object data")

local r6 = poll(_fetch_remote(base .. "image.png"))
local img_ok
if type(r6[1]) == "userdata" then
  local v = r6[1]
  img_ok = r6.n == 1 and v:width() == 2 and v:height() == 1 and v[0] == 0xff0000 and v[1] == 0x0080ff
else
  -- Without the image converter the bytes come back as they are.
  img_ok = type(r6[1]) == "string" and r6[1]:sub(1, 4) == "\x89PNG"
end
say(img_ok, "image")

local before = drawn
local r3, empty = poll(_fetch_remote(base .. "slow.txt"))
say(r3[1] == "slow body" and empty >= 3, "polled across frames")
say(drawn - before >= 3, "drawer kept drawing")

local r4 = poll(_fetch_remote(base .. "missing"))
say(r4.n == 3 and r4[1] == nil and r4[2] == nil and r4[3] == "could not download", "missing file")

-- A result is given up once read: its body is freed and the id is gone.
local again = table.pack(_fetch_remote_result(id))
say(again.n == 0, "repeat read")

say(select("#", _fetch_remote()) == 0 and select("#", _fetch_remote({})) == 0 and
    select("#", _fetch_remote_result(999999)) == 0 and select("#", _fetch_remote_result(id + 0.5)) == 0,
    "bad arguments")

-- The network setting is the person's: a program switching it off changes
-- nothing (tests/kernel/authority has the person's switch).
local id2 = _fetch_remote(base .. "hello.txt")
_apply_system_settings({network_access = false})
local on = table.pack(_fetch_remote(base .. "hello.txt"))
say(on.n == 1 and math.type(on[1]) == "integer" and poll(id2)[1] == "hello world" and
    poll(on[1])[1] == "hello world", "network switch")

local r5 = poll(_fetch_remote(base .. "carts/game.p64"))
-- The cache file is written just after the job turns done: give it frames.
for _ = 1, 10 do frame() end
say(r5[1] == "cart bytes \0\1\2 end", "cartridge")
_printh("e2e fetch: done")
