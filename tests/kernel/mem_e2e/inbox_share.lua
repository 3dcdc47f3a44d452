-- A process that never reads cannot make every other process's messages
-- fail: once this program has filled the programs' share of inbox memory
-- (six children that never read, then fresh ones until a fresh inbox takes
-- nothing more), its new helper, whose inbox holds nothing, still gets a
-- 200 KB message.
-- memory-mb: 192
-- peak-mb-below: 400
-- expect: e2e inbox share: ok
local me = pid()
local sinks = {}
local function sink()
  sinks[#sinks + 1] = _create_process_from_code("while true do flip() end", "sink", "/apps/sink.lua")
  return sinks[#sinks]
end
-- fills the inbox of id with messages of size bytes until one is refused;
-- returns how many went
local function fill(id, size)
  local chunk, n = string.rep("m", size), 0
  while send_message(id, {data = chunk}) ~= false do n = n + 1 end
  return n
end
local mb = 0
for i = 1, 6 do mb = mb + fill(sink(), 1 << 20) end
local fresh = 0
repeat fresh = fresh + 1 until fill(sink(), 64 << 10) == 0 or fresh == 12
_printh(string.format("queued %d MB in six never-read inboxes, then %d fresh ones", mb, fresh))
local helper = _create_process_from_code(
  "while true do local m = _read_message() if m then send_message(" .. me .. ", {got = #m.data}) end flip() end",
  "helper", "/apps/helper.lua")
local ok, why = send_message(helper, {data = string.rep("h", 200 << 10)})
local got
for i = 1, 30 do
  flip()
  local m = _read_message()
  if m and m.got then got = m.got break end
end
for _, id in ipairs(sinks) do _kill_process(id) end
_kill_process(helper)
if ok ~= false and got == 200 << 10 then
  _printh("e2e inbox share: ok")
else
  _printh("e2e inbox share: FAIL " .. tostring(why) .. ", got " .. tostring(got))
end
-- run on a moment so the peak is sampled
for i = 1, 60 do flip() end
