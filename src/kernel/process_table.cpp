// Table globals, lookups, the current process and per-process random numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/process.h"
#include "base/fw_assert.h"
#include "base/rng.h"

// The table keeps records in slots 0 to num_processes-1 in rising id order, and every slot past
// them is null; a kill shifts the later records down one slot.
process_record* process[MAX_PROCESSES];
int num_processes = 0;
// The next id to hand out, so every live id is below it.
uint64_t process_id = 1;
process_record* cproc = nullptr;
process_record* root_process = nullptr;

process_record* get_process(uint64_t id) {
    for (int i = 0; i < num_processes; i++)
        if (process[i]->id == id) return process[i];
    return nullptr;
}

int get_process_count() { return num_processes; }

process_record* get_process_by_index(int slot) {
    if (slot < 0 || slot >= num_processes) return nullptr;
    return process[slot];
}

// A linear search that returns -1 for null or for a record no longer in the table, such as one
// already killed.
int get_process_slot(const process_record* p) {
    if (!p) return -1;
    for (int i = 0; i < num_processes; i++)
        if (process[i] == p) return i;
    return -1;
}

void set_current_process(process_record* p) {
    // A null record ends the host even when asserts are off.
    if (!p) {
        printf("\n** ASSERT failed: %s :: %s:%d in %s()\n\n", "proc", "process", 1112, "set_current_process");
        fflush(stdout);
        exit(1);
    }
    FW_ASSERT(get_process_slot(p) >= 0);  // P3
    cproc = p;
}

void process_table_check() {
#if FW_ASSERTS_ON
    FW_ASSERT(num_processes >= 0 && num_processes <= MAX_PROCESSES);  // P1
    for (int i = 0; i < num_processes; i++) {
        const process_record* p = process[i];
        FW_ASSERT(p != nullptr);                                  // P1
        // New records are appended with growing ids and kills keep the order, so ids strictly
        // increase along the table.
        FW_ASSERT(i == 0 || process[i - 1]->id < p->id);          // P1 distinct, P2 order
        FW_ASSERT(p->id < process_id);                            // P2
        FW_ASSERT(p->state == PROC_RUNNING || p->state == PROC_FINISHED || p->state == PROC_ERROR);  // P4
        FW_ASSERT(p->pending == PENDING_NONE || p->pending == PENDING_KILL || p->pending == PENDING_RESTART);
        FW_ASSERT(p->running >= 0);                               // P4
    }
    for (int i = num_processes; i < MAX_PROCESSES; i++) FW_ASSERT(process[i] == nullptr);  // P1
    FW_ASSERT(!cproc || get_process_slot(cproc) >= 0);            // P3
    FW_ASSERT(!root_process || get_process_slot(root_process) >= 0);
#endif
}

// Each process draws from its own generator state. With no current process this returns 0, and
// seeding does nothing.
uint64_t xoshiro256ss_rand() {
    if (!cproc) return 0;
    return xoshiro256ss(cproc->rng_state);
}

void xoshiro256ss_srand(uint64_t seed) {
    if (!cproc) return;
    xoshiro256ss_seed_state(cproc->rng_state, seed);
}
