// Draw state of a process, read through its page table.
#include <cstring>

#include "gfx/gfx.h"
#include "kernel/mem.h"
#include "kernel/process.h"

void gfx_view_from_process(gfx_view& v, process_record* p) {
    // Tables that cross a mapping boundary are copied here. Because these copies are static they
    // are shared, so a view built by one call points into storage that the next call overwrites.
    static uint8_t scratch[4][GFX_COLTAB_SIZE];
    uint8_t regs[GFX_REG_BYTES];
    mem_read_bytes(&p->mem, GFX_REG_FILLP, regs, sizeof regs);
    const uint8_t* ct[4];
    for (int t = 0; t < 4; t++) {
        uint32_t addr = MEM_COLOUR_TABLES + t * GFX_COLTAB_SIZE;
        int32_t room = 0;
        const uint8_t* q = mem_ptr(&p->mem, addr, &room);
        // When the whole table lies in one mapping, the view points straight into the process's
        // memory and no copy is made.
        if (room < (int32_t)GFX_COLTAB_SIZE) {
            mem_read_bytes(&p->mem, addr, scratch[t], GFX_COLTAB_SIZE);
            q = scratch[t];
        }
        ct[t] = q;
    }
    gfx_view_load_regs(v, regs, ct);
    v.clip_l = p->clip_rect[0];
    v.clip_r = p->clip_rect[1];
    v.clip_t = p->clip_rect[2];
    v.clip_b = p->clip_rect[3];
    v.inverted_fill = 0;
    v.sprites = reinterpret_cast<userdata_header* const*>(p->sprites);
}
