local function f()
  local x <close> = setmetatable({}, {__close = function(_, e) print("x", e) end})
  local y <close> = setmetatable({}, {__close = function(_, e) print("y", e); error("@y") end})
  local z <close> = setmetatable({}, {__close = function(_, e) print("z", e); error("@z") end})
end
print(pcall(f))
local co = coroutine.create(function() local a <close> = setmetatable({}, {__close = function() error("c") end}) coroutine.yield() end)
coroutine.resume(co) print(coroutine.close(co))
