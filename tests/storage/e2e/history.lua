-- File history: the first run stores a version; the second, started a few
-- seconds later, stores another and fetches the first back by time.
-- then: history_after.lua
-- utc-into: between.txt
-- settings-pod: --[[fod]]\n{tidemark=true}
-- expect: e2e history: first stored
mkdir("/hist")
store("/hist/notes.txt", "version one")
store("/hist/tab.fod", {v = 1, list = {1, 2, 3}})
_printh("e2e history: first stored")
