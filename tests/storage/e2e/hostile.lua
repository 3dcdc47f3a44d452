-- Hostile paths: nothing a script passes reads or writes a host file
-- outside the mounts (the drive here), the desktop and the cache. The runner
-- plants ../outside/secret.txt beside the home folder and checks that it is
-- never read or changed, that no "pwned" file appears outside the drive and
-- the cache, and that the configuration file in the home folder is not read.
-- expect: e2e hostile: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("hostile")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function show(v) return (tostring(v):gsub("[%c]", "?")) end
store("/ok.txt", "fine", RAW)
-- cache folders exist, so a climb out of them would resolve on the host
_cache_store("ok", "seed.bin", string.rep("s", 600))
_cache_store("ram/mount", "seed.bin", string.rep("s", 600))
check("cache seed", _cache_fetch("ok", "seed.bin") == string.rep("s", 600))
mkdir("/ok.fwc")
store("/ok.fwc/in.txt", "fine", RAW)

local targets = {"outside/secret.txt", "fernwick_config.txt", "pwned"}
local prefixes = {"../", "../../", "../../../", "/../", "/../../", "/ram/../../", "/ok.fwc/../../../",
  "/system/../../", "/host_data/../../", "a#/../../", "/x#/../../", "..\\..\\", "/ok.fwc#/../../",
  "tidemark://../../", "~/", "//", "/./../", "/ram/#\n../../", "\0/../../", "/proc/self/cwd/../",
  "/ram/mount/../../../"}
local n = 0
for _, pre in ipairs(prefixes) do
  for _, t in ipairs(targets) do
    local p = pre .. t
    n = n + 1
    -- reads: whatever comes back must not be the planted file or the config
    for _, v in ipairs({fetch(p), _fetch_metadata_from_file(p), fstat(p), ls(p)}) do
      check("read " .. show(p), not tostring(v):find("SECRET", 1, true))
    end
    local got = fetch(p)
    if type(got) == "string" then _printh("read " .. show(p) .. ": " .. show(got):sub(1, 40)) end
    -- writes of every kind
    store(p, "pwned", RAW)
    store(p, {pwned = true})
    mkdir(p .. "-pwned")
    cp("/ok.txt", p)
    cp(p, "/copied-pwned.txt")
    _store_metadata_str_to_file(p, "--[[fod,pwned=1]]")
    mount("/m" .. n, p)
    ls("/m" .. n)
    store("/m" .. n .. "/pwned.txt", "pwned", RAW)
    _fdelete(p)
    _cache_store(pre, "pwned", string.rep("p", 600))
    _cache_store("ok", pre .. "pwned", string.rep("p", 600))
    local c = _cache_fetch(pre .. "outside", "secret.txt")
    check("cache read " .. show(pre), c == nil)
  end
end
-- the legitimate files are still there
check("ok file", fetch("/ok.txt") == "fine")
check("ok cartridge", fetch("/ok.fwc/in.txt") == "fine")
_printh("e2e hostile: done")
