-- date formats, date-time texts, offsets, errors; time() and t().
-- The runner sets TZ=UTC.
-- expect: e2e date: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.same

-- { label, format, t, offset, expected text }
local cases = {
  {"leap day + 1 day", nil, "2024-02-29 12:00:00", 86400, "2024-03-01 12:00:00"},
  {"epoch", nil, 0, nil, "1970-01-01 00:00:00"},
  {"integer t", "!%Y/%m/%d %H.%M.%S", 1700000000, nil, "2023/11/14 22.13.20"},
  {"negative offset", nil, "2000-01-01 00:00:00", -1, "1999-12-31 23:59:59"},
  {"text read by position", nil, "2001x02y03T04:05:06", nil, "2001-02-03 04:05:06"},
  {"local time in UTC", "%H:%M %j %a %b %%", 90061, nil, "01:01 002 Fri Jan %"},
  {"modifiers", "!%Ey %OH %e", 86400 * 40, nil, "70 00 10"},
  {"short text", nil, "2024-02-29", nil, "2024-02-29 00:00:00"},
  {"no conversions", "!plain", 0, nil, "plain"},
  {"empty format", "", 0, nil, ""},
}
for _, c in ipairs(cases) do check(c[1], date(c[2], c[3], c[4]), c[5]) end

local now = date()
check("default shape", #now == 19 and now:match("^%d%d%d%d%-%d%d%-%d%d %d%d:%d%d:%d%d$") ~= nil, true)
local before = flr(stat(86))
local d = date(nil, nil)
local after = flr(stat(86))
local fmt = "!%Y-%m-%d %H:%M:%S"
check("default is now", d == date(fmt, before) or d == date(fmt, after), true)

local tt = date("*t", 0)
check("*t year", tt.year, 1970)
check("*t month", tt.month, 1)
check("*t day", tt.day, 1)
check("*t yday", tt.yday, 1)
check("*t wday", tt.wday, 5)
check("*t isdst", tt.isdst, false)
local tu = date("!*t", "2024-12-31 23:59:58")
check("!*t yday", tu.yday, 366)
check("!*t sec", tu.sec, 58)

local function err(...)
  local ok, e = pcall(date, ...)
  return ok and "no error" or tostring(e)
end
check("bad conversion", err("%Q"):find("invalid conversion specifier '%Q'", 1, true) ~= nil, true)
check("bad E conversion", err("x%Ez"):find("'%Ez'", 1, true) ~= nil, true)
check("bad trailing %", err("abc%"):find("invalid conversion specifier '%'", 1, true) ~= nil, true)
check("bad t", err(nil, 1.5):find("bad argument #2", 1, true) ~= nil, true)
check("bad offset", err(nil, 0, "x"):find("bad argument #3", 1, true) ~= nil, true)
check("bad format", err({}):find("bad argument #1", 1, true) ~= nil, true)
check("minus one", err(nil, -1):find("time result cannot be represented", 1, true) ~= nil, true)
check("far future", err("!%Y", math.maxinteger):find("date result cannot be represented", 1, true) ~= nil, true)

-- Script time: frames / 60.
local t0 = t()
for i = 1, 90 do flip() end
check("t after 90 flips", t() - t0, 1.5)
check("time alias", time(), t())

if C.fails == 0 then _printh("e2e date: ok") end
