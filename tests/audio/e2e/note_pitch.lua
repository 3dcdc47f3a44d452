-- Plays pitch 57 for about 0.6 s between stretches of silence, timed by the
-- host clock (headless frames run faster than real time). The default
-- instrument sounds once its second node is an oscillator on the default
-- sine table and its volume envelope sustains.
_apply_system_settings({volume = 256})
poke(0x5538, 64, 64, 64)   -- sfx, music and channel mix volumes at unity
poke(0x553c, 3)            -- notes take instruments from base 0x30000
poke(0x40020, 0x00, 0x02)  -- instrument 0, node 1: oscillator under node 0
poke(0x4010a, 255)         -- envelope 0 sustains at full level

local function now()
  send_message(pid(), {clock = true})
  local m = _read_message()
  while m and not m.clock do m = _read_message() end
  return m._sent_t
end

local function wait(ms)
  local t = now()
  while now() - t < ms do flip() end
end

wait(300)
note(57, 0, 64, 0, 0, 0)
_printh("note on")
wait(600)
note()
_printh("note off")
wait(300)
