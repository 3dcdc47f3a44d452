// Text printer.
#include "gfx/twscii.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gfx/gfx_internal.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"

// The context lives in a raw slot of the process record, which print_env_for reinterprets, so it
// must not grow past PROC_PRINT_CONTEXT_BYTES.
static_assert(sizeof(print_context) <= PROC_PRINT_CONTEXT_BYTES, "print context must fit its slot in the record");

int32_t print_max_x = -1000000, print_max_y = -1000000, print_max_set = 0;

namespace {


// Copies straight from the page when all 4 bytes lie in one mapping; otherwise falls back to
// mem_peek4 for a value that crosses mappings.
inline int32_t rd32(print_env& e, uint32_t a) {
    int32_t room;
    const uint8_t* p = mem_ptr(e.mem, a, &room);
    if (room < 4) return (int32_t)mem_peek4(e.mem, a);
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
// The value is cut to 32 bits before storing, so 2^32 + 5 is stored as 5 and the cursor registers
// wrap.
inline void wr32(print_env& e, uint32_t a, int64_t v) {
    int32_t room, w = (int32_t)v;
    uint8_t* p = mem_ptr_w(e.mem, a, &room);
    if (room < 4) return mem_poke4(e.mem, a, (uint32_t)w);
    memcpy(p, &w, 4);
}
inline uint8_t rd8(print_env& e, uint32_t a) { return mem_peek(e.mem, a); }

// Reads n bytes of font data: straight from the page when they lie in one
// mapping, else byte by byte through the memory map.
void read_font(print_env& e, uint32_t addr, uint8_t* out, int n) {
    int32_t room = 0;
    const uint8_t* p = mem_ptr(e.mem, addr & MEM_ADDR_MASK, &room);
    if (room >= n) {
        memcpy(out, p, (size_t)n);
        return;
    }
    for (int i = 0; i < n; i++) out[i] = mem_peek(e.mem, (addr + (uint32_t)i) & MEM_ADDR_MASK);
}

// The shape pixel rule for one colour, with the table rows looked up once:
// r[pattern bit][destination bank] is the row for that source colour.
struct rule_rows {
    const uint8_t* r[2][4];
};
inline rule_rows rule_rows_for(const pix_rule& R, uint32_t colour) {
    rule_rows t;
    const uint8_t src[2] = {(uint8_t)(colour & R.rm), (uint8_t)((colour >> 8) & R.rm)};
    for (int p = 0; p < 2; p++)
        for (int k = 0; k < 4; k++) t.r[p][k] = R.ct[(src[p] >> 6) | k] + (src[p] & 63) * 64;
    return t;
}
// The destination's low six bits pick the column within the precomputed row, and only bits set in
// wm change, as in shape_pixel.
inline uint8_t rule_apply(const rule_rows& t, uint8_t old, unsigned pbit, uint8_t tm, uint8_t wm) {
    const uint8_t d = old & tm;
    const uint8_t nw = t.r[pbit][d >> 6][d & 63];
    return (uint8_t)(old ^ ((nw ^ old) & wm));
}

// Parameter character value.
inline int32_t P(uint8_t c) {
    // Digits give 0 to 9, and any byte from 'a' upward gives its value minus 87 ('a' is 10, 'g' is
    // 16). Everything else, capitals included, gives 0.
    if (c >= '0' && c <= '9') return c - 48;
    if (c >= 97) return c - 87;
    return 0;
}

inline uint8_t hex_val(uint8_t c) {
    if (c >= '0' && c <= '9') return (uint8_t)(c - '0');
    if (c >= 'a' && c <= 'f') return (uint8_t)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (uint8_t)(c - 'A' + 10);
    return 0;
}

void load_font_metrics(print_env& e, uint32_t reg) {
    print_context& c = *e.ctx;
    // The register byte is the high byte of the font's address: 0x56 puts the font at 0x5600, and
    // its first five bytes are the metrics.
    c.font = (int32_t)rd8(e, reg) * 256;
    uint8_t h[8];
    read_font(e, (uint32_t)c.font, h, 8);
    c.char_w = h[0];
    c.wide_w = h[1];
    c.line_h = h[2];
    c.x_off = h[3];
    c.y_off = h[4];
}

// Indices outside the buffer read as 0, so looking ahead for parameters past the end gives 0
// instead of reading outside the buffer.
inline uint8_t at(const print_context& c, int64_t i) { return (i >= 0 && i < c.size) ? c.buf[i] : 0; }

void note_extent(print_env& e) {
    int32_t x = rd32(e, PRINT_REG_CURSOR_X), y = rd32(e, PRINT_REG_CURSOR_Y);
    if (!print_max_set) {
        print_max_x = x, print_max_y = y;
        print_max_set = 1;
    }
    print_max_x = std::max(print_max_x, x);
    print_max_y = std::max(print_max_y, y);
}

// The tallest glyph drawn on the line decides the step down; otherwise line_h is used. For
// example, line_h 6 with a tall glyph of height 12 moves down 12. The pending height is then
// cleared for the next line.
void newline(print_env& e, int32_t* cx, int32_t* cy) {
    print_context& c = *e.ctx;
    *cx = c.home_x;
    // The cursor is a 32-bit register: it wraps like one.
    *cy = (int32_t)(uint32_t)((int64_t)*cy + (c.line_h_pending ? c.line_h_pending : c.line_h));
    c.line_h_pending = 0;
}

int draw_glyph(print_env& e, uint8_t ch) {
    print_context& c = *e.ctx;
    int32_t w = ch >= 128 ? c.wide_w : c.char_w;
    int gflags = 1;
    uint8_t rows[8];
    // Glyph rows are eight bytes at font + code * 8. Bit 0 of font byte 5 turns on per-character
    // width adjustment: one nibble per code at font + code / 2, with the low nibble used for even
    // codes.
    read_font(e, (uint32_t)c.font + ch * 8u, rows, 8);
    uint8_t fflags = 0;
    read_font(e, (uint32_t)c.font + 5, &fflags, 1);
    if (fflags & 1) {
        uint8_t nib = 0;
        read_font(e, (uint32_t)c.font + (ch >> 1), &nib, 1);
        nib = (ch & 1) ? nib >> 4 : nib & 15;
        // The nibble's low three bits map to -4..3 (0 → 0, 3 → 3, 4 → -4, 7 → -1). Bit 3 raises
        // the glyph one row in draw_character.
        w += ((nib + 4) & 7) - 4;
        gflags |= nib & 8;
    }
    return draw_character(e, rows, w, c.line_h, gflags);
}

// Command after code 6 at index p. Returns the wait flag; *consumed gets the
// bytes used.
int command(print_env& e, int32_t p, int32_t* consumed) {
    print_context& c = *e.ctx;
    int32_t q = p + 1;
    bool off = false;
    // A '-' turns a flag command off. As the last byte of the text, it is consumed with code 6 and
    // does nothing.
    if (at(c, q) == '-') {
        if (q + 1 >= c.end) { *consumed = 2; return 0; }
        off = true;
        q++;
    }
    const uint8_t letter = at(c, q);
    const bool on = !off;
    *consumed = q - p + 1;
    int32_t cx = rd32(e, PRINT_REG_CURSOR_X), cy = rd32(e, PRINT_REG_CURSOR_Y);
    auto param = [&](int i) { return P(at(c, q + i)); };
    switch (letter) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        c.wait_frames = (1 << (letter - '1')) - 1;
        return 1;
    case 'c':
        // The parameter is consumed even without a draw target. With one, the whole draw target
        // (not the print target) is filled with the colour, the cursor goes to 0,0, and one unit
        // is charged per 64 bytes.
        if (q + 1 < c.end) {
            *consumed += 1;
            if (e.draw_target) {
                userdata_header* t = e.draw_target;
                int64_t n = (int64_t)t->width * t->height;
                memset(userdata_data(t), P(at(c, q + 1)), (size_t)n);
                wr32(e, PRINT_REG_CURSOR_X, 0);
                wr32(e, PRINT_REG_CURSOR_Y, 0);
                spend_cpu(n / 64);
            }
        }
        return 0;
    case 'd': c.delay = param(1); *consumed += 1; return 0;
    case 'g': wr32(e, PRINT_REG_CURSOR_X, c.home_x); wr32(e, PRINT_REG_CURSOR_Y, c.home_y); return 0;
    case 'h': c.home_x = cx; c.home_y = cy; return 0;
    case 'j':
        // Jump coordinates are parameters in steps of 4 pixels, so 'j' '2' '3' puts the cursor at
        // 8,12.
        wr32(e, PRINT_REG_CURSOR_X, 4 * param(1));
        wr32(e, PRINT_REG_CURSOR_Y, 4 * param(2));
        *consumed += 2;
        return 0;
    case 'r': c.wrap_x = 4 * param(1); c.wrap = 1; *consumed += 1; return 0;
    case 'x': {
        uint8_t h[2];
        read_font(e, (uint32_t)c.font, h, 2);
        c.char_w = param(1);
        // The wide width keeps the font's own difference between its two widths: a font of 4 and 8
        // given width 6 becomes 6 and 10.
        c.wide_w = param(1) + h[1] - h[0];
        *consumed += 1;
        return 0;
    }
    case 'y': c.line_h = param(1); *consumed += 1; return 0;
    case 's': c.tab_w = param(1) * c.char_w; *consumed += 1; return 0;
    case 'w': c.wide = on; return 0;
    case 't': c.tall = on; return 0;
    case '=': c.stripey = on; return 0;
    case 'p': c.dotted = on; return 0;
    case '#': c.solid_bg = on; return 0;
    case 'i': c.invert = on; return 0;
    case 'b': c.border = on; return 0;
    case '$': c.wrap = on; return 0;
    case '@': {
        uint32_t a = 0, n = 0;
        // Four parameters give the address and four more give the byte count, each parameter being
        // one base-16 digit. The bytes after them are poked into memory, no more than the text
        // still holds, and all of them are consumed.
        for (int i = 1; i <= 4; i++) a = a * 16 + (uint32_t)param(i);
        for (int i = 5; i <= 8; i++) n = n * 16 + (uint32_t)param(i);
        int32_t data = q + 9;
        int32_t avail = std::max(0, c.end - data);
        int32_t cnt = (int32_t)std::min<uint32_t>(n, (uint32_t)avail);
        for (int32_t i = 0; i < cnt; i++) mem_poke(e.mem, (a + (uint32_t)i) & MEM_ADDR_MASK, c.buf[data + i]);
        spend_cpu(cnt);
        *consumed += 8 + cnt;
        return 0;
    }
    case '!': {
        uint32_t a = 0;
        for (int i = 1; i <= 4; i++) a = a * 16 + (uint32_t)param(i);
        int32_t data = q + 5;
        int32_t cnt = std::max(0, c.end - data);
        for (int32_t i = 0; i < cnt; i++) mem_poke(e.mem, (a + (uint32_t)i) & MEM_ADDR_MASK, c.buf[data + i]);
        spend_cpu(cnt);
        // The whole rest of the text is used up and the print ends there,
        // without the closing newline.
        *consumed = std::max(c.end - p, q + 1 - p);
        // Zeroing past end removes the closing newline and slack, so the next read at pos finds 0.
        memset(c.buf + c.end, 0, (size_t)(c.size - c.end));
        return 0;
    }
    case '.':
        if (q + 8 < c.end) {
            *consumed += 8;
            return draw_character(e, c.buf + q + 1, 8, 8, 0);
        }
        return 0;
    case ':':
        if (q + 16 < c.end) {
            uint8_t rows[8];
            for (int i = 0; i < 8; i++)
                rows[i] = (uint8_t)(hex_val(c.buf[q + 1 + 2 * i]) * 16 + hex_val(c.buf[q + 2 + 2 * i]));
            *consumed += 16;
            return draw_character(e, rows, 8, 8, 0);
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

void init_print_context(print_context* ctx) { memset(ctx, 0, sizeof *ctx); }

void destroy_print_buffer(print_context* ctx) {
    free(ctx->buf);
    ctx->buf = nullptr;
    ctx->size = ctx->pos = ctx->end = 0;
}

int32_t get_active_print_tab_w(print_env& e) {
    print_context& c = *e.ctx;
    if (c.tab_w) return c.tab_w;
    uint8_t t = 0;
    read_font(e, (uint32_t)c.font + 6, &t, 1);
    return t ? t : 3 * c.char_w;
}

void reset_print_context(print_env& e) {
    print_context& c = *e.ctx;
    uint8_t style = rd8(e, PRINT_REG_STYLE);
    c.dotted = 0;
    // Style bit 0 enables the other style bits. Without it, the border is on and the other effects
    // are off, and bit 7 picks FONT1 only when bit 0 is set.
    if (style & 1) {
        c.border = (style >> 1) & 1;
        c.wide = (style >> 2) & 1;
        c.tall = (style >> 3) & 1;
        c.solid_bg = (style >> 4) & 1;
        c.invert = (style >> 5) & 1;
        c.stripey = (style >> 6) & 1;
    } else {
        c.border = 1;
        c.wide = c.tall = c.solid_bg = c.invert = c.stripey = 0;
    }
    load_font_metrics(e, (style & 1) && (style & 0x80) ? PRINT_REG_FONT1 : PRINT_REG_FONT0);
    c.tab_w = 0;
    if (c.char_w == 0 && c.wide_w == 0 && c.line_h == 0) c.char_w = c.wide_w = c.line_h = 8;
    uint8_t sizes = rd8(e, PRINT_REG_SIZES), wt = rd8(e, PRINT_REG_WIDE_TAB), offs = rd8(e, PRINT_REG_OFFSETS);
    // Each nonzero nibble of these registers overrides the font's value. A high tab nibble n gives
    // n + 1 characters, so n 3 with char_w 4 is 16 pixels.
    if (sizes & 15) c.char_w = sizes & 15;
    if (sizes >> 4) c.line_h = sizes >> 4;
    if (wt & 15) c.wide_w = wt & 15;
    if (wt >> 4) c.tab_w = ((wt >> 4) + 1) * c.char_w;
    if (offs & 15) c.x_off = offs & 15;
    if (offs >> 4) c.y_off = offs >> 4;
}

int draw_character(print_env& e, const uint8_t rows[8], int32_t w, int32_t h, int glyph_flags) {
    print_context& c = *e.ctx;
    int32_t cx = rd32(e, PRINT_REG_CURSOR_X), cy = rd32(e, PRINT_REG_CURSOR_Y);
    // A one-off character (code 11) keeps the position saved by the previous glyph and never
    // wraps. Wrapping compares against the unscaled width.
    if (!c.one_off) {
        c.saved_x = cx, c.saved_y = cy;
        if (c.wrap && (int64_t)cx > (int64_t)c.wrap_x - w) newline(e, &cx, &cy);
    }
    int sx = 1, sy = 1;
    bool skip_cols = false, skip_rows = false;
    // Dotted doubles both axes and blanks every odd row and column. Stripey blanks only along the
    // axes that are doubled.
    if (c.dotted) {
        sx = sy = 2;
        skip_cols = skip_rows = true;
    } else {
        if (c.wide) sx = 2;
        if (c.tall) sy = 2;
        if (c.stripey) skip_cols = c.wide, skip_rows = c.tall;
    }
    const int64_t W = (int64_t)w * sx, H = (int64_t)h * sy;
    // With the border on and glyph flag bit 0 set, the cell grows by one scaled pixel to the left
    // and above. The cursor subtracts the camera to get screen coordinates, and glyph flag 8 lifts
    // the glyph one row.
    const int64_t bx = (c.border && (glyph_flags & 1)) ? sx : 0, by = (c.border && (glyph_flags & 1)) ? sy : 0;
    const int64_t x0 = (int64_t)cx + c.x_off - rd32(e, GFX_REG_CAMERA_X) - bx;
    const int64_t y0 = (int64_t)cy + c.y_off - rd32(e, GFX_REG_CAMERA_Y) - ((glyph_flags & 8) ? 1 : 0);
    userdata_header* t = c.target;
    if (t) {
        gfx_clip clip = gfx_effective_clip(e.view, t);
        // A glyph entirely left or right of the clip columns draws nothing
        // (its scaled width and border count).
        if (!(x0 + bx + W <= clip.l || x0 >= clip.r)) {
            const int gh = std::min(h, 8);
            // Rows run from -by (the border row) to H - 1 and columns from -bx to W - 1, both cut
            // to the clip. An empty range draws nothing.
            const int64_t r0 = std::max(-by, clip.t - y0), r1 = std::min(H - 1, clip.b - 1 - y0);
            const int64_t k0 = std::max(-bx, clip.l - x0 - bx), k1 = std::min(W - 1, clip.r - 1 - x0 - bx);
            const pix_rule R = make_rule(e.view, e.view.shape_mask);
            uint8_t* data = userdata_data(t);
            const int64_t stride = t->width;
            const uint32_t pen = c.pen;
            // Scales are 1 or 2, so the divisions by them are shifts; r and
            // k never go below -scale, which keeps the shifted values >= 0.
            const int shx = sx - 1, shy = sy - 1;
            const bool inv = c.invert;
            const rule_rows P = rule_rows_for(R, pen);
            const uint8_t tm = R.tm, wm = R.wm;
            if (c.solid_bg) {
                // The background box is exactly the glyph's cell with its
                // border, so one pass draws the box pixel, then the glyph
                // pixel over it.
                const rule_rows Bg = rule_rows_for(R, c.bg);
                // With a zero target mask the box is filled as a span: the
                // old pixel takes no part and the table entry is masked by
                // the read mask (row from the colour's own low bits).
                const bool flat = tm == 0;
                const uint32_t bgc = c.bg;
                const uint8_t flat_c[2] = {
                    (uint8_t)(R.ct[(bgc & R.rm) >> 6][(bgc & 63) * 64] & R.rm),
                    (uint8_t)(R.ct[((bgc >> 8) & R.rm) >> 6][((bgc >> 8) & 63) * 64] & R.rm)};
                for (int64_t r = r0; r <= r1; r++) {
                    // Scaled row r maps to glyph row g. With sy 2, r of -2 and -1 give -1 (the
                    // border), 0 and 1 give 0, and 2 gives 1. Rows outside 0..gh-1 have no bits,
                    // so they are blank unless inverted.
                    int64_t g = ((r + sy) >> shy) - 1;
                    // The row sits in bits 8..15 of B, and column k reads bit ((k + 8 * sx) >>
                    // shx). So k 0 reads bit 8 (the byte's bit 0, leftmost), and the border column
                    // reads bit 7, which is clear.
                    uint32_t B = (g >= 0 && g < gh) ? (uint32_t)rows[g] << 8 : 0;
                    // Inverting also turns on the border and every column outside the glyph byte.
                    if (inv) B = ~B;
                    if (skip_rows && (r & 1)) B = 0;
                    const int64_t y = y0 + r;
                    const uint32_t pb = R.pat[y & 7];
                    const int64_t xb = x0 + bx;
                    uint8_t* row = data + y * stride + xb;
                    for (int64_t k = k0; k <= k1; k++) {
                        const unsigned pbit = (pb >> ((xb + k) & 7)) & 1;
                        uint8_t v = flat ? (uint8_t)(row[k] ^ ((flat_c[pbit] ^ row[k]) & wm))
                                         : rule_apply(Bg, row[k], pbit, tm, wm);
                        const bool on = !(skip_cols && (k & 1)) && ((B >> (((k + 8 * sx) >> shx) & 31)) & 1);
                        if (on) v = rule_apply(P, v, pbit, tm, wm);
                        row[k] = v;
                    }
                }
            }
            for (int64_t r = r0; r <= r1 && !c.solid_bg; r++) {
                if (skip_rows && (r & 1)) continue;
                int64_t g = ((r + sy) >> shy) - 1;
                uint32_t B = (g >= 0 && g < gh) ? (uint32_t)rows[g] << 8 : 0;
                if (inv) B = ~B;
                if (!B) continue;
                const int64_t y = y0 + r;
                const uint32_t pb = R.pat[y & 7];
                const int64_t xb = x0 + bx;
                uint8_t* row = data + y * stride + xb;
                for (int64_t k = k0; k <= k1; k++) {
                    if (skip_cols && (k & 1)) continue;
                    if ((B >> (((k + 8 * sx) >> shx) & 31)) & 1)
                        row[k] = rule_apply(P, row[k], (pb >> ((xb + k) & 7)) & 1, tm, wm);
                }
            }
            // The cost is a third of the scaled cell, rounded: w 4 and H 6 at scale 1 charge (24 +
            // 1) / 3 = 8.
            spend_cpu(((int64_t)sx * w * H + 1) / 3);
        }
    }
    c.last_w = (int32_t)W;
    // The cursor advances by the scaled width even when the glyph was clipped or there is no
    // target. The tallest height drawn feeds the next newline.
    cx = (int32_t)(cx + W);
    c.line_h_pending = (int32_t)std::max<int64_t>(c.line_h_pending, H);
    // After a one-off character, the cursor returns to the position that code 11 stashed.
    if (c.one_off) {
        cx = c.saved_x, cy = c.saved_y;
        c.one_off = 0;
    }
    wr32(e, PRINT_REG_CURSOR_X, cx);
    wr32(e, PRINT_REG_CURSOR_Y, cy);
    if (c.delay >= 1) {
        c.wait_frames = c.delay - 1;
        return 1;
    }
    return 0;
}

int tallow_print_char(print_env& e) {
    print_context& c = *e.ctx;
    const int32_t p = c.pos;
    const uint8_t ch = at(c, p);
    if (ch == 0) return 0;
    const bool has_param = p + 1 < c.end;
    int32_t consumed = 1;
    int wait = 0;
    bool repeatable = true;
    int32_t cx = rd32(e, PRINT_REG_CURSOR_X), cy = rd32(e, PRINT_REG_CURSOR_Y);
    // Codes 1 to 6 with no byte after them inside the text are drawn as glyphs instead of taking a
    // parameter.
    if (ch >= 1 && ch <= 6 && !has_param) {
        wait = draw_glyph(e, ch);
    } else {
        switch (ch) {
        case 1: {
            // Code 1 repeats the next character. For example, '3' sets repeat to 2, and pos stays
            // on that character while repeat counts down, so it is drawn three times.
            int32_t n = P(at(c, p + 1));
            repeatable = false;
            consumed = n == 0 ? 3 : 2;
            c.repeat = n > 0 ? n - 1 : 0;
            break;
        }
        case 2: c.bg = (uint8_t)(P(at(c, p + 1)) & 63); c.solid_bg = 1; consumed = 2; break;
        // Cursor nudges subtract 16 from the parameter: '0' moves -16, 'g' moves 0, and 'i' moves
        // +2.
        case 3: wr32(e, PRINT_REG_CURSOR_X, (int64_t)cx + P(at(c, p + 1)) - 16); consumed = 2; break;
        case 4: wr32(e, PRINT_REG_CURSOR_Y, (int64_t)cy + P(at(c, p + 1)) - 16); consumed = 2; break;
        case 5:
            wr32(e, PRINT_REG_CURSOR_X, (int64_t)cx + P(at(c, p + 1)) - 16);
            wr32(e, PRINT_REG_CURSOR_Y, (int64_t)cy + P(at(c, p + 2)) - 16);
            consumed = 3;
            break;
        case 6: wait = command(e, p, &consumed); break;
        case 8: wr32(e, PRINT_REG_CURSOR_X, (int64_t)cx - c.last_w); break;
        case 9: {
            int32_t tab = get_active_print_tab_w(e);
            if (tab > 0) {
                uint8_t fflags = 0;
                read_font(e, (uint32_t)c.font + 5, &fflags, 1);
                int64_t m = (fflags & 2) ? c.home_x : 0;
                // Tabs snap to the next multiple of the tab width, counted from home_x when font
                // flag bit 1 is set. For example, tab 16 from x 20 gives 36, less 36 % 16, which
                // is 32.
                int64_t x = (int64_t)cx - m + tab;
                x -= x % tab;
                wr32(e, PRINT_REG_CURSOR_X, x + m);
            }
            break;
        }
        case 10: newline(e, &cx, &cy); wr32(e, PRINT_REG_CURSOR_X, cx); wr32(e, PRINT_REG_CURSOR_Y, cy); break;
        case 11: {
            int32_t n = P(at(c, p + 1));
            // The cursor swaps with the position saved by the last glyph, so the next character is
            // drawn relative to that one and the cursor comes back after it. For example, n of 'a'
            // (10) gives 0 across and -6 down.
            std::swap(cx, c.saved_x);
            std::swap(cy, c.saved_y);
            c.one_off = 1;
            wr32(e, PRINT_REG_CURSOR_X, (int64_t)cx + (n & 3) - 2);
            wr32(e, PRINT_REG_CURSOR_Y, (int64_t)cy + (n >> 2) - 8);
            consumed = 2;
            break;
        }
        case 12: {
            c.pen = (uint8_t)(P(at(c, p + 1)) & 63);
            mem_poke(e.mem, GFX_REG_PEN, c.pen);
            consumed = 2;
            break;
        }
        case 13: wr32(e, PRINT_REG_CURSOR_X, c.home_x); break;
        case 14: load_font_metrics(e, PRINT_REG_FONT1); break;
        case 15: load_font_metrics(e, PRINT_REG_FONT0); break;
        default: wait = draw_glyph(e, ch); break; // 7 and 16-255
        }
    }
    spend_cpu(std::max<int32_t>(1, consumed));
    note_extent(e);
    if (repeatable && c.repeat > 0) {
        c.repeat--;
    } else {
        // Clamping to size - 1 keeps pos on a zero slack byte even when a command consumed more
        // than remains.
        c.pos = std::min(c.size - 1, p + consumed);
    }
    return wait;
}

int continue_print_text(print_env& e) {
    print_context& c = *e.ctx;
    if (!c.buf) return 0;
    while (c.wait_frames >= 1) {
        c.wait_frames--;
        return 1;
    }
    // Characters are stepped through until one asks to wait or the zero terminator is reached;
    // then the buffer is freed and the print is over.
    while (at(c, c.pos) != 0)
        if (tallow_print_char(e)) return 1;
    destroy_print_buffer(&c);
    return 0;
}

int print_twscii_env(print_env& e, userdata_header* target, const uint8_t* text, int32_t len, int flags,
                     int colours) {
    if (!text) return 0;
    if (len < 0) len = 0;
    if (len > INT32_MAX - 16) len = INT32_MAX - 16; // room for the newline and slack
    print_max_x = print_max_y = -1000000;
    print_max_set = 0;
    print_context& c = *e.ctx;
    destroy_print_buffer(&c);
    init_print_context(&c);
    c.size = len + 6; // text, newline, zero, then four zeros of slack
    c.buf = (uint8_t*)calloc((size_t)c.size, 1);
    if (!c.buf) {
        c.size = 0;
        return 0;
    }
    memcpy(c.buf, text, (size_t)len);
    reset_print_context(e);
    c.pos = 0;
    c.end = len;
    c.wrap = (flags & PRINT_WRAP) ? 1 : 0;
    // Wrapping happens at the view's right clip edge, narrowed to the target's width.
    c.wrap_x = target ? (int32_t)std::min<int64_t>(e.view.clip_r, target->width) : e.view.clip_r;
    // The margin register sets the home column, and the home row is where the cursor stands now.
    c.home_x = rd32(e, PRINT_REG_MARGIN);
    c.home_y = rd32(e, PRINT_REG_CURSOR_Y);
    c.target = target;
    c.pen = (uint8_t)(colours & 63);
    c.bg = (uint8_t)((colours >> 8) & 63);
    c.last_w = c.char_w;
    // Bit 2 of the flags register suppresses the closing newline. The newline sits at index end,
    // past the range that parameters are read from, but before the zero terminator.
    if (!(rd8(e, PRINT_REG_FLAGS) & 4)) c.buf[len] = '\n';
    return continue_print_text(e);
}

void print_env_for(print_env& env, process_record* p) {
    env.mem = &p->mem;
    env.ctx = reinterpret_cast<print_context*>(p->print_context);
    gfx_view_from_process(env.view, p);
    env.draw_target = static_cast<userdata_header*>(p->draw_target);
}

int print_twscii(userdata_header* target, const char* text, int32_t len, int flags, int colours) {
    if (!cproc || !text) return 0;
    print_env env;
    print_env_for(env, cproc);
    return print_twscii_env(env, target, reinterpret_cast<const uint8_t*>(text), len, flags, colours);
}
