-- utf8 library.
local function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end print(table.concat(t, " ", 1, t.n)) end

local s = "héllo wörld €𝄞"
show(#s, utf8.len(s), utf8.len(s, 3), utf8.len(s, -4), utf8.len(""), utf8.len("abc", 4))
show(utf8.len("\xff"), utf8.len("ab\x80cd"), utf8.len("\xed\xa0\x80"), utf8.len("\xed\xa0\x80", 1, -1, true))
show(pcall(utf8.len, "abc", 5))
show(pcall(utf8.len, "abc", 1, 4))
show(utf8.char(72, 228, 8364, 119070), utf8.char(), utf8.char(0x7FFFFFFF):byte(1, -1))
show(pcall(utf8.char, -1))
show(pcall(utf8.char, 0x80000000))
show(utf8.codepoint(s, 1, -1))
show(utf8.codepoint("abc"), utf8.codepoint("abc", 2), pcall(utf8.codepoint, "abc", 4))
show(pcall(utf8.codepoint, "abc", 0))
show(pcall(utf8.codepoint, "abc", 1, 4))
show(pcall(utf8.codepoint, "\xff"))
show(pcall(utf8.codepoint, "\xf4\x90\x80\x80"), utf8.codepoint("\xf4\x90\x80\x80", 1, 1, true))
for p, c in utf8.codes(s) do io_line = (io_line or "") .. p .. ":" .. c .. " " end
print(io_line)
for p, c in utf8.codes("ab\u{10FFFF}") do print(p, c) end
show(pcall(function() for p, c in utf8.codes("a\xffb") do end end))
show(utf8.offset(s, 1), utf8.offset(s, 3), utf8.offset(s, -1), utf8.offset(s, 0, 3), utf8.offset(s, 20), utf8.offset(s, -20))
show(utf8.offset("abc", 0), utf8.offset("abc", 4), utf8.offset("abc", 5), utf8.offset("", 1), utf8.offset("a", -1))
show(pcall(utf8.offset, "é", 1, 2))
show(pcall(utf8.offset, "abc", 1, 5))
show(#utf8.charpattern, utf8.charpattern == "[\0-\x7F\xC2-\xFD][\x80-\xBF]*")
local chars = {}
for ch in s:gmatch(utf8.charpattern) do chars[#chars + 1] = ch end
print(#chars, chars[2], chars[#chars])
show("\u{48}\u{E9}\u{20AC}\u{1F600}", #"\u{7FFFFFFF}")
