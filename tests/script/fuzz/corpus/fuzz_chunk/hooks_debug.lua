local lines = {}
debug.sethook(function(_, l) lines[#lines + 1] = l end, "l")
local function h(...) local a = 1
  return a end
h(1, 2)
debug.sethook()
print(debug.getlocal(0, 1))
local t = setmetatable({}, {__lt = function() return debug.getinfo(1, "n").name == "order" end})
print(pcall(function() return t < t end))
local v <close> = setmetatable({}, {__close = function() end})
