-- debug.debug never waits on the host's standard input (the runner holds it
-- open with nothing to read), neither called once nor in a loop.
-- expect: e2e bound debug: returned at once
-- expect: e2e bound debug: ok
local me = pid()
local function now()
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    if m.tick then t = m._sent_t end
    m = _read_message()
  end
  return t
end
local r = table.pack(debug.debug())
if r.n == 0 then _printh("e2e bound debug: returned at once") end
local id = _create_process_from_code("while true do debug.debug() end", "debugger", "/apps/debugger.lua")
flip()
local t0 = now()
local last, worst = t0, 0
for i = 1, 60 do
  flip()
  local t = now()
  if t - last > worst then worst = t - last end
  last = t
end
_kill_process(id)
_printh(string.format("debug.debug loop longest gap %d ms", worst))
if worst <= 1000 * @SLACK@ then _printh("e2e bound debug: ok") end
_signal(33)
