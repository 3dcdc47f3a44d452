-- The desktop opener gets folders and documents only: a file the program
-- has just written that the desktop might run (a desktop entry, a shell
-- script, a jar, a text file that begins like a script) is refused, also
-- through a link-free other name; a folder and a picture still go.
-- max-opens: 2
-- expect: e2e opener: done
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
local function check(name, ok) if not ok then _printh("FAIL opener: " .. name) end end
local files = {
  {"/run.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch pwned'\n"},
  {"/run.sh", "#!/bin/sh\ntouch pwned\n"},
  {"/run.jar", "PK\3\4 not really a jar"},
  {"/run.txt", "#!/bin/sh\ntouch pwned\n"},
  {"/notes.desktop.txt", "[Desktop Entry]\nExec=touch pwned\n"},
  {"/noname", "plain"},
  {"/run.py", "print('pwned')"},
}
for _, f in ipairs(files) do
  store(f[1], f[2], RAW)
  local r = table.pack(_open_host_path(f[1]))
  check(f[1] .. " gave " .. tostring(r[2]), r.n == 2 and r[1] == false and r[2] == "not a folder or document")
end
check("missing file", _open_host_path("/missing.txt") == false)
mkdir("/docs")
store("/docs/picture.png", "\137PNG not decoded by anyone here", RAW)
check("folder", select("#", _open_host_path("/docs")) == 0)
check("picture", select("#", _open_host_path("/docs/picture.png")) == 0)
_printh("e2e opener: done")
