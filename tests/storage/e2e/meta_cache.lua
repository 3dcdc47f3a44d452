-- Metadata headers of object-data files, and the host-file cache.
-- expect: e2e meta_cache: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("meta_cache")

-- metadata written by store, read alone, and replaced in place
store("/m.fod", {1, 2}, '--[[fod,title="first",version=3]]\n')
local v, meta = fetch("/m.fod")
check("value", fod(v) == "{1,2}")
check("meta with value", meta.title == "first" and meta.version == 3)
meta = _fetch_metadata_from_file("/m.fod")
check("meta alone", meta.title == "first")
_store_metadata_str_to_file("/m.fod", '--[[fod,title="second"]]\n')
v, meta = fetch("/m.fod")
check("replaced", fod(v) == "{1,2}" and meta.title == "second" and meta.version == nil)
_store_metadata_str_to_file("/m.fod", '--[[fod,metadata_format="none"]]')
check("header dropped", fod(fetch("/m.fod")) == "{1,2}" and select("#", fetch("/m.fod")) == 1)
_store_metadata_str_to_file("/new.fod", '--[[fod,title="only"]]')
check("new file holds the header", _fetch_metadata_from_file("/new.fod").title == "only")
store("/plain.txt", "no header", '--[[fod_format="raw" metadata_format="none"]]')
check("no header", select("#", _fetch_metadata_from_file("/plain.txt")) == 0)
check("missing", select("#", _fetch_metadata_from_file("/none.fod")) == 0)
store("/raw.txt", "abc", '--[[fod_format="raw"]]')
local s, m = fetch("/raw.txt")
check("raw", s == "abc" and m.fod_format == "raw")

-- the cache: 512 bytes or more come back, shorter files do not
local big = string.rep("c", 512)
_cache_store("site", "big.bin", big)
check("cache 512", _cache_fetch("site", "big.bin") == big)
_cache_store("site/sub", "small.bin", string.rep("c", 511))
check("cache 511", select("#", _cache_fetch("site/sub", "small.bin")) == 0)
check("cache third arg", _cache_fetch("site", "big.bin", true) == big)
check("cache missing", select("#", _cache_fetch("site", "none.bin")) == 0)
_cache_store("site", "big.bin", big .. "more")
check("cache replaced", _cache_fetch("site", "big.bin") == big .. "more")
-- cache files are not files of the drive
check("not in drive", fstat("/site") == nil and fstat("/cache") == nil)
-- names that would leave the cache folder are refused
for _, c in ipairs({{"..", "x.bin"}, {"site", "../x.bin"}, {"/tmp", "x.bin"}, {"a/../..", "x.bin"},
    {"site", "a/b.bin"}, {"site", ".."}, {"site", ""}, {"site\\..", "x"}, {"site", "x\0y"}}) do
  _cache_store(c[1], c[2], big)
  check("cache refused " .. c[1] .. " " .. c[2], select("#", _cache_fetch(c[1], c[2])) == 0)
end
_printh("e2e meta_cache: done")
