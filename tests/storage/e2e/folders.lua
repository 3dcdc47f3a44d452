-- Listing, folders, copies, deletion, fstat and path folding, on the host
-- drive and in RAM, through the working folder.
-- expect: e2e folders: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("folders")
-- the shared checks' folder leaves the drive: the root lists as on a fresh one
for _, f in ipairs((ls("/support"))) do _fdelete("/support/" .. f) end
_fdelete("/support")
local function list(p) local t, n = ls(p) return fod(t) .. "/" .. tostring(n) end

-- listing order: folders first, digit runs by value, letters without case,
-- a cartridge file as a file
for _, root in ipairs({"/l", "/ram/l"}) do
  mkdir(root)
  for _, n in ipairs({"b10.txt", "b9.txt", "B2.txt"}) do store(root .. "/" .. n, "x") end
  mkdir(root .. "/zz")
  mkdir(root .. "/a.fwc")
  store(root .. "/a.fwc/main.lua", "print(1)")
  check("order " .. root, list(root) == '{"zz","a.fwc","B2.txt","b9.txt","b10.txt"}/1')
end
check("root", list("/"):find('"ram","system"', 1, true) ~= nil)
check("default folder", fod({ls()}) == fod({ls("/")}))
check("missing folder", select("#", ls("/nowhere")) == 0)
check("illegal", select("#", ls("/a b")) == 0)

-- mkdir results
check("mkdir new", select("#", mkdir("/m1")) == 0)
check("mkdir again", mkdir("/m1") == "mkdir: directory already exists")
check("mkdir none", mkdir() == "mkdir: no path")
check("mkdir parent missing", mkdir("/no/such/parent") == "mkdir failed")
check("mkdir ram", select("#", mkdir("/ram/m1")) == 0 and mkdir("/ram/m1") == "mkdir: directory already exists")
check("mkdir mount point", mkdir("/ram") == "mkdir: directory already exists" and mkdir("/system") == "mkdir: directory already exists")

-- working folder: relative paths resolve against it
cd("/m1")
store("rel.txt", "here")
check("relative store", fetch("/m1/rel.txt") == "here")
check("fullpath", fullpath("x/../y") == "/m1/y" and fullpath("/a/./b//c/") == "/a/b/c")
check("fullpath tidemark", fullpath("tidemark://a/../b") == "tidemark://a/../b")
check("fullpath illegal", select("#", fullpath("a b")) == 0)
cd("/")

-- fstat
check("fstat missing", select("#", fstat("/m1/none")) == 0)
local k, size, desc = fstat("/m1/rel.txt")
check("fstat file", k == "file" and size > 10 and desc == nil)
k, size, desc = fstat("/ram")
check("fstat mount", k == "folder" and desc == "/ram")
k = fstat("/m1")
check("fstat folder", k == "folder")
k, size = fstat("/l/a.fwc")
check("fstat cartridge", k == "folder" and size > 0)

-- copies: a file, onto itself, from a missing source (destination kept)
cp("/m1/rel.txt", "/ram/m1/copy.txt")
check("cp to ram", fetch("/ram/m1/copy.txt") == "here")
cp("/ram/m1/copy.txt", "/m1/back.txt")
check("cp to host", fetch("/m1/back.txt") == "here")
cp("/m1/back.txt", "/m1/back.txt")
check("cp onto itself", fetch("/m1/back.txt") == "here")
cp("/m1/none.txt", "/m1/back.txt")
check("cp missing source", fetch("/m1/back.txt") == "here")
check("cp no results", select("#", cp("/m1/rel.txt", "/m1/c2.txt")) == 0)

-- deletion: a file, a RAM folder with contents, a host folder
_fdelete("/m1/c2.txt")
check("delete file", fstat("/m1/c2.txt") == nil)
mkdir("/ram/d") mkdir("/ram/d/e") store("/ram/d/e/f.txt", "x")
_fdelete("/ram/d")
check("delete ram tree", fstat("/ram/d") == nil and fstat("/ram/d/e/f.txt") == nil)
mkdir("/m2")
_fdelete("/m2")
check("delete host folder", fstat("/m2") == nil)

-- path folding without the working folder
check("normalise", _normalise_userland_path("a/./b/../c") == "a/c")
check("normalise root", _normalise_userland_path("/a/..") == "/")
check("norm", norm("/x/../y") == "/y")
check("bbs short", _is_well_formed_bbs_path("abc") == true)
check("bbs upper", _is_well_formed_bbs_path("bbs://X") == false)
check("bbs ok", _is_well_formed_bbs_path("bbs://abc_1.p8/x") == true)
_printh("e2e folders: done")
