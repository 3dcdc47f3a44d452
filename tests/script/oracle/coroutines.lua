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

-- yields from every kind of place, mixed: straight from the body, from
-- nested script calls, inside pcall, inside a metamethod, through wrap, with
-- errors before and after, and the threads reused afterwards
do
  local log = {}
  local function add(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = tostring(t[i]) end
    log[#log + 1] = table.concat(t, " ")
  end
  local mt = {__index = function(t, k) return coroutine.yield("idx " .. k) end,
              __add = function(a, b) return coroutine.yield("add") end}
  local co = coroutine.create(function(a)
    local b = coroutine.yield(a + 1)
    local function deep(n) if n == 0 then return coroutine.yield("deep") end return deep(n - 1) + 1 end
    local c = deep(5)
    local ok, d = pcall(function() return coroutine.yield("in pcall") end)
    local obj = setmetatable({}, mt)
    local e = obj.field
    local f = obj + 1
    local ok2, msg = pcall(error, "boom")
    local g = coroutine.yield(tostring(ok2) .. " " .. msg)
    local w = coroutine.wrap(function(x) while true do x = coroutine.yield(x * 2) end end)
    local h = w(3) + w(4)
    return a, b, c, d, e, f, g, h
  end)
  local v = 10
  while true do
    local res = table.pack(coroutine.resume(co, v))
    add(coroutine.status(co), table.unpack(res, 1, res.n))
    if coroutine.status(co) == "dead" then break end
    v = v + 1
  end
  for i = 1, #log do print(log[i]) end
  local bad = coroutine.wrap(function() coroutine.yield(1) error("late", 0) end)
  print(bad(), pcall(bad), pcall(bad))
  local r = coroutine.create(function(...) local n = select("#", ...) while true do n = coroutine.yield(n, ...) end end)
  for i = 1, 3 do print(coroutine.resume(r, i, nil, i)) end
  local closing = coroutine.create(function() coroutine.yield(1) end)
  coroutine.resume(closing)
  print(coroutine.close(closing), coroutine.status(closing))
  local ring, tok = {}, 0
  for i = 1, 5 do ring[i] = coroutine.wrap(function(t) while true do t = coroutine.yield(t + i) end end) end
  for m = 1, 50 do for i = 1, 5 do tok = ring[i](tok) end end
  print(tok)
end

-- native functions yielding straight from every kind of call site, with
-- the values resumed padded or cut to the count each call wanted
do
  local y = coroutine.yield
  local mt = {__index = y, __add = y, __lt = y, __concat = y, __call = y, __len = y}
  local co = coroutine.create(function(...)
    local o = setmetatable({}, mt)
    local out = {...}
    out[#out + 1] = o.key
    out[#out + 1] = o + 1
    out[#out + 1] = tostring(o < o)
    out[#out + 1] = o .. "s"
    out[#out + 1] = o(1, 2)
    out[#out + 1] = #o
    for k, v in y, "iter" do out[#out + 1] = k .. "=" .. tostring(v) break end
    local a = y("one")
    local b, c, d = y("three")
    local t = table.pack(y("all"))
    out[#out + 1] = table.concat({tostring(a), tostring(b), tostring(c), tostring(d), t.n}, " ")
    local function tail(...) return y(...) end
    local u = table.pack(tail("tail", 1))
    return table.concat(out, ","), u.n, u[1], u[u.n]
  end)
  local feeds = {{"start", "s2"}, {"k1", "x"}, {41}, {false}, {"c"}, {"called", 9}, {7}, {"i", "v"},
                 {1, 2, 3}, {4}, {5, 6, 7, 8}, {}, {"t1", nil, "t3"}}
  for i = 1, #feeds do
    local res = table.pack(coroutine.resume(co, table.unpack(feeds[i])))
    for j = 1, res.n do res[j] = type(res[j]) == "table" and "<" .. rawlen(res[j]) .. ">" or tostring(res[j]) end
    print(i, coroutine.status(co), res.n, table.concat(res, " ", 1, res.n))
  end
end

-- a yield from inside an ipairs loop
do
  local co = coroutine.wrap(function() for i, v in ipairs({1, 2}) do coroutine.yield(v) end return "end" end)
  print(co(), co(), co())
end

-- the resumer's side: calls of resume and of wrapped functions wanting
-- none, one, several (padded with nil) or all of the values, and a resume
-- that fails handing over its message in the same places
do
  local function echo(...)
    local args = {...}
    while true do args = table.pack(coroutine.yield(table.unpack(args, 1, args.n))) end
  end
  local co = coroutine.create(echo)
  local w = coroutine.wrap(echo)
  coroutine.resume(co)
  w()
  local cases = {table.pack(), table.pack(1), table.pack(1, 2), table.pack(1, nil, 3), table.pack("a", "b", "c", "d", "e")}
  for i = 1, #cases do
    local v = cases[i]
    local n = v.n
    coroutine.resume(co, table.unpack(v, 1, n))
    local a = coroutine.resume(co, table.unpack(v, 1, n))
    local b1, b2, b3, b4 = coroutine.resume(co, table.unpack(v, 1, n))
    local all = table.pack(coroutine.resume(co, table.unpack(v, 1, n)))
    w(table.unpack(v, 1, n))
    local c1 = w(table.unpack(v, 1, n))
    local d1, d2, d3 = w(table.unpack(v, 1, n))
    local wall = table.pack(w(table.unpack(v, 1, n)))
    print(i, a, b1, b2, b3, b4, all.n, table.unpack(all, 1, all.n))
    print(i, c1, d1, d2, d3, wall.n, table.unpack(wall, 1, wall.n))
  end
  local bad = coroutine.create(function(x) coroutine.yield(x) error({code = x}) end)
  print(coroutine.resume(bad, 5))
  local ok, e, extra = coroutine.resume(bad)
  print(ok, type(e), e.code, extra, coroutine.status(bad))
  local ok2, e2, e3 = coroutine.resume(bad)
  print(ok2, e2, e3)
  local f = coroutine.wrap(function() coroutine.yield(1) error("wrapped") end)
  f()
  print(pcall(f))
  print(pcall(f))
end
