-- tokenoid: every token kind, long brackets across lines, positions.
-- expect: e2e tokenoid: ok
local C = load(fetch("/support/check.lua"), "=check")()
-- Quoted with \ddd for control and high bytes, so results read as text.
local function fmt(s)
  return '"' .. s:gsub('[%c\128-\255"\\]', function(ch)
    if ch == '"' or ch == "\\" then return "\\" .. ch end
    return "\\" .. ch:byte()
  end) .. '"'
end
local function run(line, state)
  local out, p = {}, 1
  while true do
    local tok, np, kind, carry = tokenoid(line, p, state)
    if not tok then break end
    out[#out + 1] = fmt(tok) .. ":" .. kind
    if carry then out[#out + 1] = string.format("state=0x%x", carry) end
    if np <= p then out[#out + 1] = "STUCK" break end
    p, state = np, 0
  end
  return table.concat(out, " ")
end
local check = C.eq

-- { line, state given for the line, tokens as "text":kind }
local cases = {
  {"local x = 1", 0, [===["local":1 " ":0 "x":1 " ":0 "=":5 " ":0 "1":2]===]},
  {" \t ", 0, [===[" \9 ":0]===]},
  {"0x1f 0b101 1.5 1x2 x1", 0, [===["0x1f":2 " ":0 "0b101":2 " ":0 "1.5":2 " ":0 "1x2":2 " ":0 "x1":1]===]},
  {"1e5 12ab 0X1 0.", 0, [===["1":2 "e5":1 " ":0 "12ab":2 " ":0 "0":2 "X1":1 " ":0 "0.":2]===]},
  {"_a9 \30\31 \200z", 0, [===["_a9":1 " ":0 "\30\31":1 " ":0 "\200z":1]===]},
  {"a-b -- note", 0, [===["a":1 "-":5 "b":1 " ":0 "-- note":3]===]},
  {"--", 0, [===["--":3]===]},
  {"x --[[ c ]] y", 0, [===["x":1 " ":0 "--[[ c ]]":3 " ":0 "y":1]===]},
  {"--[==[ a ]] b ]==] z", 0, [===["--[==[ a ]] b ]==]":3 " ":0 "z":1]===]},
  {"--[[", 0, [===["--[[":3 state=0x300]===]},
  {"--[==[ open", 0, [===["--[==[ open":3 state=0x302]===]},
  {"still ]] x", 0x300, [===["still ]]":3 " ":0 "x":1]===]},
  {"]] only", 0x302, [===["]] only":3 state=0x302]===]},
  {"a ]==] b", 0x302, [===["a ]==]":3 " ":0 "b":1]===]},
  {"--[=x", 0, [===["--[=x":3]===]},
  {"s = [[long]]", 0, [===["s":1 " ":0 "=":5 " ":0 "[[long]]":4]===]},
  {"[=[ open", 0, [===["[=[ open":4 state=0x401]===]},
  {"end ]=] (", 0x401, [===["end ]=]":4 " ":0 "(":5]===]},
  {"[x]", 0, [===["[":5 "x":1 "]":5]===]},
  {"t[=1]", 0, [===["t":1 "[":5 "=":5 "1":2 "]":5]===]},
  {[["a\"b" c]], 0, [===["\"a\\\"b\"":4 " ":0 "c":1]===]},
  {[["\\" x]], 0, [===["\"\\\\\"":4 " ":0 "x":1]===]},
  {[["open]], 0, [===["\"open":4]===]},
  {[['q' ~= "s"]], 0, [===["'":5 "q":1 "'":5 " ":0 "~":5 "=":5 " ":0 "\"s\"":4]===]},
}
for i, c in ipairs(cases) do check("case " .. i .. " " .. c[1], run(c[1], c[2]), c[3]) end

-- A '[' followed by 61 '=' signs cannot open a long bracket.
check("level 61", run("[" .. string.rep("=", 61) .. "[", 0), '"[":5 ' .. string.rep('"=":5 ', 61) .. '"[":5')
check("level 60", run("[" .. string.rep("=", 60) .. "[x", 0), fmt("[" .. string.rep("=", 60) .. "[x") .. ":4 state=0x43c")

-- Positions and arguments.
local tok, np, kind = tokenoid("ab cd", 4)
check("from 4", string.format("%s %d %d", tok, np, kind), "cd 6 1")
check("past end", tostring(select("#", tokenoid("ab", 3))), "0")
check("before start", tostring(select("#", tokenoid("ab", 0))), "0")
check("default pos", (tokenoid("xy")), "xy")
check("fraction pos", (tokenoid("ab cd", 4.9)), "cd")
check("empty", tostring(select("#", tokenoid("", 1))), "0")
check("not string", tostring(select("#", tokenoid({}, 1))), "0")
check("three results", tostring(select("#", tokenoid("x", 1))), "3")

C.done("tokenoid")
