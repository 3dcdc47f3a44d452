-- String and math library calls with every kind of argument their quick
-- paths read: integers in and out of range, floats, numeral strings, nil,
-- missing arguments and wrong types.
local function show(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  print(table.concat(t, " "))
end
local s = "hello\0w\255rld"
local args = {1, 0, -1, 3, #s, #s + 1, -#s, -#s - 1, 2.0, 2.5, "3", "x", math.maxinteger, math.mininteger, true}
for _, a in ipairs(args) do
  show("byte", pcall(string.byte, s, a))
  show("byte2", pcall(string.byte, s, a, a))
  show("byte3", pcall(string.byte, s, 2, a))
  show("sub", pcall(string.sub, s, a))
  show("sub2", pcall(string.sub, s, 2, a))
  show("char", pcall(string.char, a))
  show("rep", pcall(string.rep, "ab", type(a) == "number" and a > 5 and 5 or a, ","))
  show("find", pcall(string.find, s, "l", a))
  show("match", pcall(string.match, s, "%a+", a))
  show("floor", pcall(math.floor, a), pcall(math.ceil, a))
end
show(pcall(string.byte), pcall(string.byte, s, nil), pcall(string.byte, s, nil, 3), pcall(string.byte, 12345, 2))
show(pcall(string.byte, s, 1, nil), ("x"):byte(), (""):byte(), pcall(string.len, 17), pcall(string.len))
show(pcall(string.sub, 3.5, 1), pcall(string.sub, s, nil), pcall(string.char, 256), pcall(string.char, -1), string.char())
show(math.floor(-0.0), math.floor(1e300), math.floor(-2^63), math.floor(2^63), math.ceil(-0.5), pcall(math.floor))
show(pcall(string.find, s, "l", 1, 1), pcall(string.rep, "x", 3, nil), pcall(string.rep, "x", 2, 7))
for _, x in ipairs({0.5, -0.5, -0.0, 1e15 + 0.5, -1e15 - 0.5, 2^53, -2^53, 2^62 * 1.5, -2^63, 2^63, -2^63 - 2^11,
                    1e-300, -1e-300, 4503599627370495.5, -4503599627370495.5, 2^63 - 1024}) do
  show(x, math.type(math.floor(x)), math.floor(x), math.ceil(x), math.floor(x, "extra"))
end
