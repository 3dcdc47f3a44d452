// Process, message and event bindings.
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/cpu.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "storage/fod.h"
#include "storage/pdisk.h"

void os_warp_mouse_pointer(int x, int y);

int lua54_pid(lua_State* L) {
    lua_pushinteger(L, cproc ? (lua_Integer)cproc->id : 0);
    return 1;
}

// What a system process runs is the system's: only the system restarts,
// kills or runs a slice of one.
static bool refused_to_program(const process_record* p) {
    return process_is_system(p) && !caller_is_system();
}

int lua54__create_process_from_code(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    size_t len;
    const char* code = lua_tolstring(L, 1, &len);
    const char* name = lua_tostring(L, 2);
    const char* path = lua_tostring(L, 3);
    if (!code || !name || !path) return 0;
    // The kernel may switch cproc while it builds the new state; the caller
    // is restored by it, and new records never move existing ones.
    // Only the system (the root and processes under /system/) makes system
    // processes; a program naming a system path gets an ordinary one.
    const bool by_system = caller_is_system();
    process_record* p = create_process_from_code_len(code, (int64_t)len, name, path);
    if (!p) return 0;
    if (!by_system) p->is_system = 0;
    lua_pushinteger(L, (lua_Integer)p->id);
    return 1;
}

int lua54__run_process_slice(lua_State* L) {
    uint64_t id = (uint64_t)api_exact_int(L, 1);
    double fraction = lua_type(L, 2) == LUA_TNUMBER ? (double)lua_tonumberx(L, 2, nullptr) : 0.0;
    if (!(fraction > 0)) return 0;
    process_record* p = get_process(id);
    const char* why = nullptr;
    if (!p) why = "_run_process_slice: bad process id";
    else if (!p->vm) why = "_run_process_slice: invalid process";
    else if (refused_to_program(p)) why = "_run_process_slice: a system process";
    if (why || p->flipped) {
        lua_pushboolean(L, 1);
        lua_pushnumber(L, 0.0);
        if (why) {
            lua_pushstring(L, why);
            return 3;
        }
        return 2;
    }
    int32_t used = run_process_slice(p, fraction < 1 ? fraction : 1.0);
    p = get_process(id);
    if (!p || !p->vm) {
        lua_pushboolean(L, 1);
        lua_pushnumber(L, 0.0);
        lua_pushstring(L, "_run_process_slice: could not find lua state");
        return 3;
    }
    bool suspended = lua_status(p->vm) == LUA_YIELD;
    lua_pushboolean(L, suspended ? p->flipped != 0 : 1);
    lua_pushnumber(L, (double)used / FRAME_CYCLES);
    return 2;
}

int lua54__kill_process(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER) return 0;
    uint64_t id = lua_isinteger(L, 1) ? (uint64_t)lua_tointegerx(L, 1, nullptr)
                                      : (uint64_t)fwc_double_to_i64((double)lua_tonumberx(L, 1, nullptr));
    int64_t mode = fwc_intp(L, 2, 0);
    process_record* p = get_process(id);
    if (!p) return 0;
    if (refused_to_program(p)) {
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "a system process");
        return 2;
    }
    if (mode == 0) kill_process(p);
    else if (mode == 1) restart_process(p);
    return 0;
}

int lua54__halt(lua_State* L) {
    if (cproc) cproc->state = PROC_FINISHED;
    cpu_superyielding = CPU_FORCE_YIELD;
    return 0;
}

int lua54__process_state(lua_State* L) {
    process_record* p = get_process((uint64_t)api_exact_int(L, 1));
    lua_pushinteger(L, p ? p->state : -1);
    return 1;
}

