-- word frequencies: generated text split into words, counted in a hash
-- table, then sorted by count and word
local seed = 9
local function r(m) seed = (seed * 16807) % 2147483647 return seed % m end
local syll = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "pe", "qu", "ze", "do"}
local words = {}
for i = 1, 3000 do
  local w = {}
  for k = 1, 1 + r(3) do w[k] = syll[r(#syll) + 1] end
  words[i] = table.concat(w)
end
local lines = {}
for i = 1, 8000 do
  local l = {}
  for k = 1, 12 do l[k] = words[r(#words) + 1] end
  lines[i] = table.concat(l, " ")
end
local text = table.concat(lines, "\n")
local freq = {}
for round = 1, 12 do
  for w in text:gmatch("%a+") do freq[w] = (freq[w] or 0) + 1 end
end
local list = {}
for w, n in pairs(freq) do list[#list + 1] = {w = w, n = n} end
local function before(a, b) if a.n ~= b.n then return a.n > b.n end return a.w < b.w end
-- merge sort (the library has no sort)
local function msort(a, lo, hi, tmp)
  if hi - lo < 1 then return end
  local mid = math.floor((lo + hi) / 2)
  msort(a, lo, mid, tmp); msort(a, mid + 1, hi, tmp)
  local i, j, k = lo, mid + 1, lo
  while i <= mid and j <= hi do
    if before(a[j], a[i]) then tmp[k] = a[j]; j = j + 1 else tmp[k] = a[i]; i = i + 1 end
    k = k + 1
  end
  while i <= mid do tmp[k] = a[i]; i = i + 1; k = k + 1 end
  while j <= hi do tmp[k] = a[j]; j = j + 1; k = k + 1 end
  for x = lo, hi do a[x] = tmp[x] end
end
for r = 1, 20 do
  local copy = {}
  for i = 1, #list do copy[i] = list[#list + 1 - i] end
  msort(copy, 1, #copy, {})
  if r == 20 then list = copy end
end
local h = 0
for i = 1, #list do h = (h * 31 + list[i].n + #list[i].w) % 1000003 end
print(string.format("%d %s %d %d", #list, list[1].w, list[1].n, h))
