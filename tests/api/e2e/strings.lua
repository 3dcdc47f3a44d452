-- split, chr, ord and _strindex edge cases.
-- expect: e2e strings: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.same
local function pack(...) return {...} end

-- split: { label, arguments (with n for trailing nils), expected pieces }
local splits = {
  {"default", {"1,2,x", n = 1}, {1, 2, "x"}},
  {"no convert", {"1,2,x", ",", false, n = 3}, {"1", "2", "x"}},
  {"set of seps", {"a;b c", "; ", n = 2}, {"a", "b", "c"}},
  {"empty piece", {"a,,b", n = 1}, {"a", "", "b"}},
  {"empty text", {"", ",", n = 2}, {""}},
  {"trailing sep", {"a,", n = 1}, {"a", ""}},
  {"by count", {"12345", 2, n = 2}, {12, 34, 5}},
  {"by count text", {"abcde", 2, n = 2}, {"ab", "cd", "e"}},
  {"count over", {"abc", 10, n = 2}, {"abc"}},
  {"count zero", {"abc", 0, n = 2}, {"a", "b", "c"}},
  {"count empty", {"", 2, n = 2}, {}},
  {"bytes", {"a1", "", n = 2}, {"a", 1}},
  {"bytes no convert", {"a1", "", false, n = 3}, {"a", "1"}},
  {"floats and hex", {"1.5,0x10,-3, 4 ", n = 1}, {1.5, 16, -3, 4}},
  {"nil convert", {"7", ",", nil, n = 3}, {"7"}},
  {"non-string sep", {"a,b", {}, n = 2}, {"a", "b"}},
}
for _, c in ipairs(splits) do check("split " .. c[1], split(table.unpack(c[2], 1, c[2].n)), c[3]) end
check("split non-string", select("#", split({})), 0)

check("chr none", chr(), "")
check("chr bytes", chr(72, 105, 256 + 33, -1, 65.9), "Hi!\255A")
check("chr zero", chr(0, 0), "\0\0")
check("ord from 2", pack(ord("abc", 2, 3)), {98, 99})
check("ord from 2 count", select("#", ord("abc", 2, 3)), 3)
check("ord default", ord("A"), 65)
check("ord count 0", select("#", ord("abc", 2, 0)), 0)
check("ord count too big", select("#", ord("abc", 1, 65537)), 0)
check("ord before", select("#", ord("abc", 0)), 1)
check("ord before nil", ord("abc", 0), nil)
check("ord truncates", ord("abc", 2.9), 98)
check("ord not string", select("#", ord({}, 1, 2)), 2)
check("ord number text", ord(123, 2), 50)
check("strindex", _strindex("abc", 2), "b")
check("strindex past", _strindex("abc", 4), nil)
check("strindex default", _strindex("abc"), nil)
check("strindex floor", _strindex("abc", 1.7), "a")

C.done("strings")