int lua54__get_process_list(lua_State* L) {
    lua_createtable(L, num_processes, 0);
    for (int i = 0; i < num_processes; i++) {
        process_record* p = process[i];
        lua_createtable(L, 0, 12);
        lua_pushinteger(L, (lua_Integer)p->id);
        lua_setfield(L, -2, "id");
        lua_pushstring(L, p->name);
        lua_setfield(L, -2, "name");
        lua_pushstring(L, p->path);
        lua_setfield(L, -2, "prog");
        lua_pushinteger(L, (lua_Integer)p->parent_id);
        lua_setfield(L, -2, "parent");
        lua_pushnumber(L, (double)p->cycles_last_frame / FRAME_CYCLES);
        lua_setfield(L, -2, "cpu");
        lua_pushinteger(L, (lua_Integer)p->frames_since_flip);
        lua_setfield(L, -2, "frames_since_flip");
        // host milliseconds since its last frame (or its first slice): the
        // window manager's sign of a program stuck in a loop or held back
        lua_pushinteger(L, p->flip_us ? (lua_Integer)((cpu_now_us() - p->flip_us) / 1000) : 0);
        lua_setfield(L, -2, "since_flip_ms");
        lua_pushboolean(L, process_system_flag(p));
        lua_setfield(L, -2, "system");
        lua_pushinteger(L, (lua_Integer)process_memory_account(p));
        lua_setfield(L, -2, "memory");
        lua_pushinteger(L, 1);
        lua_setfield(L, -2, "priority");
        lua_pushstring(L, p->working_dir);
        lua_setfield(L, -2, "pwd");
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Sets (from given) or clears the three stamps of the table at t, raw.
static void set_stamps(lua_State* L, int t, const int64_t* from, int64_t sent, int flags) {
    static const char* const names[3] = {"_from", "_sent_t", "_flags"};
    const int64_t values[3] = {from ? *from : 0, sent, flags};
    for (int i = 0; i < 3; i++) {
        lua_pushstring(L, names[i]);
        if (from) lua_pushinteger(L, (lua_Integer)values[i]);
        else lua_pushnil(L);
        lua_rawset(L, t);
    }
}

int lua54_send_message(lua_State* L) {
    int top = lua_gettop(L);
    if (lua_type(L, 1) != LUA_TNUMBER || top < 2) return 0;
    uint64_t id = (uint64_t)(int64_t)api_trunc_i32(L, 1);
    // A missing receiver leaves the message untouched.
    if (!id || !get_process(id)) return 0;
    // A message that is not a table raises the indexing error.
    if (lua_type(L, top) != LUA_TTABLE) return luaL_error(L, "attempt to index a %s value", luaL_typename(L, top));
    const int64_t from = cproc ? (int64_t)cproc->id : 0;
    const int64_t sent = (int64_t)os_get_time();
    const int flags = process_system_flag(cproc);
    // The sender's table gets the stamps by raw access (no metamethod runs);
    // the text gets them written last, after anything the table held, so
    // they win whatever ran while it was written.
    set_stamps(L, top, nullptr, 0, 0);
    buffer* b = create_buffer_2(256, BUFTAG_INBOX);
    // The text is the sender's memory until it is queued: it may take no
    // more than the sender's room.
    int stopped = stringify_object_for_process(L, top, b, 0);
    if (stopped) {
        destroy_buffer(b);
        return fod_raise_stopped(L, stopped);
    }
    if (b->len < 2 || b->data[b->len - 1] != '}') {
        destroy_buffer(b);  // a table is always written in braces
        return 0;
    }
    char tail[96];
    snprintf(tail, sizeof tail, "%s_from=%lld,_sent_t=%lld,_flags=%d}", b->len > 2 ? "," : "", (long long)from,
             (long long)sent, flags);
    b->len--;
    if (!bappend_str(b, tail)) {
        destroy_buffer(b);
        return lua_memerror(L);
    }
    set_stamps(L, top, &from, sent, flags);
    spend_cpu(b->len);
    // Finalizers run while the text was written may have killed the
    // receiver: look it up only now.
    process_record* to = get_process(id);
    int nres = 0;
    if (to && process_is_system(to) && cproc && !process_is_system(cproc) && b->len > PROGRAM_TO_SYSTEM_MESSAGE_MAX) {
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "send_message: too long for a system process");
        nres = 2;
    } else if (to && !send_process_message(to, b)) {
        // Queued messages count against the receiver's memory.
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "send_message: receiver's memory is full");
        nres = 2;
    }
    destroy_buffer(b);
    return nres;
}

int lua54__read_message(lua_State* L) {
    if (!cproc) return 0;
    buffer* m = read_process_message(cproc, nullptr);
    if (!m) return 0;
    return destringify_object(L, to_cstr(m), m->len);
}

int lua54_flip(lua_State* L) {
    int64_t flags = fwc_intp(L, 1, 0);
    if (!cproc) return 0;
    if (!(flags & 1)) mem_poke(&cproc->mem, MEM_PROC_FLAGS, mem_peek(&cproc->mem, MEM_PROC_FLAGS) & ~2);
    cproc->flipped = 1;
    if (flags & 3) {
        cproc->frame_time--;
        cproc->frames_since_flip = 0;
    }
    cpu_superyielding = CPU_FORCE_YIELD;
    return 0;
}

int lua54_yielded_to_escape_slice(lua_State* L) {
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        lua_setyieldedflag(L, api_exact_int(L, 1) != 0 ? 0x40000000 : 0);
        return 0;
    }
    lua_pushboolean(L, lua_getyieldedflag(L) != 0);
    return 1;
}

int lua54_get_process_pwd(lua_State* L) {
    lua_pushstring(L, cproc ? cproc->working_dir : "/");
    return 1;
}

int lua54_set_process_pwd(lua_State* L) {
    if (!cproc || (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)) return 0;
    const char* path = lua_tostring(L, 1);
    if (lua_toboolean(L, 2)) {
        if (strlen(path) < 256) strcpy(cproc->working_dir, path);
        return 0;
    }
    buffer* norm = normalise_fernwick_path(path);
    if (!norm) return 0;
    const char* full = to_cstr(norm);
    if (!pdisk_directory_exists(full, 1)) {
        destroy_buffer(norm);
        lua_pushstring(L, "path not found");
        return 1;
    }
    if (strlen(full) < 256) strcpy(cproc->working_dir, full);
    destroy_buffer(norm);
    return 0;
}

int lua54__warp_mouse(lua_State* L) {
    os_warp_mouse_pointer((int)fwc_intp(L, 1, 0), (int)fwc_intp(L, 2, 0));
    return 0;
}
