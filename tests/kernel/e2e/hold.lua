-- While a process holds the system, an exit request waits.
-- expect: e2e hold: still running after the exit request
_signal(40)
_signal(33)
for i = 1, 10 do flip() end
_printh("e2e hold: still running after the exit request")
_signal(41)
while true do flip() end
