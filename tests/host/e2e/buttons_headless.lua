-- Headless there is no input: every button reads up, the mirror at 0x5580
-- stays zero, and blocking or deactivating the buttons is harmless.
-- expect: e2e buttons_headless: btn=0 btnp=0 b4=false p4=false mirror=0
-- expect: e2e buttons_headless: after blocks btn=0
local function probe()
  _update_buttons(true)
  local sum = 0
  for i = 0, 127 do sum = sum + peek(0x5580 + i) end
  return btn(), btnp(), btn(4), btnp(4), sum
end
for i = 1, 3 do flip() end
local a, b, c, d, m = probe()
_printh("e2e buttons_headless: btn=" .. a .. " btnp=" .. b .. " b4=" .. tostring(c) .. " p4=" .. tostring(d) ..
  " mirror=" .. m)
_signal(23)
_update_buttons(false)
flip()
a = probe()
_printh("e2e buttons_headless: after blocks btn=" .. a)
_signal(33)
while true do flip() end
