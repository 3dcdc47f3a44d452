-- backtracking sudoku solver with candidate bit sets kept as tables
local puzzles = {
  "530070000600195000098000060800060003400803001700020006060000280000419005000080079",
  "000000907000420180000705026100904000050000040000507009920108000034059000507000000",
  "030050040008010500460000012070502080000603000040109030250000098001020600080060020",
  
  "000000000000003085001020000000507000004000100090000000500000073002010000000040009",
}
local function solve_one(s)
  local g = {}
  for i = 1, 81 do g[i] = tonumber(s:sub(i, i)) end
  local row, col, box = {}, {}, {}
  for i = 0, 8 do row[i], col[i], box[i] = {}, {}, {} end
  local function bx(r, c) return math.floor(r / 3) * 3 + math.floor(c / 3) end
  for i = 1, 81 do
    local v = g[i]
    if v ~= 0 then
      local r, c = math.floor((i - 1) / 9), (i - 1) % 9
      row[r][v], col[c][v], box[bx(r, c)][v] = true, true, true
    end
  end
  local nodes = 0
  local function search()
    nodes = nodes + 1
    local best, bestn, bestc = nil, 10, nil
    for i = 1, 81 do
      if g[i] == 0 then
        local r, c = math.floor((i - 1) / 9), (i - 1) % 9
        local rr, cc, bb = row[r], col[c], box[bx(r, c)]
        local n, cand = 0, {}
        for v = 1, 9 do
          if not rr[v] and not cc[v] and not bb[v] then n = n + 1; cand[n] = v end
        end
        if n < bestn then best, bestn, bestc = i, n, cand end
        if n == 0 then return false end
      end
    end
    if not best then return true end
    local r, c = math.floor((best - 1) / 9), (best - 1) % 9
    local rr, cc, bb = row[r], col[c], box[bx(r, c)]
    for k = 1, bestn do
      local v = bestc[k]
      g[best] = v; rr[v], cc[v], bb[v] = true, true, true
      if search() then return true end
      g[best] = 0; rr[v], cc[v], bb[v] = nil, nil, nil
    end
    return false
  end
  search()
  local h = 0
  for i = 1, 81 do h = (h * 10 + g[i]) % 1000003 end
  return h, nodes
end
local th, tn = 0, 0
for r = 1, 1 do
  for i = 1, #puzzles do
    local h, n = solve_one(puzzles[i])
    th, tn = (th + h) % 1000003, tn + n
  end
end
print(string.format("%d %d", th, tn))
