-- Music of two patterns, the bass only in the first, faded out over one
-- second during the second loop; then three loops more at volume 0, each
-- leaving the bass out where its second pattern starts. Timed by the music
-- itself: a loop (two patterns of 64 ticks) lasts about 1.07 s.

-- Waits until the music moves into pattern p (stat 466: the pattern playing).
local function wait_for_pattern(p)
  while stat(466) == p do flip() end
  while stat(466) ~= p do flip() end
end

-- Tracks, instruments and patterns at 0x30000 (the head's music base);
-- instrument 0 is the default one, which ends a note at once when released.
local base = 0x30000

-- A track: 8 rows at speed 8 (64 ticks), one note a row.
local function track(t, pitches, vol)
  local a = base + 0x20000 + t * 328
  local rows = #pitches
  poke(a, rows, 0, 8, 0, 0, 0)
  for r = 0, rows - 1 do
    poke(a + 8 + r, pitches[r + 1])         -- pitch
    poke(a + 8 + rows + r, 0)               -- instrument
    poke(a + 8 + 2 * rows + r, vol)         -- volume
    poke(a + 8 + 3 * rows + r, 0)           -- effect
    poke(a + 8 + 4 * rows + r, 0)           -- effect parameter
  end
end

-- A pattern: the track of each music channel, flags, channel enable mask.
local function pattern(p, tracks, flags, enable)
  local a = base + 0x100 + p * 20
  poke(a, tracks[1], tracks[2], 0, 0, 0, 0, 0, 0)
  poke(a + 8, flags, enable)
end

track(0, {60, 64, 67, 72, 67, 64, 60, 64}, 40)  -- lead, channel 0
track(1, {36, 36, 36, 36, 36, 36, 36, 36}, 64)  -- bass, channel 1
pattern(0, {0, 1}, 1, 3)   -- loop start; lead and bass
pattern(1, {0, 0}, 2, 1)   -- loop back; the lead alone

music(0)
wait_for_pattern(1)
wait_for_pattern(0)
_printh("fading")
music(-1, 1000)
wait_for_pattern(1)
wait_for_pattern(0)   -- a loop on: the fade is over
for i = 1, 3 do
  wait_for_pattern(1)
  _printh("loop " .. i .. " leaves the bass out")
end
wait_for_pattern(0)
_printh("done")
