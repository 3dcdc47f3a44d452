// Sprite, sprite-flag, map-cell, map-drawing and textured-line bindings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_draw.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata.h"

namespace {

// Sprite argument: an array, or a number naming a sprite table entry.
const userdata_header* get_sprite_p(lua_State* L, int i) {
    // An array argument is returned as it is; only a non-array argument is treated as a sprite
    // index.
    if (userdata_header* u = ud_check(L, i)) return u;
    // Casting to unsigned turns a negative index into a huge value, so the single upper-bound test
    // below also rejects negatives; e.g. -1 becomes 2^64-1 and fails the 16383 check.
    uint64_t n = (uint64_t)fwc_intp(L, i, -1);
    if (n > 16383 || !cproc) return nullptr;
    // The table entry itself may be null, and every caller tests the result before drawing.
    return static_cast<const userdata_header*>(cproc->sprites[n]);
}

// The current map when it is still an i16 array.
userdata_header* current_map(process_record* p) {
    // Any other element type, or no map at all, yields null, so mget and mset only ever index
    // 16-bit cells.
    userdata_header* m = static_cast<userdata_header*>(p->current_map);
    return m && userdata_is_type(m, UTYPE_I16) ? m : nullptr;
}

// A value is used only when its Lua type is number; absent arguments and strings holding numerals
// both give def.
inline double num_or(lua_State* L, int i, double def) {
    return lua_type(L, i) == LUA_TNUMBER ? (double)lua_tonumberx(L, i, nullptr) : def;
}

// Flags are one byte per sprite in process memory at DRAW_SPRITE_FLAGS; the mask keeps the offset
// in 0..8191, so index -1 reads the byte for 8191.
inline uint8_t sprite_flags(process_record* p, int64_t n) {
    return mem_peek(&p->mem, DRAW_SPRITE_FLAGS + (uint32_t)(n & 0x1FFF));
}

}  // namespace

// The index wraps into 0..8191 just as the flag table does. A non-array second argument clears the
// slot to the null sprite, and the anchor is then given 0 instead of the stack index.
int lua54__set_spr(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    int64_t i = fwc_intp(L, 1, 0) & 0x1FFF;
    userdata_header* u = ud_check(L, 2);
    p->sprites[i] = u ? (void*)u : get_null_sprite();
    api_anchor(L, ANCHOR_SPRITE_BASE + i, u ? 2 : 0);
    return 0;
}

// With one argument this returns the whole flag byte; with a second argument it returns whether
// that bit is set.
int lua54_fget(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    uint8_t f = sprite_flags(p, fwc_intp(L, 1, 0));
    if (lua_gettop(L) < 2) {
        lua_pushinteger(L, f);
        return 1;
    }
    // The bit number is masked to 0..31, and bits 8 and above read as false because the flag byte
    // has only eight; e.g. bit 33 masks to 1 and tests bit 1.
    int64_t bit = fwc_intp(L, 2, -1) & 31;
    lua_pushboolean(L, bit < 8 && ((f >> bit) & 1));
    return 1;
}

// Two arguments overwrite the whole byte with the low 8 bits of the value; three set or clear the
// single bit named by argument 2, by read-modify-write.
int lua54_fset(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    int64_t n = fwc_intp(L, 1, 0);
    uint32_t addr = DRAW_SPRITE_FLAGS + (uint32_t)(n & 0x1FFF);
    if (lua_gettop(L) < 3) {
        mem_poke(&p->mem, addr, (uint8_t)(fwc_intp(L, 2, 0) & 0xFF));
        return 0;
    }
    int64_t bit = fwc_intp(L, 2, -1) & 31;
    // Bits 8..31 are ignored, so the write never spills into a neighbouring sprite's byte.
    if (bit >= 8) return 0;
    uint8_t f = mem_peek(&p->mem, addr);
    f = lua_toboolean(L, 3) ? (uint8_t)(f | (1u << bit)) : (uint8_t)(f & ~(1u << bit));
    mem_poke(&p->mem, addr, f);
    return 0;
}

// Out-of-range coordinates, or no i16 map, push nothing, and the script sees nil.
int lua54_mget(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    userdata_header* m = current_map(p);
    if (!m) {
        fputs("mget no map\n", stdout);
        return 0;
    }
    int64_t x = fwc_intp(L, 1, 0), y = fwc_intp(L, 2, 0);
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return 0;
    int16_t v;
    // Cells are row-major 16-bit values, copied with memcpy rather than read through a cast
    // pointer; e.g. width 128, x 3, y 2 gives byte offset (2*128+3)*2 = 518.
    memcpy(&v, userdata_data(m) + (y * (int64_t)m->width + x) * 2, 2);
    // The cell is read signed, so 0xFFFF comes back as -1.
    lua_pushinteger(L, v);
    return 1;
}

