-- A small program for `bash dev.sh run`: shows what runs, draws into its
-- video memory with the drawing calls for a few frames, then ends (which
-- ends a headless run).
_printh("hello from fernwick")
local screen = userdata("u8", 480, 270)
_map_ram(screen, 0x10000)
_set_draw_target(screen)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()
for i = 1, 30 do
  cls(1)
  local a = i / 30 * 2 * math.pi
  circfill(240 + 100 * math.cos(a), 135 + 60 * math.sin(a), 20, 8 + i % 8)
  rect(10, 10, 469, 259, 7)
  flip()
end
for _, p in ipairs(_get_process_list()) do
  _printh(string.format("  process %d %-8s %s", p.id, p.name, p.prog))
end
_printh("demo done after " .. t() .. "s of machine time")
