-- Values and files that used to be lost, leak or stall: non-finite numbers,
-- a fetch that raises an error, the root's size, a PNG claiming a huge size.
-- expect: e2e fetch_edges: done
-- forbid: could not resolve file to origin
local check = load(fetch("/support/check.lua"), "=check")().ok_as("fetch_edges")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'

-- non-finite numbers read back, as values, keys and inside arrays
local inf = math.huge
local nan = inf - inf
store("/nf.fod", {inf, -inf, nan, x = -inf, [inf] = 1, 2.5, v = userdata("f64", 2, "inf,nan")})
local t = fetch("/nf.fod")
check("non-finite fetched", type(t) == "table")
if type(t) == "table" then
  check("inf", t[1] == inf and t[2] == -inf and t[3] ~= t[3] and t[4] == 2.5)
  check("keys", t.x == -inf and t[inf] == 1)
  check("array", t.v and t.v[0] == inf and t.v[1] ~= t.v[1])
end
check("fod text", fod({inf, -inf, nan}) == "{1e999,-1e999,nan}")
check("unfod nan", select("#", unfod("nan")) == 1 and unfod("{nan,1}")[2] == 1)
check("nan key stays a key", unfod("{nan=3}").nan == 3)

-- a fetch that raises an error leaves nothing behind
store("/n.fod", "{[nil]=1}", RAW)
store("/n.txt", "--[[fod]]\n{[nil]=1}", RAW)
local before = stat(308)
for i = 1, 50 do
  check("raises", not pcall(fetch, "/n.fod"))
  pcall(fetch, "/n.txt")
end
check("no buffers left", stat(308) <= before)

-- the root reports its host folder
local kind, size, desc = fstat("/")
check("root", kind == "folder" and size > 0 and type(desc) == "string")

-- a small PNG whose header claims 4096 x 4096 is refused from the header
store("/bomb.png", userdata("u8", 4096, 4096))
cp("/bomb.png", "/bomb.fwc.png")
local t0 = stat(86)
for i = 1, 4 do
  check("bomb refused", select("#", fetch("/bomb.png")) == 0)
  check("bomb cart", fstat("/bomb.fwc.png/main.lua") == nil)
end
check("bomb quick", stat(86) - t0 <= 2)
-- a refused cartridge is read again once its file changes
store("/later.fwc", "fernwick cartridge\nversion 3\n", RAW)
check("refused", select("#", fetch("/later.fwc/a.txt")) == 0)
store("/later.fwc", "fernwick cartridge\nversion 2\n\n:: a.txt\nhi\n:: [eoc]\n", RAW)
check("read once changed", fetch("/later.fwc/a.txt") == "hi")
-- a PNG that can become an array still reads
store("/ok.png", userdata("u8", 2048, 2048))
local img = fetch("/ok.png")
check("2048 png", type(img) == "userdata" and img:width() == 2048)
_printh("e2e fetch_edges: done")
