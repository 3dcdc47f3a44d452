--[[ coroutines: makes a coroutine that runs out of the frame's budget look,
  to the script, like one that simply took its time. Every process of the
  system runs it first (the root, the window manager, and programs and the
  processes they start, through the head).

  When a coroutine runs out of budget the interpreter suspends it where it
  is, and its resumer gets true and nothing else. Such a stop is told from a
  yield of the coroutine's own by the coroutine's top frame: a yield always
  leaves the native yield function on top, a stop leaves the script function
  that was stopped. The resumer then resumes the coroutine again. It is out
  of budget itself, so it is suspended in turn before it gets there (and its
  own resumer with it, up to the kernel), and in the next slice the whole
  chain goes on where it stopped, until the coroutine yields by itself,
  returns or fails. What the script sees (results, errors, statuses) is what
  it would see without a budget. ]]

local resume, status, close, create, running = coroutine.resume, coroutine.status, coroutine.close,
  coroutine.create, coroutine.running
local isyieldable, wrap, getinfo, select, error, type, pcall, gsub = coroutine.isyieldable, coroutine.wrap,
  debug.getinfo, select, error, type, pcall, string.gsub

-- The thread this runs in is the process's main thread, which the kernel
-- resumes, so the interpreter can suspend it; to scripts it is not
-- yieldable, as the main thread of a plain interpreter is not.
local main = running()

-- A wrong argument: the library function's own error, named and placed as
-- if the script had called that function itself. Raises it.
local function argerror(f, global_name, ...)
  local _, e = pcall(f, ...)
  local called = getinfo(2, "n")
  if type(e) == "string" then
    e = gsub(e, "'%?'", "'" .. (called and called.name or global_name) .. "'", 1)
  end
  error(e, 3)
end

-- A coroutine that came back with nothing: stopped by the budget?
local function stopped(co)
  if status(co) ~= "suspended" then return false end
  local top = getinfo(co, 0, "l")
  return top ~= nil and top.currentline >= 0
end

local function resumed(co, ok, ...)
  if ok and (...) == nil and select("#", ...) == 0 and stopped(co) then return resumed(co, resume(co)) end
  return ok, ...
end

-- Results of a wrap function, or its error raised at the caller's line.
local function wrapped(co, ok, ...)
  if ok then
    if (...) == nil and select("#", ...) == 0 and stopped(co) then return wrapped(co, resume(co)) end
    return ...
  end
  -- a coroutine that failed has its pending variables closed
  if status(co) == "dead" then close(co) end
  error((...), 2)
end

coroutine.resume = function(...)
  local co = ...
  if type(co) ~= "thread" then argerror(resume, "coroutine.resume", ...) end
  return resumed(co, resume(...))
end

coroutine.wrap = function(...)
  local f = ...
  if type(f) ~= "function" then argerror(wrap, "coroutine.wrap", ...) end
  local co = create(f)
  return function(...) return wrapped(co, resume(co, ...)) end
end

coroutine.isyieldable = function(...)
  if select("#", ...) == 0 then
    local co, ismain = running()
    return not ismain and isyieldable()
  end
  local co = ...
  if type(co) ~= "thread" then argerror(isyieldable, "coroutine.isyieldable", ...) end
  return co ~= main and isyieldable(co)
end
