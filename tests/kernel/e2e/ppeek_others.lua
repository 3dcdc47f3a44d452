-- Reading another process's memory reads what it holds and allocates none
-- of its pages: a pass over the whole space of the root and the window
-- manager leaves their accounts as they were.
-- expect: e2e ppeek_others: done
local bad = false
local ok_as = load(fetch("/support/check.lua"), "=check")().ok_as("ppeek_others")
local function check(name, ok) if not ok_as(name, ok) then bad = true end end
local function account(id)
  for _, p in ipairs(_get_process_list()) do
    if p.id == id then return p.memory end
  end
end
check("a touched value", _ppeek4(3, 0x5478) == 480 + 270 * 65536)
check("an untouched page", _ppeek(3, 0x800123) == 0 and _ppeek4(1, 0x900ffe) == 0)
local before1, before3 = account(1), account(3)
for pass = 1, 2 do
  for page = 0, 4095 do
    _ppeek(1, page * 4096 + 7)
    _ppeek4(3, page * 4096 + 4094)  -- straddles into the next page
  end
end
local grew1, grew3 = account(1) - before1, account(3) - before3
check("root account grew by " .. grew1, grew1 < (1 << 20))
check("window manager account grew by " .. grew3, grew3 < (1 << 20))
if not bad then _printh("e2e ppeek_others: done") end
