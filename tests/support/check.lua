-- Checks for end-to-end scripts: the runners copy this file to the drive as
-- /support/check.lua when a script names it, and the script loads it with
--   local C = load(fetch("/support/check.lua"), "=check")()
-- Every failed check prints one line starting "FAIL" (a line the runners
-- fail the run on) and counts in C.fails; past the first 20 failures only
-- the count grows (a loop over thousands of cases stays readable).
local C = {fails = 0}
local SHOWN_FAILS = 20

local function fail(text)
  C.fails = C.fails + 1
  if C.fails <= SHOWN_FAILS then _printh("FAIL " .. text) end
end

-- The value and, for numbers, whether it is an integer or a float; strings
-- quoted, sequences in braces.
local function typed(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) .. " (" .. (math.type(v) or type(v)) .. ")" end
  local o = {}
  for i = 1, #v do o[i] = typed(v[i]) end
  return "{" .. table.concat(o, ", ") .. "}"
end

-- Equal, numbers of the same subtype, tables as sequences of such values.
local function alike(a, b)
  if type(a) == "table" and type(b) == "table" then
    if #a ~= #b then return false end
    for i = 1, #a do if not alike(a[i], b[i]) then return false end end
    return true
  end
  return a == b and math.type(a) == math.type(b)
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
-- integer is not the float of the same value); two tables, element by
-- element as sequences.
function C.same(name, got, want)
  if not alike(got, want) then fail(name .. ": got " .. typed(got) .. " want " .. typed(want)) end
end

-- near(name, got, want, within): got is a float no further than within
-- (default 1e-12) from want.
function C.near(name, got, want, within)
  if math.type(got) ~= "float" or math.abs(got - want) > (within or 1e-12) then
    fail(name .. ": got " .. typed(got) .. " want about " .. tostring(want))
  end
end

-- done(label): "e2e label: ok" when every check held, else the count.
function C.done(label)
  if C.fails == 0 then _printh("e2e " .. label .. ": ok") else _printh("e2e " .. label .. ": FAIL " .. C.fails) end
end

return C
