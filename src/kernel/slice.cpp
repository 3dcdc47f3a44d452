// Time slices within the frame budget, cycle debt, the memory account and
// the charged allocator of every process's script state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/kernel_env.h"
#include "base/config.h"
#include "base/cpu.h"
#include "base/fwc_num.h"
#include "kernel/mem.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/noyield_ceiling.h"

int32_t total_frame_cycles = 0;

int32_t get_total_frame_cycles() { return total_frame_cycles; }

int64_t process_memory_account(const process_record* p) {
    int64_t queued = inbox_queued_bytes(p);
    return p->mem.page_bytes + p->vm_bytes + queued + p->fetch_bytes + p->code_len + PROCESS_MEMORY_OVERHEAD -
           p->vm_bytes_baseline;
}

// What every script state and page of the machine holds together, and the
// bound on it (set at start-up from the host's memory or FERNWICK_MEMORY_MB).
int64_t machine_vm_bytes = 0;
int64_t machine_memory_limit = MACHINE_MEMORY_DEFAULT;

int64_t machine_memory_in_use() {
    return machine_vm_bytes + mem_total_page_bytes + machine_code_bytes + inbox_machine_bytes();
}

int64_t process_memory_room(const process_record* p) {
    int64_t own = p ? PROCESS_MEMORY_LIMIT - process_memory_account(p) : PROCESS_MEMORY_LIMIT;
    int64_t shared = machine_memory_limit - machine_memory_in_use();
    int64_t room = own < shared ? own : shared;
    return room > 0 ? room : 0;
}

void machine_memory_init() {
    int64_t limit = MACHINE_MEMORY_DEFAULT;
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 && (int64_t)pages * page / 4 < limit) limit = (int64_t)pages * page / 4;
    if (const char* mb = getenv("FERNWICK_MEMORY_MB")) {
        long long v = atoll(mb);
        if (v > 0 && v < (1ll << 40)) limit = (int64_t)v << 20;
    }
    machine_memory_limit = limit;
    // Download bodies have a quarter of it to themselves.
    kernel_hooks.limit_downloads((uint64_t)(limit / 4));
    kato_debugf("machine memory bound: %lld MB\n", (long long)(limit >> 20));
}

void process_out_of_memory(process_record* p) {
    cpu_superyielding = CPU_FORCE_YIELD;
    if (p) p->kill_requested = 1;
}

// Blocks come from the owning record's pool (ud): when its last block (the
// state itself) goes back the pool's chunks are freed. Bills go to the
// running process. A block that would take the process past its memory
// limit, or the machine past its total, is refused at once: the state then
// collects and tries once more, and a refusal on that last try ends the
// process at the end of its slice.
void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    process_record* owner = (process_record*)ud;
    process_record* acct = cproc ? cproc : owner;
    uint64_t* head = ptr ? (uint64_t*)ptr - 1 : nullptr;
    size_t old_total = head ? osize + 8 : 0;
    if (nsize == 0) {
        if (head) {
            if (acct) acct->vm_bytes -= (int64_t)*head;
            machine_vm_bytes -= (int64_t)*head;
            fwc_pool_realloc(&owner->vm_pool, head, old_total, 0);
            if (owner->vm_pool.live == 0) fwc_pool_release(&owner->vm_pool);
        }
        return nullptr;
    }
    int32_t c = (int32_t)(((uint64_t)nsize >> 6) + 4);
    if (c >= 0) spend_cpu(c);
    uint64_t old = head ? *head : 0;
    bool fits = nsize <= SIZE_MAX - 8;
    if (fits && charge > old) {
        uint64_t grow = charge - old;
        fits = grow <= (uint64_t)INT64_MAX / 2 &&
               (!acct || process_memory_account(acct) + (int64_t)grow <= PROCESS_MEMORY_LIMIT) &&
               machine_memory_in_use() + (int64_t)grow <= machine_memory_limit;
    }
    uint64_t* blk = fits ? (uint64_t*)fwc_pool_realloc(&owner->vm_pool, head, old_total, nsize + 8) : nullptr;
    if (!blk) {
        if (last_try) process_out_of_memory(acct);
        return nullptr;
    }
    *blk = charge;
    if (acct) acct->vm_bytes += (int64_t)charge - (int64_t)old;
    machine_vm_bytes += (int64_t)charge - (int64_t)old;
    return blk + 1;
}

