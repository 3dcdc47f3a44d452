-- Coroutines resumed from inside calls that cannot yield, with the budget
-- running out there: each runs on and gives its values.
local generator = load(fetch("/support/coro_gen.lua"), "=coro_gen")()
local function digits(s) return #s, s:sub(1, 12), s:sub(-12) end
-- a string.gsub replacement function, and a replacement table
local gen = generator()
local ok, s, n = pcall(string.gsub, string.rep("q", 1000), "q", function() return gen() % 10 end)
print(ok, n, digits(s))
gen = generator()
local lookup = setmetatable({}, {__index = function(_, k) return tostring(gen() % 7) end})
print(pcall(function() local r, m = string.gsub(string.rep("ab", 400), "%w", lookup) return m, digits(r) end))
-- an __index read by table.concat and by table.unpack
gen = generator()
local lazy = setmetatable({}, {__index = function(_, k) return gen() end})
print(pcall(function() return digits(table.concat(lazy, ",", 1, 800)) end))
gen = generator()
print(pcall(function() local t = table.pack(table.unpack(lazy, 1, 900)) return t.n, t[1], t[450], t[900] end))
-- a load reader
gen = generator()
local pieces = 0
local f = load(function()
  pieces = pieces + 1
  if pieces > 600 then return nil end
  return "x = (x or 0) + " .. gen() .. "\n"
end)
f()
print(pieces, x)
-- __tostring, and an __index read by table.move
gen = generator()
local named = setmetatable({}, {__tostring = function()
  local parts = {}
  for i = 1, 700 do parts[i] = gen() end
  return "sum " .. (parts[1] + parts[700]) .. " count " .. #parts
end})
print(tostring(named))
gen = generator()
local moved = table.move(lazy, 1, 700, 1, {})
print(#moved, moved[1], moved[700])
-- __close of a to-be-closed variable
gen = generator()
do
  local total = 0
  do
    local guard <close> = setmetatable({}, {__close = function() for i = 1, 900 do total = total + gen() end end})
  end
  print("closed", total)
end
-- a coroutine resumed by one of those: both run on
gen = generator()
local relay = coroutine.wrap(function() while true do coroutine.yield(gen() + gen()) end end)
print(pcall(function() return digits((string.gsub(string.rep("z", 500), "z", function() return relay() % 10 end))) end))
-- coroutine.resume and status from inside the call
local co = coroutine.create(function(a)
  local x = 0
  for i = 1, 200000 do x = x + i end
  local b = coroutine.yield(a + x)
  for i = 1, 200000 do x = x + i end
  return "done", b, x
end)
local seen = {}
string.gsub("ab", "%w", function(c)
  seen[#seen + 1] = table.concat({tostring(select(2, coroutine.resume(co, 1))), coroutine.status(co)}, " ")
end)
print(seen[1], seen[2])
