-- What the program does not use goes to the processes it started: a
-- program that flips at once leaves a lone busy worker at least 90% of
-- every frame, and two busy workers as much between them.
-- expect: e2e idle share: ok
local function shares(ids)
  local cpu = {}
  for _, p in ipairs(_get_process_list()) do cpu[p.id] = p.cpu end
  local total, low = 0, 1
  for _, id in ipairs(ids) do
    total = total + (cpu[id] or 0)
    low = math.min(low, cpu[id] or 0)
  end
  return total, low
end
local bad = false
for n = 1, 2 do
  local ids = {}
  for i = 1, n do ids[i] = _create_process_from_code("while true do end", "worker", "/apps/worker.lua") end
  local total, low = 1, 1
  for f = 1, 40 do
    flip()
    if f > 10 then
      local t, l = shares(ids)
      total, low = math.min(total, t), math.min(low, l)
    end
  end
  for i = 1, n do _kill_process(ids[i]) end
  local ok = total >= 0.9 and low >= 0.9 / n - 0.05
  if not ok then bad = true end
  _printh(string.format("%d busy worker(s): lowest total share %.3f, lowest one %.3f%s", n, total, low,
    ok and "" or "  FAIL"))
end
if not bad then _printh("e2e idle share: ok") end