// Long calls. Work that charges as it goes may run past the ceiling of
// cycles until its slice has held the host CPU_NOYIELD_HOLD_US (see
// lua_pasthold). What slices hold past that ceiling is drawn from host time
// that refills at a quarter of host time and holds at most two long calls'
// worth; one frame may draw no more than one. Half of it is shared; the
// other half is split evenly among the processes that take long calls
// (those that drew in the last LONG_CALL_TAKER_US, and the one asking), each
// share filling on its own, so that a process that keeps drawing empties
// the shared half and its own share but never another's. A process starts
// with an empty share and keeps it across a restart. A long call stops once
// its process's share and the shared half are spent, and while those hold
// less than one long call the ceiling itself comes down, so the frames keep
// coming: some three quarters of host time stays theirs, and no frame waits
// more than one long call.
constexpr int64_t LONG_CALL_SHARED_MAX_US = CPU_NOYIELD_HOLD_US;
constexpr int64_t LONG_CALL_OWN_MAX_US = CPU_NOYIELD_HOLD_US;  // all shares together
constexpr int64_t LONG_CALL_REFILL_DIV = 8;                    // each half: an eighth of host time
constexpr int64_t LONG_CALL_TAKER_US = 2000000;
static int64_t long_call_pool_us = LONG_CALL_SHARED_MAX_US;
static int64_t long_call_pool_at_us = 0;  // host time of its last refill
static int64_t frame_long_call_us = 0;    // drawn this frame
static int64_t slice_inner_us = 0;        // host time of the slices nested in the running one
static int long_call_takers = 0;          // processes that drew lately, counted each frame

static bool long_call_taker(const process_record* p, int64_t now) {
    return p->long_call_drew_us && now - p->long_call_drew_us < LONG_CALL_TAKER_US;
}

// Tops up the shared half and p's share to now.
static void long_call_refill(process_record* p, int64_t now) {
    if (long_call_pool_at_us) {
        long_call_pool_us += (now - long_call_pool_at_us) / LONG_CALL_REFILL_DIV;
        if (long_call_pool_us > LONG_CALL_SHARED_MAX_US) long_call_pool_us = LONG_CALL_SHARED_MAX_US;
    }
    long_call_pool_at_us = now;
    if (!p) return;
    int64_t k = long_call_takers + (long_call_taker(p, now) ? 0 : 1);
    if (k < 1) k = 1;
    if (p->long_call_at_us) {
        p->long_call_us += (now - p->long_call_at_us) / (LONG_CALL_REFILL_DIV * k);
        if (p->long_call_us > LONG_CALL_OWN_MAX_US / k) p->long_call_us = LONG_CALL_OWN_MAX_US / k;
    }
    p->long_call_at_us = now;
}

// Host time p's running slice may still spend past the ceiling: its own
// share and the shared half, within what the frame may still draw.
static int64_t long_call_allowance(process_record* p, int64_t now) {
    long_call_refill(p, now);
    int64_t a = (p ? p->long_call_us : 0) + (long_call_pool_us > 0 ? long_call_pool_us : 0);
    if (a > CPU_NOYIELD_HOLD_US - frame_long_call_us) a = CPU_NOYIELD_HOLD_US - frame_long_call_us;
    return a > 0 ? a : 0;
}

// The slice start lua_pasthold measures from, so that work past the ceiling
// stops once the allowance is used. With less than one long call left to
// p, the ceiling itself comes down to one budget past the budget: work that
// cannot yield then holds the frame little longer than two slices.
static int64_t long_call_start(process_record* p, int64_t now, int32_t budget) {
    int64_t a = long_call_allowance(p, now);
    int64_t left = (p ? p->long_call_us : 0) + long_call_pool_us;
    bool low = left < CPU_NOYIELD_HOLD_US && budget > 0 && budget < LUA_NOYIELD_CEILING;
    lua_noyield_ceiling = low ? budget : LUA_NOYIELD_CEILING;
    int64_t s = now + a - CPU_NOYIELD_HOLD_US;
    return s > 0 ? s : 1;
}

// Draws the part of p's slice's own host time (own_us, nested slices left
// out) that went past its ceiling (over of the worked cycles): from p's
// share first, the rest from the shared half.
static void charge_overrun(process_record* p, int64_t now, int64_t own_us, int64_t over, int64_t worked) {
    if (over <= 0 || worked <= 0 || own_us <= 0) return;
    if (over > worked) over = worked;
    int64_t held = (int64_t)((double)own_us * (double)over / (double)worked);
    frame_long_call_us += held;
    p->long_call_drew_us = now;
    int64_t mine = held < p->long_call_us ? held : p->long_call_us;
    if (mine > 0) p->long_call_us -= mine;
    else mine = 0;
    long_call_pool_us -= held - mine;
    if (long_call_pool_us < -LONG_CALL_SHARED_MAX_US) long_call_pool_us = -LONG_CALL_SHARED_MAX_US;
}

static char fstl_buf[16384];

// Applies a kill or restart that was asked for while p was running.
static void apply_pending(process_record* p) {
    if (p->running > 0 || p->pending == PENDING_NONE) return;
    int what = p->pending;
    p->pending = PENDING_NONE;
    if (what == PENDING_KILL) kill_process(p);
    else restart_process(p);
}

