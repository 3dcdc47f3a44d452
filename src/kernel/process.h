// The process table: up to 512 script processes, each with its own script
// state, paged memory, inbox and accounts. Records live at stable heap
// addresses; the table `process` holds pointers packed at the front in
// creation order. A record pointer is valid until that record is killed, so
// code that may kill (slices, reboots) keeps ids across such calls.
#pragma once
#include <cstdint>

#include "base/buffer.h"
#include "kernel/mem.h"
#include "script/gc_pool.h"

struct lua_State;

enum : int32_t { PROC_RUNNING = 0, PROC_FINISHED = 1, PROC_ERROR = 2 };

// Ids the system's processes get from their creation order: boot.lua (the
// root) starts settings.lua (2, reads the settings and ends) and then wm.lua
// before anything else. The kernel, display and host layer rely on that order.
constexpr uint64_t FW_ROOT_PID = 1;           // boot.lua, the root
constexpr uint64_t FW_SETTINGS_PID = 2;       // settings.lua, reads the person's settings and ends
constexpr uint64_t FW_WM_PID = 3;             // wm.lua, the window manager: shows the display, gets host events
constexpr uint64_t FW_FIRST_PROGRAM_PID = 4;  // programs and what they start; held and killed, never the system

constexpr int MAX_PROCESSES = 512;
constexpr int PROC_NAME_LEN = 64;
constexpr int PROC_PATH_LEN = 256;
constexpr int PROC_WORKING_DIR_LEN = 257;
constexpr int PROC_SPRITES = 16384;
constexpr int PROC_MAPPED_RAM = 64;
constexpr int PROC_BUTTON_STATE_BYTES = 896;
constexpr int PROC_PRINT_CONTEXT_BYTES = 168;
constexpr int BUFTAG_INBOX = 114;

struct process_record {
    uint64_t id;
    uint64_t parent_id;
    char name[PROC_NAME_LEN];
    char path[PROC_PATH_LEN];
    uint32_t is_system;
    int32_t state;
    lua_State* vm;
    char* code;                      // source copy, code_len bytes + 16 zeroed
    int64_t code_len;
    char working_dir[PROC_WORKING_DIR_LEN];
    uint64_t frame_time;
    int32_t cycles_this_frame;
    int32_t cycles_last_frame;
    int64_t cycles_since_flip;       // a program that never flips counts on for years
    int32_t flipped;
    int32_t frames_since_flip;
    int32_t fps;
    int32_t cycle_debt;
    int32_t slices;
    int32_t store_local_word;        // kept by the API's store_local
    void* draw_target;               // bitmap (typed-array record) drawn to
    int32_t clip_rect[4];            // x0, x1, y0, y1
    uint64_t draw_words[2];          // drawing API state
    alignas(8) uint8_t print_context[PROC_PRINT_CONTEXT_BYTES];  // text printer state
    fwc_page_table mem;              // paged RAM; mem.page_bytes is the page account
    uint64_t mapped_ram[PROC_MAPPED_RAM];  // one bit per page mapped onto a typed array
    void* sprites[PROC_SPRITES];
    void* current_map;
    uint8_t button_state[PROC_BUTTON_STATE_BYTES];
    uint64_t stat_counter_a;
    uint64_t stat_counter_b;
    int32_t stat_counter_c;
    buffer* inbox;
    uint64_t rng_state[4];
    int64_t vm_bytes;
    int64_t vm_bytes_baseline;
    int64_t fetch_bytes;             // bodies of its remote fetches not yet read
    fwc_pool vm_pool;                // small blocks of vm; released when its last block is
    uint64_t kill_requested;
    int32_t load_depth;
    int32_t gc_stat_word;            // written by stat after a full collection

    // Kernel bookkeeping.
    int32_t running;                 // slices of this record now on the C stack
    int32_t pending;                 // PENDING_KILL / PENDING_RESTART once its slice ends
    int32_t closing;                 // its script state is being closed (finalizers may run)
    int32_t hold_lapsed;             // held past the hold's bound: may not hold again
    int64_t flip_us;                 // host time of its last frame (or first slice), 0 before
    int64_t long_call_us;            // its own share of host time past the ceiling (see slice.cpp)
    int64_t long_call_at_us;         // host time that share was last topped up, 0 before
    int64_t long_call_drew_us;       // host time it last drew on long-call time, 0 never
};

// What a process owes or has used up, kept across its restart.
struct process_dues {
    int32_t cycle_debt;
    int32_t hold_lapsed;
    int64_t long_call_us;
    int64_t long_call_at_us;
    int64_t long_call_drew_us;
};
process_dues process_dues_of(const process_record* p);
void process_dues_restore(process_record* p, const process_dues& d);

enum : int32_t { PENDING_NONE = 0, PENDING_KILL = 1, PENDING_RESTART = 2 };

// Invariants of the process table (process_table_check asserts them in
// checked builds, after every change made by create, kill and restart):
//  P1. 0 <= num_processes <= MAX_PROCESSES; process[0 .. num_processes) are
//      non-null and distinct, process[num_processes ..) are null. A kill
//      shifts the tail down, so the live records stay packed at the front.
//  P2. Ids grow with the slot: process[i]->id < process[i + 1]->id, and every
//      id is below process_id, the next one to give. Records are appended in
//      creation order and a restart keeps its record, slot and id, so an id
//      names one process for the whole run and is never handed out twice.
//  P3. cproc and root_process are null or records in the table: a kill
//      clears them before it frees the record they point at.
//  P4. Each record's state is PROC_RUNNING, PROC_FINISHED or PROC_ERROR, its
//      pending word PENDING_NONE, PENDING_KILL or PENDING_RESTART, and its
//      running count >= 0; a record with running > 0 (a slice of it on the
//      C stack) or closing set is never freed: kills and restarts of it wait
//      in pending until the slice or close has ended.
extern process_record* process[MAX_PROCESSES];
extern int num_processes;
extern uint64_t process_id;
extern process_record* cproc;
extern process_record* root_process;

// Who is the system: the root and every process that it, or another system
// process, made (is_system). Every check of a process's authority asks this.
inline bool process_is_system(const process_record* p) { return p && (p->is_system || p == root_process); }
inline bool caller_is_system() { return process_is_system(cproc); }
// The system flag alone, leaving out the root (which the kernel makes from
// sysrom.dat, not from a file under /system/): what a message's _flags,
// stat(STAT_IS_SYSTEM) and the process list's `system` report. A receiver
// pairs it with the sender's id; authority checks use process_is_system.
inline int process_system_flag(const process_record* p) { return p && p->is_system ? 1 : 0; }

// Creation, restart and kill.
process_record* create_process_from_code(const char* code, const char* name, const char* path);
process_record* create_process_from_code_len(const char* code, int64_t len, const char* name, const char* path);
int init_process(process_record* p, uint64_t id, const char* code, int64_t code_len, const char* name, const char* path);
void restart_process(process_record* p);
void kill_process(process_record* p);
void kill_process_by_index(int slot);
void kill_process_by_id(uint64_t id);
void processes_init();

process_record* get_process(uint64_t id);
int get_process_count();
process_record* get_process_by_index(int slot);
int get_process_slot(const process_record* p);  // -1 when not live
void set_current_process(process_record* p);
// Asserts P1-P4 over the whole table (checked builds; nothing elsewhere).
void process_table_check();

// Random numbers of the current process.
uint64_t xoshiro256ss_rand();
void xoshiro256ss_srand(uint64_t seed);

// Integer value of script argument idx: integers as they are, numbers and
// numeric strings floored (saturating), anything else the default.
int64_t fwc_intp(lua_State* L, int idx, int64_t def);
