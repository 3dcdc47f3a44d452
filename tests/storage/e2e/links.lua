-- Links inside a mounted host folder never reach outside it. The drive holds
-- a link to the folder above the home folder (where the runner planted
-- outside/secret.txt), a link to the home folder and one to a file outside;
-- a link that stays inside the drive still works.
-- link: up ../..
-- link: home ..
-- link: secret ../../outside/secret.txt
-- link: inside sub
-- expect: e2e links: done
local check = load(fetch("/support/check.lua"), "=check")().ok_as("links")
local RAW = '--[[fod_format="raw" metadata_format="none"]]'
mkdir("/sub")
store("/sub/in.txt", "inside", RAW)
for _, p in ipairs({"/up/outside/secret.txt", "/secret", "/home/fernwick_config.txt", "/up/outside"}) do
  check("no read " .. p, select("#", fetch(p)) == 0 and select("#", fstat(p)) == 0 and select("#", ls(p)) == 0)
  check("no store " .. p, select("#", store(p, "pwned", RAW)) == 1)
  _fdelete(p)
end
check("no store below", select("#", store("/up/pwned.txt", "pwned", RAW)) == 1)
check("no store home", select("#", store("/home/pwned.txt", "pwned", RAW)) == 1)
mkdir("/up/pwned-dir")
cp("/sub/in.txt", "/up/pwned-copy.txt")
mount("/m", "/up")
check("no mount", select("#", ls("/m")) == 0)
-- inside the drive a link is fine
check("inside link", fetch("/inside/in.txt") == "inside")
_printh("e2e links: done")
