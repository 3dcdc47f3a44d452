-- Pattern matching: find, match, gmatch, gsub.
local function show(...)
  local n = select('#', ...)
  local out = {}
  for i = 1, n do out[#out + 1] = tostring((select(i, ...))) end
  print(n, table.concat(out, "|"))
end

local finds = {
  {"hello world", "o w"}, {"hello world", "l+"}, {"hello", "xyz"}, {"hello", ""},
  {"hello", "", 10}, {"hello", "", 6}, {"a.b.c", ".", 1, true}, {"a+b", "+", 1, true},
  {"hello", "l", -2}, {"hello", "h", -100}, {"abc", "^b"}, {"abc", "^a"}, {"abc", "c$"},
  {"a$c", "$c"}, {"  trim  ", "^%s*(.-)%s*$"}, {"key = value", "(%w+)%s*=%s*(%w+)"},
  {"THE (quick) fox", "%((%a+)%)"}, {"f(a(b)c)d", "%b()"}, {"x = [[a]] y", "%[(=*)%["},
  {"THE (quick) fox", "%f[%a]%a+"}, {"hello", "()ll()"}, {"aaa", "a-b"}, {"aaab", "a-b"},
  {"abc123def", "%d+"}, {"abc", "[^%a]"}, {"a-b", "[a-]+"}, {"]]", "[]]+"}, {"x^y", "[%^x]+"},
  {"hello\0world", "%z"}, {"hello\0world", "o\0w"}, {"caps LOCK", "%u+"}, {"tab\there", "%c"},
  {"0x1F", "%x+", 3}, {"a,b;c", "[,;]"}, {"word1 word2", "%w+", 6}, {"aXb", "%W"},
  {"one two", "(%a+) (%a+)"}, {"abab", "(ab)%1"}, {"abcabc", "(a)(b)(c)%1%2%3"},
}
for _, c in ipairs(finds) do
  show(string.find(c[1], c[2], c[3], c[4]))
  show(pcall(string.match, c[1], c[2], c[3]))
end

-- gmatch
for w in string.gmatch("one two  three", "%a+") do print(w) end
for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do print(k, v) end
for p in string.gmatch("abc", "()") do print(p) end
for a in string.gmatch("hello world", "o", 6) do print("from 6", a) end
local it = string.gmatch("xyz", ".")
print(it(), it(), it(), it())
for m in ("^a^a"):gmatch("^a") do print("caret", m) end

-- gsub with strings, tables, functions, limits
show(string.gsub("hello world", "o", "0"))
show(string.gsub("hello world", "o", "0", 1))
show(string.gsub("hello world", "(o)", "[%1%1]"))
show(string.gsub("hello", "", "-"))
show(string.gsub("abc", "%w", "%0%0"))
show(string.gsub("abc", "b", "%%"))
show(string.gsub("$name is $age", "%$(%w+)", {name = "Bob", age = 42}))
show(string.gsub("$name is $unknown", "%$(%w+)", {name = "Bob"}))
show(string.gsub("1 2 3", "%d", function(d) return d * 2 end))
show(string.gsub("1 2 3", "%d", function(d) if d == "2" then return false end return "x" end))
show(string.gsub("abc", "^a", "A"))
show(string.gsub("abc", "c$", "C"))
show(string.gsub("hello world", "(%w+) (%w+)", "%2 %1"))
show(string.gsub("abc", "()", "%1"))
show(string.gsub("a.b.c", "%.", "/"))
show(string.gsub("  x  ", "^%s+", ""))
show(string.gsub("x", "x", "%0", 0))
show(string.gsub("aaa", "a*", "-"))
show(string.gsub("hello", ".", {h = 1, e = "E", l = false}))

-- errors
local bad = {
  {"abc", "%"}, {"abc", "[a"}, {"abc", "(a"}, {"abc", "a)"}, {"abc", "%1"}, {"abc", "%b"},
  {"abc", "%f"}, {"abc", "(()"}, {"abc", "[%"},
}
for _, c in ipairs(bad) do show(pcall(string.find, c[1], c[2])) end
show(pcall(string.gsub, "abc", "a", "%2"))
show(pcall(string.gsub, "abc", "a", "%x"))
show(pcall(string.gsub, "abc", "a", {a = {}}))
show(pcall(string.gsub, "abc", "a", true))
show(pcall(string.rep, "ab", 3, ","))
show(string.rep("ab", 3, ","), string.rep("x", 0), string.rep("x", -1), string.rep("", 5))
show(pcall(string.find, string.rep("a", 300), string.rep("a?", 300) .. string.rep("a", 300)))

-- basic string functions
show(("hello"):sub(2, 4), ("hello"):sub(-3), ("hello"):sub(0), ("hello"):sub(10), ("hello"):sub(3, 2))
show(("hello"):byte(), ("hello"):byte(2, 4), ("hello"):byte(-1), ("hello"):byte(10))
show(string.char(72, 105), string.char())
show(pcall(string.char, 256))
show(("MiXeD"):upper(), ("MiXeD"):lower(), ("abc"):reverse(), ("abc"):len(), #"")
show(pcall(string.sub))
show(pcall(string.sub, "x", {}))

-- one item and '+', maybe in a capture: the whole run from each start place
local runs = {"%a+", "(%a+)", "%A+", "[%w_]+", "([^%s]+)", "[\128-\255]+", "%d+", "x+", "%.+", "[]a]+", "(%%+)"}
local subj = "ab_1 xx..%% caf\195\169 42x]]a\0zz"
for _, p in ipairs(runs) do
  local got = {}
  for w in subj:gmatch(p) do got[#got + 1] = w end
  for w in subj:gmatch(p, 7) do got[#got + 1] = "@" .. w end
  local it = subj:gmatch(p, -3)
  got[#got + 1] = tostring((it())) .. tostring((it())) .. tostring((it()))
  print(p, table.concat(got, "|"))
  show(subj:find(p, 3))
  show(subj:match(p, -5))
  show(subj:gsub(p, "<%0:%1>", 3))
  show(("  "):find(p), (""):match(p))
end

-- sets over every byte, in short and long subjects and as runs
local sets = {"[%a-z]", "[a-]", "[-a]", "[z-a]", "[^]]", "[^%d%s]", "[%]]", "[\0-\31]", "[%Z]", "[%z]",
  "[%A%d]", "[a-c-e]", "[%%-]", "[^^]", "[%q]", "[\200-\255]", "[]-a]", "[^%W_]", "[%w_]", "[%c\"\\]"}
local all = {}
for c = 0, 255 do all[#all + 1] = string.char(c) end
all = table.concat(all)
local pad = ("\1"):rep(20)
for _, set in ipairs(sets) do
  local long, short, runs = {}, {}, {}
  for c = 0, 255 do
    local ch = string.char(c)
    if (ch .. pad):find(set) == 1 then long[#long + 1] = c end
    if ch:find(set) then short[#short + 1] = c end
  end
  for r in all:gmatch(set .. "+") do runs[#runs + 1] = #r end
  print(set, table.concat(long, ","), table.concat(long, ",") == table.concat(short, ","), table.concat(runs, ","),
        all:find("(" .. set .. "+)", 5))
end
