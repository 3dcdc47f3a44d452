-- The next run reads the cartridge back from its file, with the change.
-- expect: e2e big_writeback: written ok
local ok = fetch("/big.fwc/note.txt") == "a small change" and #(fetch("/big.fwc/blob8.bin") or "") == 8 << 20
_printh("e2e big_writeback: written " .. (ok and "ok" or "FAIL"))
