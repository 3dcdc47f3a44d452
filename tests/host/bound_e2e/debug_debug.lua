-- debug.debug never waits on the host's standard input (the runner holds it
-- open with nothing to read), neither called once nor in a loop.
-- expect: e2e bound debug: returned at once
-- expect: e2e bound debug: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local r = table.pack(debug.debug())
if r.n == 0 then _printh("e2e bound debug: returned at once") end
local id = _create_process_from_code("while true do debug.debug() end", "debugger", "/apps/debugger.lua")
local worst, took = gaps.measure(60)
_kill_process(id)
_printh(string.format("debug.debug loop longest gap %d ms", worst))
if worst <= 1000 * @SLACK@ then _printh("e2e bound debug: ok") end
_signal(33)
