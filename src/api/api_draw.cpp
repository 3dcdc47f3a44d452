// Draw state bindings (draw target, clip, camera, pen, cursor, fill
// pattern, palettes, transparency) and the shape bindings.
#include "api/api_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "api/api.h"
#include "api/api_args.h"
#include "gfx/twscii.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata.h"

// ---------------------------------------------------------------------------
// Shared draw state

namespace {

inline fwc_page_table* M(process_record* p) { return &p->mem; }
// Reads return the register word as a signed 32-bit value. Writes keep only the low 32 bits of v,
// so a value of 0x1_0000_0005 is stored as 5.
inline int32_t rd32(process_record* p, uint32_t a) { return (int32_t)mem_peek4(M(p), a); }
inline void wr32(process_record* p, uint32_t a, int64_t v) { mem_poke4(M(p), a, (uint32_t)v); }

// draw_words[1] bit 0: the inverted-fill flag.
constexpr uint64_t INVERTED_FILL = 1;

}  // namespace

// Converts the 8 raw clip register bytes against the current draw target into left, right, top and
// bottom, and caches them in clip_rect. It also copies the raw bytes into draw_words[0]. Without a
// target nothing changes. Each binding that writes the clip registers calls this afterwards so
// that the cache follows the registers.
void refresh_clip_rect(process_record* p) {
    userdata_header* t = draw_target_of(p);
    if (!t) return;
    uint8_t regs[8];
    mem_read_bytes(M(p), GFX_REG_CLIP, regs, 8);
    int32_t l, r, tp, b;
    gfx_clip_from_regs(regs, t, &l, &r, &tp, &b);
    p->clip_rect[0] = l, p->clip_rect[1] = r, p->clip_rect[2] = tp, p->clip_rect[3] = b;
    memcpy(&p->draw_words[0], regs, 8);
}

// Gives the current process only when it has a draw target. It first refreshes the clip from the
// registers, so pokes a script made to them take effect before anything is drawn. Otherwise it
// returns null.
process_record* drawing_proc() {
    process_record* p = cproc;
    if (!p || !draw_target_of(p)) return nullptr;
    refresh_clip_rect(p);
    return p;
}

// Expands a 16-bit pattern into 8 row bytes. Nibble i, counted from bits 12-15 down, is
// bit-reversed and repeated in both halves of row i, and rows 4-7 repeat rows 0-3. Example: 0x8000
// gives nibble 8, reversed to 1, so the rows are {0x11,0,0,0,0x11,0,0,0}.
void fillp_16(process_record* p, uint32_t pat) {
    auto rev4 = [](uint32_t n) { return ((n & 1) << 3) | ((n & 2) << 1) | ((n & 4) >> 1) | ((n & 8) >> 3); };
    uint8_t b[8];
    for (int i = 0; i < 4; i++) {
        uint32_t n = rev4((pat >> (12 - 4 * i)) & 15);
        b[i] = b[i + 4] = (uint8_t)(n | (n << 4));
    }
    mem_write_bytes(M(p), GFX_REG_FILLP, b, 8);
}

// Bits 0-15 become the pen. When bit 32 is set, bits 16-31 are applied as a fill pattern. Bit 35
// only ever turns the inverted-fill flag on, never off. Example: 0x1_5A5A_0007 sets pen 7 and
// pattern 0x5A5A.
void set_colp(process_record* p, int64_t c) {
    mem_poke2(M(p), GFX_REG_PEN, (uint32_t)(c & 0xFFFF));
    if ((c >> 32) & 1) fillp_16(p, (uint32_t)((c >> 16) & 0xFFFF));
    if ((c >> 35) & 1) p->draw_words[1] |= INVERTED_FILL;
}

void colp_arg(lua_State* L, int i) {
    // Only a number argument changes the pen; nil or a missing argument keeps the current one. It
    // always acts on cproc.
    if (lua_type(L, i) == LUA_TNUMBER) set_colp(cproc, fwc_intp(L, i, 0));
}

