-- Finalizers that ask for collections themselves: every one still runs, once.
local ran = 0
for i = 1, 2000 do
  setmetatable({}, {__gc = function()
    collectgarbage("step")
    collectgarbage()
    ran = ran + 1
  end})
end
for i = 1, 100 do collectgarbage("step") end
collectgarbage()
collectgarbage()
print("finalized", ran)
