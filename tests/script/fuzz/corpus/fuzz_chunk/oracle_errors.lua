-- Errors, error values, levels, messages of the runtime, tracebacks.
local function try(f, ...) print(pcall(f, ...)) end

try(error, "plain")
try(error, "nolevel", 0)
print(select(2, pcall(error, {code = 1})).code)
try(error)
try(error, nil)
try(error, 42)
local function lvl1() error("at level 1", 1) end
local function lvl2() error("at level 2", 2) end
local function caller() lvl2() end
try(lvl1)
try(caller)
try(function() assert(false) end)
try(function() assert(nil, "custom assert") end)
try(function() assert(1 == 1, "unused") return "fine" end)
print(select('#', assert(1, 2, 3)), assert("v", "m"))
try(assert)
print(type(select(2, pcall(function() assert(false, {1}) end))))
local ok, e = pcall(error, setmetatable({}, {__tostring = function() return "obj" end}))
print(ok, tostring(e))

-- runtime error messages with variable descriptions
local up = nil
local cases = {
  function() local x = nil return x.y end,
  function() return undefined_global.field end,
  function() return up.field end,
  function() local t = {} return t.a.b end,
  function() local t = {} t[nil] = 1 end,
  function() local t = {} t[math.huge - math.huge] = 1 end,
  function() return ("x")() end,
  function() local s = "a" return s.x.y end,
  function() return 1 .. {} end,
  function() local t = {} return t .. "x" end,
  function() return nil < 1 end,
  function() return true + 1 end,
  function() local a = {} return a.b.c.d end,
  function() undefined_fn() end,
  function() local t = {} t:nomethod() end,
  function() string.nothing() end,
  function() return #nil end,
  function() return -nil end,
  function() local x = "abc" return x < 1 end,
  function() return math.maxinteger < "x" end,
  function() return 2 ^ {} end,
  function() return 1 & 1.5 end,
  function() return 1 // {} end,
  function() for i = 1, "x" do end end,
  function() for i = 1.5, 2, {} do end end,
  function() local t = setmetatable({}, {__index = function(t, k) error("idx " .. k) end}) return t.zz end,
  function() return tostring() end,
  function() return setmetatable(1, {}) end,
  function() return setmetatable({}, 1) end,
  function() return ipairs() end,
  function() return next({}, "nokey") end,
  function() return rawlen(1) end,
  function() return rawget(1) end,
  function() return ("x"):bad() end,
  function() return select() end,
  function() local a <const> = 1; return a.b end,
}
for i, f in ipairs(cases) do
  local ok, msg = pcall(f)
  print(i, ok, msg)
end

-- error objects pass through unchanged, nested pcall
local t = {}
print(select(2, pcall(error, t)) == t)
print(pcall(pcall, error, "x"))
print(pcall(pcall))
print(pcall(function() local ok, err = pcall(error, "inner") error("outer:" .. err, 0) end))

-- error with levels pointing at callers
local function check(v) if type(v) ~= "number" then error("expected number", 2) end return v end
local function user() return check("s") end
print(pcall(user))
local function lvl3() error("three", 3) end
local function mid() lvl3() end
local function outer() mid() end
print(pcall(outer))

-- tostring of error messages with numbers
print(pcall(error, 3.5))
print(pcall(error, -0.0))

-- tracebacks (cut at the main chunk, whose callers differ between hosts)
local function cut(tb)
  local keep = {}
  for line in tb:gmatch("[^\n]+") do
    keep[#keep + 1] = line
    if line:find("main chunk", 1, true) then break end
  end
  return table.concat(keep, "\n")
end
local function a3() return cut(debug.traceback("trace", 1)) end
local function a2() return a3() end
function global_a1() return (a2()) end
print(global_a1())
local obj = {}
function obj.method(self) return cut(debug.traceback()) end
print(obj:method())
print(type(debug.traceback({})), debug.traceback(nil) ~= nil)
print((cut(debug.traceback(12))))

-- stack overflow is catchable and the state keeps working
local function inf(n) return 1 + inf(n + 1) end
local okso, so = pcall(inf, 1)
print(okso, (so:gsub("^.-:%d+: ", "")))
print(pcall(string.rep, "x", -1))

-- xpcall-free handler pattern: error values of all types
for _, v in ipairs({1, "s", true, 2.5}) do print(pcall(error, v)) end