int lua54_mset(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    userdata_header* m = current_map(p);
    if (!m) {
        fputs("mset no map\n", stdout);
        return 0;
    }
    int64_t x = fwc_intp(L, 1, 0), y = fwc_intp(L, 2, 0);
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return 0;
    // Only the low 16 bits are stored; e.g. 65537 becomes 1.
    uint16_t v = (uint16_t)(fwc_intp(L, 3, 0) & 0xFFFF);
    memcpy(userdata_data(m) + (y * (int64_t)m->width + x) * 2, &v, 2);
    return 0;
}

// An f64 array as argument 1 draws a batch of rows (sprite, x, y, flip-x, flip-y). Any other
// argument 1 is a single sprite followed by x, y and optional flip flags.
int lua54_spr(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    userdata_header* t = draw_target_of(p);
    gfx_view v;
    userdata_header* a = ud_check(L, 1);
    if (a && userdata_is_type(a, UTYPE_F64)) {
        batch b;
        batch_args(L, a, 5, b);
        draw_view(v, p);
        int64_t drawn = 0;
        int64_t n = batch_each(b, [&](const double* r, int64_t c) {
            // The sprite number is floored; negatives become huge when cast to unsigned and are
            // dropped by the 16384 bound.
            uint64_t s = (uint64_t)fwc_floor_to_i64(col_or(r, c, 0, 0));
            if (s >= 16384) return;
            const userdata_header* sp = static_cast<const userdata_header*>(p->sprites[s]);
            if (!sp) return;
            // Batch coordinates get no camera subtraction here, unlike the single-sprite path
            // below.
            int64_t x = fwc_floor_to_i64(col_or(r, c, 1, 0)), y = fwc_floor_to_i64(col_or(r, c, 2, 0));
            // A flip is requested by a negative column value, not a truthy one; a missing column
            // defaults to 0, which means no flip.
            bool fx = col_or(r, c, 3, 0) < 0, fy = col_or(r, c, 4, 0) < 0;
            drawn += draw_spr(v, sp, t, 0, 0, x, y, sp->width, sp->height, fx, fy);
        });
        // The charge is 3 per batch row, or 1 when batch_each returns a negative count, plus a
        // third of the summed draw_spr results.
        spend_cpu(n < 0 ? 1 : 3 * n);
        if (drawn > 0) spend_cpu(drawn / 3);
        return 0;
    }
    const userdata_header* sp = get_sprite_p(L, 1);
    if (!sp) return 0;
    const int n = lua_gettop(L);
    int64_t x = draw_sub_cam(fwc_intp(L, 2, 0), camera_x(p)), y = draw_sub_cam(fwc_intp(L, 3, 0), camera_y(p));
    // A flag counts only when its argument is present and truthy; nil or false leaves it off.
    bool fx = n > 3 && lua_toboolean(L, 4), fy = n > 4 && lua_toboolean(L, 5);
    draw_view(v, p);
    // The charge is a third of draw_spr's result, and integer division makes results under 3 free.
    spend_cpu(draw_spr(v, sp, t, 0, 0, x, y, sp->width, sp->height, fx, fy) / 3);
    return 0;
}

