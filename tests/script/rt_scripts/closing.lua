-- Errors around to-be-closed variables: every closing method receives the
-- error being propagated, and the first error stays the result.

-- a forced yield makes resume return true and nothing else: resume again
local function resume(co, ...)
  local r = table.pack(coroutine.resume(co, ...))
  while r.n == 1 and r[1] == true and coroutine.status(co) == "suspended" do
    r = table.pack(coroutine.resume(co))
  end
  return table.unpack(r, 1, r.n)
end
local function closer(name, raise)
  return setmetatable({}, {__close = function(_, e)
    print(name, e)
    if raise then error(raise, 0) end
  end})
end

-- leaving the scope normally: z raises, is closed once more with its own
-- error while the error unwinds, and y's error is dropped
local function f()
  local x <close> = closer("x")
  local y <close> = closer("y", "@y")
  local z <close> = closer("z", "@z")
end
print(pcall(f))

-- unwinding an error: a closing method's error does not replace it
print(pcall(function()
  local a <close> = closer("a", "close failed")
  local b <close> = closer("b")
  error("first", 0)
end))

-- a method removed after the declaration
print(pcall(function()
  local v <close> = closer("v")
  getmetatable(v).__close = nil
end))
print(pcall(function()
  local w <close> = closer("w")
  setmetatable(w, nil)
  error("gone", 0)
end))

-- coroutine.close: closers get nil, the first close error is reported
local co = coroutine.create(function()
  local p <close> = closer("p", "@p")
  local q <close> = closer("q", "@q")
  local r <close> = closer("r")
  coroutine.yield("up")
end)
print(resume(co))
print(coroutine.close(co))
print(coroutine.status(co), coroutine.close(co))

-- a coroutine that died of an error closes its variables with nil
local ce = coroutine.create(function()
  local d <close> = closer("d")
  error("E", 0)
end)
print(resume(ce))
print(coroutine.close(ce))
print(coroutine.close(coroutine.create(function() error("F", 0) end)))
local dead = coroutine.create(error)
print(resume(dead, 100))
print(coroutine.close(dead))

-- a wrapped coroutine's error closes its variables and propagates
local w = coroutine.wrap(function()
  local e <close> = closer("e", "@e")
  error("W", 0)
end)
local ok, err
repeat ok, err = pcall(w) until not ok
print(ok, err)

-- nested scopes: the inner error travels outwards through every closer
print(pcall(function()
  local o <close> = closer("o")
  do
    local i1 <close> = closer("i1", "@i1")
    local i2 <close> = closer("i2")
  end
  print("not reached")
end))

-- a closing method cannot yield: the yield raises an error, which closes
-- the method's own variables and then the coroutine's, the interrupted one
-- included
local log = {}
local co = coroutine.create(function()
  local a <close> = setmetatable({}, {__close = function(_, e) log[#log + 1] = "a:" .. tostring(e) end})
  local b <close> = setmetatable({}, {__close = function(_, e)
    log[#log + 1] = "b start"
    local w <close> = setmetatable({}, {__close = function(_, e) log[#log + 1] = "w:" .. tostring(e) end})
    coroutine.yield("in b")
    log[#log + 1] = "b end"
  end})
  return "body"
end)
print(resume(co))
print(coroutine.close(co), coroutine.status(co))
print(table.concat(log, " "))
-- a yielding closer ends its coroutine with the error; the rest are closed
log = {}
co = coroutine.create(function()
  local a <close> = setmetatable({}, {__close = function() log[#log + 1] = "a" end})
  local b <close> = setmetatable({}, {__close = function() log[#log + 1] = "b1" coroutine.yield() log[#log + 1] = "b2" end})
  return "done"
end)
print(resume(co))
print(resume(co))
print(table.concat(log, " "))

-- debug.getinfo names the order metamethods "order", others by event
local names = {}
local function note() names[#names + 1] = debug.getinfo(2, "n").name end
local mt = {
  __lt = function() note() return true end,
  __le = function() note() return true end,
  __eq = function() note() return true end,
  __add = function() note() return 0 end,
}
local o1, o2 = setmetatable({}, mt), setmetatable({}, mt)
local _ = o1 < o2, o1 <= o2, o1 > 1, 1 >= o1, o1 < 2.5, 3 <= o1, o1 == o2, o1 + 1
print(table.concat(names, " "))
