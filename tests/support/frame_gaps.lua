-- Frame gaps seen by the program that loads this: the runners copy it to the
-- drive as /support/frame_gaps.lua when a script names it. Time comes from
-- the send stamps of messages the process sends itself.
local me = pid()

-- The time now, in milliseconds. Reads every waiting message: the others
-- go to on_other when given (else they are dropped).
local function now(on_other)
  send_message(me, {tick = true})
  local t
  local m = _read_message()
  while m do
    if m.tick then t = m._sent_t elseif on_other then on_other(m) end
    m = _read_message()
  end
  return t
end

-- Flips once to start, then `frames` times more; returns the longest gap
-- between two frames and the time the frames took, in milliseconds.
local function measure(frames)
  flip()
  local t0 = now()
  local last, worst = t0, 0
  for i = 1, frames do
    flip()
    local t = now()
    if t - last > worst then worst = t - last end
    last = t
  end
  return worst, last - t0
end

-- How many times longer than on a plain build a gap may be (sanitizer builds
-- run slower); the runner writes it beside this file.
local slack = tonumber(fetch("/support/slack.txt") or "") or 1

return {now = now, measure = measure, slack = slack}
