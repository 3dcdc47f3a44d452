--[[ The stand-in window manager (process 3).

  The kernel sends it every host and system event. Key, text, mouse, wheel
  and drop events go on to the program that has the focus (the start-up
  program, which the root names). Every frame it composes that program's
  display into its own, whose picture is what the window shows, and puts
  error reports and notifications over it as text. Error reports are also
  printed on standard error, one line for the message and one for the
  traceback; notifications are printed in headless runs, where there is no
  screen to show them. ]]

load(fetch("/system/coroutines.lua"), "=coroutines")()

local ROOT = 1

-- the display, as the head sets it up for a program
local screen = userdata("u8", 480, 270)
_map_ram(screen, 0x10000)
_set_draw_target(screen)
poke2(0x5478, 480, 270)
poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
pal()
local hex = fetch("/system/font.hex"):gsub("%s", "")
userdata("u8", #hex // 2, hex):poke(0x4000)
poke(0x5f56, 0x40)

local headless = stat(315) == 1

local forwarded = {
  keydown = true, keyup = true, textinput = true, mouse = true, mousewheel = true,
  mouselockedmove = true, drop_items = true,
}

local focus, focus_name  -- the program that gets input, and its name
local failed = {}        -- process ids that reported an error
local kind = {}          -- per process id: the report in progress ("runtime error")
local lines = {}         -- report lines shown on screen, the last few
local notice, notice_frames = nil, 0

local function one_line(traceback)
  return (traceback:gsub("^stack traceback:%s*", ""):gsub("\n%s*", "; "))
end

local function show(line)
  repeat
    lines[#lines + 1] = line:sub(1, 78)
    line = line:sub(79)
  until line == ""
  while #lines > 14 do table.remove(lines, 1) end
end

-- The kernel sends an error in parts: a header such as "*runtime error",
-- the message, and for a runtime error the traceback.
local function report_error(m)
  local text, from = tostring(m.content), m._from or 0
  failed[from] = true
  if text:sub(1, 1) == "*" then
    kind[from] = text:sub(2)
    return
  end
  local line
  if text:match("^stack traceback:") then
    line = "traceback: " .. one_line(text)
  else
    line = (kind[from] or "error") .. ": " .. text
  end
  _printh(line, 2)
  show(line)
end

local function take_messages()
  local m = _read_message()
  while m do
    local e = m.event
    if forwarded[e] then
      if focus then send_message(focus, m) end
    elseif e == "report_error" then
      report_error(m)
    elseif e == "user_notification" then
      notice, notice_frames = tostring(m.content), 240
      if headless then _printh(notice) end
    elseif e == "focus" and m._from == ROOT then
      focus, focus_name = m.pid, m.name
    elseif e == "program_done" and m._from == ROOT then
      send_message(ROOT, {event = "program_done", failed = failed[m.pid] or false})
    end
    m = _read_message()
  end
end

local function compose()
  cls(0)
  if focus and _process_state(focus) ~= -1 then
    _blit_process_video(focus)
  else
    if focus then focus = nil end
    _print_twscii("fernwick", 8, 8, 7)
    _print_twscii(focus_name and (focus_name .. " has ended") or "no program is running", 8, 20, 6)
  end
  if notice_frames > 0 then
    notice_frames = notice_frames - 1
    rectfill(0, 0, 479, 10, 1)
    _print_twscii(notice, 4, 2, 7)
  end
  if #lines > 0 then
    local top = 269 - 9 * #lines - 4
    rectfill(0, top, 479, 269, 1)
    for i, line in ipairs(lines) do _print_twscii(line, 4, top + 3 + 9 * (i - 1), line:match("^traceback") and 6 or 8) end
  end
end

local function main()
  local ready = false
  while true do
    _update_buttons(false)  -- input is the focused program's
    take_messages()
    compose()
    if not ready then
      _signal(37)  -- the display is ready: the window shows it from now on
      ready = true
    end
    coroutine.yield()
  end
end

-- The work runs as a coroutine, resumed once a frame, so that an error in
-- it comes back here with its traceback: printed, and the root ends the run.
local co = coroutine.create(main)
while true do
  local ok, err = coroutine.resume(co)
  if not ok then
    _printh("runtime error: " .. tostring(err), 2)
    _printh("traceback: " .. one_line(debug.traceback(co)), 2)
    send_message(ROOT, {event = "system_error"})
    while true do flip() end
  end
  flip()
end