// Draws a source rectangle of a sprite stretched over a destination rectangle. It does this by
// emitting textured lines, either one per destination row or one per destination column.
int lua54_sspr(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    const userdata_header* sp = get_sprite_p(L, 1);
    if (!sp) return 0;
    userdata_header* t = draw_target_of(p);
    const int64_t SW = sp->width, SH = sp->height;
    // Every value is cut to 32 bits so the products below stay in 64.
    int64_t sx = draw_clamp(fwc_intp(L, 2, 0)), sy = draw_clamp(fwc_intp(L, 3, 0));
    // Omitted sizes give a 1:1 copy of the whole sprite: the source size defaults to the sprite
    // size, and the destination size defaults to the source size.
    int64_t sw = draw_clamp(fwc_intp(L, 4, SW)), sh = draw_clamp(fwc_intp(L, 5, SH));
    int64_t dx = draw_sub_cam(fwc_intp(L, 6, 0), camera_x(p)), dy = draw_sub_cam(fwc_intp(L, 7, 0), camera_y(p));
    int64_t dw = draw_clamp(fwc_intp(L, 8, sw)), dh = draw_clamp(fwc_intp(L, 9, sh));
    bool fx = lua_toboolean(L, 10), fy = lua_toboolean(L, 11);
    if (sw < 1 || sh < 1) return 0;
    // A negative destination size mirrors the image: the rectangle is moved to start |dw| earlier
    // and the flip is toggled. E.g. dx 10, dw -4 becomes dx 6, dw 4, flipped.
    if (dw < 0) dx += dw, dw = -dw, fx = !fx;
    if (dh < 0) dy += dh, dh = -dh, fy = !fy;
    // When the source starts left of the sprite, the destination is shifted right by the skipped
    // part scaled to destination pixels; e.g. sx -2, sw 8, dw 16 adds 4 to dx.
    if (sx < 0) dx += (-sx * dw) / sw, sx = 0;
    if (sy < 0) dy += (-sy * dh) / sh, sy = 0;
    // A source start at or past the sprite's far edge draws nothing.
    if (sx >= SW || sy >= SH) return 0;
    // A source running off the right edge is trimmed, and the destination width shrinks in the
    // same ratio; e.g. SW 16, sx 8, sw 16, dw 32 gives sw 8, dw 16.
    if (SW - sx <= sw) dw = dw * (SW - sx) / sw, sw = SW - sx;
    if (SH - sy <= sh) dh = dh * (SH - sy) / sh, sh = SH - sy;
    // Trimming can round a destination size down to 0, which would make the step division below
    // divide by zero.
    if (dw < 1 || dh < 1) return 0;
    // Coordinates sample pixel centres: the first sample is half a step in from the source's near
    // edge and the last half a step in from its far edge. E.g. sw 8, dw 16 gives step 0.5, ua
    // sx+0.25, ub sx+7.75.
    const double stepx = (double)sw / (double)dw, stepy = (double)sh / (double)dh;
    const double ua = (double)sx + stepx / 2, ub = (double)(sx + sw) - stepx / 2;
    const double va = (double)sy + stepy / 2, vb = (double)(sy + sh) - stepy / 2;
    gfx_view v;
    draw_view(v, p);
    // Only lines that can touch the clip rectangle are walked.
    const int64_t cl = p->clip_rect[0], cr = p->clip_rect[1], ct = p->clip_rect[2], cb = p->clip_rect[3];
    int64_t sum = 0;
    // Wide rectangles are walked as rows and tall ones as columns, so fewer, longer lines are
    // drawn.
    if (dw > dh) {
        // Only rows whose screen y falls in [ct, cb) are walked.
        int64_t j0 = std::max<int64_t>(0, ct - dy), j1 = std::min<int64_t>(dh, cb - dy);
        for (int64_t j = j0; j < j1; j++) {
            // A vertical flip counts rows from the bottom, and a horizontal flip swaps the u end
            // points of each line.
            double vv = (double)(fy ? dh - 1 - j : j) * stepy + va;
            sum += draw_tline_sspr(v, sp, t, dx, dy + j, dx + dw - 1, dy + j, fx ? ub : ua, vv, fx ? ua : ub, vv);
        }
    } else {
        // Only columns whose screen x falls in [cl, cr) are walked, mirroring the row case.
        int64_t i0 = std::max<int64_t>(0, cl - dx), i1 = std::min<int64_t>(dw, cr - dx);
        for (int64_t i = i0; i < i1; i++) {
            double u = (double)(fx ? dw - 1 - i : i) * stepx + ua;
            sum += draw_tline_sspr(v, sp, t, dx + i, dy, dx + i, dy + dh - 1, u, fy ? vb : va, u, fy ? va : vb);
        }
    }
    // The charge is a third of the counts summed over every line.
    spend_cpu(sum / 3);
    return 0;
}

