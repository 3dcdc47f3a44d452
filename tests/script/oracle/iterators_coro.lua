-- Generic for over iterators made by coroutine.wrap.
-- coroutine.wrap iterators yielding none, one or several values
local function gen(t)
  return coroutine.wrap(function()
    for _, v in ipairs(t) do coroutine.yield(table.unpack(v)) end
  end)
end
out = {}
for a, b, c in gen({{1}, {2, 3}, {4, 5, 6, 7}, {8, nil, 9}}) do
  out[#out + 1] = tostring(a) .. "/" .. tostring(b) .. "/" .. tostring(c)
end
print(table.concat(out, " "))
ok, err = pcall(function()
  for v in coroutine.wrap(function() coroutine.yield(1) error("inner") end) do end
end)
print(ok, (err:gsub("^.-:%d+: ", "")))
