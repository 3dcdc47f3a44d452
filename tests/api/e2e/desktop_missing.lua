-- Signal 65 when the desktop folder cannot be made: a notification, no mount,
-- and captures have nowhere to go.
-- setup: rmdir home/Desktop && touch home/Desktop
-- expect: could not mount desktop
-- expect: e2e desktop_missing: ok
-- check: test ! -e home/Desktop/fernwick_desktop
_signal(65)
for i = 1, 3 do flip() end
_signal(18)
_printh("recording " .. stat(320))
if stat(320) == 0 then _printh("e2e desktop_missing: ok") end
