// Keeps the mixer's image of the audio owner's RAM current, and writes the
// default wavetable and instrument into new processes.
#include <cstring>

#include "audio/sono.h"
#include "kernel/app.h"
#include "kernel/kernel_env.h"
#include "base/config.h"
#include "kernel/process.h"

// Takes the audio lock and holds it on every return path, so each call needs a matching
// audio_op_end. A pid of 1 or more becomes the owner; any other pid keeps the current owner.
void audio_op_start(int64_t pid, int force) {
    kernel_hooks.lock_audio();
    if (pid >= 1) app.audio_pid = pid;
    int64_t owner_id = app.audio_pid;
    process_record* owner = owner_id >= 1 ? get_process((uint64_t)owner_id) : nullptr;
    // No live owner, because the id is below 1 or its process is gone: the mixer image is zeroed
    // unless the owner was already -2, the owner becomes -2 and every voice is stopped.
    if (!owner) {
        if (owner_id != -2) sono_memset(0, 0, 0x1000000);
        app.audio_pid = -2;
        sono_kill_all_audio();
        return;
    }
    bool changed = app.audio_synced_pid != owner_id;
    // Same owner already mirrored and no force: nothing is copied.
    if (!force && !changed) {
        app.audio_synced_pid = owner_id;
        return;
    }
    fwc_page_table* pt = &owner->mem;
    for (uint32_t i = 0; i < MEM_PAGE_COUNT; i++) {
        // A new owner gets all pages copied; a forced pass for the same owner copies only pages
        // with bit 0 set.
        if (!changed && !(pt->page_flags[i] & 1)) continue;
        int32_t len = pt->page_len[i];
        uint32_t addr = i * MEM_PAGE_SIZE;
        if (len > 0) sono_memcpy(addr, pt->page_ptr[i], (uint32_t)(len < MEM_PAGE_SIZE ? len : MEM_PAGE_SIZE));
        // Bytes past page_len come from the page's own block, or are zeroed when it has none; with
        // len 0x100 and no own block, 0x100 to the page end become 0.
        if (len < MEM_PAGE_SIZE) {
            uint32_t from = (uint32_t)(len > 0 ? len : 0);
            if (pt->page_own[i]) sono_memcpy(addr + from, pt->page_own[i] + from, MEM_PAGE_SIZE - from);
            else sono_memset(addr + from, 0, MEM_PAGE_SIZE - from);
        }
        pt->page_flags[i] &= (uint8_t)~1;
    }
    // Voices still playing data from the old owner's RAM are stopped.
    if (changed) sono_kill_all_audio();
    app.audio_synced_pid = owner_id;
}

void audio_op_end() { kernel_hooks.unlock_audio(); }

void generate_default_wavetable(process_record* p) {
    constexpr uint32_t first_page = MEM_WAVETABLE >> 12;  // 0xF78 .. 0xFFF
    // A process above the root copies the root's wavetable pages into blocks of its own, so later
    // writes stay in that process.
    if (p->id > FW_ROOT_PID) {
        process_record* root = get_process(FW_ROOT_PID);
        if (!root) return;
        for (uint32_t page = first_page; page < MEM_PAGE_COUNT; page++) {
            if (!root->mem.page_ptr[page] || root->mem.page_len[page] <= 0) continue;
            uint8_t* own = mem_own_block(&p->mem, page);
            int32_t n = root->mem.page_len[page];
            memcpy(own, root->mem.page_ptr[page], (size_t)(n < MEM_PAGE_SIZE ? n : MEM_PAGE_SIZE));
            if (n < MEM_PAGE_SIZE && root->mem.page_own[page])
                memcpy(own + n, root->mem.page_own[page] + n, (size_t)(MEM_PAGE_SIZE - n));
            p->mem.page_ptr[page] = own;
            p->mem.page_len[page] = MEM_PAGE_SIZE;
        }
        return;
    }
    // Only the root builds the table, from its rng_state.
    const int16_t* wt = sono_default_wavetable(p->rng_state);
    // Little-endian host: the samples' bytes are the memory image.
    mem_write_bytes(&p->mem, MEM_WAVETABLE, wt, (int64_t)SONO_DEFAULT_WT_SAMPLES * 2);
}

void generate_default_audio_data(process_record* p) {
    mem_write_bytes(&p->mem, MEM_DEFAULT_INSTRUMENT, sono_inst0_nodes, sizeof sono_inst0_nodes);
    mem_write_bytes(&p->mem, MEM_DEFAULT_INSTRUMENT_WT, sono_inst0_wt, sizeof sono_inst0_wt);
    mem_write_bytes(&p->mem, MEM_DEFAULT_INSTRUMENT_ENV, sono_inst0_env, sizeof sono_inst0_env);
}
