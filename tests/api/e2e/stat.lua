-- stat codes with fixed answers, and the ones that follow the machine's state.
-- expect: e2e stat: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check, yes = C.same, C.ok

-- Fixed answers: { code, expected } (a float unless given as an integer)
local fixed = {
  {2, 0.0}, {101, nil}, {150, ""}, {151, ""}, {152, ""}, {153, ""}, {316, ""}, {314, 3.141592653589793},
  {315, 1.0}, {307, 0.0}, {317, 1.0}, {320, 0.0}, {321, 0.0}, {322, 0.0}, {986, 0.0}, {87, 0.0}, {988, 0.0},
  {7, 60.0}, {330, 0.0}, {-5, 0.0}, {99999, 0.0},
}
for _, c in ipairs(fixed) do check("stat(" .. c[1] .. ")", stat(c[1]), c[2]) end
local v, text = stat(5)
check("stat(5) version", v, 17)
check("stat(5) text", text, "0.2.0c")
check("stat(5) count", select("#", stat(5)), 2)
check("stat(101) count", select("#", stat(101)), 1)
check("stat(\"5\") reads the text", stat("5"), 17)

-- Memory: a fresh page counts 4,096 bytes once touched.
local pages = stat(313)
check("312 untouched", stat(312, 0x300000), 0.0)
poke(0x300000, 1)
check("312 own block", stat(312, 0x300123), 4096.0)
check("312 wraps", stat(312, 0x1300000), 4096.0)
check("313 grew", stat(313) - pages, 4096.0)
if userdata and userdata("u8", 100, 1) then
  _map_ram(userdata("u8", 100, 1), 0x310000)
  check("312 mapped", stat(312, 0x310000), 100.0)
end
local m0 = stat(0)
local keep = {}
for i = 1, 20000 do keep[i] = {i} end
yes("stat(0) grows", stat(0) > m0 + 100000)
yes("stat(3) heap", stat(3) > 100000 and math.type(stat(3)) == "float")
yes("stat(308) buffers", stat(308) >= 1)
yes("stat(309) bytes", stat(309) >= 0)
yes("stat(311) free slots", stat(311) > 0)

-- CPU shares of this frame.
flip()
local c0 = stat(1)
local x = 0
for i = 1, 20000 do x = x + i end
yes("stat(1) rises", stat(1) > c0 and stat(1) < 1)
yes("stat(301) share", stat(301) >= 0 and stat(301) < 1)

-- Clocks.
local b0 = stat(987)
for i = 1, 6 do flip() end
yes("stat(987) boot ms", stat(987) - b0 >= 6 * 16)
yes("stat(86) epoch", stat(86) > 1.7e9 and date("!%Y", flr(stat(86))) >= "2023")
local k = stat(302, 4)
yes("stat(302) text or nil", k == nil or type(k) == "string")

-- Flags set by signals.
_signal(36)
check("stat(986) after signal 36", stat(986), 1.0)

-- Battery saving is the person's setting: tests/kernel/authority/battery_saver.lua.

-- Audio: channel fields need the mixer; 464-467 take it.
check("stat(400) not owner", stat(400, 0), -1.0)
check("stat(464) integer", math.type(stat(464)), "integer")
yes("stat(400) owner", stat(400, 0) >= 0)
check("stat(466) no music", stat(466), -1)
check("stat(467)", stat(467), 0)
yes("stat(465) block", stat(465, 0, 0x80000) >= 0)
check("stat(416) other", stat(416, 0), 0.0)

C.done("stat")
