-- Behaviour of the stock interpreter that is easy to miss; the expected
-- output is the stock interpreter's.

-- a forced yield makes resume return true and nothing else: resume again
local function resume(co, ...)
  local r = table.pack(coroutine.resume(co, ...))
  while r.n == 1 and r[1] == true and coroutine.status(co) == "suspended" do
    r = table.pack(coroutine.resume(co))
  end
  return table.unpack(r, 1, r.n)
end
local function keys(t)
  local o = {}
  for k in pairs(t) do o[#o + 1] = tostring(k) end
  return table.concat(o, " ")
end

-- A library result built in a buffer that outgrew its first block, with
-- the result count cut, dropped or passed on: nothing is left to close.
local long = string.rep("abc", 400)
do local q = long:gsub("x", "y") print(#tostring(q)) end
do long:gsub("x", "y") print(#tostring(long)) end
do local a, b, c = long:gsub("x", "y") print(#a, b, c, #tostring(a)) end
do local t = {long:gsub("x", "y")} print(#t, #tostring(t[1])) end
do local q = long:gsub("b", function() end) print(#tostring(q)) end
do local q = long:gsub("b", {}) print(#tostring(q)) end
do local q = long:gsub("b", "%0") print(#tostring(q)) end
do local q = select(2, long:gsub("x", "y")) print(q, #tostring(q)) end
do local function f() return long:gsub("x", "y") end local q = f() print(#tostring(q)) end
do local ok, q = pcall(string.gsub, long, "x", "y") print(ok, #tostring(q)) end
do local q = string.format("%s", long) print(#tostring(q)) end
do local q = table.concat({long, long}, ",", 1, 2) print(#tostring(q)) end
do local q = string.pack("z", long) print(#tostring(q)) end
do local q = long:upper() .. long:reverse() print(#tostring(q)) end
do
  local co = coroutine.create(function() local q = long:gsub("x", "y") coroutine.yield(#tostring(q)) return "end" end)
  print(resume(co))
  print(resume(co))
end

-- The length operator's border search.
do local t = {} t[1] = 1 t[3] = 3 for i = 5, 11 do t[i] = i end print(#t) end
do
  local t = {}
  for i = 1, 16 do t[i] = i end
  t[16] = nil t[15] = nil print(#t)
  t[10] = nil print(#t)
  local _ = t[12] print(#t)
  t[14] = nil print(#t)
  t[#t + 1] = 0 print(#t)
  t[8] = nil t[9] = nil print(#t, #{1, 2, nil, 4}, #{nil, nil, 3})
end

-- Traversal order follows the placement of keys in the hash part.
do local u = {} u[7] = 1 u[2] = 2 u[3] = 3 print(keys(u)) end
do local v = {} v[100] = 1 v[200] = 2 v[300] = 3 print(keys(v)) end
do local w = {} w[1.5] = 1 w[true] = 2 w[-7] = 3 w[2^40] = 4 w[false] = 5 w[0.25] = 6 w[-1e300] = 7 print(keys(w)) end
do local z = {} for i = 1, 20 do z[i * i] = i end z[4] = nil z[100] = nil z[7] = nil print(keys(z)) end

-- A closing method cannot yield.
do
  local co = coroutine.create(function()
    local x <close> = setmetatable({}, {__close = function() coroutine.yield("in close") end})
  end)
  print(resume(co))
  local c2 = coroutine.create(function()
    local x <close> = setmetatable({}, {__close = function() print("closing", coroutine.isyieldable()) end})
    coroutine.yield(1)
  end)
  print(resume(c2))
  print(coroutine.close(c2), coroutine.status(c2))
end

-- Messages.
print(load("break", "=b"))
print(load("do local x = 1 break end", "=b"))
for _, name in ipairs({"status", "resume", "close", "isyieldable"}) do
  print(pcall(coroutine[name], 1))
end
print(pcall(coroutine.resume, {}))
