-- Line, count, call and return hooks over small bodies, with hook functions
-- of different sizes: the events are the stock interpreter's. A count hook
-- does not make the instruction it interrupts a new line.
local ev = {}
local hooks = {
  function(e, l) ev[#ev+1] = (e == "count" and "c" or e:sub(1,1)) .. (l or "") end,
  function(e, l) local x = 0 for i = 1, 3 do x = x + i end ev[#ev+1] = e:sub(1,2) .. (l or "") end,
  function(e) ev[#ev+1] = e end,
  function(e, l) local info = debug.getinfo(2, "Sl") ev[#ev+1] = e:sub(1,1) .. (l or "") .. info.what .. info.currentline end,
}
local function g(a, b) local c = a + b
  return c * 2 end
local function v(...) local n = select("#", ...)
  return n, ... end
local function tail(n) if n <= 0 then return 0 end return tail(n - 1) end
local bodies = {
  function() local s = 0 for i=1,3 do s=s+i end return s end,
  function() local s = 0
    for i = 1, 4 do
      s = s + g(i, 1)
    end
    return s end,
  function() local t = {} for i = 1, 5 do t[#t+1] = i end
    local n = 0 while n < 3 do n = n + 1 end
    return v(n, t[2]) end,
  function() local x = tail(3) local y = 1
    if x == 0 then y = 2 else y = 3 end
    repeat y = y + 1 until y > 5 return y end,
  function() local s = ""
    for k, w in ipairs({"a", "b"}) do s = s .. w end
    local ok = pcall(error, "x")
    return #s end,
  function() local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
    local r = co(1) r = co(r) return r end,
}
local masks = {"l", "clr", ""}
for bi, body in ipairs(bodies) do
  for hi, h in ipairs({hooks[1], hooks[4]}) do
    for _, m in ipairs(masks) do
      for _, n in ipairs({0, 1, 3, 5}) do
        if m ~= "" or n > 0 then
          ev = {}
          debug.sethook(h, m, n)
          body()
          debug.sethook()
          print(bi, hi, m, n, table.concat(ev, " "))
        end
      end
    end
  end
end
