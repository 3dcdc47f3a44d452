-- A program that tries to restart the root (refused) and fails in the same
-- frame ends the run with the failure's status.
-- expect-status: 1
-- expect: runtime error: root_restart_error.lua:6: after the restart
_kill_process(1, 1)
error("after the restart")