// The pen register is sign-extended from 16 bits, so 0xFFFF reads as -1.
int32_t draw_pen(process_record* p) { return (int16_t)mem_peek2(M(p), GFX_REG_PEN); }
bool draw_inverted_fill(process_record* p) { return (p->draw_words[1] & INVERTED_FILL) != 0; }
void draw_set_inverted_fill(process_record* p, bool on) {
    p->draw_words[1] = on ? p->draw_words[1] | INVERTED_FILL : p->draw_words[1] & ~INVERTED_FILL;
}
int32_t camera_x(process_record* p) { return rd32(p, GFX_REG_CAMERA_X); }
int32_t camera_y(process_record* p) { return rd32(p, GFX_REG_CAMERA_Y); }

// The inverted-fill flag in draw_words overrides whatever gfx_view_from_process put there.
void draw_view(gfx_view& v, process_record* p) {
    gfx_view_from_process(v, p);
    v.inverted_fill = draw_inverted_fill(p) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Anchors

namespace {

// Only the addresses of these two keys matter; they serve as light keys in the keep table.
const char anchor_key = 0;  // slot -> array
const char mapped_key = 0;  // array -> true, for arrays under mapped pages

// The anchor tables hang off the state's keep table, not the registry: the
// debug library hands the registry to scripts, and a script that could drop
// an anchor could free memory the kernel still writes through.
void registry_table(lua_State* L, const void* key) {
    // Leaves the table stored under key on the stack, net one value pushed. On first use it
    // creates an empty table and stores it.
    lua_pushkeeptable(L);
    if (lua_rawgetp(L, -1, key) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, key);
    lua_remove(L, -2);
}

}  // namespace

void api_anchor(lua_State* L, int64_t slot, int idx) {
    // The index is made absolute first, because registry_table pushes values that would shift a
    // relative index. idx 0 stores nil and so releases the slot.
    if (idx) idx = lua_absindex(L, idx);
    registry_table(L, &anchor_key);
    if (idx) lua_pushvalue(L, idx);
    else lua_pushnil(L);
    lua_rawseti(L, -2, (lua_Integer)slot);
    lua_pop(L, 1);
}

void api_anchor_mapped(lua_State* L, int idx) {
    if (!cproc) return;
    if (idx) idx = lua_absindex(L, idx);
    std::vector<const uint8_t*> ptrs;
    // Collects the host pointer of every page the caller has mapped (one bit per page, 64 pages
    // per mapped_ram word). They are sorted so that lower_bound can search them.
    for (uint32_t page = 0; page < MEM_PAGE_COUNT; page++)
        if ((cproc->mapped_ram[page >> 6] >> (page & 63)) & 1) ptrs.push_back(cproc->mem.page_ptr[page]);
    std::sort(ptrs.begin(), ptrs.end());
    // The whole block counts: a record reshaped in place still owns it.
    auto under_pages = [&](int i) {
        // True when a mapped page pointer lies in [lo, hi). lower_bound yields the first pointer
        // at or above lo, and that pointer is inside the block only if it is below hi.
        const uint8_t* lo = static_cast<const uint8_t*>(lua_touserdata(L, i));
        const uint8_t* hi = lo + lua_rawlen(L, i);
        auto it = std::lower_bound(ptrs.begin(), ptrs.end(), lo);
        return it != ptrs.end() && *it < hi;
    };
    registry_table(L, &mapped_key);
    int tab = lua_gettop(L);
    // Drop the arrays no page points into (clearing a field while
    // traversing is allowed).
    lua_pushnil(L);
    // After the value is popped, the key stays on the stack for the next lua_next. Keys that are
    // not userdata arrays, or that no mapped page points into any more, are set to nil.
    while (lua_next(L, tab)) {
        lua_pop(L, 1);
        if (!ud_check(L, -1) || !under_pages(-1)) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, tab);
        }
    }
    if (idx) {
        // The new array is kept only when a mapped page points into it; otherwise nothing is
        // added.
        if (ud_check(L, idx) && under_pages(idx)) {
            lua_pushvalue(L, idx);
            lua_pushboolean(L, 1);
            lua_rawset(L, tab);
        }
    }
    lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// State bindings