// Each 16-bit map cell holds a sprite number in its low 13 bits and transpose, x-mirror and
// y-mirror flags in bits 13, 14 and 15. The cells are drawn as a grid of cell_w by cell_h pixels,
// starting at X, Y.
int lua54_draw_map(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    userdata_header* m = ud_check(L, 1);
    if (!m || !userdata_is_type(m, UTYPE_I16)) return 0;
    userdata_header* t = draw_target_of(p);
    const int64_t MW = m->width, MH = m->height;
    constexpr int64_t CELL_LIM = (int64_t)1 << 24;
    int64_t cx = draw_clamp(fwc_intp(L, 2, 0)), cy = draw_clamp(fwc_intp(L, 3, 0));
    int64_t X = draw_sub_cam(fwc_intp(L, 4, 0), camera_x(p)), Y = draw_sub_cam(fwc_intp(L, 5, 0), camera_y(p));
    // Width and height default to the rest of the map from the start cell.
    int64_t cw = draw_clamp(fwc_intp(L, 6, MW - cx)), ch = draw_clamp(fwc_intp(L, 7, MH - cy));
    int64_t layers = fwc_intp(L, 8, 0);
    uint8_t dcw = mem_peek(&p->mem, DRAW_REG_MAP_CELL_W), dch = mem_peek(&p->mem, DRAW_REG_MAP_CELL_H);
    // The cell size comes from the argument, else from the map cell-size register, else 256 when
    // that register reads 0.
    int64_t cell_w = draw_clamp(fwc_intp(L, 9, dcw ? dcw : 256), CELL_LIM);
    int64_t cell_h = draw_clamp(fwc_intp(L, 10, dch ? dch : 256), CELL_LIM);
    if (cell_w < 1 || cell_h < 1) return 0;
    // A negative start cell moves the origin right by the skipped cells and shortens the width;
    // e.g. cx -2, cell_w 8 gives X += 16, cw -= 2, cx 0.
    if (cx < 0) X -= cx * cell_w, cw += cx, cx = 0;
    // The width is then cut to the cells the map actually has past cx.
    cw = std::min(cw, MW - cx);
    if (cw < 1) return 0;
    if (cy < 0) Y -= cy * cell_h, ch += cy, cy = 0;
    ch = std::min(ch, MH - cy);
    if (ch < 1) return 0;
    const int64_t CL = p->clip_rect[0], CR = p->clip_rect[1], CT = p->clip_rect[2], CB = p->clip_rect[3];
    // Cells wholly left of or above the clip are skipped, and truncating division keeps a partly
    // visible cell. E.g. CL 0, X -20, cell_w 8 gives i0 2, whose pixels start at -4.
    int64_t i0 = (CL - X) / cell_w, j0 = (CT - Y) / cell_h;
    if (i0 < 0) i0 = 0;
    if (j0 < 0) j0 = 0;
    // Whole cells lying past the clip's right or bottom edge are dropped, and from here on cw and
    // ch serve as loop end indices. E.g. X 0, cell 8, cw 10, CR 60 removes 2 cells.
    if (cell_w * cw + X - CR > 0) cw -= (cell_w * cw + X - CR) / cell_w;
    if (cell_h * ch + Y - CB > 0) ch -= (cell_h * ch + Y - CB) / cell_h;
    // Sprite 0 is skipped unless bit 3 (value 8) of PRINT_REG_FLAGS is set.
    const bool draw_zero = (mem_peek(&p->mem, PRINT_REG_FLAGS) & 8) != 0;
    gfx_view v;
    draw_view(v, p);
    const uint8_t* cells = userdata_data(m);
    int64_t drawn = 0;
    for (int64_t j = j0; j < ch; j++) {
        for (int64_t i = i0; i < cw; i++) {
            uint16_t c;
            memcpy(&c, cells + ((cy + j) * MW + cx + i) * 2, 2);
            // The low 13 bits select the sprite, so the index is at most 8191.
            int64_t n = c & 0x1FFF;
            const userdata_header* S = static_cast<const userdata_header*>(p->sprites[n]);
            if (!S || (n == 0 && !draw_zero)) continue;
            // A non-zero layers mask keeps only sprites sharing at least one flag bit with it.
            if (layers != 0 && (sprite_flags(p, n) & layers) == 0) continue;
            const int64_t PX = X + i * cell_w, PY = Y + j * cell_h;
            const int64_t SW = S->width, SH = S->height;
            const bool tr = (c >> 13) & 1, mx = (c >> 14) & 1, my = (c >> 15) & 1;
            // A sprite that exactly fills the cell and is not transposed is drawn with draw_spr,
            // applying only mirroring.
            if (SW == cell_w && SH == cell_h && !tr) {
                drawn += draw_spr(v, S, t, 0, 0, PX, PY, SW, SH, mx, my);
                continue;
            }
            // Any other sprite is drawn as one stretched textured line per cell row, and rows
            // outside the clip's top and bottom are skipped.
            int64_t r0 = std::max<int64_t>(0, CT - PY), r1 = std::min<int64_t>(cell_h, CB - PY);
            for (int64_t r = r0; r < r1; r++) {
                int64_t rr = my ? cell_h - 1 - r : r;
                double ua, ub, vv;
                if (!tr) {
                    // Without transposition, each row samples one source row at its centre across
                    // the full source width, and x-mirror swaps the u ends. E.g. SH 16, cell_h 8
                    // gives sv 2, so row 3 samples v 7.
                    double sv = (double)SH / (double)cell_h, su = (double)SW / (double)cell_w;
                    vv = (double)rr * sv + sv / 2;
                    ua = su / 2, ub = (double)SW - su / 2;
                    if (mx) std::swap(ua, ub);
                    drawn += draw_tline_sspr(v, S, t, PX, PY + r, PX + cell_w - 1, PY + r, ua, vv, ub, vv);
                } else {
                    // With transposition, each screen row reads down one source column: u steps by
                    // SW/cell_h per row while v spans the sprite height, and x-mirror reverses v.
                    double su = (double)SW / (double)cell_h, sv = (double)SH / (double)cell_w;
                    double u = (double)rr * su + su / 2;
                    double va = sv / 2, vb = (double)SH - sv / 2;
                    if (mx) std::swap(va, vb);
                    drawn += draw_tline_sspr(v, S, t, PX, PY + r, PX + cell_w - 1, PY + r, u, va, u, vb);
                }
            }
        }
    }
    // The charge is 2 for every cell in the visible range, drawn or skipped, plus a third of the
    // summed line counts.
    spend_cpu(2 * std::max<int64_t>(0, cw - i0) * std::max<int64_t>(0, ch - j0));
    spend_cpu(drawn / 3);
    return 0;
}

