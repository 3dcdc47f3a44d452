-- Every drawing, sprite, typed-array and print binding called with random
-- argument lists: odd numbers, strings, tables, arrays of every kind and
-- nil. Arrays in use are dropped, reshaped and collected along the way.
-- Run under the sanitizer build this finds any out-of-bounds access.
-- expect: e2e draw_fuzz: ok
local NAN, INF = math.huge - math.huge, math.huge
local seed = 0x2545F4914F6CDD1D
local function rnd(n)
  seed = seed ~ (seed << 13)
  seed = seed ~ (seed >> 7)
  seed = seed ~ (seed << 17)
  return (seed >> 1) % n
end

local function rstring()
  local t = {}
  for i = 1, rnd(24) do t[i] = string.char(rnd(4) == 0 and rnd(16) or 32 + rnd(95)) end
  return table.concat(t)
end

local types = {"u8", "u8", "u8", "i16", "i32", "i64", "f64"}
local function rarray()
  local ty = types[rnd(#types) + 1]
  local k = rnd(10)
  local a
  if k == 0 then a = userdata(ty, 1 + rnd(5000))
  elseif k == 1 then a = userdata("[gfx]" .. string.format("%02x%02x", rnd(40), rnd(40)) .. rstring())
  else a = userdata(ty, 1 + rnd(100), 1 + rnd(60)) end
  if a and ty == "f64" then
    local vals = {}
    for i = 1, math.min(a:width() * (a:height() or 1), 64) do
      local r = rnd(8)
      vals[i] = r == 0 and NAN or r == 1 and INF or r == 2 and -1e300 or rnd(200) - 40
    end
    set(a, 0, 0, table.unpack(vals))
  end
  return a or userdata("u8", 8, 8)
end

local pool = {}
for i = 1, 12 do pool[i] = rarray() end

local function rvalue()
  local k = rnd(22)
  if k == 0 then return nil
  elseif k == 1 then return NAN
  elseif k == 2 then return INF
  elseif k == 3 then return -INF
  elseif k == 4 then return 1e300
  elseif k == 5 then return -1e18
  elseif k == 6 then return math.maxinteger
  elseif k == 7 then return math.mininteger
  elseif k == 8 then return rstring()
  elseif k == 9 then return {rnd(10), x = 1}
  elseif k == 10 or k == 11 then return pool[rnd(#pool) + 1]
  elseif k == 12 then return rnd(2) == 0
  elseif k == 13 then return rnd(1 << 40) - (1 << 39)
  elseif k == 14 then return rnd(70000) - 35000
  elseif k == 15 then return (rnd(4000) - 2000) / 7
  else return rnd(300) - 40 end
end

local calls = {
  cls, fillp, pset, pget, fset, fget, mset, mget, camera, clip, rectfill, rect, ovalfill, circfill, oval, circ,
  line, tline3d, sspr, spr, _draw_map, blit, _print_twscii, cursor, color, pal, palt, userdata, vec, get, set,
  _set_draw_target, _blit_process_video, _get_process_display_size, _set_spr,
}
local methods = {"get", "set", "blit"}

-- a child with a display to copy from
_create_process_from_code("poke2(0x5478, 100, 50) memset(0x10000, 7, 5000) while true do flip() end",
                          "child", "/apps/child.lua")
_set_draw_target(pool[1])
local errors, n = 0, 0
for round = 1, 150000 do
  local args, len = {}, rnd(13)
  for i = 1, len do args[i] = rvalue() end
  local k = rnd(100)
  local ok, err
  if k < 3 then
    -- registers the rasteriser reads: masks, pattern, clip, tline wrap, print style
    local addr = ({0x5500, 0x5508, 0x550c, 0x550e, 0x5510, 0x5528, 0x5530, 0x54f0, 0x5f36, 0x5f56, 0x5f58})[rnd(11) + 1]
    ok, err = pcall(poke, addr + rnd(8), rnd(256), rnd(256), rnd(256), rnd(256))
  elseif k < 5 then
    local a = pool[rnd(#pool) + 1]
    ok, err = pcall(_map_ram, a, ({0x100000, 0x10000, 0x80000, 0x4000, 0x8000, rnd(1 << 24)})[rnd(6) + 1], rnd(3) * 4096)
  elseif k < 6 then
    ok, err = pcall(_unmap_ram, pool[rnd(#pool) + 1])
  elseif k < 8 then
    -- replace an array (possibly the target, a sprite or the map) and let it go
    pool[rnd(#pool) + 1] = rarray()
    if rnd(4) == 0 then collectgarbage() end
    ok = true
  elseif k < 9 then
    local a = pool[rnd(#pool) + 1]
    ok, err = pcall(a.mutate, a, types[rnd(#types) + 1], 1 + rnd(64), 1 + rnd(64))
  elseif k < 14 then
    local a = pool[rnd(#pool) + 1]
    ok, err = pcall(a[methods[rnd(3) + 1]], a, table.unpack(args, 1, len))
  else
    ok, err = pcall(calls[rnd(#calls) + 1], table.unpack(args, 1, len))
  end
  if not ok then
    errors = errors + 1
    if errors < 5 then _printh("error: " .. tostring(err)) end
  end
  n = n + 1
  if round % 64 == 0 then flip() end
end
collectgarbage()
if errors == 0 then _printh("e2e draw_fuzz: ok") else _printh("e2e draw_fuzz: FAIL " .. errors .. " errors") end
