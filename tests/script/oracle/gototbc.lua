-- goto and labels; to-be-closed variables.
-- continue idiom
local out = {}
for i = 1, 6 do
  if i % 2 == 0 then goto continue end
  out[#out + 1] = i
  ::continue::
end
print(table.concat(out, ","))

-- breaking out of nested loops
local found
for i = 1, 5 do
  for j = 1, 5 do
    if i * j == 12 then found = i .. "x" .. j goto done end
  end
end
::done::
print(found)

-- backward goto as a loop
local n = 0
::top::
n = n + 1
if n < 5 then goto top end
print(n)

-- goto into a nested block's end, closures in loops made by goto
local fs = {}
do
  local i = 1
  ::again::
  local x = i * 100
  fs[#fs + 1] = function() return x end
  i = i + 1
  if i <= 3 then goto again end
end
print(fs[1](), fs[2](), fs[3]())

-- to-be-closed variables: order, error values, nil and false
local events = {}
local function closer(name)
  return setmetatable({}, {__close = function(_, err) events[#events + 1] = name .. "(" .. tostring(err) .. ")" end})
end
do
  local a <close> = closer("a")
  local b <close> = closer("b")
  local c <close> = nil
  local d <close> = false
  events[#events + 1] = "body"
end
print(table.concat(events, " "))

events = {}
local ok, err = pcall(function()
  local a <close> = closer("a")
  local b <close> = closer("b")
  error("boom", 0)
end)
print(ok, err, table.concat(events, " "))

events = {}
local function early(x)
  local a <close> = closer("r" .. x)
  if x > 1 then return "big" end
  return "small"
end
print(early(1), early(2), table.concat(events, " "))

events = {}
for i = 1, 2 do
  local c <close> = closer("loop" .. i)
  if i == 2 then break end
end
print(table.concat(events, " "))

-- (errors raised by closing methods: rt_scripts/closing.lua)

-- non-closable value
print(pcall(function() local x <close> = {} end))
print(pcall(function() local x <close> = 42 end))

-- const variables
local k <const> = 10
local s <const> = "str"
print(k * 2, s .. "!")

-- generic for with a closing value (fourth value)
events = {}
local function iter()
  local i = 0
  return function() i = i + 1 if i <= 2 then return i end end, nil, nil, closer("for")
end
for v in iter() do events[#events + 1] = "v" .. v end
print(table.concat(events, " "))
events = {}
for v in iter() do events[#events + 1] = "v" .. v break end
print(table.concat(events, " "))

-- repeat-until scope sees locals of the body
local r = 0
repeat local stop = r >= 3 r = r + 1 until stop
print(r)

-- while with break and nested functions
local w = 0
while true do
  w = w + 1
  local function chk() return w >= 4 end
  if chk() then break end
end
print(w)