int lua54__set_draw_target(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    process_record* p = cproc;
    if (!u || !p) return 0;
    // The target is anchored so that the script state keeps it alive while the process draws into
    // it. The clip registers are reset to the whole target, with the width and height truncated to
    // 16 bits.
    p->draw_target = u;
    api_anchor(L, ANCHOR_DRAW_TARGET, 1);
    uint16_t regs[4] = {0, 0, (uint16_t)u->width, (uint16_t)u->height};
    mem_write_bytes(M(p), GFX_REG_CLIP, regs, 8);
    refresh_clip_rect(p);
    return 0;
}

int lua54_clip(lua_State* L) {
    process_record* p = cproc;
    if (!p || !draw_target_of(p)) return 0;
    userdata_header* t = draw_target_of(p);
    refresh_clip_rect(p);
    const int64_t L0 = p->clip_rect[0], R0 = p->clip_rect[1], T0 = p->clip_rect[2], B0 = p->clip_rect[3];
    // Fewer than 4 arguments reset the clip to the whole target. Otherwise a true fifth argument
    // intersects the new box with the old clip, and without it the box is clamped to the target.
    // Example: on a 480x270 target, clip(10,20,1000,50) gives 10,20 to 480,70.
    const int64_t W = t->width, H = t->height;
    int64_t x0, y0, x1, y1;
    if (lua_gettop(L) < 4) {
        x0 = 0, y0 = 0, x1 = W, y1 = H;
    } else {
        int64_t x = draw_clamp(fwc_intp(L, 1, 0)), y = draw_clamp(fwc_intp(L, 2, 0));
        int64_t w = draw_clamp(fwc_intp(L, 3, 0)), h = draw_clamp(fwc_intp(L, 4, 0));
        if (lua_toboolean(L, 5)) {
            auto in = [](int64_t v, int64_t lo, int64_t hi) { return std::max(std::min(v, hi), lo); };
            x0 = in(x, L0, R0), y0 = in(y, T0, B0), x1 = in(x + w, L0, R0), y1 = in(y + h, T0, B0);
        } else {
            x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
            x1 = std::max<int64_t>(std::min(x + w, W), 0), y1 = std::max<int64_t>(std::min(y + h, H), 0);
        }
    }
    uint16_t regs[4] = {(uint16_t)x0, (uint16_t)y0, (uint16_t)x1, (uint16_t)y1};
    mem_write_bytes(M(p), GFX_REG_CLIP, regs, 8);
    refresh_clip_rect(p);
    // The first four results give the clip in force before this call, as x, y, width and height.
    lua_pushinteger(L, L0);
    lua_pushinteger(L, T0);
    lua_pushinteger(L, R0 - L0);
    lua_pushinteger(L, B0 - T0);
    // The last result is computed from the refreshed rectangle, so it is true when the new clip is
    // empty.
    lua_pushboolean(L, p->clip_rect[1] <= p->clip_rect[0] || p->clip_rect[3] <= p->clip_rect[2]);
    return 5;
}

int lua54_camera(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    // The old camera is returned; missing arguments reset the camera to 0,0.
    int32_t ox = camera_x(p), oy = camera_y(p);
    wr32(p, GFX_REG_CAMERA_X, fwc_intp(L, 1, 0));
    wr32(p, GFX_REG_CAMERA_Y, fwc_intp(L, 2, 0));
    lua_pushinteger(L, ox);
    lua_pushinteger(L, oy);
    return 2;
}

int lua54_color(lua_State* L) {
    if (!cproc) return 0;
    // With no argument the pen becomes 6. Only the low 16 bits are stored, so the high bits that
    // set_colp reads are ignored here.
    mem_poke2(M(cproc), GFX_REG_PEN, (uint32_t)(fwc_intp(L, 1, 6) & 0xFFFF));
    return 0;
}

int lua54_cursor(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    wr32(p, PRINT_REG_CURSOR_X, fwc_intp(L, 1, 0));
    wr32(p, PRINT_REG_CURSOR_Y, fwc_intp(L, 2, 0));
    colp_arg(L, 3);
    return 0;
}

