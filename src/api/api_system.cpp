// Signals, time, the program clipboard, host settings, _printh and load.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_codes.h"
#include "api/api_input.h"
#include "display/capture.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "host/host_api.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "storage/pdisk.h"

#include <sys/stat.h>

void os_set_window_title(const char* text);

// Owned by set_userland_clipboard_text, which frees the previous copy on each set; it stays null
// until the first set, and lua54_get_userland_clipboard_text reports null as an empty string.
static char* userland_clipboard_text = nullptr;

void set_userland_clipboard_text(const char* text) {
    if (!text) return;
    size_t n = strlen(text);
    // The copy takes n + 1 bytes to include the terminating zero, and the old text is freed only
    // after copying, so passing the current clipboard pointer back in still works.
    char* copy = (char*)malloc(n + 1);
    memcpy(copy, text, n + 1);
    free(userland_clipboard_text);
    userland_clipboard_text = copy;
}

int lua54_get_userland_clipboard_text(lua_State* L) {
    lua_pushstring(L, userland_clipboard_text ? userland_clipboard_text : "");
    return 1;
}

int lua54_set_userland_clipboard_text(lua_State* L) {
    // Numbers are accepted too, and lua_tostring turns them into their string form; any other type
    // leaves the clipboard unchanged.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    set_userland_clipboard_text(lua_tostring(L, 1));
    return 0;
}

int lua54_time(lua_State* L) {
    // frame_time divided by 60, so a frame_time of 90 gives 1.5; without a current process the
    // result is 0.
    lua_pushnumber(L, cproc ? (double)cproc->frame_time / 60.0 : 0.0);
    return 1;
}

int lua54__printh(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    size_t n;
    // The length comes from Lua rather than a zero byte, so fwrite also writes embedded zero bytes
    // in the string.
    const char* s = lua_tolstring(L, 1, &n);
    // A second argument of 2 sends the line to standard error instead.
    FILE* out = lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) == 2 ? stderr : stdout;
    fwrite(s, 1, n, out);
    fputc('\n', out);
    // Flushed on each call so the line shows at once even when the stream is buffered, as it is
    // when piped.
    fflush(out);
    return 0;
}

int lua54__set_host_window_title(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    os_set_window_title(lua_tostring(L, 1));
    return 0;
}

int lua54__apply_system_settings(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        printf("** lua54__apply_system_settings failed; not a table\n");
        fflush(stdout);
        return 0;
    }
    // A program changes only what it may ask of the window; the system's
    // second argument true marks the settings as the person's own.
    const bool system = caller_is_system();
    // person needs system as well, so a program's true second argument is ignored.
    const bool person = system && lua_toboolean(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        // Keys that are not strings are skipped, and for a program only names that
        // fernwick_program_may_set allows get through.
        if (lua_type(L, -2) == LUA_TSTRING && (system || fernwick_program_may_set(lua_tostring(L, -2)))) {
            if (person) fernwick_person_sets(lua_tostring(L, -2));
            int64_t v = 0;
            // Booleans become 0 or 1, numbers go through api_exact_int, and values of any other
            // type are applied as 0.
            if (lua_type(L, -1) == LUA_TBOOLEAN) v = lua_toboolean(L, -1);
            else if (lua_type(L, -1) == LUA_TNUMBER) v = api_exact_int(L, -1);
            fernwick_apply_setting(lua_tostring(L, -2), v);
        }
        // Pops only the value and leaves the key on the stack for lua_next to continue from.
        lua_pop(L, 1);
    }
    // Runs once after the whole table has been walked, even when no entry passed the filter.
    fernwick_apply_settings();
    return 0;
}

// Makes the host folder "fernwick_desktop" in the desktop folder and mounts
// it at /desktop/host, where captures are written.
static void mount_desktop_folder() {
    char path[KATO_PATH_LEN];
    kato_prefix_with_desktop_path("fernwick_desktop", path);
    kato_mkdir(path);
    struct stat st;
    // Success is decided by this test rather than by kato_mkdir, so a folder that already existed
    // also passes.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        notify("could not mount desktop");
        return;
    }
    // Asked again: the mount is there already (each mount takes a slot).
    pmount_slot* m = get_mount_by_mount_point("/desktop/host", MOUNT_KIND_HOST);
    if (m && m->origin && strcmp(to_cstr(m->origin), path) == 0) return;
    mount_host_path("/desktop/host", path);
}

int lua54__signal(lua_State* L) {
    // A missing argument reads as 0, and numbers that match no case fall to the default and do
    // nothing.
    int64_t n = fwc_intp(L, 1, 0);
    switch (n) {
    case SIGNAL_AUDIO_CAPTURE:
        // Works as a toggle: the next signal ends the capture that this one started.
        if (app.audio_capture) audio_capture_end();
        else audio_capture_start();
        break;
    case SIGNAL_GIF_START:
        // The recording flags change only when gif_start returns 0, and the frame count starts
        // again from zero.
        if (gif_start() == 0) {
            app.gif_recording = 1;
            app.gif_frames = 0;
        }
        break;
    case SIGNAL_GIF_END:
        // Ending when no recording is in progress does nothing.
        if (app.gif_recording) {
            gif_end();
            app.gif_recording = 0;
        }
        break;
    case SIGNAL_SCREENSHOT:
        request_screenshot();
        app.screenshot_requested = 1;
        break;
    case SIGNAL_USER_ACTIVE: app.last_input_ms = os_get_time(); break;
    case SIGNAL_BLOCK_BUTTONS: api_buttons_block(cproc, false); break;
    case SIGNAL_EXIT: app.exit_requested = 1; break;
    case SIGNAL_REBOOT: app.reboot_requested = 1; break;
    case SIGNAL_BOOT_COLOUR: app.boot_colour = 1; break;
    case SIGNAL_USER_FLAG: app.user_flag = 1; break;
    case SIGNAL_DISPLAY_READY: app.display_ready = 1; break;
    case SIGNAL_MEMORY_BASELINE:
        if (cproc && cproc->vm) {
            lua_gc(L, LUA_GCCOLLECT);
            // Garbage is collected first so the figure covers live data only; the baseline is set
            // only while it is still 0, so later signals keep the first value.
            if (cproc->vm_bytes_baseline == 0) cproc->vm_bytes_baseline = cproc->vm_bytes;
        }
        break;
    case SIGNAL_AUTOMOUNT_OFF: app.mount_flag = 1; break;
    case SIGNAL_HOLD: hold_take(cproc); break;
    case SIGNAL_RELEASE: hold_release(); break;
    case SIGNAL_MOUNT_DESKTOP: mount_desktop_folder(); break;
    default: break;
    }
    return 0;
}

int luaB_load0(lua_State* L) {
    // The argument errors load can raise are raised here, before the depth
    // goes up; errors inside the chunk or its reader come back as results.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) luaL_checktype(L, 1, LUA_TFUNCTION);
    // Arguments 2 and 3 are checked as optional strings only so that their type errors are raised
    // here; luaB_load reads them again.
    luaL_optstring(L, 2, nullptr);
    luaL_optstring(L, 3, nullptr);
    if (cproc) cproc->load_depth++;
    int r = luaB_load(L);
    // The depth is lowered only while it is above zero, so it never goes negative.
    if (cproc && cproc->load_depth > 0) cproc->load_depth--;
    return r;
}
