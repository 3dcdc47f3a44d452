-- find, match, gmatch and gsub over a generated text
local words = {}
for i = 1, 2000 do words[i] = string.format("word%d(%d) key%d=val%d", i, i * 7, i, i * 3) end
local text = table.concat(words, " ")
local total = 0
for r = 1, 100 do
  for k, v in text:gmatch("(key%d+)=(val%d+)") do total = total + #k + #v end
  local s, n = text:gsub("%((%d+)%)", "[%1]")
  total = total + n + #s
  local pos = 1
  while true do
    local a, b = text:find("word1%d%d", pos)
    if not a then break end
    total = total + a
    pos = b + 1
  end
  total = total + #(text:match("%f[%a]key19%d+=val%d+") or "")
end
print(total)
