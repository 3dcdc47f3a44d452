-- Values through files: every kind stored and fetched back, the text
-- cleaning of fetched bytes, raw stores, and PNG images both ways.
-- expect: e2e values: done
-- expect:  ** couldn't load png
local check = load(fetch("/support/check.lua"), "=check")().ok_as("values")
local function raw(path, bytes) store(path, bytes, '--[[fod_format="raw" metadata_format="none"]]') end

-- strings (with every byte value), numbers, booleans, tables
local all = ""
for i = 0, 255 do all = all .. string.char(i) end
local cases = {
  {"/v/s.fod", "hello"}, {"/v/bin.fod", all}, {"/v/empty.fod", ""},
  {"/ram/v/n.fod", 12.5}, {"/ram/v/i.fod", -7}, {"/v/t.fod", true},
  {"/v/tab.fod", {1, 2, x = "y", nested = {a = {b = {c = "deep"}}}, [10] = false}},
}
mkdir("/v") mkdir("/ram/v")
for _, c in ipairs(cases) do
  store(c[1], c[2])
  local v, meta = fetch(c[1])
  check("round trip " .. c[1], fod(v) == fod(c[2]) and type(meta) == "table")
end
-- a string without metadata: the header then the object text
store("/ram/v/a.txt", "abc")
check("default header", fetch("/ram/v/a.txt") == "abc")
check("header bytes", select(2, fetch("/ram/v/a.txt")) ~= nil)

-- typed arrays of each element type, 1-D and 2-D
for _, text in ipairs({'userdata("u8",4,"01020304")', 'userdata("i16",2,2,"0001fffe7fff8000")',
    'userdata("i32",3,"00000001ffffffff7fffffff")', 'userdata("i64",1,"0123456789abcdef")',
    'userdata("f64",2,"3ff00000000000004000000000000000")'}) do
  local u = unfod(text)
  store("/v/ud.fod", u)
  check("array " .. text, fod(fetch("/v/ud.fod")) == fod(u))
end

-- PNG: i32 elements are written as their bytes R, G, B, A and come back as 0x00RRGGBB
local img = unfod('userdata("i32",2,1,"ff332211000000ff")')
store("/v/p.png", img)
check("png i32", fod(fetch("/v/p.png")) == 'userdata("i32",2,1,"0011223300ff0000")')
-- fetched words stored again: red and blue exchanged, alpha 0
store("/v/p2.png", fetch("/v/p.png"))
check("png swap", fod(fetch("/v/p2.png")) == 'userdata("i32",2,1,"00332211000000ff")')
-- u8 bitmaps through palette 0
poke4(0x5000 + 4, 0x123456) poke4(0x5000 + 8, 0xabcdef)
store("/v/b.png", unfod('userdata("u8",2,1,"0102")'))
check("png u8", fod(fetch("/v/b.png")) == 'userdata("i32",2,1,"0012345600abcdef")')
-- anything else writes nothing and keeps the old file
store("/v/b.png", "not an image")
store("/v/b.png", unfod('userdata("u8",4,"01020304")'))
check("png refused", fod(fetch("/v/b.png")) == 'userdata("i32",2,1,"0012345600abcdef")')
store("/v/none.png", {1})
check("png not made", fstat("/v/none.png") == nil)
raw("/v/bad.png", "PNGish")
check("bad png", select("#", fetch("/v/bad.png")) == 0)

-- raw stores
store("/v/r1.txt", "abc", '--[[fod_format="raw"]]')
local f = fetch("/v/r1.fwc")
check("raw with header", fetch("/v/r1.txt") == "abc")
store("/v/r2.dat", "a\r\nb", '--[[fod_format="raw" metadata_format="none"]]')
check("raw without header", fetch("/v/r2.dat") == "a\r\nb")

-- text cleaning by extension and header
raw("/v/u16.lua", string.char(0xff, 0xfe) .. "p\0r\0\r\0\n\0" .. "x\0\r\0\n\0")
check("utf-16 lua", fetch("/v/u16.lua") == "pr\nx\n")
raw("/v/bom.txt", string.char(0xef, 0xbb, 0xbf) .. "one\r\ntwo")
check("utf-8 txt", fetch("/v/bom.txt") == "one\ntwo")
raw("/v/onlybom.txt", string.char(0xef, 0xbb, 0xbf))
check("bom only", fetch("/v/onlybom.txt") == "")
raw("/v/u32.pn", string.char(0, 0, 0xfe, 0xff) .. "\0\0\0h\0\0\0i")
check("utf-32 be", fetch("/v/u32.pn") == "hi")
raw("/v/obj.txt", '--[[fod]]\n{1,2}')
check("txt with header is object data", fod(fetch("/v/obj.txt")) == "{1,2}")
raw("/v/old.dat", '-- fernwick object data\n{a=1}')
check("older header", fod(fetch("/v/old.dat")) == "{a=1}")
raw("/v/plain.dat", "x\r\ny")
check("dat keeps CR", fetch("/v/plain.dat") == "x\r\ny")
raw("/v/o.fod", "{3}")
check("fod extension", fod(fetch("/v/o.fod")) == "{3}")

-- no path, a folder, a missing file: no results
check("no args", select("#", fetch()) == 0)
check("folder", select("#", fetch("/v")) == 0)
check("missing", select("#", fetch("/v/missing.txt")) == 0)
check("illegal", select("#", fetch("/v/a b")) == 0)

-- object data and deltas
check("fod flags", unfod(fod({1, "x"}, 3)) ~= nil and fod(unfod(fod({1, "x"}, 7))) == '{1,"x"}')
check("fod prefix", fod(1, 0, "--") == "--1")
local a, b = "the quick brown fox " .. all, "the quick red fox jumps " .. all
local d = create_delta(a, b)
check("delta", apply_delta(a, d) == b)
check("delta wrong source", select("#", apply_delta("other", d)) == 0)
check("delta empty", apply_delta("", create_delta("", "")) == "")
_printh("e2e values: done")
