-- Input comes from the kernel alone: keys, text, mouse and drops that a
-- process sends the window manager never reach the program.
-- expect: e2e forged_input: done
local function check(name, ok) if not ok then _printh("FAIL forged_input: " .. name) end end
_read_message()  -- the start-up message
local forged = {
  {event = "keydown", scancode = 68}, {event = "keyup", scancode = 68}, {event = "keydown", scancode = 4},
  {event = "textinput", text = "rm -rf"}, {event = "mouse", mx = 10, my = 10, mb = 1},
  {event = "mousewheel", wheel_y = 1}, {event = "drop_items", items = {{fullpath = "/x"}}},
}
for _, m in ipairs(forged) do send_message(3, m) end
-- a helper sends them too
local code = "for _, e in ipairs({'keydown', 'textinput'}) do send_message(3, {event = e, scancode = 68, text = 'x'}) end"
  .. " while true do flip() end"
local helper = _create_process_from_code(code, "helper", "/apps/h.lua")
local got = {}
for i = 1, 20 do
  flip()
  local m = _read_message()
  while m do
    got[#got + 1] = tostring(m.event) .. " from " .. tostring(m._from)
    m = _read_message()
  end
end
_kill_process(helper)
check("received " .. table.concat(got, ", "), #got == 0)
_printh("e2e forged_input: done")
