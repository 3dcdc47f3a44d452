// Pieces shared by the rasteriser and the text printer.
#pragma once
#include <cstdint>
#include <cstring>

#include "gfx/gfx.h"

// The clip rectangle a primitive works in: the view's rectangle cut to the
// target's own size (left/top inclusive, right/bottom exclusive).
struct gfx_clip {
    int64_t l, r, t, b;
};
gfx_clip gfx_effective_clip(const gfx_view& v, const userdata_header* bmp);

// Spans against an already derived clip; same results as draw_hline and
// draw_hline_inv.
int64_t gfx_span(const gfx_view& v, const gfx_clip& c, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y,
                 uint32_t colour);
int64_t gfx_span_inv(const gfx_view& v, const gfx_clip& c, userdata_header* bmp, int64_t x0, int64_t x1,
                     int64_t y, uint32_t colour);

// The pixel rule's inputs copied out of the view. Stores into a bitmap may
// alias anything a pointer reaches, so hot loops work on a local copy that
// the compiler can keep in registers. make_rule is the one way a primitive
// gets a pixel writer, and it brings the masks of the view the primitive
// draws under (tm: the view's shape_mask or sprite_mask); no mask outlives
// the call that made the rule.
struct pix_rule {
    const uint8_t* ct[4];
    uint8_t rm, wm, tm;
    uint8_t pat[8];
    uint8_t bit(int64_t x, int64_t y) const { return (uint8_t)((pat[y & 7] >> (x & 7)) & 1); }
};
inline pix_rule make_rule(const gfx_view& v, uint8_t tm) {
    pix_rule r;
    for (int i = 0; i < 4; i++) r.ct[i] = v.coltab[i];
    r.rm = v.read_mask, r.wm = v.write_mask, r.tm = tm;
    memcpy(r.pat, v.fillp, 8);
    return r;
}

// Shape pixel rule on one byte.
inline void shape_pixel(const pix_rule& r, uint8_t* p, int64_t x, int64_t y, uint32_t colour) {
    uint8_t src = (uint8_t)((r.bit(x, y) ? colour >> 8 : colour) & r.rm);
    uint8_t old = *p;
    uint8_t dst = old & r.tm;
    uint8_t nw = r.ct[(src | dst) >> 6][(src & 63) * 64 + (dst & 63)];
    *p = old ^ ((nw ^ old) & r.wm);
}

// Sprite pixel rule on one byte: the pattern picks tables 2 and 3.
inline void sprite_pixel(const pix_rule& r, uint8_t* p, uint8_t s, unsigned pat) {
    uint8_t sv = s & r.rm;
    uint8_t old = *p;
    uint8_t d = old & r.tm;
    uint8_t nw = r.ct[((sv | d) >> 6) | (pat << 1)][(sv & 63) * 64 + (d & 63)];
    *p = old ^ ((nw ^ old) & r.wm);
}

// Test hook: large-ellipse row walk for every ellipse.
extern bool gfx_force_ellipse_rows;
// Times a large-ellipse row jump gave up on exactness (expected to stay 0).
extern int64_t gfx_ellipse_inexact;
