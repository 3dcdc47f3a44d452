-- A long pattern match (some 72 M cycles, 0.12 s on the stock interpreter)
-- completes although it cannot yield; one that never ends still fails (see
-- freeze.lua).
-- expect: e2e long match: ok
local s = string.rep("a", 6000)
local m = string.match(s, ".-b")
local i, j = string.find(s .. "b", ".-.b")
if m == nil and i == 1 and j == 6001 then
  _printh("e2e long match: ok")
else
  _printh("e2e long match: FAIL " .. tostring(m) .. " " .. tostring(i) .. " " .. tostring(j))
end
