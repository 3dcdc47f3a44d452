-- _signal(33) ends the program with status 0.
-- expect: e2e signal_exit: ok
_printh("e2e signal_exit: ok")
_signal(33)
while true do flip() end
