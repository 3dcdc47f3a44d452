-- The person's battery saving: idle after half a second without input,
-- input ends it; a program cannot turn it off.
-- settings-pod: --[[fod]]\n{battery_saver=true}
-- expect: e2e battery_saver: done
local function check(name, got, want)
  if got ~= want or math.type(got) ~= math.type(want) then
    _printh("FAIL battery_saver " .. name .. ": got " .. tostring(got) .. " want " .. tostring(want))
  end
end
for i = 1, 5 do flip() end
_apply_system_settings({battery_saver = false})
local frames = 0
while stat(330) == 0 and frames < 20000 do flip() frames = frames + 1 end
check("stat(330) idle", stat(330), 1.0)
check("stat(7) halved", stat(7), 30.0)
_signal(22)
check("stat(330) after input", stat(330), 0.0)
_printh("e2e battery_saver: done")
