// Connects the floors: sets the hooks through which a lower floor reaches
// the floors above it. This file is linked as an object into the program
// and into every test and benchmark, so the hooks are in place before main.
#include <cstdio>

#include "api/api.h"
#include "base/kato.h"
#include "host/gurl.h"
#include "host/host_api.h"
#include "kernel/app.h"
#include "kernel/kernel_env.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "program/fernwick.h"
#include "script/lua.h"
#include "script/rt_lost_error.h"
#include "storage/pdisk.h"
#include "userdata/userdata.h"

static uint64_t current_process_id() { return cproc ? cproc->id : 0; }

// Every process's script state gets, after the standard libraries, the
// system API, the host globals and the typed-array metatable.
static void open_process_libraries(lua_State* L) {
    api_add_c_functions(L);
    os_add_public_c_functions(L);
    add_userdata_metatable_functions(L);
}

// An error no script can catch (in a finalizer, say) still reaches the
// person: on the screen or standard error, and in the log. Reported as a
// warning, it does not count as the program failing.
static void report_lost_error(const char* where, const char* msg) {
    static char text[1024];
    snprintf(text, sizeof text, "*warning: error in %s (%s)", where, msg);
    report_error(text);
}

static void drop_host_writes(uint64_t pid) { pfile_drop_host_writes(pid); }
static void release_mounts(uint64_t pid) { release_own_mounts(pid); }

static void limit_downloads(uint64_t total_bytes) {
    gurl_limits gl = gurl_get_limits();
    gl.max_total_body_bytes = total_bytes;
    gurl_set_limits(gl);
}

static bool connect_floors() {
    kato_set_env({os_host_ticks, current_process_id});
    kernel_env k{};
    k.open_libraries = open_process_libraries;
    k.lock_audio = os_lock_audio;
    k.unlock_audio = os_unlock_audio;
    k.drop_host_writes = drop_host_writes;
    k.release_downloads = gurl_release_owner;
    k.download_bytes = gurl_owner_bytes;
    k.limit_downloads = limit_downloads;
    k.flush_mounts = flush_all_mounts_now;
    k.lock_mouse = os_lock_mouse_cursor;
    k.release_mounts = release_mounts;
    kernel_set_env(k);
    lua_lost_error_hook = report_lost_error;
    return true;
}

static const bool floors_connected = connect_floors();
