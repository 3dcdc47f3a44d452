-- _open_host_path hands URLs and host files to the desktop opener as one
-- argument each, with no shell in between.
-- expect: e2e opener: ok
-- check: for i in $(seq 100); do [ "$(wc -l < opened.txt 2>/dev/null)" = 2 ] && break; sleep 0.05; done; sleep 0.2
-- check: grep -qxF 'https://example.org/a%20b?q=%c3%a9&x=%22%24%28id%29' opened.txt
-- check: grep -qxF "$WORK/fw/drive/docs/notes-1.txt" opened.txt
-- check: test "$(wc -l < opened.txt)" = 2
_open_host_path("https://example.org/a b?q=\xc3\xa9&x=\"$(id)")
for i = 1, 5 do flip() end
mkdir("/docs")
store("/docs/notes-1.txt", "notes")  -- a document that exists: only those are opened
_open_host_path("/docs/notes-1.txt")
_open_host_path('/notes "x" $(id).txt')  -- no legal path: nothing
for i = 1, 5 do flip() end
_open_host_path("http://example.org/")   -- not https: a path, and no host file
_open_host_path(nil)
_open_host_path({})
for i = 1, 5 do flip() end
_printh("e2e opener: ok")
