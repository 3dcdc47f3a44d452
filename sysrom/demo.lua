-- A small program for `bash dev.sh run`: shows what runs, draws into its
-- memory for a few frames, then ends (which ends a headless run).
_printh("hello from fernwick")
for i = 1, 30 do
  memset(0x10000 + (i % 270) * 480, i % 64, 480)
  flip()
end
for _, p in ipairs(_get_process_list()) do
  _printh(string.format("  process %d %-8s %s", p.id, p.name, p.prog))
end
_printh("demo done after " .. t() .. "s of machine time")
