// Pieces shared by the rasteriser and the text printer.
#pragma once
#include <cstdint>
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

// Test hook: large-ellipse row walk for every ellipse.
extern bool gfx_force_ellipse_rows;
