// Print and process-video bindings: text on the draw target, copies of
// another process's display memory, and display sizes.
#include <algorithm>
#include <cstring>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_draw.h"
#include "gfx/twscii.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata.h"

int lua54__print_twscii(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    const int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
    size_t len = 0;
    const char* text = lua_tolstring(L, 1, &len);
    if (!text) return 0;
    if (len > 0x7FFFFF00u) len = 0x7FFFFF00u;
    if (lua_gettop(L) > 2) {
        if (lua_type(L, 2) == LUA_TNUMBER) mem_poke4(&p->mem, PRINT_REG_CURSOR_X, (uint32_t)api_trunc_i32(L, 2));
        if (lua_type(L, 3) == LUA_TNUMBER) mem_poke4(&p->mem, PRINT_REG_CURSOR_Y, (uint32_t)api_trunc_i32(L, 3));
        mem_poke4(&p->mem, PRINT_REG_MARGIN, mem_peek4(&p->mem, PRINT_REG_CURSOR_X));
    }
    colp_arg(L, 4);
    const int flags = (mem_peek(&p->mem, PRINT_REG_FLAGS) & 0x80) ? PRINT_WRAP : 0;
    print_env env;
    print_env_for(env, p);
    env.view.inverted_fill = draw_inverted_fill(p) ? 1 : 0;
    if (print_twscii_env(env, draw_target_of(p), reinterpret_cast<const uint8_t*>(text), (int32_t)len, flags,
                         draw_pen(p))) {
        // Nothing resumes a print that stopped at a wait, so its text is
        // not kept past this call.
        destroy_print_buffer(env.ctx);
    }
    if (print_max_set) {
        lua_pushinteger(L, print_max_x);
        lua_pushinteger(L, print_max_y);
    } else {
        lua_pushinteger(L, (int32_t)mem_peek4(&p->mem, PRINT_REG_CURSOR_X));
        lua_pushinteger(L, (int32_t)mem_peek4(&p->mem, PRINT_REG_CURSOR_Y));
    }
    return 2;
}

namespace {

// Copies the w x h bytes at (sx, sy) of p's video memory (rows of pitch
// bytes) to (dx, dy) of dst, inside clip; with a mask, only bytes that have a
// bit of it set. The source is cut to the pitch x rows display, so no read
// reaches past it. Returns a quarter of the copied area.
int64_t blit_from_ram(process_record* p, uint32_t base, int64_t pitch, int64_t rows, userdata_header* dst,
                      const int32_t clip[4], int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h,
                      uint8_t mask) {
    if (pitch < 1 || rows < 1 || w < 1 || h < 1) return 0;
    const int64_t cl = std::max<int64_t>(clip[0], 0), cr = std::min<int64_t>(clip[1], dst->width);
    const int64_t ct = std::max<int64_t>(clip[2], 0), cb = std::min<int64_t>(clip[3], dst->height);
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    w = std::min(w, pitch - sx);
    h = std::min(h, rows - sy);
    if (dx < cl) w -= cl - dx, sx += cl - dx, dx = cl;
    if (dy < ct) h -= ct - dy, sy += ct - dy, dy = ct;
    w = std::min(w, cr - dx);
    h = std::min(h, cb - dy);
    if (w < 1 || h < 1) return 0;
    uint8_t* d = userdata_data(dst);
    for (int64_t r = 0; r < h; r++) {
        uint8_t* out = d + (dy + r) * (int64_t)dst->width + dx;
        uint32_t a = base + (uint32_t)((sy + r) * pitch + sx);
        for (int64_t done = 0; done < w;) {
            int32_t room = 0;
            const uint8_t* in = mem_ptr(&p->mem, (a + (uint32_t)done) & MEM_ADDR_MASK, &room);
            int64_t n = std::min<int64_t>(room, w - done);
            if (!mask) {
                memmove(out + done, in, (size_t)n);
            } else {
                for (int64_t i = 0; i < n; i++)
                    if (in[i] & mask) out[done + i] = in[i];
            }
            done += n;
        }
    }
    return w * h / 4;
}

}  // namespace

int lua54__blit_process_video(lua_State* L) {
    process_record* me = drawing_proc();
    if (!me) return 0;
    process_record* p = get_process((uint64_t)api_exact_int(L, 1));
    if (!p || p->state == PROC_ERROR) return 0;
    const int64_t pw = (int16_t)mem_peek2(&p->mem, MEM_DISPLAY_WIDTH);
    const int64_t ph = (int16_t)mem_peek2(&p->mem, MEM_DISPLAY_HEIGHT);
    int64_t sx = draw_clamp(fwc_intp(L, 2, 0)), sy = draw_clamp(fwc_intp(L, 3, 0));
    int64_t w = draw_clamp(fwc_intp(L, 4, pw)), h = draw_clamp(fwc_intp(L, 5, ph));
    int64_t dx = draw_clamp(fwc_intp(L, 6, 0)), dy = draw_clamp(fwc_intp(L, 7, 0));
    if (mem_peek(&p->mem, MEM_PROC_FLAGS) & 2) {
        lua_pushboolean(L, 1);
        return 1;
    }
    const uint8_t mask = mem_peek(&p->mem, MEM_BLIT_MASK);
    int64_t n = blit_from_ram(p, MEM_VIDEO, pw, ph, draw_target_of(me), me->clip_rect, sx, sy, dx, dy, w, h, mask);
    if (!(w == 480 && h == 270 && mask == 0)) spend_cpu(mask ? n / 8 : n / 64);
    return 0;
}

int lua54__get_process_display_size(lua_State* L) {
    process_record* p = get_process((uint64_t)api_exact_int(L, 1));
    lua_pushinteger(L, p ? (int16_t)mem_peek2(&p->mem, MEM_DISPLAY_WIDTH) : 0);
    lua_pushinteger(L, p ? (int16_t)mem_peek2(&p->mem, MEM_DISPLAY_HEIGHT) : 0);
    return 2;
}
