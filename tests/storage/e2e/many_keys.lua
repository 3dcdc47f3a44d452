-- Tables with many keyed entries go through store/fetch and messages whole,
-- entry for entry (none dropped in silence); a long sequence too.
-- expect: e2e many_keys: stored ok
-- expect: e2e many_keys: message ok
-- expect: e2e many_keys: fod ok
-- expect: e2e many_keys: sequence ok
local N = 200000
local function make()
  local t = {}
  for i = 1, N do t["k" .. i] = i end
  return t
end
local function same(u)
  if type(u) ~= "table" then return false, "not a table" end
  local n = 0
  for k, v in pairs(u) do
    n = n + 1
    if k ~= "k" .. v then return false, "entry " .. tostring(k) end
  end
  return n == N, n .. " entries of " .. N
end
local function say(what, ok, why)
  _printh("e2e many_keys: " .. what .. (ok and " ok" or (" FAIL " .. tostring(why))))
end

local r = store("/big.pod", make())
collectgarbage()
local ok, why = same(fetch("/big.pod"))
say("stored", ok and r == nil, why or r)
collectgarbage()

local sent, err = send_message(pid(), {keys = make()})
collectgarbage()
local m = _read_message()
while m and not m.keys do m = _read_message() end
ok, why = same(m and m.keys)
say("message", ok, why or err)
m = nil
collectgarbage()

ok, why = same(unfod(fod(make())))
say("fod", ok, why)
collectgarbage()

local seq = {}
for i = 1, 1000000 do seq[i] = i % 7 end
store("/seq.pod", seq)
seq = nil
collectgarbage()
local back = fetch("/seq.pod")
ok = type(back) == "table" and #back == 1000000 and back[1] == 1 and back[1000000] == 1000000 % 7
say("sequence", ok, back and #back)
