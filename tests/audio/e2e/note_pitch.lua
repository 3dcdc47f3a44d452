-- Plays notes between stretches of silence, timed by the host clock
-- (headless frames run faster than real time). The program sets up
-- nothing itself: the system applies the host settings (the volume) and
-- the audio registers, and the kernel writes an audible instrument 0.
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

-- Pitch 57 for about 0.6 s, then 45, 60 and 69 for 0.3 s each, with short
-- silences between them.
wait(300)
for i, pitch in ipairs{57, 45, 60, 69} do
  note(pitch, 0, 64, 0, 0, 0)
  _printh("note on " .. pitch)
  wait(i == 1 and 600 or 300)
  note()
  wait(i == 4 and 300 or 150)
end
_printh("note off")
