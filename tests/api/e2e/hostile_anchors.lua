-- Arrays the kernel uses by address stay alive even when a script empties
-- every table the debug library shows it.
-- expect: e2e hostile_anchors: ok
local function wipe()
  for k, v in pairs(debug.getregistry()) do
    if type(v) == "table" and k ~= 2 then
      for kk in pairs(v) do v[kk] = nil end
    end
  end
end
local function churn()
  wipe()
  collectgarbage() collectgarbage()
  local junk = {}
  for i = 1, 64 do junk[i] = userdata("u8", 4096, 4) end
  return junk
end
local bad = {}
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()

-- mapped pages
local u = userdata("u8", 4096, 4) _map_ram(u, 0x80000) u = nil
local j1 = churn()
poke(0x80000, 1)
if peek(0x80000) ~= 1 then bad[#bad + 1] = "mapped" end

-- draw target
local t = userdata("u8", 64, 64) _set_draw_target(t) t = nil
local j2 = churn()
rectfill(0, 0, 63, 63, 7)
if pget(5, 5) ~= 7 then bad[#bad + 1] = "draw target" end

-- sprite and map
local s = userdata("u8", 16, 16) set(s, 0, 0, 9) _set_spr(1, s) s = nil
local m = userdata("i16", 8, 8) set(m, 0, 0, 1) _map_ram(m, 0x100000) m = nil
local j3 = churn()
_set_draw_target(userdata("u8", 64, 64))
spr(1, 0, 0)
if mget(0, 0) ~= 1 then bad[#bad + 1] = "map" end
if pget(0, 0) ~= 9 then bad[#bad + 1] = "sprite/map" end

_printh("e2e hostile_anchors: " .. (#bad == 0 and "ok" or "FAIL " .. table.concat(bad, ",")))
