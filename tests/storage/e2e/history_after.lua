-- Second run of history.lua.
-- expect: e2e history: done
local function check(name, ok) if not ok then _printh("FAIL history: " .. name) end end
-- (the person's settings turn the history on for both runs)
local t = fetch("/between.txt")
check("time file", type(t) == "string" and #t == 19)
store("/hist/notes.txt", "version two")
store("/hist/tab.fod", {v = 2, list = {1, 2, 3, 4}})
check("current", fetch("/hist/notes.txt") == "version two")
check("earlier string", _fetch_tidemark("/hist/notes.txt@" .. t) == "version one")
check("earlier table", fod(_fetch_tidemark("/hist/tab.fod@" .. t)) == '{list={1,2,3},v=1}')
cd("/hist")
check("relative path", _fetch_tidemark("notes.txt@" .. t) == "version one")
check("latest", _fetch_tidemark("/hist/notes.txt@2030-01-01_00:00:00") == "version two")
check("before any", select("#", _fetch_tidemark("/hist/notes.txt@2001-01-01_00:00:00")) == 0)
check("bad time", select("#", _fetch_tidemark("/hist/notes.txt@yesterday")) == 0)
check("no time", select("#", _fetch_tidemark("/hist/notes.txt")) == 0)
check("unknown file", select("#", _fetch_tidemark("/hist/none.txt@" .. t)) == 0)
_printh("e2e history: done")
