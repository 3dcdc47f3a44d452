-- with_head: returns a function that puts the program head (/system/head.lua)
-- in front of a program's code as one line (comment lines dropped, the rest
-- joined), so that the program's line numbers stay as they are. A first line
-- such as "#!/usr/bin/env fernwick" becomes a comment behind the head. The
-- root uses it for the start-up program and the head for the processes a
-- program starts; the line is made when first needed. The line begins by
-- seeding the process's random numbers with the seed given (an integer),
-- or with the generator's own default seed when none is (or it is no number).
local fetch, gmatch, match, sub, concat, format = fetch, string.gmatch, string.match, string.sub, table.concat, string.format
local line
return function(code, seed)
  if not line then
    local out = {}
    for l in gmatch(fetch("/system/head.lua") or "", "[^\n]+") do
      if match(l, "%S") and not match(l, "^%s*%-%-") then out[#out + 1] = l end
    end
    line = concat(out, " ") .. " "
  end
  seed = type(seed) == "number" and math.tointeger(seed // 1)
  local seeding = seed and format("srand(%d) ", seed) or "srand() "
  return seeding .. line .. (sub(code, 1, 1) == "#" and "--" or "") .. code
end
