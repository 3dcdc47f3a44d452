// Creating, restarting and killing processes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fw_assert.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/kernel_env.h"
#include "base/cpu.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

void sono_kill_all_audio();

int64_t machine_code_bytes = 0;

static void free_code(process_record* p) {
    free(p->code);
    p->code = nullptr;
    machine_code_bytes -= p->code_len;
    p->code_len = 0;
}

process_dues process_dues_of(const process_record* p) {
    return {p->cycle_debt, p->hold_lapsed, p->long_call_us, p->long_call_at_us, p->long_call_drew_us};
}

void process_dues_restore(process_record* p, const process_dues& d) {
    p->cycle_debt = d.cycle_debt;
    p->hold_lapsed = d.hold_lapsed;
    p->long_call_us = d.long_call_us;
    p->long_call_at_us = d.long_call_at_us;
    p->long_call_drew_us = d.long_call_drew_us;
}

static void copy_bounded(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

int init_process(process_record* p, uint64_t id, const char* code, int64_t code_len, const char* name, const char* path) {
    memset((void*)p, 0, sizeof *p);
    p->id = id;
    copy_bounded(p->name, sizeof p->name, name);
    copy_bounded(p->path, sizeof p->path, path);
    p->is_system = strncmp(p->path, "/system/", 8) == 0;
    p->parent_id = cproc ? cproc->id : 0;
    strcpy(p->working_dir, "/");

    process_record* prev = cproc;
    cproc = p;
    p->vm = lua_newstate(l_alloc, p);
    if (!p->vm) {
        report_error("*could not create script state");
        cproc = prev;
        return 1;
    }
    luaL_openlibs(p->vm);
    kernel_hooks.open_libraries(p->vm);

    if (code_len < 0) code_len = 0;
    // The source copy counts against the process and the machine like any
    // other memory it holds: one that does not fit is refused.
    if (code_len > process_memory_room(p)) {
        report_error("*out of memory: the program's source is too large");
        kato_debugf("** source of %lld bytes does not fit: could not create process **\n", (long long)code_len);
        lua_close(p->vm);
        p->vm = nullptr;
        cproc = prev;
        return 1;
    }
    p->code = (char*)calloc((size_t)code_len + 16, 1);
    if (code_len) memcpy(p->code, code, (size_t)code_len);
    p->code_len = code_len;
    machine_code_bytes += code_len;
    char chunkname[PROC_NAME_LEN + 2];
    snprintf(chunkname, sizeof chunkname, "@%s", p->name);
    // Code from scripts is text only: an unverified binary chunk could corrupt the host.
    int r = luaL_loadbufferx(p->vm, p->code, (size_t)code_len, chunkname, "t");
    if (r != LUA_OK) {
        const char* msg = lua_tostring(p->vm, -1);
        if (!msg) msg = "?";
        report_error("*syntax error");
        report_error(msg);
        kato_debug("syntax error. ** could not create process **\n");
        kato_debugf("%s\n", msg);
        free_code(p);
        lua_close(p->vm);
        p->vm = nullptr;
        // The record is about to go away: never leave it current.
        cproc = prev;
        return 1;
    }

    create_inbox(p);
    mem_init_process_pages(&p->mem);
    p->state = PROC_RUNNING;
    generate_default_wavetable(p);
    generate_default_audio_data(p);
    if (prev) cproc = prev;
    return 0;
}

process_record* create_process_from_code_len(const char* code, int64_t len, const char* name, const char* path) {
    if (num_processes >= MAX_PROCESSES) {
        kato_debugf("** too many processes: could not create %s **\n", name ? name : "");
        return nullptr;
    }
    kato_debugf("creating process %d %s %s\n", (int)process_id, name ? name : "", path ? path : "");
    process_record* p = (process_record*)calloc(1, sizeof(process_record));
    if (!p) return nullptr;
    int slot = num_processes++;
    process[slot] = p;
    uint64_t id = process_id;
    int r = init_process(p, id, code, len, name, path);
    process_id++;
    if (r != 0) {
        // Nothing ran in the new state; only the table slot needs undoing.
        num_processes--;
        process[slot] = nullptr;
        mem_free_pages(&p->mem);
        destroy_inbox(p);
        free(p);
        process_table_check();
        return nullptr;
    }
    process_table_check();
    return p;
}

process_record* create_process_from_code(const char* code, const char* name, const char* path) {
    return create_process_from_code_len(code, code ? (int64_t)strlen(code) : 0, name, path);
}

// Script states being closed right now. Their finalizers run scripts, and
// those may ask for kills and restarts: such requests wait until every close
// has finished, so that no close nests inside another and the table does not
// shift under a kill in progress.
static int closing_depth = 0;

// Closes p's script state with p current so its frees are charged to it.
static void close_vm(process_record* p) {
    if (!p->vm) return;
    process_record* prev = cproc;
    cproc = p;
    p->closing = 1;
    closing_depth++;
    lua_close(p->vm);
    closing_depth--;
    p->closing = 0;
    p->vm = nullptr;
    // Nothing can reach the state's blocks any more: a block it never gave
    // back must not keep the pool's chunks for the life of the host.
    if (p->vm_pool.live != 0) fwc_pool_release(&p->vm_pool);
    cproc = prev == p ? nullptr : prev;
}

// Asks a running process (or one in the chain of nested slices) to stop:
// the kill or restart happens once its slice has ended.
static void defer(process_record* p, int32_t what) {
    if (p->pending != PENDING_KILL) p->pending = what;
    if (p == cproc) cpu_superyielding = CPU_FORCE_YIELD;
}

// Carries out the requests that waited for a close, once no close is under
// way. Records inside a slice keep theirs until that slice ends.
static void apply_requests_after_close() {
    if (closing_depth > 0) return;
    for (int i = 0; i < num_processes; i++) {
        process_record* q = process[i];
        if (q->running > 0 || q->pending == PENDING_NONE) continue;
        int32_t what = q->pending;
        q->pending = PENDING_NONE;
        if (what == PENDING_KILL) kill_process_by_index(i);
        else restart_process(q);
        i = -1;  // the table may have changed: look again from the start
    }
}

void restart_process(process_record* p) {
    if (!p || get_process_slot(p) < 0) return;
    if (p->closing) return;  // already going away or being renewed
    if (p->running > 0 || closing_depth > 0) {
        defer(p, PENDING_RESTART);
        return;
    }
    char name[PROC_NAME_LEN], path[PROC_PATH_LEN];
    memcpy(name, p->name, sizeof name);
    memcpy(path, p->path, sizeof path);
    int64_t len = p->code_len;
    char* code = (char*)malloc((size_t)len + 1);
    if (len) memcpy(code, p->code, (size_t)len);

    if ((int64_t)p->id == app.audio_pid) {
        kernel_hooks.lock_audio();  // the device thread mixes these channels
        sono_kill_all_audio();
        kernel_hooks.unlock_audio();
    }
    app.audio_pid = -2;

    close_vm(p);
    kernel_hooks.release_downloads(p->id);  // downloads it asked for end with it
    kernel_hooks.release_mounts(p->id);     // and so do its mounts
    mem_free_pages(&p->mem);
    destroy_inbox(p);
    free_code(p);

    uint64_t id = p->id, parent = p->parent_id;
    const uint32_t was_system = p->is_system;
    // What it owes outlives the restart: a restart neither pays its debt
    // nor lets it hold again, nor fills its share of long calls.
    const process_dues dues = process_dues_of(p);
    // init_process takes the parent from cproc, which a deferred restart no longer is.
    if (init_process(p, id, code, len, name, path) == 0) mem_poke(&p->mem, MEM_PROC_FLAGS, 1);
    else p->state = PROC_FINISHED;  // left without a script state: gets no slices
    p->parent_id = parent;
    p->is_system = was_system;  // whoever restarts it, it stays what it was made
    process_dues_restore(p, dues);
    free(code);
    process_table_check();
    apply_requests_after_close();
}

void kill_process_by_index(int slot) {
    if (slot < 0 || slot >= num_processes) return;
    process_record* p = process[slot];
    if (p->closing) return;  // already going away or being renewed
    if (p->running > 0 || closing_depth > 0) {
        defer(p, PENDING_KILL);
        return;
    }
    close_vm(p);
    slot = get_process_slot(p);  // finalizers may have added records
    kernel_hooks.release_downloads(p->id);  // downloads it asked for end with it
    kernel_hooks.release_mounts(p->id);     // and so do its mounts
    kernel_hooks.drop_host_writes(p->id);   // its unfinished host writes leave no temporary file
    mem_free_pages(&p->mem);
    destroy_inbox(p);
    free_code(p);
    if (cproc == p) cproc = nullptr;
    if (root_process == p) root_process = nullptr;
    for (int i = slot; i < num_processes - 1; i++) process[i] = process[i + 1];
    num_processes--;
    process[num_processes] = nullptr;
    FW_ASSERT(p->running == 0 && !p->closing);  // P4: never free a record on the C stack
    free(p);
    process_table_check();
    apply_requests_after_close();
}

void kill_process(process_record* p) { kill_process_by_index(get_process_slot(p)); }

void kill_process_by_id(uint64_t id) {
    for (int i = 0; i < num_processes; i++)
        if (process[i]->id == id) {
            kill_process_by_index(i);
            return;
        }
}

void processes_init() {
    while (num_processes > 0) {
        int before = num_processes;
        kill_process_by_index(num_processes - 1);
        if (num_processes == before) {
            // Still on the C stack (resets happen between frames, so this
            // should not occur): leave it allocated rather than free a
            // running script state, and drop it from the table.
            process[--num_processes] = nullptr;
        }
    }
    process_id = 1;
    cproc = nullptr;
    root_process = nullptr;
    process_table_check();
}