// An f64 array draws many lines, at 12 columns per row. Otherwise argument 1 must itself be the
// sprite array, not a sprite number, followed by the coordinates.
int lua54_tline3d(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    userdata_header* t = draw_target_of(p);
    userdata_header* a = ud_check(L, 1);
    if (!a) return 0;
    gfx_view v;
    if (userdata_is_type(a, UTYPE_F64)) {
        batch b;
        batch_args(L, a, 12, b);
        draw_view(v, p);
        int64_t drawn = 0;
        batch_each(b, [&](const double* r, int64_t c) {
            // The sprite number is masked to 0..8191 rather than range-checked as in spr's batch.
            int64_t s = fwc_floor_to_i64(col_or(r, c, 0, 0)) & 0x1FFF;
            const userdata_header* sp = static_cast<const userdata_header*>(p->sprites[s]);
            if (!sp) return;
            double cx = camera_x(p), cy = camera_y(p);
            double x0 = col_or(r, c, 1, 0) - cx, y0 = col_or(r, c, 2, 0) - cy;
            double x1 = col_or(r, c, 3, 0) - cx, y1 = col_or(r, c, 4, 0) - cy;
            double ua = col_or(r, c, 5, 0), va = col_or(r, c, 6, 0);
            // Missing end texture coordinates default to the start plus the screen span, one texel
            // per pixel; e.g. x0 10, x1 30, ua 4 gives ub 24.
            double ub = col_or(r, c, 7, ua + (x1 - x0)), vb = col_or(r, c, 8, va + (y1 - y0));
            double wa = col_or(r, c, 9, 1), wb = col_or(r, c, 10, 1);
            uint32_t flags = (uint32_t)fwc_floor_to_i64(col_or(r, c, 11, 0));
            int64_t d = draw_tline3d(v, sp, t, flags, wa, wb, x0, y0, x1, y1, ua, va, ub, vb);
            if (d > 0) drawn += d;
        });
        // The batch cost is 1 plus the sum of the positive counts, with no division by three.
        spend_cpu(1);
        if (drawn > 0) spend_cpu(drawn);
        return 0;
    }
    // Fewer than four arguments draw nothing; y1 may still be absent and then defaults to 0.
    if (lua_gettop(L) < 4) return 0;
    const double cx = camera_x(p), cy = camera_y(p);
    double x0 = num_or(L, 2, 0) - cx, y0 = num_or(L, 3, 0) - cy;
    double x1 = num_or(L, 4, 0) - cx, y1 = num_or(L, 5, 0) - cy;
    double ua = num_or(L, 6, 0), va = num_or(L, 7, 0);
    double ub = num_or(L, 8, ua + (x1 - x0)), vb = num_or(L, 9, va + (y1 - y0));
    double wa = num_or(L, 10, 1), wb = num_or(L, 11, 1);
    uint32_t flags = (uint32_t)fwc_intp(L, 12, 0);
    draw_view(v, p);
    // The single form is charged draw_tline3d's full return value.
    spend_cpu(draw_tline3d(v, a, t, flags, wa, wb, x0, y0, x1, y1, ua, va, ub, vb));
    return 0;
}
