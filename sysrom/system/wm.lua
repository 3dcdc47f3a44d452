--[[ The stand-in window manager (process 3).

  The kernel sends it every host and system event. Key, text, mouse, wheel
  and drop events from the kernel (never those a process sends) go on to the
  program that has the focus (the start-up program, which the root names,
  again when this window manager is restarted). Every frame it composes that program's
  display into its own, whose picture is what the window shows, and puts
  error reports, notifications and the mouse pointer over it. The program's
  picture is taken only when the program has finished it (flipped): the
  head holds it back while the program draws, and the last finished one
  stays meanwhile. Once the program has ended (or failed) its last picture
  stays, under the report.

  Error reports are also printed on standard error, one line for the
  message and one for the traceback; notifications are printed in headless
  runs, where there is no screen to show them.

  Keys of its own: Alt+Return or F11 toggles fullscreen; Ctrl+Q stops the
  program when it has not shown a frame for three seconds (the notice on
  screen says so). A program that draws its own pointer hides this one
  with bit 3 of its byte at 0x5f2d (bit 2 asks for the mouse lock). ]]

-- the numbers shared with the kernel, under its names (generated at build)
local sys = load(fetch("/system/names.lua"), "=names")()
local ROOT = sys.FW_ROOT_PID  -- boot.lua is created first; the kernel relies on that order
local RUNNING = sys.PROC_RUNNING

