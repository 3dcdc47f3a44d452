-- Host work a script asks for in a loop is charged in proportion, so the
-- loop's process is slowed, not the machine: each case runs in a child while
-- this process measures the longest gap between its own frames.
--   history look-up of a far date (no history kept: every day would be looked for)
--   reads and folder changes 120 and 60 folders down the drive
--   stores of 8 MB to the RAM disk, also where the loop cannot yield
--   a picture that claims 4096x4096 at a cartridge's name, resolved again and again
-- drive-file: bomb_4096.png bomb.fwc.png
-- expect: e2e host_work: ok
local gaps = load(fetch("/support/frame_gaps.lua"), "=frame_gaps")()
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local deep = "/deep"
mkdir(deep)
for i = 1, 120 do deep = deep .. "/d" mkdir(deep) end
local mid = "/mid"
mkdir(mid)
for i = 1, 60 do mid = mid .. "/d" mkdir(mid) end
if not fstat(deep) or not fstat(mid) then _printh("FAIL host_work: deep folders not made") end
local Q = string.format
local STORES = Q("local RAW, s, n = %q, string.rep('x', 8 << 20), 0 ", RAW)
local cases = {
  {"history", 'while true do _fetch_tidemark("/x.txt@2030-12-31 00:00:00") end'},
  {"deep read", Q("local p = %q while true do fetch(p .. '/none/none') end", deep)},
  {"deep mkdir", Q("local p = %q while true do mkdir(p .. '/x') _fdelete(p .. '/x') end", mid)},
  {"ram stores", STORES .. "while true do for i = 1, 60 do store('/ram/s' .. (i % 8), s, RAW) end end"},
  {"ram no-yield", STORES .. "while true do pcall(string.gsub, string.rep('a', 60), 'a', " ..
    "function() n = n + 1 store('/ram/s' .. (n % 8), s, RAW) end) end"},
  {"png bomb", 'while true do local r = fstat("/bomb.fwc.png/main.lua") end'},
}
local bad = 0
for _, c in ipairs(cases) do
  local id = _create_process_from_code(c[2], "hostwork", "/apps/hostwork.lua")
  local worst, took = gaps.measure(30)
  local alive = _process_state(id) == 0
  _kill_process(id)
  local ok = worst <= 1000 * gaps.slack and took <= 6000 * gaps.slack and alive
  if not ok then bad = bad + 1 end
  _printh(Q("host_work %-12s longest gap %5d ms, 30 frames in %5d ms%s%s", c[1], worst, took,
    alive and "" or " (ended)", ok and "" or "  FAIL"))
end
if bad == 0 then _printh("e2e host_work: ok") end
