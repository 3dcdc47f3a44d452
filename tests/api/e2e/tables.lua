-- add, deli, del and count on sequences, errors and charges.
-- expect: e2e tables: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.same
local function text(t) local o = {} for i = 1, #t do o[i] = tostring(t[i]) end return table.concat(o, " ") end

local t = {"a", "b", "c"}
check("add returns", add(t, "d"), "d")
check("add append", text(t), "a b c d")
check("add at", add(t, "x", 2), "x")
check("add at moved", text(t), "a x b c d")
add(t, "end", #t + 1)
check("add at end", text(t), "a x b c d end")
check("add one arg", select("#", add(t)), 0)
local ok, err = pcall(add, t, "y", #t + 2)
check("add out of bounds", tostring(err):find("position out of bounds", 1, true) ~= nil, true)
ok, err = pcall(add, t, "y", 0)
check("add at 0", ok, false)
ok, err = pcall(add, t, 1, 2, 3)
check("add four args", tostring(err):find("wrong number of arguments to 'insert'", 1, true) ~= nil, true)
check("add not table", pcall(add, 5, 1), false)
check("add table kept", text(t), "a x b c d end")

check("deli last", deli(t), "end")
check("deli at", deli(t, 2), "x")
check("deli moved", text(t), "a b c d")
check("deli nil index", select("#", deli(t, nil)), 0)
check("deli past", select("#", deli(t, 5)), 0)
check("deli empty", select("#", deli({})), 0)
check("deli not table", pcall(deli, "s"), false)

-- A table-like value with the three metamethods is accepted.
local store = {10, 20}
local proxy = setmetatable({}, {__index = store, __newindex = store, __len = function() return #store end})
add(proxy, 30)
check("add proxy", text(store), "10 20 30")
check("deli proxy", deli(proxy, 1), 10)
check("deli proxy moved", text(store), "20 30")

local u = {1, 2, 3, 2}
check("del first equal", del(u, 2), 2)
check("del moved", text(u), "1 3 2")
check("del missing", select("#", del(u, 9)), 0)
check("del no value", select("#", del(u)), 0)
check("del not table", select("#", del("s", 1)), 0)
local V = {__eq = function(a, b) return a.v == b.v end}
local w = {setmetatable({v = 1}, V), setmetatable({v = 2}, V)}
check("del uses __eq", del(w, setmetatable({v = 2}, V)).v, 2)
check("del __eq left", #w, 1)

check("count len", count({1, 2, 3}), 3)
check("count value", count({1, 2, 1, 1}, 1), 3)
check("count none", count({}, 1), 0)
check("count not table", select("#", count(7)), 0)

if C.fails == 0 then _printh("e2e tables: ok") end
