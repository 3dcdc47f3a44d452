-- A program that restarts the root and fails in the same frame still ends
-- the run, with the failure's status.
-- expect-status: 1
-- expect: runtime error: root_restart_error.lua:6: after the restart
_kill_process(1, 1)
error("after the restart")