-- the display, as the head sets it up for a program
local screen = userdata("u8", 480, 270)
_map_ram(screen, sys.MEM_VIDEO)
_set_draw_target(screen)
poke2(sys.MEM_DISPLAY_WIDTH, 480, 270)
local all = sys.MEM_MASK_ALL
poke(sys.GFX_REG_READ_MASK, all, all, all, all)
pal()
local hex = fetch("/system/font.hex"):gsub("%s", "")
userdata("u8", #hex // 2, hex):poke(sys.MEM_FONT0)
poke(sys.PRINT_REG_FONT0, sys.MEM_FONT0 >> 8)

local headless = stat(sys.STAT_HEADLESS) == 1

local VIDEO, KEPT, VIDEO_BYTES = sys.MEM_VIDEO, 0x80000, 480 * 270  -- KEPT: the program's last picture (spare memory)
local LOCK_FLAGS = sys.MEM_MOUSE_LOCK_FLAGS  -- bit 2 asks for the mouse lock, bit 3 hides the pointer
local STUCK_MS = 3000      -- three seconds of the person's time without a frame
local SC = {q = 20, enter = 40, f11 = 68, keypad_enter = 88, lctrl = 224, lalt = 226, rctrl = 228, ralt = 230}
local MODIFIER = {[SC.lctrl] = true, [SC.rctrl] = true, [SC.lalt] = true, [SC.ralt] = true}

local forwarded = {
  keydown = true, keyup = true, textinput = true, mouse = true, mousewheel = true,
  mouselockedmove = true, drop_items = true,
}

local focus, focus_name  -- the program that gets input, and its name
local kept = false       -- KEPT holds a picture of the program
local gone_text          -- what the top bar says once the program is gone
local stopped = false    -- the person stopped it
local stuck = false      -- no frame from it for STUCK_MS
local failed = {}        -- process ids that reported an error
local kind = {}          -- per process id: the report in progress ("runtime error")
local lines = {}         -- report lines shown on screen, the last few: {text, colour}
local notice, notice_frames = nil, 0
local mx, my = -1, -1    -- the pointer, in display pixels
local down = {}          -- modifier keys held, by scancode
local fullscreen = false -- as the root last applied it
local frame = 0

local function one_line(traceback)
  return (traceback:gsub("^stack traceback:%s*", ""):gsub("\n%s*", "; "))
end

-- What it keeps of a text a process hands it (a report, a notification, a
-- name): at most TEXT_MAX bytes and a mark of how much more there was, so
-- its work on a text never grows with what the process sent.
local TEXT_MAX = 4096
local function bounded(text)
  text = tostring(text)
  if #text <= TEXT_MAX then return text end
  return text:sub(1, TEXT_MAX) .. "... (" .. (#text - TEXT_MAX) .. " more bytes)"
end

-- Every piece of a wrapped line keeps the line's colour. Only the last
-- SHOWN pieces stay on screen, so only those are cut.
local WRAP, SHOWN = 78, 14
local function show(line, colour)
  local pieces = math.max(1, (#line + WRAP - 1) // WRAP)
  for i = math.max(1, pieces - SHOWN + 1), pieces do
    lines[#lines + 1] = {line:sub((i - 1) * WRAP + 1, i * WRAP), colour}
  end
  while #lines > SHOWN do table.remove(lines, 1) end
end

local function emit(line, colour)
  _printh(line, 2)
  show(line, colour)
end

-- headers whose message comes in the next part
local awaits_message = {["runtime error"] = true, ["syntax error"] = true}

-- The run's status: every part of a report marks its sender as failed but
-- a warning (an error in a finalizer), after which the program goes on.
-- How the kernel sends reports: report_error in src/kernel/message.h.
local function note_failure(m)
  if tostring(m.content):sub(1, 9) ~= "*warning:" then failed[m._from or 0] = true end
end

-- The kernel sends an error in parts: a header such as "*runtime error",
-- the message, and for a runtime error the traceback. A header of another
-- kind ("*runtime error: out of memory") is a whole report on its own.
-- Showing a report decides nothing about the run's status.
local function report_error(m)
  local text, from = bounded(m.content), m._from or 0
  if text:sub(1, 1) == "*" then
    local k = text:sub(2)
    if awaits_message[k] then
      kind[from] = k
    else
      kind[from] = nil
      emit(k, 8)
    end
    return
  end
  if text:match("^stack traceback:") then
    emit("traceback: " .. one_line(text), 6)
  else
    emit((kind[from] or "error") .. ": " .. text, 8)
  end
end

local function toggle_fullscreen()
  fullscreen = not fullscreen
  _apply_system_settings({fullscreen = fullscreen})
end

-- Keys the window manager answers itself; true when the key is used up.
local function own_key(m)
  local sc = m.scancode
  if MODIFIER[sc] then
    if m.event == "keyup" then down[sc] = nil end
    return false
  end
  if m.event ~= "keydown" or headless then return false end
  local alt, ctrl = down[SC.lalt] or down[SC.ralt], down[SC.lctrl] or down[SC.rctrl]
  if sc == SC.f11 or (alt and (sc == SC.enter or sc == SC.keypad_enter)) then
    toggle_fullscreen()
    return true
  end
  if stuck and ctrl and sc == SC.q and focus then
    _kill_process(focus)
    stopped, stuck = true, false
    local line = focus_name .. " was stopped: it was not responding"
    _printh(line)
    show(line, 7)
    return true
  end
  return false
end

local function take_messages()
  -- Keys pressed in one frame arrive in scancode order, Return before Alt:
  -- the frame's modifiers count as down for all of its keys.
  local batch = {}
  local m = _read_message()
  while m do
    batch[#batch + 1] = m
    if m._from == nil and m.event == "keydown" and MODIFIER[m.scancode] then down[m.scancode] = true end
    m = _read_message()
  end
  for _, m in ipairs(batch) do
    local e = m.event
    -- Input comes from the kernel, the only sender without a stamp: a
    -- process's "keydown" is no key, and never reaches the program.
    if forwarded[e] and m._from == nil then
      if e == "mouse" then mx, my = m.mx, m.my end
      local used = (e == "keydown" or e == "keyup") and own_key(m)
      if focus and not used then send_message(focus, m) end
    elseif e == "report_error" then
      note_failure(m)
      report_error(m)
    elseif e == "user_notification" then
      notice, notice_frames = bounded(m.content), 240
      if headless then _printh(notice) end
    elseif e == "focus" and m._from == ROOT then
      focus, focus_name = m.pid, m.name and bounded(m.name)
      -- a program that did not compile or could not be read: its name on
      -- the bar, its report under it, as after a runtime error
      if not m.pid then gone_text = tostring(m.name) .. " did not start" end
    elseif e == "settings" and m._from == ROOT then
      local f = m.settings and m.settings.fullscreen
      fullscreen = f == true or (type(f) == "number" and f ~= 0)
    elseif e == "program_done" and m._from == ROOT then
      send_message(ROOT, {event = "program_done", failed = failed[m.pid] or false})
    end
  end
end

-- A program is stuck when it has shown no frame for STUCK_MS of host time,
-- however long the frames took and whether it was running or kept from
-- running (by a process that holds the system).
local function check_stuck()
  if headless or not focus then return end
  local was = stuck
  stuck = false
  for _, p in ipairs(_get_process_list()) do
    if p.id == focus then stuck = (p.since_flip_ms or 0) >= STUCK_MS end
  end
  if stuck and not was then _printh(focus_name .. " is not responding: press Ctrl+Q to stop it") end
end

-- The focused program's mouse lock is the window manager's (the kernel
-- reads process 3's bytes); the pointer follows the lock.
local function mirror_mouse_lock(alive)
  if alive then
    poke(sys.MEM_MOUSE_EVENT_SENS, _ppeek(focus, sys.MEM_MOUSE_EVENT_SENS), _ppeek(focus, sys.MEM_MOUSE_MOVE_SENS))
    poke(LOCK_FLAGS, _ppeek(focus, LOCK_FLAGS))
  else
    poke(LOCK_FLAGS, 0)
  end
end

-- The pointer: an arrow of white (7) with a black (0) edge, as
-- {x, y, colour} offsets from its tip.
local ARROW = {}
for y, row in ipairs({
  "0", "00", "070", "0770", "07770", "077770", "0777770", "07777770",
  "077770000", "0770770", "070 0770", "00  0770", "0    00",
}) do
  for x = 1, #row do
    local c = row:sub(x, x)
    if c ~= " " then ARROW[#ARROW + 1] = {x - 1, y - 1, tonumber(c)} end
  end
end

local function draw_pointer()
  local flags = peek(LOCK_FLAGS)
  if flags & 4 ~= 0 or flags & 8 ~= 0 then return end
  if mx < 0 or mx > 479 or my < 0 or my > 269 then return end  -- not over the window
  for _, a in ipairs(ARROW) do
    local x, y = mx + a[1], my + a[2]
    if x < 480 and y < 270 then poke(VIDEO + y * 480 + x, a[3]) end
  end
end

-- a bar holds one line: what would not fit is not drawn
local BAR_CHARS = 120
local function bar(text, y, colour)
  rectfill(0, y, 479, y + 10, 1)
  _print_twscii(text:sub(1, BAR_CHARS), 4, y + 2, colour)
end

local function compose()
  local alive = focus and _process_state(focus) == RUNNING
  mirror_mouse_lock(alive)
  if alive then
    cls(0)
    if _blit_process_video(focus) then
      -- the program holds its picture back: the last one stays
      if kept then memcpy(VIDEO, KEPT, VIDEO_BYTES) end
    elseif not headless then  -- headless, nobody sees it
      memcpy(KEPT, VIDEO, VIDEO_BYTES)
      kept = true
    end
  else
    if focus then
      gone_text = focus_name .. (stopped and " was stopped" or " has ended")
      focus, stuck = nil, false
    end
    if kept then
      memcpy(VIDEO, KEPT, VIDEO_BYTES)
    else
      cls(0)
      _print_twscii("fernwick", 8, 8, 7)
      if not gone_text then _print_twscii("no program is running", 8, 20, 6) end
    end
    if gone_text then bar(gone_text, 0, 6) end
  end
  if notice_frames > 0 then
    notice_frames = notice_frames - 1
    bar(notice, gone_text and 11 or 0, 7)
  end
  if stuck then
    rectfill(90, 110, 389, 145, 1)
    rect(90, 110, 389, 145, 8)
    _print_twscii(focus_name .. " is not responding", 100, 117, 7)
    _print_twscii("press Ctrl+Q to stop it", 100, 130, 10)
  end
  if #lines > 0 then
    local top = 269 - 9 * #lines - 4
    rectfill(0, top, 479, 269, 1)
    for i, line in ipairs(lines) do _print_twscii(line[1], 4, top + 3 + 9 * (i - 1), line[2]) end
  end
  draw_pointer()
end

local function main()
  local ready = false
  -- the root names the program again when this is a restart
  send_message(ROOT, {event = "wm_started"})
  while true do
    frame = frame + 1
    _update_buttons(false)  -- input is the focused program's
    take_messages()
    check_stuck()
    compose()
    if not ready then
      _signal(sys.SIGNAL_DISPLAY_READY)  -- the display is ready: the window shows it from now on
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
