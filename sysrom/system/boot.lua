--[[ The stand-in system's root (process 1).

  At boot it starts the settings reader (process 2, /system/settings.lua),
  which ends at once, and the window manager (process 3, /system/wm.lua),
  applies the host settings that process 2 sends (which opens the window),
  and only then runs the start-up program named on the command line, with
  the program head (/system/head.lua) in front of its code. Only the system
  restarts the root: a restarted root finds the program still running. Every frame it gives the
  system's processes what they need and the program the rest (see schedule).
  A fresh drive gets the folder /appdata.

  A headless run ends when its start-up program does: status 0 after a
  normal end, 1 after an error or when the program could not be read or
  started; with no program named it ends at once with status 2. An error in the root or the window manager ends any run with
  status 1. The status goes into byte 0 of the root's memory (the system
  error code), which the kernel returns as the program's exit status. ]]

-- the numbers shared with the kernel, under its names (generated at build)
local sys = load(fetch("/system/names.lua"), "=names")()
local ROOT = sys.FW_ROOT_PID
local WM = sys.FW_WM_PID  -- ids from the creation order below; the kernel relies on it
local SETTINGS = sys.FW_SETTINGS_PID  -- the settings reader, read again after a restart
local RUNNING = sys.PROC_RUNNING

local function create(file, name)
  return _create_process_from_code(fetch(file), name, file)
end

local with_head = load(fetch("/system/with_head.lua"), "=with_head")()

local function one_line(traceback)
  return (traceback:gsub("^stack traceback:%s*", ""):gsub("\n%s*", "; "))
end

-- The kernel compiles this script without a file name: name it in reports.
local function named(text)
  return (text:gsub("^:(%d)", "boot.lua:%1"):gsub("([%s<]):(%d)", "%1boot.lua:%2"))
end

-- Ends the run with the given exit status (at the end of this frame).
local function finish(status)
  poke(sys.MEM_EXIT_STATUS, status)
  _signal(sys.SIGNAL_EXIT)
end

local function headless() return stat(sys.STAT_HEADLESS) == 1 end

local app            -- process id of the start-up program
local app_name       -- and its name
local waiting        -- the start-up message, held until the settings apply
local last_settings  -- what was last applied, for a restarted window manager
local start_failed   -- the start-up program could not be read or compiled
local settled        -- the host settings have been applied
local ending         -- headless: waiting for the window manager's last reports

local start_program

-- The person's settings apply before any program runs: a program sees the
-- machine as the person set it from its first line (no network when they
-- said so), and cannot change what they set.
local function apply_settings(settings, person)
  if type(settings) ~= "table" then settings = {} end
  _apply_system_settings(settings)
  if type(person) == "table" then _apply_system_settings(person, true) end
  settled, last_settings = true, settings
  -- the window manager toggles fullscreen from what was applied
  send_message(WM, {event = "settings", settings = settings})
  if waiting then
    local m = waiting
    waiting = nil
    start_program(m)
  end
end

local asked         -- the kernel named a start-up program

-- The title names the program, whether or not it starts; the window
-- manager is told its name, and its process id once it runs.
function start_program(m)
  asked = true
  local path = tostring(m.path)
  local name = path:match("([^/]+)$") or "program"
  local code = m.code
  _set_host_window_title(name .. " - Fernwick")
  if not code then
    local why = "could not read the program " .. path .. (m.refused and (": " .. tostring(m.refused)) or "")
    _printh(why, 2)
    if not headless() then
      send_message(WM, {event = "user_notification", content = why})
    end
    start_failed = true
    send_message(WM, {event = "focus", name = name})
    return
  end
  -- the kernel's seed, fresh each start: the program's random numbers
  -- differ from run to run until it seeds them itself
  app = _create_process_from_code(with_head(code, m.seed), name, path)
  if not app then
    -- the kernel has sent the window manager the syntax error
    start_failed = true
    send_message(WM, {event = "focus", name = name})
    return
  end
  app_name = name
  send_message(WM, {event = "focus", pid = app, name = name})
  m.code, m.seed = nil, nil
  send_message(app, m)
end

-- A headless run with no program would never end: the system says so.
local function nothing_to_run()
  _printh("fernwick: nothing to run: name a program, as in fernwick -x prog.lua", 2)
  finish(2)
end

-- The frame's budget: the system's own processes (by their flag, not their
-- path) first, each taking what it needs; then the focused program and
-- every other process an equal share of what is left (the program first,
-- so that others running long cannot keep it from its share), each share
-- counted again from what is still left, so that what one does not use goes
-- to those after it. What is left then goes round again to those that used
-- all they were given (neither flipped nor ended), in equal shares, until
-- it is used or nobody can use it: what an idle process leaves goes to the
-- busy ones wherever they stand in the list.
local ROUNDS = 4  -- rounds after the first, at most
local function schedule()
  local list, hungry, used = _get_process_list(), {}, 0
  if app then hungry[1] = app end
  for i = 1, #list do
    local p = list[i]
    if p.id ~= ROOT and p.id ~= app then
      if p.id <= WM or p.system then
        local _, u = _run_process_slice(p.id, 1)
        used = used + (u or 0)
      else
        hungry[#hungry + 1] = p.id
      end
    end
  end
  local left = math.max(0, 1 - used)
  for _ = 0, ROUNDS do
    local n, next_round = #hungry, {}
    if n == 0 or left < 0.01 then break end
    for i = 1, #hungry do
      local share = left / n
      local done, u = _run_process_slice(hungry[i], share)
      u = u or 0
      left, n = math.max(0, left - u), n - 1
      -- cut short by its share: it could use more
      if not done and u >= share * 0.9 then next_round[#next_round + 1] = hungry[i] end
    end
    hungry = next_round
  end
end

-- System events count only from the system process that sends them; the
-- start-up message comes from the kernel, the only sender without a stamp.
local function take_messages()
  local m = _read_message()
  while m do
    local from, system = m._from, m._flags == 1
    if m.event == "startup" and from == nil then
      asked = true
      if settled then start_program(m) else waiting = m end
    elseif m.event == "settings" and from == SETTINGS and system then
      apply_settings(m.settings, m.person)
    elseif m.event == "wm_started" and from == WM and system then
      -- a restarted window manager: the program it shows and passes input to
      if last_settings then send_message(WM, {event = "settings", settings = last_settings}) end
      if app and app_name and _process_state(app) == RUNNING then
        send_message(WM, {event = "focus", pid = app, name = app_name})
      end
      if ending then send_message(WM, {event = "program_done", pid = app}) end
    elseif m.event == "program_done" and from == WM and system then
      finish((start_failed or m.failed) and 1 or 0)
    elseif m.event == "system_error" and from == WM and system then
      finish(1)
    end
    m = _read_message()
  end
end

-- A restarted root finds the system running: the window manager and the
-- start-up program (the root's first child after it; processes a program
-- starts are its children, never taken for it) carry on, and the settings
-- are read again. With no such child the program has ended.
local function restarted()
  local list = _get_process_list()
  if #list < 2 then return false end
  for i = 1, #list do
    local p = list[i]
    if p.id > WM and p.parent == ROOT and p.prog ~= "/system/settings.lua" and (not app or p.id < app) then
      app, app_name = p.id, p.name
    end
  end
  app = app or WM + 1
  if app_name and _process_state(app) == RUNNING then send_message(WM, {event = "focus", pid = app, name = app_name}) end
  return true
end

local function main()
  local first = not restarted()
  if first then
    -- a fresh drive gets the folder where programs keep their data
    if not fstat("/appdata") then mkdir("/appdata") end
    create("/system/settings.lua", "settings.lua")
    create("/system/wm.lua", "wm.lua")
  else
    SETTINGS = create("/system/settings.lua", "settings.lua")
  end
  -- the reader runs at once, so that the program named at start-up starts
  -- in this first frame with the person's settings already applied
  _run_process_slice(SETTINGS, 1)
  while true do
    take_messages()
    -- the kernel's start-up message, when there is one, came before the first frame
    if first and not asked and headless() then nothing_to_run() end
    first = false
    -- the settings reader ended without a word: the system's defaults
    if not settled and _process_state(SETTINGS) ~= RUNNING then apply_settings({fullscreen = false}) end

    schedule()

    if _process_state(WM) ~= RUNNING then
      _printh("the window manager has stopped", 2)
      finish(1)
    elseif headless() and not ending and (start_failed or (app and _process_state(app) ~= RUNNING)) then
      -- the window manager prints what the program reported, then answers
      ending = true
      send_message(WM, {event = "program_done", pid = app})
    end
    coroutine.yield()
  end
end

-- The root's own work runs as a coroutine, resumed once a frame, so that an
-- error in it comes back here with its traceback.
local co = coroutine.create(main)
while true do
  local ok, err = coroutine.resume(co)
  if not ok then
    _printh("runtime error: " .. named(tostring(err)), 2)
    _printh("traceback: " .. named(one_line(debug.traceback(co))), 2)
    finish(1)
    while true do flip() end
  end
  flip()
end