int lua54_fillp(lua_State* L) {
    process_record* p = cproc;
    if (!p || !draw_target_of(p)) return 0;
    // Eight arguments give one row byte each, bit-reversed so that bit 0 becomes bit 7 (a row
    // value of 1 becomes 0x80). Any other count reads argument 1 as a 4x4 pattern through
    // fillp_16.
    if (lua_gettop(L) == 8) {
        uint8_t b[8];
        for (int i = 0; i < 8; i++) {
            uint8_t v = (uint8_t)fwc_intp(L, i + 1, 0), r = 0;
            for (int k = 0; k < 8; k++) r |= (uint8_t)(((v >> k) & 1) << (7 - k));
            b[i] = r;
        }
        mem_write_bytes(M(p), GFX_REG_FILLP, b, 8);
    } else {
        fillp_16(p, (uint32_t)(fwc_intp(L, 1, 0) & 0xFFFF));
    }
    return 0;
}

namespace {

void set_palette_entry(process_record* p, int64_t i, int64_t v, int64_t kind) {
    // The low 6 bits of kind pick the target. Kind 0 fills all 64 bytes of colour i's row with
    // v|0xC0 in the table chosen by bits 6-7 of kind|i. Example: kind 0 with i=0x47 gives row 7 of
    // table 1. Kind 1 sets a display palette map byte, and kind 2 sets a 32-bit system palette
    // word.
    switch (kind & 63) {
    case 0: {
        int64_t t = ((kind | i) >> 6) & 3;
        mem_memset(M(p), (int32_t)(MEM_COLOUR_TABLES + t * GFX_COLTAB_SIZE + (i & 63) * 64),
                   (int32_t)((v & 0xFF) | 0xC0), 64);
        break;
    }
    case 1: mem_poke(M(p), MEM_DISPLAY_PALETTE_MAP + (uint32_t)(i & 63), (uint8_t)(v & 63)); break;
    case 2: mem_poke4(M(p), MEM_PALETTES + 4 * (uint32_t)(i & 255), (uint32_t)v); break;
    default: break;
    }
}

void restore_coltabs(process_record* p) {
    for (uint32_t t = 0; t < 4; t++) {
        uint32_t page = (MEM_COLOUR_TABLES >> 12) + t;
        // Only a table whose page has flag bit 1 set is copied back from the defaults. That bit is
        // then cleared and the copy costs 8 per table.
        if (!(M(p)->page_flags[page] & 2)) continue;
        mem_write_bytes(M(p), MEM_COLOUR_TABLES + t * GFX_COLTAB_SIZE, default_coltabs + t * GFX_COLTAB_SIZE,
                        GFX_COLTAB_SIZE);
        M(p)->page_flags[page] &= (uint8_t)~2;
        spend_cpu(8);
    }
}

}  // namespace

int lua54_pal(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    if (lua_type(L, 1) == LUA_TTABLE) {
        int64_t kind = fwc_intp(L, 2, 0);
        int64_t pairs = 0;
        lua_pushnil(L);
        while (lua_next(L, 1)) {
            // Every pair counts towards the cost of 2 per pair, including pairs with non-number
            // keys, which are skipped.
            pairs++;
            if (lua_type(L, -2) == LUA_TNUMBER) set_palette_entry(p, api_exact_int(L, -2), api_exact_int(L, -1), kind);
            lua_pop(L, 1);
        }
        spend_cpu(2 * pairs);
        return 0;
    }
    if (lua_gettop(L) < 2) {
        // pal() or pal(-1) resets all three kinds and also zeroes 120 bytes at the scanline
        // select. pal(0), pal(1) or pal(2) resets only that kind.
        int64_t k = fwc_intp(L, 1, -1);
        if (k == -1) {
            uint8_t zero[120] = {};
            mem_write_bytes(M(p), MEM_SCANLINE_SELECT, zero, sizeof zero);
        }
        if (k == -1 || k == 0) restore_coltabs(p);
        if (k == -1 || k == 1) {
            mem_write_bytes(M(p), MEM_DISPLAY_PALETTE_MAP, default_indexed_pal, 64);
            spend_cpu(1);
        }
        if (k == -1 || k == 2) {
            mem_write_bytes(M(p), MEM_PALETTES, default_system_pal, sizeof default_system_pal);
            spend_cpu(1);
        }
        return 0;
    }
    set_palette_entry(p, fwc_intp(L, 1, 0), fwc_intp(L, 2, 0), fwc_intp(L, 3, 0));
    return 0;
}

