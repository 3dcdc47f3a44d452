-- Host bindings headless: _printh, window title and icon (no window: nothing
-- to change, nothing fails), settings given as a non-table.
-- expect: plain line
-- expect: 12.5
-- expect: ** lua54__apply_system_settings failed; not a table
-- expect: e2e host: ok
_printh("plain line")
_printh(12.5)
_printh({})
_printh()
_set_host_window_title("a title")
_set_host_window_title({})
_set_host_window_icon(nil)
_set_host_window_icon("not an array")
if userdata then
  local icon = userdata("u8", 16, 16)
  if icon then
    for i = 0, 255 do icon[i] = i % 64 end
    _set_host_window_icon(icon)
    _set_host_window_icon(userdata("u8", 8, 8))
    _set_host_window_icon(userdata("f64", 16, 16))
  end
end
_apply_system_settings(5)
_apply_system_settings({battery_saver = false, [1] = 7})
flip()
_printh("e2e host: ok")
