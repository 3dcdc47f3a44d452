-- Captures count against the run's bound on host writes (1 MB here):
-- back-to-back GIF recordings of a changing screen stop writing at the bound
-- instead of writing without end, and the recordings before it are whole.
-- window
-- env: FERNWICK_HOST_WRITE_MAX=1000000
-- expect: e2e capture writes: recordings ok
-- check: n=$(cat Desktop/fernwick_desktop/*.gif | wc -c); echo "gif bytes $n"; [ "$n" -le 1000000 ] && [ "$n" -gt 0 ]
-- check: head -c 6 Desktop/fernwick_desktop/rec.gif | grep -q GIF89a
-- check: test "$(tail -c 1 Desktop/fernwick_desktop/rec.gif | od -An -tx1 | tr -d ' ')" = 3b
_signal(65)  -- mount the desktop folder
local function set_name(name)
  for i = 1, #name do poke(95 + i, ord(name, i)) end
  poke(96 + #name, 0)
end
poke2(64, 0, 0, 480, 270, 1, 0, 0, 0)
set_name("rec")
local seed = 1
local function noise()
  -- a screen a third of it noise: frames that compress poorly
  for y = 0, 269 do
    for x = 0, 479, 24 do
      seed = (seed * 1103515245 + 12345) % 2147483648
      poke8(0x10000 + y * 480 + x, seed * 4099 + y)
    end
  end
end
local recordings = 0
for r = 1, 12 do
  _signal(18)
  if stat(320) == 1 then recordings = recordings + 1 end
  for i = 1, 12 do
    noise()
    flip()
  end
  _signal(19)
  flip()
end
_printh("recordings started: " .. recordings)
if recordings >= 1 then _printh("e2e capture writes: recordings ok") end
_signal(33)
