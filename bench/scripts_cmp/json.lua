-- JSON: build a document, encode it (keys in order), parse it back character
-- by character
local byte, sub, char, concat, fmt = string.byte, string.sub, string.char, table.concat, string.format

local function encode(v, out)
  local t = type(v)
  if t == "table" then
    if v[1] ~= nil or next(v) == nil then
      out[#out + 1] = "["
      for i = 1, #v do
        if i > 1 then out[#out + 1] = "," end
        encode(v[i], out)
      end
      out[#out + 1] = "]"
    else
      out[#out + 1] = "{"
      local keys = {}
      for k in pairs(v) do keys[#keys + 1] = k end
      for i = 2, #keys do
        local k, j = keys[i], i - 1
        while j > 0 and keys[j] > k do keys[j + 1] = keys[j]; j = j - 1 end
        keys[j + 1] = k
      end
      for i = 1, #keys do
        if i > 1 then out[#out + 1] = "," end
        out[#out + 1] = '"' .. keys[i] .. '":'
        encode(v[keys[i]], out)
      end
      out[#out + 1] = "}"
    end
  elseif t == "string" then
    out[#out + 1] = '"' .. v:gsub('[%c"\\]', function(c) return fmt("\\u%04x", byte(c)) end) .. '"'
  elseif t == "number" then
    if v == math.floor(v) then out[#out + 1] = fmt("%d", v) else out[#out + 1] = fmt("%.4f", v) end
  elseif t == "boolean" then
    out[#out + 1] = v and "true" or "false"
  else
    out[#out + 1] = "null"
  end
end

local parse_value
local function skip(s, i)
  local c = byte(s, i)
  while c == 32 or c == 10 or c == 9 or c == 13 do i = i + 1; c = byte(s, i) end
  return i
end
local function parse_string(s, i)
  local buf = {}
  i = i + 1
  while true do
    local c = byte(s, i)
    if c == 34 then return concat(buf), i + 1 end
    if c == 92 then
      local e = byte(s, i + 1)
      if e == 117 then
        buf[#buf + 1] = char(tonumber(sub(s, i + 2, i + 5), 16))
        i = i + 6
      else
        buf[#buf + 1] = char(e)
        i = i + 2
      end
    else
      buf[#buf + 1] = char(c)
      i = i + 1
    end
  end
end
local function parse_number(s, i)
  local j = i
  local c = byte(s, j)
  while c and (c == 45 or c == 46 or (c >= 48 and c <= 57) or c == 101 or c == 69 or c == 43) do
    j = j + 1; c = byte(s, j)
  end
  return tonumber(sub(s, i, j - 1)), j
end
function parse_value(s, i)
  i = skip(s, i)
  local c = byte(s, i)
  if c == 123 then
    local obj = {}
    i = skip(s, i + 1)
    if byte(s, i) == 125 then return obj, i + 1 end
    while true do
      local k
      k, i = parse_string(s, skip(s, i))
      i = skip(s, i) + 1
      obj[k], i = parse_value(s, i)
      i = skip(s, i)
      c = byte(s, i)
      i = i + 1
      if c == 125 then return obj, i end
    end
  elseif c == 91 then
    local arr = {}
    i = skip(s, i + 1)
    if byte(s, i) == 93 then return arr, i + 1 end
    while true do
      arr[#arr + 1], i = parse_value(s, i)
      i = skip(s, i)
      c = byte(s, i)
      i = i + 1
      if c == 93 then return arr, i end
    end
  elseif c == 34 then
    return parse_string(s, i)
  elseif c == 116 then return true, i + 4
  elseif c == 102 then return false, i + 5
  elseif c == 110 then return nil, i + 4
  else return parse_number(s, i) end
end

local function make(n)
  local items = {}
  for i = 1, n do
    items[i] = {id = i, name = "item \"" .. i .. "\"", price = i * 1.25, tags = {"a" .. (i % 7), "b" .. (i % 3)},
                active = i % 2 == 0, nested = {x = i, y = {i, i + 1, i + 2}, z = "line\n" .. i}}
  end
  return {items = items, count = n, title = "catalogue"}
end

local function checksum(v)
  local t = type(v)
  if t == "table" then
    local s = 0
    for k, x in pairs(v) do s = s + checksum(k) + checksum(x) end
    return s % 1000003
  elseif t == "string" then return #v
  elseif t == "number" then return math.floor(v * 4) % 1000003
  elseif t == "boolean" then return v and 1 or 2 end
  return 0
end

local doc = make(2000)
local total, len = 0, 0
for r = 1, 8 do
  local out = {}
  encode(doc, out)
  local text = concat(out)
  len = #text
  local back = parse_value(text, 1)
  total = (total + checksum(back)) % 1000003
end
print(fmt("%d %d", len, total))
