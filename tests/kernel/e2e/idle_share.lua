-- What the program and its idle processes do not use goes to the busy
-- ones: a program that flips at once leaves a lone busy worker at least 90%
-- of every frame (in cycles), also beside idle workers that wait for
-- messages, whether they come before or after it, and two busy workers as
-- much between them (in equal parts when nothing idle stands between them).
-- expect: e2e idle share: ok
local IDLE = "while true do local m = _read_message() flip() end"
local BUSY = "while true do end"
-- {name, workers, whether the busy ones get equal parts}
local cases = {
  {"1 busy", {BUSY}, true},
  {"2 busy", {BUSY, BUSY}, true},
  {"idle, busy", {IDLE, BUSY}, true},
  {"busy, idle", {BUSY, IDLE}, true},
  {"busy, 3 idle", {BUSY, IDLE, IDLE, IDLE}, true},
  {"idle, busy, idle, busy", {IDLE, BUSY, IDLE, BUSY}, false},
}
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
for _, c in ipairs(cases) do
  local all, busy = {}, {}
  for i, code in ipairs(c[2]) do
    all[i] = _create_process_from_code(code, "worker", "/apps/worker.lua")
    if code == BUSY then busy[#busy + 1] = all[i] end
  end
  local total, low = 1, 1
  for f = 1, 40 do
    flip()
    if f > 10 then
      local t, l = shares(busy)
      total, low = math.min(total, t), math.min(low, l)
    end
  end
  for _, id in ipairs(all) do _kill_process(id) end
  local ok = total >= 0.9 and (not c[3] or low >= 0.9 / #busy - 0.05)
  if not ok then bad = true end
  _printh(string.format("%-24s lowest busy share %.3f, lowest one %.3f%s", c[1], total, low, ok and "" or "  FAIL"))
end
if not bad then _printh("e2e idle share: ok") end
