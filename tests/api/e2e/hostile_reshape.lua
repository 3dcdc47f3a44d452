-- Conversion and reshaping never write outside the destination's storage,
-- whatever the type text says and whatever finalizers do meanwhile.
-- expect: e2e hostile_reshape: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.ok

-- A pixel-text type names a size of its own: only its element type counts.
if not SKIP_TEXT then
  local big = userdata("u8", 400, 400)
  big:set(399, 399, 5)
  local c = big:convert("[gfx]1010")
  check("convert gfx", c and c:width() == 400 and c:height() == 400 and c:get(399, 399) == 5)
  local c2 = userdata("i16", 300, 3):convert("[gfx]0101")
  check("convert gfx i16", c2 and c2:width() == 300 and c2:height() == 3)
end

-- A finalizer that reshapes the source while the destination is allocated:
-- each method below allocates its result after sizing its work.
local ops = {
  function(a, i) return a:row(63) end,
  function(a, i) return a:column(63) end,
  function(a, i) return a:transpose() end,
  function(a, i) return a:convert("i64") end,
  function(a, i) return a:convert("u8", true) end,
  function(a, i) return a:take(i) end,
  function(a, i) return a:add(a) end,
  function(a, i) return i:take(i, nil, 0, 0, 64) end,
}
for _, op in ipairs(ops) do
  for round = 1, 60 do
    local a = userdata("i16", 64, 64)
    local i = userdata("i32", 64)
    for k = 0, 63 do i:set(k, k * 64) end
    local gone = false
    setmetatable({}, {__gc = function()
      a:mutate("u8", 8192, 1) i:mutate("i16", 128, 1) gone = true
    end})
    for k = 1, 200 do
      op(a, i)
      if gone then break end
    end
  end
end
C.done("hostile_reshape")