int lua54_palt(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    const int n = lua_gettop(L);
    const int32_t a1 = (n >= 1 && lua_type(L, 1) == LUA_TNUMBER) ? api_trunc_i32(L, 1) : 0;
    // Bits 6-7 of the first argument pick which of the four colour tables is written.
    const uint32_t base = MEM_COLOUR_TABLES + (uint32_t)((a1 >> 6) & 3) * GFX_COLTAB_SIZE;
    uint8_t row[64];
    auto write_row = [&](int k, bool transparent, uint8_t bank) {
        // In a transparent row, entry d holds d plus the bank bits. In an opaque row, every entry
        // holds k|0xC0.
        for (int d = 0; d < 64; d++) row[d] = transparent ? (uint8_t)(d | bank) : (uint8_t)(k | 0xC0);
        mem_write_bytes(M(p), base + (uint32_t)k * 64, row, 64);
    };
    if (n < 2) {
        // With one argument, bit k of the mask makes colour k transparent. With none the mask is
        // 1, so only colour 0 is transparent and every other colour is made opaque.
        uint64_t mask = n == 0 ? 1 : (uint64_t)api_exact_int(L, 1);
        for (int k = 0; k < 64; k++) write_row(k, (mask >> k) & 1, 0);
    } else {
        int k = a1 & 63;
        write_row(k, lua_toboolean(L, 2), (uint8_t)(a1 & 0xC0));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Shapes

namespace {

// Script x / y less the camera.
inline int64_t cam_x(lua_State* L, process_record* p, int i, int64_t def = 0) {
    // The script value goes through fwc_intp with default def, then draw_sub_cam takes the camera
    // off it.
    return draw_sub_cam(fwc_intp(L, i, def), camera_x(p));
}
inline int64_t cam_y(lua_State* L, process_record* p, int i, int64_t def = 0) {
    return draw_sub_cam(fwc_intp(L, i, def), camera_y(p));
}

// A row value of a batch less the camera: floor, subtract, truncate.
inline int32_t batch_coord(double v, int32_t cam) { return fwc_double_to_i32(std::floor(v) - (double)cam); }

// One row of a shape batch: its values, the camera, and the pen to draw with.
struct shape_row {
    // Column i of a row shorter than i+1 values reads as 0 through col_or.
    const double* r;
    int64_t c;
    int32_t cx, cy;
    uint32_t pen;
    int32_t x(int64_t i) const { return batch_coord(col_or(r, c, i, 0), cx); }
    int32_t y(int64_t i) const { return batch_coord(col_or(r, c, i, 0), cy); }
};

// The batch form of a shape binding: argument 1 an f64 array whose rows
// hold up to `cols` values, the colour in column pen_col when a row reaches
// it. draw(view, row) draws one row and returns its work count. Charges
// row_cost a row and a third of the work. False when argument 1 is no f64
// array (the plain form applies). Filled shapes clear the inverted-fill
// flag, as their plain forms do.
constexpr int64_t SHAPE_COLS_MAX = 5;
template <class F>
bool shape_batch(lua_State* L, process_record* p, int64_t cols, int64_t pen_col, bool filled, int64_t row_cost,
                 F&& draw) {
    userdata_header* a = ud_check(L, 1);
    if (!a || !userdata_is_type(a, UTYPE_F64)) return false;
    batch b;
    // Columns are capped at SHAPE_COLS_MAX so that each row fits the vals copy below.
    batch_args(L, a, std::min(cols, SHAPE_COLS_MAX), b);
    // Rows that carry no colour column draw with the pen in force when the batch began.
    const uint32_t pen0 = (uint32_t)draw_pen(p);
    if (filled) draw_set_inverted_fill(p, false);
    gfx_view v;
    draw_view(v, p);
    int64_t drawn = 0;
    int64_t n = batch_each(b, [&](const double* r, int64_t c) {
        // Values are read before the colour is applied: the array may be
        // mapped over the registers that the colour writes.
        double vals[SHAPE_COLS_MAX];
        std::copy(r, r + c, vals);
        shape_row row{vals, c, camera_x(p), camera_y(p), pen0};
        // The colour comes from set_colp, so it can also set a fill pattern and the inverted-fill
        // flag. Filled shapes clear the flag first, so only that row's bit 35 turns it on.
        if (c > pen_col) {
            if (filled) draw_set_inverted_fill(p, false);
            set_colp(p, fwc_floor_to_i64(r[pen_col]));
            draw_view(v, p);
            row.pen = (uint32_t)draw_pen(p);
        }
        drawn += draw(v, row);
    });
    // A negative row count from batch_each is charged 1. Otherwise row_cost is charged per row,
    // plus a third of the summed work.
    spend_cpu(n < 0 ? 1 : row_cost * n);
    if (drawn > 0) spend_cpu(drawn / 3);
    return true;
}


int64_t rectfill_op(const gfx_view& v, process_record* p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                    uint32_t pen) {
    userdata_header* t = draw_target_of(p);
    // Inverted fill paints everything outside the box as four rectangles: rows -1..y0-1 and
    // y1+1..H, then the columns left and right of the box over rows y0..y1. The result is the sum
    // of their work.
    if (!draw_inverted_fill(p)) return rectfill(v, t, x0, y0, x1, y1, pen);
    const int64_t W = t->width, H = t->height;
    return rectfill(v, t, -1, -1, W, y0 - 1, pen) + rectfill(v, t, -1, y1 + 1, W, H, pen) +
           rectfill(v, t, -1, y0, x0 - 1, y1, pen) + rectfill(v, t, x1 + 1, y0, W, y1, pen);
}

// Circles: r is clamped so that the box corners stay in 64 bits.
int64_t circ_op(const gfx_view& v, process_record* p, int64_t X, int64_t Y, int64_t r, uint32_t pen, bool fill) {
    userdata_header* t = draw_target_of(p);
    // A negative radius draws nothing and returns -1, except that an inverted filled circle then
    // fills the whole target.
    if (r < 0) {
        if (!fill || !draw_inverted_fill(p)) return -1;
        return rectfill(v, t, 0, 0, (int64_t)t->width - 1, (int64_t)t->height - 1, pen);
    }
    r = std::min<int64_t>(r, (int64_t)1 << 40);
    return fill ? draw_filloval(v, t, X - r, Y - r, X + r, Y + r, pen) : draw_oval(v, t, X - r, Y - r, X + r, Y + r, pen);
}

// Negative work is passed on as -1; otherwise a third of it is charged.
inline void charge_third(int64_t r) { spend_cpu(r < 0 ? -1 : r / 3); }

}  // namespace

int lua54_cls(lua_State* L) {
    process_record* p = cproc;
    if (!p || !draw_target_of(p)) return 0;
    userdata_header* t = draw_target_of(p);
    // The fill covers at most the target's storage bytes and uses the low byte of the colour.
    // Example: 480x270 is 129600 bytes and is charged 2025. It also homes the print cursor.
    uint64_t n = (uint64_t)t->width * t->height;
    n = std::min<uint64_t>(n, ud_storage_bytes(t));
    memset(userdata_data(t), (int)(fwc_intp(L, 1, 0) & 0xFF), (size_t)n);
    wr32(p, PRINT_REG_CURSOR_X, 0);
    wr32(p, PRINT_REG_CURSOR_Y, 0);
    spend_cpu((int64_t)(n / 64));
    return 0;
}

int lua54_pset(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    // The batch columns are x, y and colour, at a cost of 3 a row with no work count. The plain
    // form needs at least two arguments.
    if (shape_batch(L, p, 3, 2, false, 3, [&](const gfx_view& v, const shape_row& r) -> int64_t {
            putpixel(v, draw_target_of(p), r.x(0), r.y(1), r.pen);
            return 0;
        }))
        return 0;
    gfx_view v;
    if (lua_gettop(L) < 2) return 0;
    int32_t x = cam_x(L, p, 1), y = cam_y(L, p, 2);
    colp_arg(L, 3);
    draw_view(v, p);
    putpixel(v, draw_target_of(p), x, y, (uint32_t)draw_pen(p));
    return 0;
}

int lua54_pget(lua_State* L) {
    process_record* p = cproc;
    if (!p || !draw_target_of(p) || lua_gettop(L) < 2) return 0;
    // This reads through cproc rather than drawing_proc, so the clip is not refreshed before the
    // pixel is read.
    lua_pushinteger(L, getpixel(draw_target_of(p), cam_x(L, p, 1), cam_y(L, p, 2)));
    return 1;
}

int lua54_line(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    const int n = lua_gettop(L);
    // With 0 or 1 arguments, the state byte is set to 1 so that the next point starts a new line
    // without drawing; a number argument also sets the colour.
    if (n <= 1) {
        mem_poke(M(p), DRAW_REG_LINE_STATE, 1);
        colp_arg(L, 1);
        return 0;
    }
    const int64_t cx = camera_x(p), cy = camera_y(p);
    int64_t x0, y0, x1, y1;
    if (n <= 3) {
        int64_t x = fwc_intp(L, 1, 0), y = fwc_intp(L, 2, 0);
        // Example: after line(), line(5,5) only stores 5,5. A following line(10,0) then draws
        // between 10,0 and 5,5 and stores 10,0.
        if (mem_peek(M(p), DRAW_REG_LINE_STATE) == 1) {
            mem_poke(M(p), DRAW_REG_LINE_STATE, 0);
            wr32(p, DRAW_REG_LINE_X, x);
            wr32(p, DRAW_REG_LINE_Y, y);
            return 0;
        }
        int64_t px = rd32(p, DRAW_REG_LINE_X), py = rd32(p, DRAW_REG_LINE_Y);
        wr32(p, DRAW_REG_LINE_X, x);
        wr32(p, DRAW_REG_LINE_Y, y);
        colp_arg(L, 3);
        x0 = draw_sub_cam(x, cx), y0 = draw_sub_cam(y, cy), x1 = draw_sub_cam(px, cx), y1 = draw_sub_cam(py, cy);
    } else {
        int64_t a = fwc_intp(L, 1, 0), b = fwc_intp(L, 2, 0), c = fwc_intp(L, 3, 0), d = fwc_intp(L, 4, 0);
        // The four-argument form also stores its end point, so a later two-argument call continues
        // from c,d.
        wr32(p, DRAW_REG_LINE_X, c);
        wr32(p, DRAW_REG_LINE_Y, d);
        colp_arg(L, 5);
        x0 = draw_sub_cam(a, cx), y0 = draw_sub_cam(b, cy), x1 = draw_sub_cam(c, cx), y1 = draw_sub_cam(d, cy);
    }
    gfx_view v;
    draw_view(v, p);
    spend_cpu(draw_line(v, draw_target_of(p), x0, y0, x1, y1, (uint32_t)draw_pen(p)));
    return 0;
}

int lua54_rect(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p || lua_gettop(L) < 4) return 0;
    int64_t x0 = cam_x(L, p, 1), y0 = cam_y(L, p, 2), x1 = cam_x(L, p, 3), y1 = cam_y(L, p, 4);
    colp_arg(L, 5);
    gfx_view v;
    draw_view(v, p);
    userdata_header* t = draw_target_of(p);
    const uint32_t pen = (uint32_t)draw_pen(p);
    // The top edge is always drawn and the bottom edge only when it is a different row. The sides
    // skip the corner rows and are drawn only when the rows are at least 2 apart. Example: y0=0,
    // y1=1 draws just two horizontal lines.
    int64_t sum = draw_line(v, t, x0, y0, x1, y0, pen);
    if (y1 != y0) sum += draw_line(v, t, x0, y1, x1, y1, pen);
    if (std::llabs(y1 - y0) >= 2) {
        int64_t ya = std::min(y0, y1), yb = std::max(y0, y1);
        sum += draw_line(v, t, x0, ya + 1, x0, yb - 1, pen);
        sum += draw_line(v, t, x1, ya + 1, x1, yb - 1, pen);
    }
    charge_third(sum);
    return 0;
}

int lua54_rectfill(lua_State* L) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    // The batch columns are x0, y0, x1, y1 and colour, at a cost of 3 a row. In the plain form the
    // flag is cleared before the colour argument, so only that argument's bit 35 can turn inverted
    // fill on.
    if (shape_batch(L, p, 5, 4, true, 3, [&](const gfx_view& v, const shape_row& r) {
            return rectfill_op(v, p, r.x(0), r.y(1), r.x(2), r.y(3), r.pen);
        }))
        return 0;
    gfx_view v;
    if (lua_gettop(L) < 4) return 0;
    int64_t x0 = cam_x(L, p, 1), y0 = cam_y(L, p, 2), x1 = cam_x(L, p, 3), y1 = cam_y(L, p, 4);
    draw_set_inverted_fill(p, false);
    colp_arg(L, 5);
    draw_view(v, p);
    charge_third(rectfill_op(v, p, x0, y0, x1, y1, (uint32_t)draw_pen(p)));
    return 0;
}

