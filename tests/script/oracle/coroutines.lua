-- oracle: no-slices
-- Coroutines: resume, yield, status, wrap, close, errors.
local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return "done", 99
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, "x", "y"))
print(coroutine.status(co))
print(coroutine.resume(co))

-- generators with wrap
local function range(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end)
end
local acc = {}
for i in range(5) do acc[#acc + 1] = i end
print(table.concat(acc, ","))

-- errors inside coroutines
local bad = coroutine.create(function() error("oops") end)
print(coroutine.resume(bad))
print(coroutine.status(bad), coroutine.resume(bad))
local bad2 = coroutine.create(function() error({code = 7}) end)
local ok, e = coroutine.resume(bad2)
print(ok, type(e), e.code)
local w = coroutine.wrap(function() error("wrapped") end)
print(pcall(w))
local w2 = coroutine.wrap(function() error({}) end)
print(select('#', pcall(w2)), type(select(2, pcall(coroutine.wrap(function() error({}) end)))))
local w3 = coroutine.wrap(function() return 1 end)
w3()
print(pcall(w3))

-- running, isyieldable, status from inside
local main, ismain = coroutine.running()
print(type(main), ismain)
local inner
inner = coroutine.create(function()
  local me, im = coroutine.running()
  print(me == inner, im, coroutine.isyieldable(), coroutine.status(inner))
  local outer = coroutine.create(function() print("outer sees", coroutine.status(inner)) end)
  coroutine.resume(outer)
end)
coroutine.resume(inner)
print(coroutine.status(inner))

-- yield across pcall inside a coroutine
local cp = coroutine.create(function()
  local ok, v = pcall(function()
    local x = coroutine.yield("in pcall")
    if x == "fail" then error("after yield", 0) end
    return x
  end)
  coroutine.yield(tostring(ok) .. ":" .. tostring(v))
  return "end"
end)
print(coroutine.resume(cp))
print(coroutine.resume(cp, "fail"))
print(coroutine.resume(cp))
print(coroutine.resume(cp))

-- yield from nested Lua calls and through metamethods
local deep = coroutine.wrap(function()
  local function level(n) if n == 0 then coroutine.yield("bottom") else level(n - 1) end return n end
  level(10)
  local t = setmetatable({}, {__index = function(_, k) coroutine.yield("index " .. k) return k end})
  local v = t.key
  coroutine.yield("value " .. v)
  local s = setmetatable({}, {__add = function() coroutine.yield("add") return 5 end})
  coroutine.yield("sum " .. (s + 1))
end)
for i = 1, 5 do print(deep()) end

-- yield across a C boundary is an error
local cb = coroutine.create(function()
  local ok, err = pcall(string.gsub, "a", "a", function() coroutine.yield() end)
  print(ok, err)
end)
print(coroutine.resume(cb))

-- close
local cl = coroutine.create(function()
  local x <close> = setmetatable({}, {__close = function() print("closed x") end})
  coroutine.yield(1)
end)
coroutine.resume(cl)
print(coroutine.close(cl), coroutine.status(cl))
print(coroutine.close(coroutine.create(print)))
-- (closing a coroutine that died of an error: rt_scripts/closing.lua)
print(pcall(coroutine.close, coroutine.running()))

-- argument errors
print(pcall(coroutine.create, 1))
print(pcall(coroutine.wrap))

-- resume a running coroutine
local selfres
selfres = coroutine.create(function() return coroutine.resume(selfres) end)
print(coroutine.resume(selfres))

-- producer / consumer
local producer = coroutine.create(function()
  for _, item in ipairs({"a", "b", "c"}) do coroutine.yield(item) end
  return nil
end)
local got = {}
while true do
  local _, item = coroutine.resume(producer)
  if not item then break end
  got[#got + 1] = item
end
print(table.concat(got), coroutine.status(producer))

-- many values through yield and resume
local many = coroutine.create(function(...)
  local n = select('#', coroutine.yield(...))
  return n
end)
print(select('#', coroutine.resume(many, table.unpack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))))
print(coroutine.resume(many, 1, 2, 3, nil, nil))

-- traceback of a suspended coroutine
local tb = coroutine.create(function() local function inner2() coroutine.yield() end inner2() end)
coroutine.resume(tb)
print(debug.traceback(tb))
print(debug.traceback(tb, "msg", 1))
print(debug.traceback("plain message", 50))

-- a deep traceback is shortened to its first 10 and last 11 levels
local deep = coroutine.create(function()
  local function rec(n) if n == 0 then coroutine.yield() return 0 end return 1 + rec(n - 1) end
  rec(30)
end)
coroutine.resume(deep)
print(debug.traceback(deep, "deep"))
print(debug.traceback(deep, nil, 5))
