-- Messages queued for processes that never read count against the machine's
-- total (128 MB here), not only against each receiver's own 32 MB: programs'
-- inboxes together hold at most a quarter of it beyond the first 512 KB of
-- each, sends past that are refused, and the sender (and everything else)
-- keeps memory to run on.
-- memory-mb: 128
-- peak-mb-below: 300
-- expect: e2e inbox_total: ok
local me = pid()
local ids = {}
for i = 1, 10 do ids[i] = _create_process_from_code("while true do flip() end", "sink", "/apps/sink.lua") end
flip()
local big = string.rep("m", 1 << 20)
local accepted, refused, why = 0, 0, nil
local full = {}
local nfull = 0
while nfull < 10 do
  for i = 1, 10 do
    if not full[i] then
      local ok, msg = send_message(ids[i], {big})
      if ok == false then
        full[i] = true
        nfull = nfull + 1
        refused = refused + 1
        why = msg
      else
        accepted = accepted + 1
      end
    end
  end
  flip()
end
local ok = refused == 10 and accepted > 0 and accepted <= 32 + 10 // 2
_printh(string.format("inbox_total: %d MB queued in 10 inboxes, then refused (%s)%s", accepted, tostring(why),
  ok and "" or "  FAIL"))
if ok then _printh("e2e inbox_total: ok") end
for i = 1, 10 do _kill_process(ids[i]) end
-- run on a moment so the peak is sampled
for i = 1, 60 do flip() end
