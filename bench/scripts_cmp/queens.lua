-- all solutions of the n-queens problem by recursion over columns
local function queens(n)
  local cols, d1, d2 = {}, {}, {}
  local count = 0
  local function place(r)
    if r > n then count = count + 1 return end
    for c = 1, n do
      if not cols[c] and not d1[r + c] and not d2[r - c + n] then
        cols[c], d1[r + c], d2[r - c + n] = true, true, true
        place(r + 1)
        cols[c], d1[r + c], d2[r - c + n] = false, false, false
      end
    end
  end
  place(1)
  return count
end
local t = 0
for r = 1, 6 do for n = 4, 11 do t = (t * 7 + queens(n)) % 1000003 end end
print(string.format("%d", t))
