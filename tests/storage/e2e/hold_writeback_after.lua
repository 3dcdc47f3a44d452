-- Second run of hold_writeback.lua: the note saved last, under a hold that
-- never ended, was written when the run ended.
-- expect: e2e hold_writeback_after: done
if fetch("/notes.fwc/n.txt") ~= "third note" then _printh("FAIL hold_writeback_after: " .. tostring((fetch("/notes.fwc/n.txt")))) end
_printh("e2e hold_writeback_after: done")
