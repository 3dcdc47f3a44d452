-- A program that never flips keeps counting its cycles since the last flip
-- (stat(1), in frames) past 2^31 cycles (7,680 frames) without the count
-- wrapping (the sanitizer build stops on a signed overflow).
-- expect: e2e no flip: ok
local last = 0
while true do
  for i = 1, 5000 do end
  local f = stat(1)
  if f < last then
    _printh("e2e no flip: FAIL went back from " .. last .. " to " .. f)
    break
  end
  last = f
  if f > 9000 then
    _printh("e2e no flip: ok")
    break
  end
end