// Kills the first slot holding id (the record may already be gone).
static void kill_first_with_id(uint64_t id) {
    for (int i = 0; i < num_processes; i++)
        if (process[i]->id == id) {
            kill_process_by_index(i);
            return;
        }
}

static void runtime_error(process_record* p, int status) {
    lua_State* L = p->vm;
    p->state = PROC_ERROR;
    // Nothing here may allocate outside a protected call: memory may be
    // what ran out. Numbers are formatted here rather than converted.
    static char other[64];
    const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : other;
    if (lua_isinteger(L, -1))
        snprintf(other, sizeof other, "%lld", (long long)lua_tointeger(L, -1));
    else if (lua_type(L, -1) == LUA_TNUMBER)
        snprintf(other, sizeof other, "%.14g", (double)lua_tonumber(L, -1));
    else if (msg == other)
        snprintf(other, sizeof other, "(error object is a %s value)", luaL_typename(L, -1));
    kato_debugf("run_process_slice() for process %ld error: %d %.*s\n", (long)p->id, status, (int)REPORT_TEXT_MAX, msg);
    // Built in protected mode: out of memory the report goes without it.
    const char* tb = luaL_safetraceback(L, L, nullptr, 0);
    bool has_tb = tb != nullptr;
    if (!tb) tb = "";
    kato_debugf("--------\ntraceback:\n%s\n---------\n", tb);
    report_error("*runtime error");
    report_error(msg);
    snprintf(fstl_buf, sizeof fstl_buf, "%s", tb);
    if (char* sys = strstr(fstl_buf, "/system/")) *sys = 0;
    report_error(fstl_buf);

    int slot = get_process_slot(p);
    if (slot == 0 || slot == 1) {
        const char* banner = slot == 0 ? "** RUNTIME ERROR IN KERNEL **" : "** RUNTIME ERROR IN WINDOW MANAGER **";
        printf("%s\n", banner);
        if (slot == 1) printf("%s\n", msg);
        fflush(stdout);
        kato_debugf("%s\n", banner);
        kato_debugf("%.*s\n", (int)REPORT_TEXT_MAX, msg);
        kernel_hooks.flush_mounts();
        exit(1);
    }
    if (has_tb) lua_pop(L, 1);  // the traceback; the message stays for inspection
    if (p->id >= FW_FIRST_PROGRAM_PID) kill_first_with_id(p->id);
}

