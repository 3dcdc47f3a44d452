-- The host clipboard without a window keeps its text in the program (byte-order
-- mark and carriage returns dropped on reading); the program clipboard is
-- separate from it.
-- expect: e2e clipboard: ok
local C = load(fetch("/support/check.lua"), "=check")()
local check = C.eq
check("host empty", _get_host_clipboard_text(), "")
_set_host_clipboard_text("\xef\xbb\xbfline 1\r\nline 2\r\n")
check("host cleaned", _get_host_clipboard_text(), "line 1\nline 2\n")
_set_host_clipboard_text(42)
check("host number", _get_host_clipboard_text(), "42")
_set_host_clipboard_text({})
check("host table ignored", _get_host_clipboard_text(), "42")
check("req nothing", select("#", _req_host_clipboard_text()), 0)

check("program empty", _get_userland_clipboard_text(), "")
_set_userland_clipboard_text("mine\0cut")
check("program to zero byte", _get_userland_clipboard_text(), "mine")
check("host kept apart", _get_host_clipboard_text(), "42")
C.done("clipboard")
