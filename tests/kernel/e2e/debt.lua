-- Overspending inside one call is carried as debt and slows that process.
-- expect: e2e debt: ok
local me = pid()
-- the heavy one spends some 2.4 M cycles (nine frames) in a callback that
-- cannot yield, each time it runs
local heavy = [[
local function work(c)
  local t = 0
  for i = 1, 10000 do t = t + i end
  return c
end
local n = 0
while true do
  string.gsub(string.rep("x", 60), ".", work)
  n = n + 1
  send_message(ME, {heavy = n})
  flip()
end]]
local light = "local n = 0 while true do n = n + 1 send_message(ME, {light = n}) flip() end"
_create_process_from_code(heavy:gsub("ME", me), "heavy", "/apps/heavy.lua")
_create_process_from_code(light:gsub("ME", me), "light", "/apps/light.lua")
local h, l = 0, 0
for i = 1, 60 do
  flip()
  local m = _read_message()
  while m do
    h = m.heavy or h
    l = m.light or l
    m = _read_message()
  end
end
if l >= 40 and h * 4 < l then
  _printh("e2e debt: ok")
else
  _printh("e2e debt: FAIL heavy " .. h .. " light " .. l)
end
