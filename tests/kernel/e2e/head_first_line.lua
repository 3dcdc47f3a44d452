local first_line_ran = debug.getinfo(1, "l").currentline
-- The head (/system/head.lua) is joined into one line and put in front of
-- the program's first line: a trailing comment in it would swallow that
-- line (or the rest of the head), and a line break would shift every line
-- number. The first line above must run and report line 1; errors here and
-- in a process this program starts name the lines of their own sources.
-- expect: head first line: ok
-- expect: runtime error: child:2: second
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.ok_as("head first line")
check("first line ran as line 1", first_line_ran == 1)
check("line numbers hold", debug.getinfo(1, "l").currentline == 12)
local ok, err = pcall(function() error("here") end)
check("error names line 13: " .. tostring(err), not ok and tostring(err):find(":13: here", 1, true) ~= nil)
-- the head is in place: the display is mapped and drawing works
check("head ran", peek2(0x5478) == 480 and type(btn) == "function")
-- a started process gets the head too, in front of its own first line
local child = _create_process_from_code("send_message(" .. pid() .. ", {event = 'line', n = debug.getinfo(1, 'l').currentline})\nerror('second')", "child", "/apps/child.lua")
local got
for i = 1, 30 do
  flip()
  local m = _read_message()
  while m do
    if m.event == "line" then got = m.n end
    m = _read_message()
  end
  if got then break end
end
check("child's first line ran as line 1: " .. tostring(got), got == 1)
if C.fails == 0 then _printh("head first line: ok") end
