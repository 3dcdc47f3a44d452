-- Extreme numbers reach integer arithmetic in range: no signed overflow
-- anywhere (the sanitizer build halts on one).
-- expect: e2e hostile_overflow: ok
local bad = {}
local function try(name, f, ...)
  local ok, err = pcall(f, ...)
  if not ok and not tostring(err):find("represented") then bad[#bad + 1] = name .. ": " .. tostring(err) end
end
try("traceback", debug.traceback, "x", 2^31)
try("traceback neg", debug.traceback, "x", math.mininteger)
try("traceback max", debug.traceback, "x", math.maxinteger)
try("date shift", date, "%Y", 270, math.maxinteger)
try("date shift neg", date, "%Y", -270, math.mininteger)
try("date year", date, "*t", 67767976233316800)
local ud = userdata("u8", 8192)
_map_ram(ud, 0x80000)
try("unmap max", _unmap_ram, ud, math.maxinteger)
try("unmap len", _unmap_ram, ud, 0x80000, math.mininteger)
try("unmap len max", _unmap_ram, ud, math.maxinteger, math.maxinteger)
-- the music base register, then a huge pattern number: the audio thread
-- plays it
poke(0xEC + 9, 1)
try("music", music, 2^31 - 1)
for i = 1, 60 do flip() end
try("music neg", music, -2^31)
try("sfx", sfx, 2^31 - 1, 0, 2^31 - 1, 2^31 - 1)
for i = 1, 30 do flip() end
music(-1) sfx(-1)
_printh("e2e hostile_overflow: " .. (#bad == 0 and "ok" or "FAIL " .. table.concat(bad, "; ")))
