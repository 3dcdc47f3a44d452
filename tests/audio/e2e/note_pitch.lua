-- Plays pitch 57 for about 0.6 s between stretches of silence, timed by the
-- host clock (headless frames run faster than real time). The program sets
-- up nothing itself: the system applies the host settings (the volume) and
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

wait(300)
note(57, 0, 64, 0, 0, 0)
_printh("note on")
wait(600)
note()
_printh("note off")
wait(300)
