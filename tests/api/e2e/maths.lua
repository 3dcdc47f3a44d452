-- Number helpers at their conventions: integer or float results, argument
-- orders, turns for angles, per-process random numbers.
-- expect: e2e maths: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check, near = C.same, C.near

-- { label, function, arguments..., expected }: an exact result with its type
local cases = {
  {"flr 2.7", flr, 2.7, 2}, {"flr -2.5", flr, -2.5, -3}, {"flr int", flr, 7, 7}, {"flr str", flr, "3.9", 3},
  {"flr nil", flr, nil, 0}, {"ceil 2.1", ceil, 2.1, 3}, {"ceil -2.9", ceil, -2.9, -2}, {"ceil {}", ceil, {}, 0},
  {"mid ints", mid, 1, 5, 3, 3}, {"mid order", mid, 5, 3, 1, 3}, {"mid lo", mid, 3, -9, 1, 1},
  {"mid float", mid, 5, 1.5, 3, 3.0}, {"mid float a", mid, 2.0, 1, 3, 2.0}, {"mid nil", mid, 4, nil, 9, 4},
  {"mid two", mid, -4, 7, nil, 0},
  {"min 3 nil", min, 3, nil, 0}, {"min nil 5", min, nil, 5, 0.0}, {"max 2 7.5", max, 2, 7.5, 7.5},
  {"max ints", max, -3, -8, -3}, {"min float", min, 1.5, 2, 1.5}, {"max nil nil", max, nil, nil, 0.0},
  {"min str", min, 4, "2", 2},
  {"sgn -3", sgn, -3, -1}, {"sgn 0", sgn, 0, 1}, {"sgn -0.0", sgn, -0.0, 1}, {"sgn -0.5", sgn, -0.5, -1},
  {"sgn str", sgn, "-4", 1},
  {"abs int", abs, -5, 5}, {"abs float", abs, -2.5, 2.5}, {"abs minint", abs, math.mininteger, math.maxinteger},
  {"abs str", abs, "-3", 3.0},
  {"sin 0", sin, 0, 0.0}, {"sin .25", sin, 0.25, -1.0}, {"sin .5", sin, 0.5, 0.0}, {"sin .75", sin, 0.75, 1.0},
  {"sin 1.25", sin, 1.25, -1.0}, {"cos 0", cos, 0, 1.0}, {"cos .5", cos, 0.5, -1.0}, {"cos .25", cos, 0.25, 0.0},
  {"cos -1", cos, -1, 1.0}, {"sqrt 9", sqrt, 9, 3.0}, {"sqrt nil", sqrt, nil, 0.0},
  {"atan2 +x", atan2, 1, 0, 0.0}, {"atan2 nil", atan2, nil, nil, 0.0},
}
for _, c in ipairs(cases) do
  local n = #c
  check(c[1], c[2](table.unpack(c, 3, n - 1)), c[n])
end
-- General angles use pi = 3.141562, not the exact pi.
near("sin .125", sin(0.125), -math.sin(0.125 * 2 * 3.141562))
near("cos .1", cos(0.1), math.cos(0.1 * 2 * 3.141562))
near("sin -.25", sin(-0.25), -math.sin(-0.25 * 2 * 3.141562))
-- atan2 is the C library's angle (exact pi) over the turn of 6.283124.
near("atan2 -y", atan2(0, -1), math.atan(1, 0) / (2 * 3.141562))
near("atan2 +y", atan2(0, 1), math.atan(-1, 0) / (2 * 3.141562))
near("atan2 -x", atan2(-1, 0), math.atan(-0.0, -1) / (2 * 3.141562))
near("atan2 diag", atan2(3, -3), 0.125 * math.pi / 3.141562)
check("abs bad", pcall(abs, {}), false)
check("sqrt neg is nan", sqrt(-1) ~= sqrt(-1), true)

-- Random numbers: seeded by the system before the program starts (eight
-- zeros in a row would be an unseeded generator), then repeatable per seed.
local zeros = 0
for i = 1, 8 do if rnd() == 0 then zeros = zeros + 1 end end
check("rnd seeded by the system", zeros < 8, true)
check("rnd empty table", select("#", rnd({})), 0)
srand(42)
local a1, a2 = rnd(), rnd(100)
srand(42)
check("rnd repeat", rnd(), a1)
check("rnd repeat 100", rnd(100), a2)
local in_range = true
for i = 1, 200 do
  local v = rnd(8)
  if v < 0 or v >= 8 then in_range = false end
end
check("rnd range", in_range, true)
local seen = {}
for i = 1, 100 do seen[rnd({"x", "y", "z"})] = true end
check("rnd picks all", seen.x and seen.y and seen.z, true)
srand()
local b1 = rnd()
srand()
check("srand default differs", rnd() ~= b1, true)

C.done("maths")
