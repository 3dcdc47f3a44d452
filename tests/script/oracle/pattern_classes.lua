-- Every pattern class (both cases, in and out of brackets) against every byte, and lower/upper over all bytes.
local out = {}
for _, cl in ipairs{"a","c","d","g","l","p","s","u","w","x","z","A","C","D","G","L","P","S","U","W","X","Z","q","Q","%","."} do
  local bits = {}
  for c = 0, 255 do
    local ch = string.char(c)
    bits[#bits+1] = (ch:find("^%" .. cl) and "1" or "0") .. (ch:find("^[%" .. cl .. "]") and "1" or "0")
  end
  out[#out+1] = cl .. table.concat(bits)
end
local all = {} for c = 0, 255 do all[#all+1] = string.char(c) end
all = table.concat(all)
out[#out+1] = all:lower() .. all:upper()
print(table.concat(out, "\n"))
