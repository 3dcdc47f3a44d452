-- Generic for over native iterators: results fewer or more than the loop
-- variables, closures with upvalues, errors raised from the iterator.
local out = {}
for a, b, c in string.gmatch("k1=v1, k2=v2, k3", "(%w+)=?(%w*)") do
  out[#out + 1] = tostring(a) .. ":" .. tostring(b) .. ":" .. tostring(c)
end
print(table.concat(out, " "))

out = {}
for w in ("one two  three"):gmatch("%a+") do out[#out + 1] = #w end
print(table.concat(out, ","))

out = {}
for p, w in ("ab cd"):gmatch("()(%a+)") do out[#out + 1] = p .. w end
print(table.concat(out, ","))

-- a plain native function as the iterator, with state and control
out = {}
for k, v in next, {10, 20, 30} do out[#out + 1] = k * v end
print(table.concat(out, ","))

-- an error from the iterator is caught, and the loop can run again after
local calls = 0
local ok, err = pcall(function()
  for x in string.gmatch("abc", ".") do
    calls = calls + 1
    if x == "b" then error("stop at " .. x) end
  end
end)
print(ok, err:match("stop at b"), calls)
ok, err = pcall(function() for x in string.rep, "a" do end end)
print(ok, (err:gsub("^.-:%d+: ", "")))

-- nested native iterators, deep enough to use the stack
local n = 0
for a in ("xyz"):gmatch(".") do
  for b in ("12"):gmatch(".") do
    for c in ("pq"):gmatch(".") do n = n + #(a .. b .. c) end
  end
end
print(n)
