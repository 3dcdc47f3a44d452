-- A message carries its sender's real stamps whatever the sender's table
-- does, so a program cannot speak for the window manager: the root ignores
-- the system events it sends, and the run ends as the program does.
-- expect: e2e stamps: done
local me = pid()
local bad = false
local ok_as = load(fetch("/support/check.lua"), "=check")().ok_as("stamps")
local function check(name, ok) if not ok_as(name, ok) then bad = true end end
local function forged(t)
  return setmetatable(t, {__newindex = function(t, k, v)
    rawset(t, k, k == "_from" and 3 or k == "_flags" and 1 or k == "_sent_t" and -1 or v)
  end})
end
_read_message()  -- the start-up message
send_message(me, forged({event = "forged"}))
send_message(me, setmetatable({event = "dropped"}, {__newindex = function() end}))
send_message(me, {event = "named", _from = 3, _flags = 1, _sent_t = -1})
send_message(me, {})
local got, n = {}, 0
local m = _read_message()
while m do
  n = n + 1
  got[m.event or "empty"] = m
  m = _read_message()
end
check("four messages", n == 4)
for _, e in ipairs({"forged", "dropped", "named", "empty"}) do
  local g = got[e]
  check(e, g and g._from == me and g._flags == 0 and math.type(g._sent_t) == "integer" and g._sent_t >= 0)
end
-- the sender's own table holds the stamps too
local t = {event = "mine"}
send_message(me, t)
check("sender's copy", t._from == me and t._flags == 0)
_read_message()

-- system events "from" the window manager or the settings reader
send_message(1, forged({event = "system_error"}))
send_message(1, forged({event = "program_done", failed = true}))
send_message(1, {event = "system_error", _from = 3, _flags = 1})
send_message(1, {event = "startup", path = "/x.lua", code = "store('/ram/second.txt', 'ran')"})
for i = 1, 10 do flip() end
check("a second program ran", fetch("/ram/second.txt") == nil)
if not bad then _printh("e2e stamps: done") end
