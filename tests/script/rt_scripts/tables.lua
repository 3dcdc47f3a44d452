-- Random work on tables with keys whose placement does not depend on
-- addresses or string hashes: the traversal order and the length operator's
-- answers after each step are the stock interpreter's.
local seed
local function rng() seed = (seed * 1103515245 + 12345) % 2147483648 return seed >> 4 end
local function r(n) return rng() % n + 1 end
local function keys(t) local o = {} for k in pairs(t) do o[#o + 1] = tostring(k) end return table.concat(o, " ") end
local specials = {1e100, math.huge, -math.huge, 2^53, -0.0, 0.25, math.mininteger, math.maxinteger, true, false, 0, -1}
local function key()
  local c = r(20)
  if c <= 8 then return r(16)
  elseif c <= 11 then return r(64)
  elseif c <= 13 then return r(1000)
  elseif c == 14 then return -r(40)
  elseif c == 15 then return r(40) + 0.5
  elseif c == 16 then return r(40) * 1.0
  elseif c == 17 then return 2^33 + r(100)
  elseif c == 18 then return (r(2) == 1 and math.mininteger or math.maxinteger) + (r(5) - 3)
  else return specials[r(#specials)] end
end
local function existing(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  if n == 0 then return key() end
  local i = r(n)
  for k in pairs(t) do i = i - 1 if i == 0 then return k end end
end
local ctors = {
  function() return {} end,
  function() return {1, 2, 3} end,
  function() return {1, nil, 3} end,
  function() return {[true] = 1, 2, 3} end,
  function() return {[1] = 1, [2] = 2, [4] = 4} end,
  function() return {table.unpack({1, nil, 3}, 1, 3)} end,
  function() return {1, 2, 3, nil, 5, nil, nil, 8} end,
  function() return {[2.5] = 1, [-1] = 2} end,
}

-- mixed keys: sets, deletions (also during traversal), reads, appends,
-- inserts and removals on three tables
for s = 1, 20 do
  seed = s
  local out = {}
  local function emit(x) out[#out + 1] = x end
  local ts = {ctors[r(#ctors)](), ctors[r(#ctors)](), {}}
  for step = 1, 200 do
    local t = ts[r(#ts)]
    local op = r(100)
    if op <= 40 then t[key()] = step
    elseif op <= 50 then t[existing(t)] = nil
    elseif op <= 55 then t[key()] = nil
    elseif op <= 62 then emit("#" .. #t)
    elseif op <= 67 then t[#t + 1] = step
    elseif op <= 72 then local _ = t[key()]
    elseif op <= 75 then table.insert(t, step)
    elseif op <= 78 then table.insert(t, r(#t + 1), step)
    elseif op <= 80 then table.remove(t)
    elseif op <= 82 then if #t > 0 then table.remove(t, r(#t)) end
    elseif op <= 88 then emit("k " .. keys(t))
    elseif op <= 90 then for k in pairs(t) do if r(2) == 1 then t[k] = nil end end
    elseif op <= 92 then local n = 0 for _ in ipairs(t) do n = n + 1 end emit("i" .. n)
    elseif op <= 94 then ts[r(#ts)] = ctors[r(#ctors)]()
    elseif op <= 96 then local k = next(t) emit("n " .. tostring(k))
    else for i = 1, r(20) do t[i] = i end end
  end
  for i = 1, #ts do emit("#" .. #ts[i] .. " k " .. keys(ts[i])) end
  print(s .. ": " .. table.concat(out, ","))
end

-- arrays with holes: the length after writes, reads, appends and removals
for s = 1, 30 do
  seed = s
  local out = {}
  local t = {}
  local size = 1 << r(7)
  for step = 1, 300 do
    local op = r(100)
    if op <= 30 then t[r(size)] = step
    elseif op <= 45 then t[r(size)] = nil
    elseif op <= 65 then out[#out + 1] = #t
    elseif op <= 75 then local _ = t[r(size + 2)]
    elseif op <= 82 then t[#t + 1] = step
    elseif op <= 85 then t[#t] = nil
    elseif op <= 88 then local _ = rawlen(t)
    elseif op <= 90 then if #t > 0 then table.remove(t, r(#t)) end
    elseif op <= 92 then table.insert(t, r(#t + 1), step)
    elseif op <= 94 then t = {} size = 1 << r(7)
    elseif op <= 96 then for i = 1, size do t[i] = i end
    else size = 1 << r(8) end
  end
  print("a" .. s .. ": " .. table.concat(out, " "))
end
