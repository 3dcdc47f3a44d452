-- The next run reads the cartridge back from its file, every byte of it,
-- with the change.
-- expect: e2e big_writeback: written ok
local blobs = load(fetch("/big_cart.lua"), "=big_cart")()
local ok = fetch("/big.fwc/note.txt") == "a small change" and blobs.all_there("/big.fwc")
_printh("e2e big_writeback: written " .. (ok and "ok" or "FAIL"))
