-- Floats in object-data text: a float whose "%.14g" text reads back as the
-- same number keeps that text; any other is written with the fewest digits
-- that read back exactly. Every case goes through store and fetch, on the
-- RAM disk and on the drive, as a value, inside a table and as a key.
-- expect: e2e float text: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("float text")
local function same(a, b) return string.pack("<d", a) == string.pack("<d", b) end

-- value and its text (an integer numeral reads back as that integer)
local cases = {
  -- exact in 14 digits: the text is what it always was
  {0.1, "0.1"}, {12.5, "12.5"}, {3.0, "3"}, {-7.25, "-7.25"}, {1e100, "1e+100"},
  {1e300, "1e+300"}, {2^-10, "0.0009765625"}, {0.0, "0"}, {1e15, "1e+15"}, {123456.789, "123456.789"},
  {5e-324, "4.9406564584125e-324"},
  -- need more digits
  {math.pi, "3.141592653589793"}, {1/3, "0.3333333333333333"}, {2/3, "0.6666666666666666"},
  {0.1 + 0.2, "0.30000000000000004"}, {-math.pi, "-3.141592653589793"}, {math.exp(1), "2.718281828459045"},
  {2^53, "9007199254740992"}, {2^53 + 2, "9007199254740994"}, {2^63, "9.223372036854776e+18"},
  {1e300 * 1.1, "1.1000000000000002e+300"}, {100 / 3, "33.333333333333336"},
  {2.2250738585072014e-308, "2.2250738585072014e-308"},
  {1.7976931348623157e308, "1.7976931348623157e+308"}, {-0.0, "-0.0"},
}
mkdir("/f") mkdir("/ram/f")
for i, c in ipairs(cases) do
  local v, text = c[1], c[2]
  if fod(v) ~= text then check(("text of %.17g: %s, not %s"):format(v, fod(v), text), false) end
  for _, dir in ipairs{"/f", "/ram/f"} do
    local path = dir .. "/v" .. i .. ".pod"
    store(path, v)
    local back = fetch(path)
    check(("round trip %.17g in %s (got %s)"):format(v, dir, tostring(back)), back == v and same(back, v))
    store(path, {v, x = v, [v ~= 0 and v or "zero"] = "k"})
    local t = fetch(path)
    check(("in a table %.17g in %s"):format(v, dir), same(t[1], v) and same(t.x, v))
    check(("as a key %.17g in %s"):format(v, dir), t[v ~= 0 and v or "zero"] == "k")
  end
end
-- a float array element takes the same text (read as a float, -0 stays -0.0)
local u = userdata("f64", 3)
u[0], u[1], u[2] = 0.1, math.pi, -0.0
check("f64 text " .. fod(u), fod(u) == 'userdata("f64",3,"0.1,3.141592653589793,-0")')
store("/f/u.pod", u)
local back = fetch("/f/u.pod")
check("f64 round trip", same(back[0], 0.1) and same(back[1], math.pi) and same(back[2], -0.0))
_printh("e2e float text: done")
