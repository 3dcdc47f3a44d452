-- Library edge cases with the outputs of stock Lua 5.4.2, run by fwlua:
-- each case runs as its own chunk named "case" with print captured, and its
-- output must equal the stock text. Prints the failures and raises if any.
-- (Lua 5.4.4 and later differ in two of them: a wrapped call raises the
-- closing error rather than the body's, and closing a coroutine that died
-- of an error gives that error again.)

local cases = {}
local function case(name, expected, code) cases[#cases + 1] = {name, expected, code} end

-- A coroutine whose body fails while a variable is pending to close is dead
-- afterwards, whatever the closing method does: raise a value of any kind,
-- or try to yield (which it cannot). The wrapped call raises the body's
-- error; later calls find the coroutine dead.
local wrap_then_dead = "false\tcase:1: x\nfalse\tcannot resume dead coroutine\nfalse\tcannot resume dead coroutine\n"
local wrap_closer = [[
local w = coroutine.wrap(function() local x <close> = setmetatable({}, {__close = function() CLOSE end}) error("x") end)
print(pcall(w)) print(pcall(w)) print(pcall(w))
]]
local function wrap_case(name, close) case(name, wrap_then_dead, (wrap_closer:gsub("CLOSE", close))) end
wrap_case("wrap: closing error is a function",
  'error(function(...) print("resurrected", ...) return "ret" end)')
wrap_case("wrap: closing error is a string", 'error("closing")')
wrap_case("wrap: closing error is a table", 'error({})')
wrap_case("wrap: closing method yields", 'coroutine.yield(1)')
wrap_case("wrap: closing method succeeds", 'local _ = 1')
case("wrap: the thread reads dead", "false\tcase:5: x\ndead\tfalse\tcannot resume dead coroutine\n", [[
local co
local w = coroutine.wrap(function()
  co = coroutine.running()
  local x <close> = setmetatable({}, {__close = function() error("c", 0) end})
  error("x")
end)
print(pcall(w))
print(coroutine.status(co), coroutine.resume(co))
]])

-- The same paths through resume and close: the body's error comes back
-- from resume, the closing error from the first close, nothing from later
-- closes, and every resume after it finds the coroutine dead.
local resume_then_close = [[
local co = coroutine.create(function() local x <close> = setmetatable({}, {__close = function() CLOSE end}) error("x") end)
print(coroutine.resume(co))
print(coroutine.status(co))
print(coroutine.close(co))
print(coroutine.status(co), coroutine.resume(co))
print(coroutine.close(co))
print(coroutine.resume(co))
]]
local function resume_case(name, close, closed)
  case(name, "false\tcase:1: x\ndead\n" .. closed .. "\ndead\tfalse\tcannot resume dead coroutine\ntrue\n" ..
    "false\tcannot resume dead coroutine\n", (resume_then_close:gsub("CLOSE", close)))
end
resume_case("resume and close: closing error", 'error("c", 0)', "false\tc")
resume_case("resume and close: closing method yields", 'coroutine.yield(1)',
  "false\tattempt to yield across a C-call boundary")
resume_case("resume and close: closing method succeeds", 'local _ = 1', "true")

-- Closing a suspended coroutine whose closing method fails or yields.
local close_suspended = [[
local co = coroutine.create(function() local x <close> = setmetatable({}, {__close = function() CLOSE end}) coroutine.yield(1) end)
print(coroutine.resume(co))
print(coroutine.close(co))
print(coroutine.status(co), coroutine.resume(co))
]]
local function suspended_case(name, close, closed)
  case(name, "true\t1\n" .. closed .. "\ndead\tfalse\tcannot resume dead coroutine\n",
    (close_suspended:gsub("CLOSE", close)))
end
suspended_case("close suspended: closing error", 'error("c", 0)', "false\tc")
suspended_case("close suspended: closing method yields", 'coroutine.yield(2)',
  "false\tattempt to yield across a C-call boundary")

-- string.pack of a float rounds as the hardware does: to nearest, from the
-- largest float plus half an ulp on to infinity; a NaN keeps its sign and
-- the top of its payload.
local pack_code = [[
local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
local v = VALUE
print(hex(string.pack("<f", v)), hex(string.pack(">f", v)), string.unpack("<f", string.pack("<f", v)))
]]
local function pack_case(value, expected)
  case("pack f " .. value, expected, (pack_code:gsub("VALUE", value)))
end
local flt_max = "ffff7f7f\t7f7fffff\t3.4028234663853e+38\t5\n"
local inf = "0000807f\t7f800000\tinf\t5\n"
local ninf = "000080ff\tff800000\t-inf\t5\n"
pack_case("3.4028234e38", flt_max)
pack_case("3.40282356e38", flt_max)             -- just under the half ulp
pack_case("3.4028235677973362e38", flt_max)     -- the double below the half ulp
pack_case("3.4028235677973366e38", inf)         -- the half ulp itself (ties to even)
pack_case("3.4028236e38", inf)
pack_case("6.8e38", inf)
pack_case("6.9e38", inf)
pack_case("1e300", inf)
pack_case("math.huge", inf)
pack_case("-3.4028236e38", ninf)
pack_case("-6.8e38", ninf)
pack_case("-math.huge", ninf)
pack_case("-3.40282356e38", "ffff7fff\tff7fffff\t-3.4028234663853e+38\t5\n")
pack_case("1.5", "0000c03f\t3fc00000\t1.5\t5\n")
pack_case("1e-46", "00000000\t00000000\t0.0\t5\n")
pack_case("-1e-50", "00000080\t80000000\t-0.0\t5\n")
local function bits(i) return ('string.unpack("<d", string.pack("<i8", %s))'):format(i) end
pack_case(bits("0x7FF8000000000000"), "0000c07f\t7fc00000\tnan\t5\n")
pack_case(bits("-0x8000000000000"), "0000c0ff\tffc00000\t-nan\t5\n")          -- sign kept
pack_case(bits("0x7FFFFFFFE0000001"), "ffffff7f\t7fffffff\tnan\t5\n")         -- top of the payload kept
pack_case(bits("0x7FF0000000000001"), "0000c07f\t7fc00000\tnan\t5\n")         -- made quiet
pack_case(bits("-0x1FFFFFFF"), "ffffffff\tffffffff\t-nan\t5\n")

-- debug.traceback's level wraps to an int as the other level arguments do.
local tb_code = [[
local function show(level)
  local s = debug.traceback("m", level):gsub("\n", "|")
  print((s:gsub("(main chunk).*", "%1")))
end
local function f() show(LEVEL) return 1 end
f()
]]
local tb0 = "m|stack traceback:|\t[C]: in function 'debug.traceback'|\tcase:2: in upvalue 'show'|" ..
  "\tcase:5: in local 'f'|\tcase:6: in main chunk\n"
local tb1 = "m|stack traceback:|\tcase:2: in upvalue 'show'|\tcase:5: in local 'f'|\tcase:6: in main chunk\n"
local tb2 = "m|stack traceback:|\tcase:5: in local 'f'|\tcase:6: in main chunk\n"
local tbnone = "m|stack traceback:\n"
for _, c in ipairs{
  {"math.mininteger", tb0}, {"-(1 << 40)", tb0}, {"1 << 32", tb0}, {"(1 << 32) + 1", tb1},
  {"(1 << 32) + 2", tb2}, {"(1 << 40) + 1", tb1}, {"(1 << 33) - 1", tbnone}, {"math.maxinteger", tbnone},
  {"-1", tbnone}, {"0", tb0}, {"1", tb1}, {"2", tb2}, {"100", tbnone}, {"2^32 + 1", tb1},
} do
  case("traceback level " .. c[1], c[2], (tb_code:gsub("LEVEL", c[1])))
end
local tb_thread = [[
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
print((debug.traceback(co, "c", LEVEL):gsub("\n", "|")))
]]
for _, c in ipairs{
  {"math.mininteger", "c|stack traceback:|\t[C]: in function 'coroutine.yield'|\tcase:1: in function <case:1>\n"},
  {"(1 << 32) + 1", "c|stack traceback:|\tcase:1: in function <case:1>\n"},
  {"-1", "c|stack traceback:\n"},
} do
  case("traceback of a thread, level " .. c[1], c[2], (tb_thread:gsub("LEVEL", c[1])))
end

local failed = 0
for _, c in ipairs(cases) do
  local name, expected, code = c[1], c[2], c[3]
  local out = {}
  local env = setmetatable({print = function(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = tostring(t[i]) end
    out[#out + 1] = table.concat(t, "\t", 1, t.n) .. "\n"
  end}, {__index = _G})
  local f, err = load(code, "=case", "t", env)
  local ok = f ~= nil
  if ok then ok, err = pcall(f) end
  local got = table.concat(out) .. (ok and "" or ("error: " .. tostring(err) .. "\n"))
  if got ~= expected then
    failed = failed + 1
    print("FAIL: " .. name .. "\n--- expected\n" .. expected .. "--- got\n" .. got)
  end
end
print(#cases - failed .. " passed, " .. failed .. " failed")
if failed > 0 then error("stock cases failed", 0) end
