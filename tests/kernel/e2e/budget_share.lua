-- The focused program gets what the system's processes do not use: while
-- the window manager idles, a program that never flips runs for at least
-- 90% of every frame's budget.
-- expect: e2e share: ok
flip()
local me = pid()
local function my_share()
  for _, p in ipairs(_get_process_list()) do
    if p.id == me then return p.cpu end
  end
end
-- about 2.4 M cycles: some ten frames; the first few are left out
local low = 1
for i = 1, 40 do
  for j = 1, 20000 do end
  if i > 10 then low = math.min(low, my_share()) end
end
if low >= 0.9 then
  _printh("e2e share: ok")
else
  _printh(string.format("e2e share: FAIL lowest share %.3f", low))
end
