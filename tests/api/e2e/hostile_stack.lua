-- Bindings and library functions that push a value per element (results of
-- many values, arguments passed on, nested objects read and written) reserve
-- their room first: tens of thousands of values work, more than the stack
-- holds give an error or nothing, and nothing writes past the stack (the
-- sanitizer build checks every push against the frame's room).
-- expect: e2e hostile_stack: ok
local C = load(fetch("/support/check.lua"), "=check")()
local eq, ok = C.eq, C.ok
local MANY = 50000      -- fits the stack
local TOO_MANY = 200000 -- does not

-- pcall(f, ...) that gives an error: its text has `want`.
local function fails(name, want, f, ...)
  local good, err = pcall(f, ...)
  ok(name .. " fails", not good)
  ok(name .. " says " .. want .. " (" .. tostring(err) .. ")", tostring(err):find(want, 1, true) ~= nil)
end

-- Results of many values from bindings.
for _, f in ipairs({peek, peek2, peek4, peek8}) do eq("peek many", select("#", f(0x10000, 65536)), 65536) end
eq("peek too many", select("#", peek(0x10000, 65537)), 0)
local s = string.rep("abc", MANY)
eq("ord many", select("#", ord(s, 1, 65536)), 65536)
local ud = userdata("u8", TOO_MANY)
eq("get many", select("#", get(ud, 0, MANY)), MANY)
eq("get too many", select("#", get(ud, 0, TOO_MANY)), 0)
local t = {}
for i = 1, MANY do t[i] = 65 end
eq("chr many arguments", #chr(table.unpack(t)), MANY)

-- The same through the library.
eq("unpack many", select("#", table.unpack(t)), MANY)
fails("unpack too many", "too many results", table.unpack, {}, 1, TOO_MANY)
eq("byte many", select("#", string.byte(s, 1, MANY)), MANY)
fails("byte too many", "string slice too long", string.byte, string.rep("x", TOO_MANY), 1, -1)
eq("codepoint many", select("#", utf8.codepoint(s, 1, MANY)), MANY)
fails("codepoint too many", "string slice too long", utf8.codepoint, string.rep("x", TOO_MANY), 1, -1)
eq("string.unpack many", select("#", string.unpack(string.rep("b", MANY), string.rep("\1", MANY))), MANY + 1)
fails("string.unpack too many", "too many results", string.unpack, string.rep("b", TOO_MANY), string.rep("\1", TOO_MANY))
fails("captures", "too many captures", string.find, "a", string.rep("(", 40) .. "a" .. string.rep(")", 40))

-- Coroutines pass many values both ways; a dead one answers with an error
-- each time it is resumed.
local half = MANY // 2 -- a coroutine holds what it is given and what it yields
local co = coroutine.create(function(...)
  local back = table.pack(coroutine.yield(select("#", ...), table.unpack(t, 1, half)))
  return back.n
end)
local res = table.pack(coroutine.resume(co, table.unpack(t, 1, half)))
eq("resume many arguments", res[2], half)
eq("yield many results", res.n, half + 2)
eq("resume again with many", select(2, coroutine.resume(co, table.unpack(t, 1, half))), half)
local over = coroutine.create(function(...) return coroutine.yield(table.unpack(t)) end)
local good, err = coroutine.resume(over, table.unpack(t))
eq("resume past the stack", good, false)
ok("resume past the stack says so (" .. tostring(err) .. ")",
   tostring(err):find("stack overflow", 1, true) or tostring(err):find("too many results", 1, true))
local wrapped = coroutine.wrap(function() return table.unpack(t) end)
eq("wrap many results", select("#", wrapped()), MANY)
local dead = coroutine.create(function() error("boom") end)
eq("errored", coroutine.resume(dead), false)
for i = 1, 3 do
  local good, err = coroutine.resume(dead)
  eq("dead resume " .. i, good, false)
  eq("dead resume message " .. i, err, "cannot resume dead coroutine")
end
local done = coroutine.create(function() end)
coroutine.resume(done)
for i = 1, 3 do eq("finished resume " .. i, select(2, coroutine.resume(done)), "cannot resume dead coroutine") end

-- Nested objects: deep ones read and write back, too deep ones give nothing.
local function nest(depth)
  local root = {}
  local at = root
  for i = 1, depth do at.v = {i = i} at = at.v end
  return root
end
local function depth_of(o)
  local d = 0
  while type(o) == "table" and o.v do o = o.v d = d + 1 end
  return d
end
local text = fod(nest(150))
ok("deep write", type(text) == "string")
eq("deep read", depth_of(unfod(text)), 150)
local ok_w, deep_text = pcall(fod, nest(5000))
ok("too deep write gives no text", not ok_w or deep_text == nil or depth_of(unfod(deep_text)) < 5000)
local braces = string.rep("{", 5000) .. string.rep("}", 5000)
local ok_r, got = pcall(unfod, braces)
ok("too deep read gives nothing", not ok_r or got == nil)
local lists = string.rep("{1,", 5000) .. string.rep("}", 5000)
ok_r, got = pcall(unfod, lists)
ok("too deep list read gives nothing", not ok_r or got == nil)
store("/ram/deep.pod", nest(150))
eq("deep store and fetch", depth_of(fetch("/ram/deep.pod")), 150)

if C.fails == 0 then _printh("e2e hostile_stack: ok") end
