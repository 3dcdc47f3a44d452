// Downloads: _fetch_remote starts a job on a worker thread, _fetch_remote_result
// polls it and converts the finished bytes by the URL's extension. Finished
// downloads from the cartridge server are also kept in the per-user cache.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_convert.h"
#include "host/gurl.h"
#include "base/kato.h"
#include "base/buffer.h"
#include "kernel/app.h"
#include "base/config.h"
#include "kernel/process.h"

// Base address of the cartridge server; FERNWICK_CART_SERVER (ending in '/')
// replaces it.
static constexpr const char* FETCH_CART_SERVER = "https://carts.fernwick.invalid/";

static const char* fetch_cart_server() {
    const char* s = getenv("FERNWICK_CART_SERVER");
    size_t n = s ? strlen(s) : 0;
    return n > 0 && s[n - 1] == '/' ? s : FETCH_CART_SERVER;
}

// The host cache file for a cartridge-server URL, or false when the URL is
// not one or its name is not a single plain file name. Makes the folders.
static bool fetch_cache_path(const char* url, char* path) {
    const char* base = fetch_cart_server();
    size_t bn = strlen(base);
    if (strncmp(url, base, bn) != 0) return false;
    const char* name = url + bn;
    if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..")) return false;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || (unsigned char)*p < 0x20) return false;
    char folder[KATO_PATH_LEN];
    kato_prefix_with_appdata_path("cache", folder);
    kato_mkdir(folder);
    kato_prefix_with_appdata_path("cache/carts", folder);
    kato_mkdir(folder);
    // The rest of the URL from the base's final '/' on.
    int n = snprintf(path, KATO_PATH_LEN, "%s/%s", folder, name);
    return n > 0 && n < KATO_PATH_LEN - 16;  // room for the temporary suffix
}

// Completion callback of every download (worker thread). extra holds the
// cache file of a cartridge-server download; the bytes go to a temporary
// file first so the cache never holds half a file.
void gurl_cb(gurl_job* job) {
    if (job->state.load(std::memory_order_acquire) != GURL_STATE_DONE) return;
    if (!job->extra || !job->extra->data || !job->data) return;
    const char* path = (const char*)job->extra->data;
    char tmp[KATO_PATH_LEN + 32];
    snprintf(tmp, sizeof tmp, "%s.part%d", path, (int)job->id);
    FILE* f = fopen(tmp, "wb");
    if (!f) return;
    bool ok = fwrite(job->data->data, 1, job->data->used, f) == job->data->used;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) remove(tmp);
}

// Who a download is for: the program with the focus (the first process the
// root started that is not the system's: the start-up program), a process it
// started (or one of theirs), or any other.
static int32_t fetch_priority(const process_record* p) {
    if (!p || !root_process) return GURL_FOR_OTHERS;
    uint64_t focus = 0;
    for (int i = 0; i < num_processes && !focus; i++) {
        const process_record* q = process[i];
        if (q->parent_id == root_process->id && q->id >= FW_FIRST_PROGRAM_PID && !q->is_system) focus = q->id;
    }
    if (!focus) return GURL_FOR_OTHERS;
    if (p->id == focus) return GURL_FOR_FOCUS;
    for (int depth = 0; p && depth < MAX_PROCESSES; depth++) {
        if (p->parent_id == focus) return GURL_FOR_PROGRAM;
        p = get_process(p->parent_id);
    }
    return GURL_FOR_OTHERS;
}

int lua54_fetch_remote(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    if (!config.network_access) {
        lua_pushnil(L);
        lua_pushstring(L, "no network access");
        return 2;
    }
    const char* url = lua_tostring(L, 1);
    char cache[KATO_PATH_LEN];
    // The body counts against the process: it may hold no more than the
    // process's room when the job starts.
    uint64_t owner = cproc ? cproc->id : 0;
    uint64_t room = (uint64_t)process_memory_room(cproc);
    int32_t id =
        gurl_get_for(url, fetch_cache_path(url, cache) ? cache : nullptr, gurl_cb, owner, room, fetch_priority(cproc));
    if (id == GURL_REFUSED) {
        // Downloads keep their ids until read (or a while after they end): a
        // process holding many unread ones (or all others together) gets no
        // new one.
        lua_pushnil(L);
        lua_pushstring(L, "too many downloads");
        return 2;
    }
    if (id < 0) return 0;
    lua_pushinteger(L, id);
    return 1;
}

int lua54_fetch_remote_result(lua_State* L) {
    if (!config.network_access) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushstring(L, "no network access");
        return 3;
    }
    int64_t id = api_exact_int(L, 1);
    if (id <= 0 || id > INT32_MAX) return 0;
    gurl_job* job = gurl_get_job((int32_t)id);
    if (!job) return 0;
    uint32_t state = job->state.load(std::memory_order_acquire);
    // A finished job is given up once read: its body is freed and its id
    // gives no results afterwards.
    if (state == GURL_STATE_FAILED) {
        gurl_release((int32_t)id);
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushstring(L, "could not download");
        return 3;
    }
    if (state != GURL_STATE_DONE || !job->url || !job->data) return 0;
    // The body limit keeps the length within a buffer's 32-bit length.
    // The body moves into a script string (an error while making values then
    // leaves nothing to free) and the job is released before values are made.
    lua_pushstring(L, (const char*)job->url->data);
    lua_pushlstring(L, job->data->used ? (const char*)job->data->data : "", (size_t)job->data->used);
    gurl_release((int32_t)id);
    if (cproc) cproc->fetch_bytes = (int64_t)gurl_owner_bytes(cproc->id);
    const int results = unfod_from_fetched_string(L, lua_tostring(L, -2));
    lua_remove(L, -(results + 1));
    return results;
}
