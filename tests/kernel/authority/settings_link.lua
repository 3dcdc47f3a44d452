-- Host links in the drive that lead into the person's settings folder do not
-- make it a program's: storing, copying, making, deleting and mounting
-- through them are refused, also through a link to a link and through a
-- link to a settings file not made yet. A link that leads elsewhere works.
-- settings-pod: --[[fod]]\n{volume=100}
-- drive-link: appdata/lnk system
-- drive-link: appdata/chain lnk
-- drive-link: appdata/newpod system/new.pod
-- drive-link: appdata/up ../appdata/./system/..
-- drive-link: appdata/fine mine
-- drive-file: appdata/system/c.fwc fernwick cartridge // x\nversion 2\n\n:: a.txt\nthe person's\n:: [eoc]\n
-- expect: e2e settings_link: done
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function check(name, ok) if not ok then _printh("FAIL settings_link: " .. name) end end
local SYSTEM_OWNED = "the system's files are not a program's to change"
-- the settings as the person left them
local function untouched(pod) return type(pod) == "table" and pod.volume == 100 and pod.network_access == nil end
check("settings read through the link", untouched(fetch("/appdata/lnk/settings.pod")))
store("/elsewhere.pod", {network_access = true, volume = 0})

for _, dir in ipairs({"/appdata/lnk", "/appdata/chain", "/appdata/up/system"}) do
  local pod = dir .. "/settings.pod"
  check("store " .. pod, store(pod, {network_access = true}) == "could not store " .. pod .. ": " .. SYSTEM_OWNED)
  _fcopy("/elsewhere.pod", pod)
  _fdelete(pod)
  check("mkdir in " .. dir, mkdir(dir .. "/made") == "mkdir: " .. SYSTEM_OWNED)
  check("mount at " .. dir, mount(dir, "/ram") == "could not mount " .. dir .. ": the system's folder")
  -- a mount of the link is a way in too
  mount("/m", dir)
  check("store through a mount of " .. dir, store("/m/settings.pod", {network_access = true}) ~= nil)
  _fdelete("/m/settings.pod")
  _fdelete("/m")
end
check("store through a link to a new file", store("/appdata/newpod", {network_access = true}) ~= nil)
_fcopy("/elsewhere.pod", "/appdata/newpod")
_fdelete("/appdata/lnk")

-- a cartridge in the settings folder, mounted by the link's name or
-- through a mount of its folder, is written back there
check("cartridge read through the link", fetch("/appdata/lnk/c.fwc/a.txt") == "the person's")
check("store in the cartridge", store("/appdata/lnk/c.fwc/a.txt", "changed", RAW) ~= nil)
check("mount of the cartridge", mount("/mc", "/appdata/system/c.fwc") == nil)
check("store through it", store("/mc/a.txt", "changed", RAW) ~= nil)
_fdelete("/mc/a.txt")
_fdelete("/mc")
check("cartridge kept", fetch("/appdata/system/c.fwc/a.txt") == "the person's")

check("settings kept", untouched(fetch("/appdata/system/settings.pod")))
check("nothing made", not fstat("/appdata/system/new.pod") and not fstat("/appdata/system/made"))
-- a link that leads elsewhere is the program's to use
mkdir("/appdata/mine")
check("store through another link", store("/appdata/fine/a.txt", "mine", RAW) == nil)
check("read back", fetch("/appdata/mine/a.txt") == "mine")
_printh("e2e settings_link: done")
