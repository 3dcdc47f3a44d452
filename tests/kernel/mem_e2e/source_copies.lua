-- Every process keeps a copy of its source to restart from. Forty processes
-- whose source is a 14 MB text would hold 560 MB of copies: the copies count
-- against each process and the machine's total (256 MB here), so creation is
-- refused once they would pass it, and the host's resident size stays bound.
-- memory-mb: 256
-- peak-mb-below: 420
-- expect: e2e source_copies: ok
local src = "while true do flip() end\n--" .. string.rep("x", 14 << 20)
local ids, made = {}, 0
for i = 1, 40 do
  local id = _create_process_from_code(src, "big" .. i, "/apps/big.lua")
  if id then
    made = made + 1
    ids[#ids + 1] = id
  end
  flip()
end
-- the ones made keep running for a moment, so the peak is sampled
for i = 1, 30 do flip() end
local alive = 0
for _, id in ipairs(ids) do if _process_state(id) == 0 then alive = alive + 1 end end
for _, id in ipairs(ids) do _kill_process(id) end
local ok = made > 0 and made < 40 and made * 14 <= 256
_printh(string.format("source_copies: %d of 40 made, %d running%s", made, alive, ok and "" or "  FAIL"))
if ok then _printh("e2e source_copies: ok") end
