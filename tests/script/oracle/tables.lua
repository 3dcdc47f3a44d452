-- Table library and table behaviour.
local function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end print(table.concat(t, " ", 1, t.n)) end

show(table.concat({1, 2, 3}), table.concat({1, 2, 3}, ", "), table.concat({1, 2.5, "x"}, "-", 2), table.concat({}, "x"))
show(table.concat({1, 2, 3}, ",", 2, 3), table.concat({1, 2, 3}, ",", 3, 2), table.concat({"a"}, ",", 1, 1))
show(pcall(table.concat, {1, {}, 3}))
show(pcall(table.concat, {1, 2}, ",", 1, 3))
show(pcall(table.concat, 1))

local t = {1, 2, 3}
table.insert(t, 4)
table.insert(t, 1, 0)
table.insert(t, 3, "mid")
show(table.concat(t, ","), #t)
show(pcall(table.insert, t, 0, "x"))
show(pcall(table.insert, t, 9, "x"))
show(pcall(table.insert, t))
show(pcall(table.insert, t, 1, 2, 3))
show(table.remove(t), table.remove(t, 1), table.concat(t, ","))
show(table.remove({}), table.remove({}, 0), #t, table.remove(t, #t + 1))
show(pcall(table.remove, t, 10))
local e = {}
show(table.remove(e, 0), table.remove(e))

show(table.unpack({1, 2, 3}))
show(table.unpack({1, 2, 3}, 2, 3), table.unpack({1, 2, 3}, 3, 2))
show(table.unpack({1, nil, 3}, 1, 3))
show(pcall(table.unpack, {}, 1, 1e8))
show(pcall(table.unpack, {}, math.mininteger, math.maxinteger))
local p = table.pack(1, nil, 3, nil)
show(p.n, p[1], p[2], p[3], p[4])
show(table.pack().n)

local m = {1, 2, 3, 4, 5}
table.move(m, 2, 4, 1)
show(table.concat(m, ","))
m = {1, 2, 3, 4, 5}
table.move(m, 1, 3, 3)
show(table.concat(m, ","))
local dst = table.move({1, 2, 3}, 1, 3, 2, {9})
show(table.concat(dst, ","))
show(pcall(table.move, {}, 1, math.maxinteger, 2))
show(pcall(table.move, {}, -1, math.maxinteger, 2))
show(#table.move({}, 1, 0, 1))

-- metatables honoured by the table functions
local log = {}
local proxy = setmetatable({}, {
  __len = function() return 3 end,
  __index = function(_, k) return "v" .. k end,
  __newindex = function(_, k, v) log[#log + 1] = k .. "=" .. tostring(v) end,
})
show(table.concat(proxy, ","), table.unpack(proxy))
table.insert(proxy, "new")
table.insert(proxy, 1, "first")
show(table.concat(log, " "))
show(pcall(table.insert, setmetatable({}, {__index = {}}), 1))

-- length, next, ipairs
local arr = {}
for i = 1, 10 do arr[i] = i end
show(#arr, select('#', next(arr)), next({}))
arr[#arr] = nil
show(#arr)
local count = 0
for i, v in ipairs({1, 2, nil, 4}) do count = count + 1 end
show(count)
local proxied = setmetatable({}, {__index = function(_, i) if i <= 3 then return i * 2 end end})
for i, v in ipairs(proxied) do io_list = (io_list or "") .. v end
show(io_list)
show(pcall(next, {}, 1))
show(rawlen({1, 2}), rawlen("abc"), rawequal("a", "a"), rawequal({}, {}))
local rs = {}
rawset(rs, "k", "v")
show(rawget(rs, "k"), pcall(rawset, rs, nil, 1))

-- sorted key walk (pairs order is not part of the language)
local h = {z = 1, a = 2, m = 3, [10] = 4, [1] = 5}
local keys = {}
for k in pairs(h) do keys[#keys + 1] = tostring(k) end
for i = 2, #keys do
  local v, j = keys[i], i - 1
  while j >= 1 and keys[j] > v do keys[j + 1] = keys[j] j = j - 1 end
  keys[j + 1] = v
end
show(table.concat(keys, ","))

-- big tables and integer keys
local big = {}
for i = 1, 1000 do big[i] = i * i end
local sum = 0
for _, v in ipairs(big) do sum = sum + v end
show(#big, sum, big[1000])
local sparse = {[1] = "a", [2] = "b", [4] = "d"}
show(sparse[4], sparse[3])
local neg = {[-1] = "m", [0] = "z"}
show(neg[-1], neg[0], #neg)

-- Shifts by insert and remove in the middle: array parts, elements that
-- live in the hash part, holes, collectable values while the collector runs.
do
  local function dump(t, n)
    local out = {}
    for i = 1, n do out[#out + 1] = tostring(t[i]) end
    return table.concat(out, " ")
  end
  local a = {}
  for i = 1, 20 do a[i] = "s" .. i end
  local h = {}
  for i = 20, 1, -1 do h[i] = {i} end  -- filled from the top: hash part first
  local holes = {1, 2, nil, 4, 5, nil, 7, 8}
  collectgarbage("incremental")
  for r = 1, 30 do
    table.insert(a, (r * 7) % #a + 1, "n" .. r)
    table.insert(h, (r * 5) % #h + 1, {r})
    collectgarbage("step", 1)
    show(table.remove(a, (r * 3) % #a + 1), #a)
    local x = table.remove(h, (r * 11) % #h + 1)
    show(type(x), #h)
  end
  collectgarbage()
  show(dump(a, #a))
  local hs = {}
  for i = 1, #h do hs[i] = h[i][1] end
  show(table.concat(hs, " "))
  table.insert(holes, 2, "x")
  show(dump(holes, 10))
  show(table.remove(holes, 1), dump(holes, 10))
  local big = {}
  for i = 1, 300 do big[i] = i end
  for i = 1, 100 do table.insert(big, 1, -i) end
  for i = 1, 150 do table.remove(big, 2) end
  show(#big, big[1], big[2], big[#big], big[200])
end

-- ipairs: holes, more loop variables than values, __index functions and tables, a bad state, the step called directly
do
local out = {}
local t = {10, 20, nil, 40}
for i, v in ipairs(t) do out[#out+1] = i .. "=" .. v end
for i in ipairs({5, 6, 7}) do out[#out+1] = i end
for i, v, w in ipairs({"a", "b"}) do out[#out+1] = i .. v .. tostring(w) end
local p = setmetatable({1, 2}, {__index = function(_, k) if k < 5 then return k * 100 end end})
for i, v in ipairs(p) do out[#out+1] = i .. ":" .. v end
local q = setmetatable({}, {__index = {7, 8, 9}})
for i, v in ipairs(q) do out[#out+1] = i .. ";" .. v end
local h = {} h[1] = "x" h[2] = "y" h[3] = "z"
local big = {} for i = 1, 100 do big[i] = i end big[50] = nil
local n = 0 for i, v in ipairs(big) do n = n + v end out[#out+1] = n
local ok, e = pcall(function() for i, v in ipairs(nil) do end end) out[#out+1] = tostring(ok) .. e
local f, s, c = ipairs({1, 2, 3}) out[#out+1] = tostring(f(s, c)) .. tostring(select(2, f(s, 2)))
for i, v in ipairs(h) do out[#out+1] = v end
print(table.concat(out, " "))
end

-- new keys of every kind, bad keys, __newindex functions and tables, weak keys
do
local out = {}
local t = {}
for _, k in ipairs({1, 2.0, 3.5, "a", true, 2^53}) do t[k] = k end
local ok, e = pcall(function() t[nil] = 1 end) out[#out+1] = e
ok, e = pcall(function() local n = math.huge - math.huge; t[n] = 1 end) out[#out+1] = e
local seen = {}
local p = setmetatable({}, {__newindex = function(tt, k, v) seen[#seen+1] = k; rawset(tt, k, v and v * 2) end})
p.x = 1; p[5] = 2; p.x = 3; p.y = nil
out[#out+1] = table.concat(seen, ",") .. " " .. tostring(p.x) .. " " .. tostring(p[5])
local r = setmetatable({}, {__newindex = {}}) r.z = 9 out[#out+1] = tostring(rawget(r, "z")) .. tostring(getmetatable(r).__newindex.z)
local keys = {} for k in pairs(t) do keys[#keys+1] = tostring(k) end out[#out+1] = #keys
local w = setmetatable({}, {__mode = "k"}) local kk = {} w[kk] = 1 out[#out+1] = tostring(w[kk])
print(table.concat(out, " | "))
end

-- pairs and next: keys of every kind, fields changed and removed during the
-- traversal, bad keys and states, __pairs, nested loops over one table
do
  local t = {10, 20, 30, x = 1, y = 2, [2.5] = 3, [true] = 4, [{}] = 5, [print] = 6}
  local n, s = 0, 0
  for k, v in pairs(t) do n = n + 1; s = s + v end
  local w3 = 0 for k, v, w in next, t do if w == nil then w3 = w3 + 1 end end
  local u = {a = 1, b = 2, c = 3, d = 4, e = 5}
  for k, v in pairs(u) do u[k] = v * 10 end
  for k, v in pairs(u) do if v > 20 then u[k] = nil end end
  local us = 0 for k, v in pairs(u) do us = us + v end
  local pairs_of_pairs = 0
  for k1 in pairs(u) do for k2 in pairs(u) do for k3 in pairs(t) do pairs_of_pairs = pairs_of_pairs + 1 end end end
  print(n, s, w3, us, pairs_of_pairs)
  print(pcall(function() for k, v in next, {}, "nokey" do end end))
  print(pcall(function() for k, v in next, {a = 1}, "b" do end end))
  print(pcall(function() for k, v in next, nil do end end))
  local p = setmetatable({}, {__pairs = function(tt) return function(_, k) if not k then return 1, "one" end end, tt, nil end})
  for k, v in pairs(p) do print(k, v) end
  local big = {} for i = 1, 300 do big[i] = i; big["k" .. i] = i end
  local bn, bs = 0, 0 for k, v in pairs(big) do bn = bn + 1; bs = bs + v end
  print(bn, bs, next({}), next({7}))
end

-- concat over strings long and short, held in the array part, in the hash
-- part, and behind __index for the holes
local parts = {}
for i = 1, 40 do parts[i] = string.rep(string.char(96 + i % 26), i * 37 % 300) end
local whole = table.concat(parts, "|")
show(#whole, whole:sub(1, 20), whole:sub(-20))
local sparse = setmetatable({"a", nil, "c", [10] = "j"}, {__index = function(_, k) return "<" .. k .. ">" end})
show(table.concat(sparse, "", 1, 10))
local mixed = {"x", 2, 3.5, "y"}
mixed[6] = "z"
show(pcall(table.concat, mixed, "-"))
