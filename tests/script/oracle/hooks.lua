-- oracle: no-slices
-- Debug hooks and frame inspection.
local events = {}
local function f(x)
  local y = x * 2
  return y + 1
end
debug.sethook(function(ev, line)
  local info = debug.getinfo(2, "nS")
  events[#events + 1] = ev .. ":" .. tostring(line) .. ":" .. tostring(info.name) .. ":" .. info.what
end, "crl")
f(1)
debug.sethook()
for _, e in ipairs(events) do print(e) end
print(debug.gethook())

local count = 0
debug.sethook(function() count = count + 1 end, "", 100)
for i = 1, 10000 do end
debug.sethook()
print(count > 50, count < 500)

local function locals(a, b, ...)
  local c = a + b
  local names = {}
  local i = 1
  while true do
    local name, value = debug.getlocal(1, i)
    if not name then break end
    names[#names + 1] = name .. "=" .. (type(value) == "table" and "table" or tostring(value))
    i = i + 1
  end
  local va = {}
  i = -1
  while true do
    local name, value = debug.getlocal(1, i)
    if not name then break end
    va[#va + 1] = name .. "=" .. tostring(value)
    i = i - 1
  end
  return table.concat(names, " "), table.concat(va, " ")
end
print(locals(1, 2, "x", "y"))

local up1, up2 = 10, 20
local function uses() return up1 + up2 end
print(debug.getupvalue(uses, 1), debug.getupvalue(uses, 2), debug.getupvalue(uses, 3))
print(debug.setupvalue(uses, 2, 5), uses())
local info = debug.getinfo(uses, "Su")
print(info.what, info.short_src, info.linedefined, info.lastlinedefined, info.nups, info.nparams, info.isvararg)
local function plain(a)
  local b = a + 1

  if b > 2 then
    b = b * 2
  end
  return b
end
local li = debug.getinfo(plain, "L")
local lines = {}
for l in pairs(li.activelines) do lines[#lines + 1] = l end
local n = #lines
for a = 2, n do
  local v, b = lines[a], a - 1
  while b >= 1 and lines[b] > v do lines[b + 1] = lines[b] b = b - 1 end
  lines[b + 1] = v
end
print(table.concat(lines, ","))
print(debug.getinfo(1, "l").currentline, debug.getinfo(print).what, debug.getinfo(1, "S").what)

-- line events around vararg functions: none on the header line
local function g(x)
  local a = x
  return a end
local function h(...)
  local b = 1
  return b end
local seen = {}
debug.sethook(function(_, l) seen[#seen + 1] = l end, "l")
g(1); h(); h(1, 2, 3)
debug.sethook()
print(table.concat(seen, " "))
-- a line hook set from the call hook of a vararg function sees its lines
local function v(...)
  local c = ...
  return c end
seen = {}
debug.sethook(function(ev)
  if ev == "call" and debug.getinfo(2, "f").func == v then
    debug.sethook(function(_, l) seen[#seen + 1] = l end, "l")
  end
end, "c")
v(1)
debug.sethook()
print(table.concat(seen, " "))
-- a native frame's slots are "(C temporary)", readable from call and return hooks
print(debug.getlocal(0, 1))
seen = {}
debug.sethook(function(ev)
  local info = debug.getinfo(2, "f")
  if info.func == math.max then
    local name, val = debug.getlocal(2, 1)
    local name2, val2 = debug.getlocal(2, 2)
    seen[#seen + 1] = ev .. ":" .. tostring(name) .. "=" .. tostring(val) .. "," .. tostring(name2) .. "=" .. tostring(val2)
  end
end, "cr")
local mx = math.max(7, 9)
debug.sethook()
print(mx, table.concat(seen, " "))
