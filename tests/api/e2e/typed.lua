-- Typed arrays from scripts: creation forms, vec, get and set, blit and the
-- method forms.
-- expect: e2e typed: ok
-- expect: too many get() results
local NAN, INF = math.huge - math.huge, math.huge
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
local function all(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end return table.concat(t, ",") end

-- creation forms
local cases = {
  {function() return userdata("u8", 16) end, 16, 1, "u8"},
  {function() return userdata("u8", 16, 8) end, 16, 8, "u8"},
  {function() return userdata("u8", 4, "01020304") end, 4, 1, "u8"},
  {function() return userdata("u8", 2, 2, "0a0b0c0d") end, 2, 2, "u8"},
  {function() return userdata("u8", 2.9) end, 2, 1, "u8"},
  {function() return userdata("u8", 16, "ff") end, 16, 1, "u8"},
  {function() return userdata("i16", 3) end, 3, 1, "i16"},
  {function() return userdata("f32", 3) end, 3, 1, "i32"},
  {function() return userdata("[gfx]0302abcdef") end, 3, 2, "u8"},
  {function() return userdata(nil, 5) end, 5, 1, "u8"},
  {function() return vec(1, "2", {}) end, 3, 1, "f64"},
}
for i, c in ipairs(cases) do
  local a = c[1]()
  if not a then
    check("case " .. i .. " made", nil, true)
  else
    check("case " .. i .. " shape", all(a:attribs()), all(c[2], c[3], c[4], c[3] > 1 and 2 or 1))
  end
end
check("init text", all(get(userdata("u8", 4, "hex:0102ff"))), "1,2,255,0")
check("2-d init text", all(get(userdata("u8", 2, 2, "0a0b0c0d"))), "10,11,12,13")
check("pixel text", all(get(userdata("[gfx]0302abcdef"))), "10,11,12,13,14,15")
check("vec values", all(get(vec(1, "2", {}))), "1.0,2.0,0.0")
for _, bad in ipairs({
  function() return userdata("u8", 0) end,
  function() return userdata("u8", -1) end,
  function() return userdata("u8", 4097, 4096) end,
  function() return userdata("u8", 65536, 65536) end,
  function() return userdata("u8", 1e300, 1e300) end,
  function() return userdata("u8", NAN) end,
  function() return userdata("u8", math.maxinteger, math.mininteger) end,
  function() return userdata("u8", {}, 3) end,
  function() return vec("1") end,
  function() return vec() end,
}) do
  check("refused shape", select("#", bad()), 0)
end
check("largest array", userdata("u8", 4096, 4096) ~= nil, true)

-- get
local a = userdata("u8", 4, 2)
set(a, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
check("get whole", all(get(a)), "1,2,3,4,5,6,7,8")
check("get past the end", all(get(a, 3, 1, 4)), "8,0,0,0")
check("get across rows", all(get(a, 2, 0, 3)), "3,4,5")
check("get outside", all(get(a, 4, 0)), "0.0")
check("get count 0", select("#", get(a, 0, 0, 0)), 0)
check("get negative count", select("#", get(a, 0, 0, -5)), 0)
check("get huge count", select("#", get(a, 0, 0, math.maxinteger)), 0)
check("get outside, count 0", all(get(a, 4, 0, 0)), "0.0")
check("get outside, negative count", all(get(a, 0, 2, -1)), "0.0")
check("get NaN position", all(get(a, NAN, NAN)), "1")
check("method get", all(a:get(1, 1, 2)), "6,7")
local f = vec(1.5, 2.5)
check("get f64", all(get(f, 0, 2)), "1.5,2.5")
local i64 = userdata("i64", 2)
set(i64, 0, math.mininteger, -1)
check("get i64", all(get(i64, 0, 2)), math.mininteger .. ",-1")

-- set
local s = userdata("u8", 4, 2)
set(s, 1, 0, 5, 6, 7)
check("set run", all(get(s)), "0,5,6,7,0,0,0,0")
set(s, 3, 1, 5, 6)
check("set stops at the end", all(get(s)), "0,5,6,7,0,0,0,5")
set(s, 4, 0, 9) set(s, -1, 0, 9) set(s, 0, 2, 9) set(s, 1e300, 0, 9) set(s, NAN, NAN)
check("set outside writes nothing", all(get(s)), "0,5,6,7,0,0,0,5")
local h = userdata("i16", 2)
set(h, 0, 70000, -1.5)
check("i16 keeps low bits", all(get(h)), "4464,-2")
set(f, 0, "x", 3)
check("f64 takes numbers only", all(get(f)), "0.0,3.0")
s:set(0, 0, 200)
check("method set", get(s, 0, 0), 200)

-- blit
local src = userdata("u8", 4, 4)
for i = 0, 15 do set(src, i % 4, i // 4, i + 1) end
local dst = userdata("u8", 6, 6)
blit(src, dst, 1, 1, 2, 2, 2, 2)
check("blit rect", all(get(dst, 0, 2, 6)) .. "|" .. all(get(dst, 0, 3, 6)), "0,0,6,7,0,0|0,0,10,11,0,0")
dst = userdata("u8", 6, 6)
blit(src, dst, -3, 0, 0, 0)
check("blit negative source", all(get(dst, 0, 0, 6)), "0,0,0,1,0,0")
dst = userdata("u8", 6, 6)
src:blit(dst, 0, 0, 4, 4)
check("method blit clipped to the destination", all(get(dst, 4, 5, 2)), "5,6")
check("blit different types", select("#", blit(src, userdata("i16", 4, 4))), 0)
local f2 = userdata("f64", 2, 1)
blit(vec(1.25, 2.5), f2)
check("blit f64", all(get(f2)), "1.25,2.5")
for _, args in ipairs({
  {1e300, 1e300, 0, 0}, {NAN, NAN, NAN, NAN, NAN, NAN}, {math.mininteger, math.mininteger, math.maxinteger, 0},
  {0, 0, -1e18, -1e18, 1e18, 1e18}, {0, 0, 0, 0, math.maxinteger, math.maxinteger},
}) do
  blit(src, dst, table.unpack(args))
end
check("blit with huge values", dst:width(), 6)
-- into the draw target under a clip; into another array not limited by it
local tgt = userdata("u8", 8, 8)
_set_draw_target(tgt)
clip(0, 0, 2, 2)
blit(src, nil, 0, 0, 0, 0)
check("blit to the target is clipped", all(get(tgt, 0, 0, 4)), "1,2,0,0")
local other = userdata("u8", 4, 4)
blit(src, other)
check("blit to another array ignores the clip", get(other, 3, 3), 16)
local l, t, w, hh = clip()
check("clip unchanged after blit", all(l, t, w, hh), "0,0,2,2")
clip()
blit(nil, other, 0, 0, 0, 0, 1, 1)
check("blit from the target", get(other, 0, 0), 1)

if C.fails == 0 then _printh("e2e typed: ok") else _printh("e2e typed: FAIL " .. C.fails) end
