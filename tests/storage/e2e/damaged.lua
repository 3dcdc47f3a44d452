-- Cartridge files that do not read completely and exactly are never written
-- back over: a run that writes into each leaves every file byte for byte as
-- it was (a cartridge of each kind), while what could be read stays readable.
-- then: damaged_after.lua
-- expect: e2e damaged: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("damaged")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local H = "fernwick cartridge // x\nversion 2\n\n"

-- a ROM cartridge whose block holds the list as LZ4 literals only
local function lz4_literals(s)
  local t, n = {}, #s
  if n < 15 then
    t[1] = string.char(n << 4)
  else
    t[1] = "\240"
    local r = n - 15
    while r >= 255 do t[#t + 1] = "\255"; r = r - 255 end
    t[#t + 1] = string.char(r)
  end
  t[#t + 1] = s
  return table.concat(t)
end
local function rom(list)
  local b = lz4_literals(list)
  return "fwc\2" .. string.pack("<I4", #b) .. b
end

-- an image cartridge: the ROM's bits in the low bits of a 512 x 384 picture
local function png_cart(r, name)
  local nbits, pos, hex = #r * 8, 0, {}
  local function take(k)
    local v = 0
    for j = 0, k - 1 do
      local b = pos + j
      if b < nbits then v = v | (((r:byte(b // 8 + 1) >> (b % 8)) & 1) << j) end
    end
    pos = pos + k
    return v
  end
  for i = 1, 512 * 384 do
    if pos < nbits then
      local cr, cg, cb, ca = take(3), take(3), take(3), take(2)
      hex[i] = string.format("%08x", (ca | 0xfc) << 24 | cb << 16 | cg << 8 | cr)
    else
      hex[i] = "fc000000"
    end
  end
  store("/pic.png", unfod('userdata("i32",512,384,"' .. table.concat(hex) .. '")'))
  cp("/pic.png", name)
  return fetch(name)
end

local b64line = string.rep("QUJD", 300)  -- 1,200 characters: 900 bytes
local good_png = png_cart(rom("a.txt\0\2hi"), "/made1.fwc.png")
local cases = {
  {"/garbage.fwc", H .. string.rep("no section here, only garbage\n", 60)},
  {"/dotdot.fwc", H .. ":: a.txt\nhi\n:: ../main.lua\nreturn 2\n:: [eoc]\n"},
  {"/space.fwc", H .. ":: my file.txt\nhello\n:: a.txt\nhi\n:: [eoc]\n"},
  {"/noeoc.fwc", H .. ":: a.txt\nhi\n"},
  {"/after.fwc", H .. ":: a.txt\nhi\n:: [eoc]\nmore text\n"},
  {"/badb64.fwc", H .. ":: a.txt\nhi\n:: d.bin\nb64$QU*JD\n:: [eoc]\n"},
  {"/twice.fwc", H .. ":: a.txt\nhi\n:: a.txt\nho\n:: [eoc]\n"},
  {"/cut.fwc.rom", rom("a.txt\0\2hib.txt\0\50short")},
  {"/dotdot.fwc.rom", rom("a.txt\0\2hi../x\0\1z")},
  {"/tail.fwc.rom", rom("a.txt\0\2hi") .. "tail"},
  {"/nul.fwc.rom", "a.txt = 1\0and more"},
  {"/dotdot.fwc.png", png_cart(rom("a.txt\0\2hi../x\0\1z"), "/made2.fwc.png")},
  -- base64 lines of 1,024 characters or more are skipped
  {"/long.fwc", H .. ":: d.bin\nb64$" .. b64line .. "\n:: a.txt\nhi\n:: [eoc]\n"},
  {"/long2.fwc", H .. ":: d.bin\nb64$QUJD\n" .. string.rep("QUJD", 256) .. "\nQUJD\n:: a.txt\nhi\n:: [eoc]\n"},
  -- a plain script in a ROM file reads as main.lua, but it is no ROM
  {"/v.fwc.rom", 'print("not a rom")'},
}
check("png cartridge made", fetch("/made1.fwc.png/a.txt") == "hi")
for i, c in ipairs(cases) do
  store(c[1], c[2], RAW)
  store("/orig" .. i .. ".dat", c[2], RAW)  -- for the next run
  check("stored " .. c[1], fetch(c[1]) == c[2])
end
for _, c in ipairs(cases) do
  local p = c[1]
  local before = ls(p)
  local r = store(p .. "/new.lua", "return 3", RAW)
  check("write refused " .. p, type(r) == "string" and select("#", fetch(p .. "/new.lua")) == 0)
  mkdir(p .. "/newdir")
  _fdelete(p .. "/a.txt")
  cp("/pic.png", p .. "/copy.png")
  check("listing kept " .. p, fod(ls(p)) == fod(before))
end
for i = 1, 30 do flip() end
for _, c in ipairs(cases) do
  check("unchanged " .. c[1], fetch(c[1]) == c[2])
end
-- what did read is there
check("dotdot read", fetch("/dotdot.fwc/a.txt") == "hi")
check("rom read", fetch("/cut.fwc.rom/a.txt") == "hi")
check("png read", fetch("/dotdot.fwc.png/a.txt") == "hi")
check("text rom read", fetch("/nul.fwc.rom/main.lua") == "a.txt = 1")

check("long line skipped", fetch("/long.fwc/d.bin") == "" and fetch("/long2.fwc/d.bin") == "ABCABC")
check("plain rom read", fetch("/v.fwc.rom/main.lua") == 'print("not a rom")')
-- read whole: written back with everything (lines just under the limit)
local b64under = string.rep("QUJD", 255)  -- 1,020 characters: 765 bytes
store("/under.fwc", H .. ":: d.bin\nb64$" .. b64under .. "\n" .. b64under .. "\n:: a.txt\nhi\n:: [eoc]\n", RAW)
store("/under.fwc/new.lua", "return 3", RAW)
check("lines under the limit read", #fetch("/under.fwc/d.bin") == 1530)
-- a good image cartridge is writable
store("/good.fwc.png", good_png, RAW)
check("good png read", fetch("/good.fwc.png/a.txt") == "hi")
store("/good.fwc.png/b.txt", "more", RAW)
check("good png written", fetch("/good.fwc.png") ~= good_png)
_printh("e2e damaged: done")