int32_t run_process_slice(process_record* p, double fraction) {
    if (!p) return 0;
    if (p->id >= FW_FIRST_PROGRAM_PID) {
        uint64_t holder = app.hold_pid ? hold_in_force() : 0;
        if (holder != 0 && holder != p->id) return 0;
        if (!config.headless && !app.boot_finished && boot_get_time() <= 1249) return 0;
    }
    if (p->state > 0 || !p->vm) return 0;
    // A process already inside a slice (one of the callers) can't be resumed again.
    if (p->running > 0) return 0;

    process_record* caller = cproc;
    int32_t avail = FRAME_CYCLES - total_frame_cycles;
    p->slices++;
    cproc = p;
    int32_t budget = fwc_double_to_i32(fraction * FRAME_CYCLES);
    if (budget > avail) budget = avail;
    if (budget <= 0) {
        cproc = caller;
        return 0;
    }
    int32_t debt = p->cycle_debt < CYCLE_DEBT_CAP ? p->cycle_debt : CYCLE_DEBT_CAP;
    if (debt >= budget) {
        // It owes this whole slice: it sits it out, and the frame goes on
        // without it (not even one instruction, which could be a long call).
        p->cycle_debt = debt - budget;
        cproc = caller;
        return 0;
    }
    int32_t saved_cycles = cpu_cycles, saved_max = cpu_cycles_max, saved_super = cpu_superyielding;
    int64_t saved_start = cpu_slice_start_us, saved_inner = slice_inner_us;
    int32_t saved_ceiling = lua_noyield_ceiling;
    int64_t t0 = cpu_now_us();
    if (!p->flip_us) p->flip_us = t0;
    cpu_slice_start_us = long_call_start(p, t0, budget);
    slice_inner_us = 0;
    cpu_cycles_max = budget;
    cpu_superyielding = 0;
    // What it still owes is paid first, out of this budget.
    int32_t start = debt > 0 ? debt : 0;
    cpu_cycles = start;
    p->cycle_debt = 0;

    uint64_t id = p->id;
    p->fetch_bytes = (int64_t)kernel_hooks.download_bytes(id);
    p->running++;
    int nres = 0;
    int status = lua_resume(p->vm, p->vm, 0, &nres);
    p->running--;
    if (status == LUA_YIELD && nres > 0) lua_pop(p->vm, nres);

    int64_t used = cpu_cycles;
    // What the frame has spent: the work done now (debt paid first is not);
    // an overrun took its time in this frame, so the slices after it this
    // frame get less or nothing (overruns in many processes do not add up to
    // a long frame).
    int64_t spent = used - start < 0 ? 0 : used - start;
    int64_t t1 = cpu_now_us();
    charge_overrun(p, t1, t1 - t0 - slice_inner_us, used - cpu_cycles_max - lua_noyield_ceiling, spent);
    slice_inner_us = saved_inner + (t1 - t0);
    if (used > cpu_cycles_max) {
        int64_t d = (int64_t)p->cycle_debt + (used - cpu_cycles_max);
        p->cycle_debt = d > INT32_MAX ? INT32_MAX : (int32_t)d;
        used = (int64_t)cpu_cycles_max + 1;
    }
    if (used < 0) used = 0;
    int32_t u = (int32_t)used;
    p->cycles_this_frame += u;
    p->cycles_since_flip += u;
    if (caller && caller != p) {
        caller->cycles_this_frame += u;
        caller->cycles_since_flip += u;
    }
    int64_t total = (int64_t)total_frame_cycles + spent;
    total_frame_cycles = total > (1 << 30) ? (1 << 30) : (int32_t)total;
    cpu_cycles = saved_cycles;
    // The caller's long call may run on only as far as the pool still lets it.
    if (saved_start) {
        int64_t now_start = long_call_start(caller, t1, saved_max);
        cpu_slice_start_us = saved_start < now_start ? saved_start : now_start;
        if (lua_noyield_ceiling > saved_ceiling) lua_noyield_ceiling = saved_ceiling;
    } else {
        cpu_slice_start_us = 0;
        lua_noyield_ceiling = saved_ceiling;
    }
    cpu_cycles_max = saved_max;
    cpu_superyielding = saved_super;

    bool oom = p->kill_requested != 0;
    p->fetch_bytes = (int64_t)kernel_hooks.download_bytes(id);
    if (!oom && process_memory_account(p) > PROCESS_MEMORY_LIMIT) {
        // Finalizers run here: a kill they ask for waits like one asked
        // for inside the slice.
        p->running++;
        lua_gc(p->vm, LUA_GCCOLLECT);
        p->running--;
        if (process_memory_account(p) > PROCESS_MEMORY_LIMIT) p->kill_requested = 1;
        oom = p->kill_requested != 0;
    }
    if (oom) {
        p->state = PROC_FINISHED;
        report_error("*runtime error: out of memory");
        kill_first_with_id(id);
    } else if (status == LUA_OK) {
        p->state = PROC_FINISHED;
        kill_first_with_id(id);
    } else if (status != LUA_YIELD) {
        runtime_error(p, status);
    }
    // p may be gone now; look it up again by id.
    if (process_record* still = get_process(id)) apply_pending(still);
    cproc = get_process_slot(caller) >= 0 ? caller : nullptr;
    return u;
}

void prepare_processes_for_frame() {
    hold_in_force();
    frame_long_call_us = 0;
    int64_t now = cpu_now_us();
    long_call_takers = 0;
    for (int i = 0; i < num_processes; i++) {
        process_record* p = process[i];
        if (long_call_taker(p, now)) long_call_takers++;
        p->cycles_last_frame = p->cycles_this_frame;
        p->cycles_this_frame = 0;
        if (p->flipped == 0) {
            p->frames_since_flip++;
        } else {
            p->flip_us = now;
            p->fps = 60 / (p->frames_since_flip + 1);
            p->flipped = 0;
            p->cycles_since_flip = 0;
            p->frames_since_flip = 0;
        }
    }
    total_frame_cycles = 0;
}

void update_processes_after_frame() {
    for (int i = 0; i < num_processes; i++) {
        process_record* p = process[i];
        uint64_t step = (uint64_t)(p->frames_since_flip + 1 < 3 ? p->frames_since_flip + 1 : 3);
        if (p->flipped) p->frame_time += step;
        if (app.slow_frame) p->frame_time += step;
        if (p->state == PROC_RUNNING) {
            cproc = p;
            if (p->vm && (mem_peek(&p->mem, MEM_PROC_FLAGS) & 1)) lua_gc(p->vm, LUA_GCINC, 107, 18, 0);
        }
    }
    for (int i = num_processes - 1; i >= 0; i--)
        if (i < num_processes && process[i]->kill_requested) kill_process_by_index(i);
    audio_op_start(0, 1);
    audio_op_end();
    if (process_record* p3 = get_process(FW_WM_PID))
        kernel_hooks.lock_mouse(mem_peek(&p3->mem, MEM_MOUSE_LOCK_FLAGS), mem_peek(&p3->mem, MEM_MOUSE_EVENT_SENS),
                             mem_peek(&p3->mem, MEM_MOUSE_MOVE_SENS));
}
