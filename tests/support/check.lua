-- Checks for end-to-end scripts: the runners copy this file to the drive as
-- /support/check.lua when a script names it, and the script loads it with
--   local C = load(fetch("/support/check.lua"), "=check")()
-- Every failed check prints one line starting "FAIL" (a line the runners
-- fail the run on) and counts in C.fails.
local C = {fails = 0}

local function fail(text)
  C.fails = C.fails + 1
  _printh("FAIL " .. text)
end

-- The value and, for numbers, whether it is an integer or a float.
local function typed(v)
  return tostring(v) .. " (" .. (math.type(v) or type(v)) .. ")"
end

-- ok(name, cond): cond holds (anything but nil and false).
function C.ok(name, cond)
  if not cond then fail(name) end
  return cond
end

-- ok_as(label): an ok whose lines read "FAIL label: name".
function C.ok_as(label)
  return function(name, cond) return C.ok(label .. ": " .. name, cond) end
end

-- eq(name, got, want): got == want.
function C.eq(name, got, want)
  if got ~= want then fail(name .. ": got " .. tostring(got) .. " want " .. tostring(want)) end
end

-- same(name, got, want): got == want, and numbers of the same subtype (an
-- integer is not the float of the same value).
function C.same(name, got, want)
  if got ~= want or math.type(got) ~= math.type(want) then
    fail(name .. ": got " .. typed(got) .. " want " .. typed(want))
  end
end

-- done(label): "e2e label: ok" when every check held, else the count.
function C.done(label)
  if C.fails == 0 then _printh("e2e " .. label .. ": ok") else _printh("e2e " .. label .. ": FAIL " .. C.fails) end
end

return C
