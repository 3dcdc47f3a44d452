--[[ settings (process 2): reads the user's host settings once at boot and
  sends them to the root, which applies them; then it ends, so that the
  window manager started next is process 3.

  The file /appdata/system/settings.pod holds a table of setting names and
  values, for example {fullscreen=true, volume=128}. Settings the user has
  not given take the system's defaults below. Programs run only once these
  are applied, and cannot change what the person set. ]]

-- the numbers shared with the kernel, under its names (generated at build)
local sys = load(fetch("/system/names.lua"), "=names")()

local defaults = {fullscreen = false}

-- the host settings a script may apply, and the kind of value each takes
local known = {
  fullscreen = "boolean", pixel_perfect = "boolean", stretch = "boolean",
  allow_highdpi = "boolean", sdl_render_driver = "number",
  fullscreen_window = "boolean", pixel_scale = "number", tidemark = "boolean",
  volume = "number", mute_audio = "boolean", swap_stereo = "boolean",
  network_access = "boolean", battery_saver = "boolean", deadzone = "number",
}

-- settings: all of them; person: those the person gave, which programs
-- cannot change
local settings, person = {}, {}
for k, v in pairs(defaults) do settings[k] = v end
local user = fetch("/appdata/system/settings.pod")
if type(user) == "table" then
  for k, v in pairs(user) do
    if known[k] == type(v) or (known[k] == "boolean" and type(v) == "number") then
      settings[k], person[k] = v, v
    else
      _printh("settings: ignoring " .. tostring(k), 2)
    end
  end
end
send_message(sys.FW_ROOT_PID, {event = "settings", settings = settings, person = person})
