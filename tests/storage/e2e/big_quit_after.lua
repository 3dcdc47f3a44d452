-- Second run of big_quit.lua: both cartridges read back whole.
-- expect: e2e big_quit: written ok
local blobs = load(fetch("/big_cart.lua"), "=big_cart")()
local ok = fetch("/q.fwc/note.txt") == "last words" and blobs.all_there("/q.fwc")
ok = ok and fetch("/r.fwc/note.txt") == "not yet due" and fetch("/r.fwc/blob1.bin") == blobs.make(1)
_printh("e2e big_quit: written " .. (ok and "ok" or "FAIL"))