static int circle_binding(lua_State* L, bool fill) {
    process_record* p = drawing_proc();
    if (!p) return 0;
    // Only filled circles have a batch form, with columns x, y, radius and colour; the radius
    // defaults to 4 and negative work counts as 0. For outline circles an array in argument 1
    // falls through to the plain form.
    if (fill && shape_batch(L, p, 4, 3, true, 4, [&](const gfx_view& v, const shape_row& r) -> int64_t {
            const int64_t d = circ_op(v, p, r.x(0), r.y(1), r.c > 2 ? fwc_floor_to_i64(r.r[2]) : 4, r.pen, true);
            return d > 0 ? d : 0;
        }))
        return 0;
    gfx_view v;
    if (lua_gettop(L) < 2) return 0;
    int64_t x = cam_x(L, p, 1), y = cam_y(L, p, 2);
    if (fill) draw_set_inverted_fill(p, false);
    // The colour is applied before the radius is read; the radius defaults to 4.
    colp_arg(L, 4);
    int64_t r = fwc_intp(L, 3, 4);
    draw_view(v, p);
    charge_third(circ_op(v, p, x, y, r, (uint32_t)draw_pen(p), fill));
    return 0;
}

int lua54_circ(lua_State* L) { return circle_binding(L, false); }
int lua54_circfill(lua_State* L) { return circle_binding(L, true); }

static int oval_binding(lua_State* L, bool fill) {
    process_record* p = drawing_proc();
    if (!p || lua_gettop(L) < 4) return 0;
    int64_t x0 = cam_x(L, p, 1), y0 = cam_y(L, p, 2), x1 = cam_x(L, p, 3), y1 = cam_y(L, p, 4);
    if (fill) draw_set_inverted_fill(p, false);
    colp_arg(L, 5);
    gfx_view v;
    draw_view(v, p);
    userdata_header* t = draw_target_of(p);
    const uint32_t pen = (uint32_t)draw_pen(p);
    // Filled ovals are charged a third of their work, while outlines are charged their full work.
    if (fill) charge_third(draw_filloval(v, t, x0, y0, x1, y1, pen));
    else spend_cpu(draw_oval(v, t, x0, y0, x1, y1, pen));
    return 0;
}

int lua54_oval(lua_State* L) { return oval_binding(L, false); }
int lua54_ovalfill(lua_State* L) { return oval_binding(L, true); }
