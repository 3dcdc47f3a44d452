// Rasteriser. See gfx.h for the draw-state view every primitive works under.
#include "gfx/gfx.h"
#include "gfx/gfx_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fwc_num.h"

using i128 = __int128;

uint8_t default_coltabs[4 * 4096];
uint8_t default_indexed_pal[64];
uint32_t default_system_pal[256];
bool gfx_force_ellipse_rows = false;
int64_t gfx_ellipse_inexact = 0;

const uint32_t system_palette[64] = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA,
    0x2463B0, 0x00A5A1, 0x654688, 0x125359, 0x742F29, 0x452D32, 0xA28879, 0xFFACC5,
    0xB9003E, 0xE26B02, 0x95F042, 0x00B251, 0x64DFF6, 0xBD9ADF, 0xE40DAB, 0xFF8557,
};

void init_default_coltabs() {
    for (int t = 0; t < 4; t++)
        for (int r = 0; r < 64; r++)
            for (int d = 0; d < 64; d++) {
                uint8_t e;
                if (t == 0) e = r == 0 ? (uint8_t)d : (uint8_t)(r | 0xC0);
                else e = (uint8_t)(d | (t << 6));
                default_coltabs[t * 4096 + r * 64 + d] = e;
            }
    for (int i = 0; i < 64; i++) default_indexed_pal[i] = (uint8_t)i;
    for (int i = 0; i < 256; i++) default_system_pal[i] = system_palette[i & 63];
}

static inline uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

void gfx_view_load_regs(gfx_view& v, const uint8_t* r, const uint8_t* const coltab[4]) {
    for (int t = 0; t < 4; t++) v.coltab[t] = coltab[t];
    memcpy(v.fillp, r, 8);
    v.read_mask = r[0x08];
    v.write_mask = r[0x09];
    v.sprite_mask = r[0x0A];
    v.shape_mask = r[0x0B];
    v.tline_ox = (int16_t)rd16(r + 0x30);
    v.tline_oy = (int16_t)rd16(r + 0x32);
    v.tline_wx = rd16(r + 0x34);
    v.tline_wy = rd16(r + 0x36);
}

void gfx_clip_from_regs(const uint8_t* r, const userdata_header* target, int32_t* l, int32_t* rr, int32_t* t,
                        int32_t* b) {
    int32_t W = target ? (int32_t)std::min<uint32_t>(target->width, INT32_MAX) : 0;
    int32_t H = target ? (int32_t)std::min<uint32_t>(target->height, INT32_MAX) : 0;
    int32_t x0 = (int16_t)rd16(r), y0 = (int16_t)rd16(r + 2);
    int32_t x1 = (int16_t)rd16(r + 4), y1 = (int16_t)rd16(r + 6);
    *l = std::max(x0, 0);
    *t = std::max(y0, 0);
    *rr = (x1 < 0 || x1 > W) ? W : x1;
    *b = (y1 < 0 || y1 > H) ? H : y1;
}

// ---------------------------------------------------------------------------
// Shared pieces

gfx_clip gfx_effective_clip(const gfx_view& v, const userdata_header* bmp) {
    gfx_clip c;
    c.l = std::max<int64_t>(v.clip_l, 0);
    c.t = std::max<int64_t>(v.clip_t, 0);
    c.r = std::min<int64_t>(v.clip_r, bmp->width);
    c.b = std::min<int64_t>(v.clip_b, bmp->height);
    return c;
}

// Coordinates from scripts may be anything; clamping them to this range
// keeps every sum and product below in 64 bits while leaving any shape
// that can reach a bitmap unchanged.
static constexpr int64_t COORD_LIM = (int64_t)1 << 40;
static inline int64_t sat(int64_t v) { return std::clamp(v, -COORD_LIM, COORD_LIM); }
static inline int64_t sat32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

static inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}
static inline int64_t ceil_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) == (b < 0))) q++;
    return q;
}

// Line walk: pixels ((X + i*sx) >> 16, (Y + i*sy) >> 16) for i in 0..n.
struct line_walk {
    int64_t X, Y, sx, sy, n;
    int64_t i0, i1;
};

// Narrows [lo_i, hi_i] to the steps whose coordinate (P + i*s) >> 16 lies in
// [lo, hi].
static void narrow_steps(int64_t P, int64_t s, int64_t lo, int64_t hi, int64_t* i0, int64_t* i1) {
    int64_t L = lo * 65536, H = hi * 65536 + 65535;
    if (s == 0) {
        if (P < L || P > H) { *i0 = 1; *i1 = 0; }
        return;
    }
    if (s > 0) {
        *i0 = std::max(*i0, ceil_div(L - P, s));
        *i1 = std::min(*i1, floor_div(H - P, s));
    } else {
        *i0 = std::max(*i0, ceil_div(H - P, s));
        *i1 = std::min(*i1, floor_div(L - P, s));
    }
}

// Sets up the walk from (xa, ya) to (xb, yb) (already ordered by y) and the
// range of steps inside the clip. Returns false when the line is rejected
// before any step (i0/i1 then give the result 0).
static bool line_setup(const gfx_clip& c, int64_t xa, int64_t ya, int64_t xb, int64_t yb, line_walk& w) {
    int64_t dx = xb - xa, dy = yb - ya;
    w.n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    w.sx = w.n > 0 ? dx * 65536 / w.n : 0;
    w.sy = w.n > 0 ? dy * 65536 / w.n : 0;
    w.X = xa * 65536 + 32768;
    w.Y = ya * 65536 + 32768;
    w.i0 = 0;
    w.i1 = w.n;
    if (yb < c.t || ya >= c.b || (xa < c.l && xb < c.l) || (xa >= c.r && xb >= c.r)) {
        w.i0 = 1;
        w.i1 = 0;
        return false;
    }
    if (c.r <= c.l || c.b <= c.t) { w.i0 = 1; w.i1 = 0; return true; }
    narrow_steps(w.Y, w.sy, c.t, c.b - 1, &w.i0, &w.i1);
    narrow_steps(w.X, w.sx, c.l, c.r - 1, &w.i0, &w.i1);
    return true;
}

// ---------------------------------------------------------------------------
// Pixels and spans

void putpixel(const gfx_view& v, userdata_header* bmp, int64_t x, int64_t y, uint32_t colour) {
    if (!bmp) return;
    gfx_clip c = gfx_effective_clip(v, bmp);
    if (x < c.l || x >= c.r || y < c.t || y >= c.b) return;
    shape_pixel(make_rule(v, v.shape_mask), userdata_data(bmp) + y * (int64_t)bmp->width + x, x, y, colour);
}

uint8_t getpixel(const userdata_header* bmp, int64_t x, int64_t y) {
    if (!bmp || x < 0 || y < 0 || x >= bmp->width || y >= bmp->height) return 0;
    return userdata_data(bmp)[y * (int64_t)bmp->width + x];
}

// Span x0..x1 of row y against an already derived clip.
int64_t gfx_span(const gfx_view& v, const gfx_clip& c, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y,
                 uint32_t colour) {
    if (y < c.t || y >= c.b || x1 < c.l || x0 >= c.r) return 0;
    const uint8_t rm = v.read_mask, wm = v.write_mask, tm = v.shape_mask;
    int64_t xs = std::max(x0, c.l), xe = std::min(x1, c.r - 1);
    int64_t n = xe - xs + 1;
    uint8_t* row = userdata_data(bmp) + y * (int64_t)bmp->width;
    const uint8_t pb = v.fillp[y & 7];

    if (tm != 0) {
        // The old pixel takes part: one table row per (pattern bit, bank).
        const uint8_t src[2] = {(uint8_t)(colour & rm), (uint8_t)((colour >> 8) & rm)};
        const uint8_t* rows[2][4];
        for (int p = 0; p < 2; p++)
            for (int k = 0; k < 4; k++) rows[p][k] = v.coltab[(src[p] >> 6) | k] + (src[p] & 63) * 64;
        for (int64_t x = xs; x <= xe; x++) {
            uint8_t old = row[x], d = old & tm;
            uint8_t nw = rows[(pb >> (x & 7)) & 1][d >> 6][d & 63];
            row[x] = old ^ ((nw ^ old) & wm);
        }
        return n;
    }

    const bool word_path = (bmp->width % 8) == 0 && n >= 16;
    if (n > 0) {
        uint8_t c0 = v.coltab[(colour & rm) >> 6][(colour & 63) * 64] & rm;
        uint8_t c1 = v.coltab[((colour >> 8) & rm) >> 6][((colour >> 8) & 63) * 64] & rm;
        uint64_t W = 0;
        for (int i = 0; i < 8; i++) W |= (uint64_t)((pb >> i) & 1 ? c1 : c0) << (8 * i);
        const uint64_t WM = 0x0101010101010101ull * wm;
        int64_t x = xs;
        for (; x <= xe && (x & 7); x++) {
            uint8_t c = (uint8_t)(W >> (8 * (x & 7)));
            row[x] = row[x] ^ ((c ^ row[x]) & wm);
        }
        if (wm == 0xFF) {
            for (; x + 7 <= xe; x += 8) memcpy(row + x, &W, 8);
        } else {
            for (; x + 7 <= xe; x += 8) {
                uint64_t old;
                memcpy(&old, row + x, 8);
                old ^= (W ^ old) & WM;
                memcpy(row + x, &old, 8);
            }
        }
        for (; x <= xe; x++) {
            uint8_t c = (uint8_t)(W >> (8 * (x & 7)));
            row[x] = row[x] ^ ((c ^ row[x]) & wm);
        }
    }
    return word_path ? ((n - 1) >> 3) + 3 : ((n - 1) >> 2) + 2;
}

int64_t draw_hline(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y, uint32_t colour) {
    if (!bmp) return 0;
    return gfx_span(v, gfx_effective_clip(v, bmp), bmp, sat(x0), sat(x1), sat(y), colour);
}

int64_t gfx_span_inv(const gfx_view& v, const gfx_clip& c, userdata_header* bmp, int64_t x0, int64_t x1,
                     int64_t y, uint32_t colour) {
    int64_t xmin = std::min(x0, x1), xmax = std::max(x0, x1);
    return gfx_span(v, c, bmp, c.l, std::min(xmin - 1, c.r - 1), y, colour) +
           gfx_span(v, c, bmp, std::max(c.l, xmax + 1), c.r - 1, y, colour);
}

int64_t draw_hline_inv(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y,
                       uint32_t colour) {
    if (!bmp) return 0;
    return gfx_span_inv(v, gfx_effective_clip(v, bmp), bmp, sat(x0), sat(x1), sat(y), colour);
}

// ---------------------------------------------------------------------------
// Rectangles and lines

static int64_t rectfill_clip(const gfx_view& v, const gfx_clip& c, userdata_header* bmp, int64_t x0, int64_t y0,
                             int64_t x1, int64_t y1, uint32_t colour) {
    int64_t left = std::max(std::min(x0, x1), c.l), right = std::max(x0, x1);
    int64_t top = std::max(std::min(y0, y1), c.t), bottom = std::max(y0, y1);
    if (right >= c.r) right = c.r - 1;
    if (bottom >= c.b) bottom = c.b - 1;
    if (top > bottom) return 0;
    int64_t cost = 0;
    for (int64_t y = top; y <= bottom; y++) cost += gfx_span(v, c, bmp, left, right, y, colour);
    return cost;
}

int64_t rectfill(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                 uint32_t colour) {
    if (!bmp) return 0;
    return rectfill_clip(v, gfx_effective_clip(v, bmp), bmp, sat(x0), sat(y0), sat(x1), sat(y1), colour);
}

void rectfill_shadow(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!bmp) return;
    gfx_clip c = gfx_effective_clip(v, bmp);
    x0 = sat(x0), y0 = sat(y0), x1 = sat(x1), y1 = sat(y1);
    int64_t left = std::max(std::min(x0, x1), c.l), right = std::min(std::max(x0, x1), c.r - 1);
    int64_t top = std::max(std::min(y0, y1), c.t), bottom = std::min(std::max(y0, y1), c.b - 1);
    uint8_t* d = userdata_data(bmp);
    for (int64_t y = top; y <= bottom; y++)
        for (int64_t x = left; x <= right; x++) d[y * (int64_t)bmp->width + x] |= 32;
}

int64_t draw_line(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  uint32_t colour) {
    if (!bmp) return 0;
    x0 = sat32(x0), y0 = sat32(y0), x1 = sat32(x1), y1 = sat32(y1);
    if (y1 < y0) { std::swap(x0, x1); std::swap(y0, y1); }
    gfx_clip c = gfx_effective_clip(v, bmp);
    line_walk w;
    if (!line_setup(c, x0, y0, x1, y1, w)) return 0;
    uint8_t* d = userdata_data(bmp);
    const int64_t stride = bmp->width;
    const pix_rule R = make_rule(v, v.shape_mask);
    const int64_t X = w.X, Y = w.Y, sx = w.sx, sy = w.sy;
    for (int64_t i = w.i0; i <= w.i1; i++) {
        int64_t x = (X + i * sx) >> 16, y = (Y + i * sy) >> 16;
        shape_pixel(R, d + y * stride + x, x, y, colour);
    }
    return w.i1 - w.i0 + 1;
}

// ---------------------------------------------------------------------------
// Ellipses
//
// The walk visits positions (x, y) from (0, b) to (a, 0) stepping x, y or
// both by a decision on t. t depends only on the position:
//   t(x, y) = b2 x (x + 1) + a2 (y^2 - y - b^2)
// and both tests are monotone in x on a row, so a row can be run in one go:
// x moves right up to X(y) (first x where "step x only" fails), then the
// step leaves the row straight down when x >= Z(y), else diagonally. That
// lets large ellipses skip rows and columns that miss the clip rectangle.

namespace {

struct ellipse {
    int64_t a, b, a2, b2;
    int64_t crit1, crit2, crit3;
};

ellipse make_ellipse(int64_t a, int64_t b) {
    ellipse e;
    e.a = a;
    e.b = b;
    e.a2 = a * a;
    e.b2 = b * b;
    e.crit1 = -(e.a2 / 4 + a % 2 + e.b2);
    e.crit2 = -(e.b2 / 4 + b % 2 + e.a2);
    e.crit3 = -(e.b2 / 4 + b % 2);
    return e;
}

enum { STEP_X = 0, STEP_Y = 1, STEP_XY = 2 };

// The plain walk; f(x, y, step) at each position before its step. Used for
// ellipses small enough that its 64-bit arithmetic cannot overflow.
template <class F>
void ellipse_walk(const ellipse& e, F&& f) {
    int64_t x = 0, y = e.b, t = -e.a2 * y, dxt = 0, dyt = -2 * e.a2 * e.b;
    while (y >= 0 && x <= e.a) {
        int step;
        if (t + e.b2 * x <= e.crit1 || t + e.a2 * y <= e.crit3) step = STEP_X;
        else if (t - e.a2 * y > e.crit2) step = STEP_Y;
        else step = STEP_XY;
        f(x, y, step);
        if (step != STEP_Y) { x++; dxt += 2 * e.b2; t += dxt; }
        if (step != STEP_X) { y--; dyt += 2 * e.a2; t += dyt; }
    }
}

inline i128 ell_t(const ellipse& e, int64_t x, int64_t y) {
    return (i128)e.b2 * x * (x + 1) + (i128)e.a2 * ((i128)y * y - y - (i128)e.b * e.b);
}
inline bool step_x_only(const ellipse& e, int64_t x, int64_t y) {
    i128 t = ell_t(e, x, y);
    return t + (i128)e.b2 * x <= e.crit1 || t + (i128)e.a2 * y <= e.crit3;
}
inline bool step_y_only(const ellipse& e, int64_t x, int64_t y) { return ell_t(e, x, y) - (i128)e.a2 * y > e.crit2; }

// First x in [0, cap] where pred turns (monotone: false..false true..true).
template <class P>
int64_t first_true(int64_t cap, P&& pred) {
    int64_t lo = 0, hi = cap;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}
inline int64_t row_X(const ellipse& e, int64_t y) {
    return first_true(e.a + 1, [&](int64_t x) { return !step_x_only(e, x, y); });
}
inline int64_t row_Z(const ellipse& e, int64_t y) {
    return first_true(e.a + 2, [&](int64_t x) { return step_y_only(e, x, y); });
}
// Entry x of row y - 1 from entry x of row y; a + 2 marks "walk ended".
inline int64_t next_entry(const ellipse& e, int64_t E, int64_t y) {
    if (E > e.a) return e.a + 2;
    int64_t s = std::max(E, row_X(e, y));
    if (s > e.a) return e.a + 2;
    return std::min(e.a + 2, s + (s < row_Z(e, y) ? 1 : 0));
}

// Entry x of row y0, knowing entry Ek of row yk > y0. Far jumps bracket the
// entry between bounds that hold for any walk and run both forward until
// they meet.
int64_t entry_at(const ellipse& e, int64_t yk, int64_t Ek, int64_t y0) {
    auto run = [&](int64_t E, int64_t from) {
        for (int64_t y = from; y > y0 && E <= e.a; y--) E = next_entry(e, E, y);
        return std::min(E, e.a + 2);
    };
    if (yk - y0 <= 64) return run(Ek, yk);
    int64_t lo = 0;
    for (int64_t k = 32; k <= 8192; k *= 2) {
        int64_t y1 = y0 + k;
        if (y1 >= yk - 1) return run(Ek, yk);
        lo = std::min(row_X(e, y1 + 1), e.a + 2);
        int64_t hi = std::min(std::max(row_Z(e, y1 + 1), lo), e.a + 2);
        lo = run(lo, y1);
        hi = run(hi, y1);
        if (lo == hi) return lo;
    }
    // The bounds meet within a few rows on every ellipse tried; should they
    // not, bounded time matters more than the last pixel.
    gfx_ellipse_inexact++;
    return lo;
}

// Rows the shape touches inside the clip: y with cy - y or cy + oy + y in
// [top, bottom). Returns the largest such row below y, or -1.
int64_t next_row(int64_t y, int64_t cy, int64_t oy, const gfx_clip& c) {
    int64_t best = -1;
    auto cand = [&](int64_t lo, int64_t hi) {
        if (lo <= y - 1 && hi >= lo) best = std::max(best, std::min(hi, y - 1));
    };
    cand(cy - c.b + 1, cy - c.t);
    cand(c.t - cy - oy, c.b - 1 - cy - oy);
    return best;
}

// Row-wise walk: row(y, xs, xe, step) for each visited row, where xs..xe are
// the positions on it and step is the last position's step (STEP_X when the
// walk ends on this row). Rows for which wanted(y) is false may be skipped.
template <class F>
void ellipse_rows(const ellipse& e, int64_t cy, int64_t oy, const gfx_clip& c, F&& row) {
    int64_t y = e.b, E = 0;
    auto touches = [&](int64_t yy) {
        return (cy - yy >= c.t && cy - yy < c.b) || (cy + oy + yy >= c.t && cy + oy + yy < c.b);
    };
    while (y >= 0) {
        if (E > e.a) return;
        if (!touches(y)) {
            int64_t ny = next_row(y, cy, oy, c);
            if (ny < 0) return;
            E = entry_at(e, y, E, ny);
            y = ny;
            continue;
        }
        int64_t s = std::max(E, row_X(e, y));
        if (s > e.a) {
            row(y, E, e.a, (int)STEP_X);
            return;
        }
        int step = s >= row_Z(e, y) ? STEP_Y : STEP_XY;
        row(y, E, s, step);
        E = s + (step == STEP_XY ? 1 : 0);
        y--;
    }
}

bool use_rows(int64_t a, int64_t b) { return gfx_force_ellipse_rows || a > 2048 || b > 2048; }

} // namespace

static inline bool in_clip(const gfx_clip& c, int64_t x, int64_t y) {
    return x >= c.l && x < c.r && y >= c.t && y < c.b;
}

int64_t draw_ellipse_1(const gfx_view& v, userdata_header* bmp, int64_t cx, int64_t cy, int64_t a, int64_t b,
                       int64_t ox, int64_t oy, uint32_t colour) {
    if (!bmp || a < 1 || b < 1) return 0;
    const int64_t LIM = (int64_t)1 << 30;
    cx = std::clamp(cx, -LIM, LIM), cy = std::clamp(cy, -LIM, LIM);
    a = std::min(a, LIM), b = std::min(b, LIM);
    ox = ox != 0, oy = oy != 0;
    gfx_clip c = gfx_effective_clip(v, bmp);
    uint8_t* d = userdata_data(bmp);
    const int64_t stride = bmp->width;
    const pix_rule R = make_rule(v, v.shape_mask);
    auto plot = [&](int64_t x, int64_t y) {
        if (in_clip(c, x, y)) shape_pixel(R, d + y * stride + x, x, y, colour);
    };
    ellipse e = make_ellipse(a, b);
    int64_t cost = 0;
    if (!use_rows(a, b)) {
        ellipse_walk(e, [&](int64_t x, int64_t y, int) {
            cost++;
            plot(cx + ox + x, cy + oy + y);
            cost++;
            if (y != 0 || oy != 0) {
                if (x != 0 || ox != 0) { plot(cx - x, cy - y); cost++; }
                plot(cx + ox + x, cy - y);
                cost++;
            }
            if (x != 0 || ox != 0) { plot(cx - x, cy + oy + y); cost++; }
        });
        return cost;
    }
    ellipse_rows(e, cy, oy, c, [&](int64_t y, int64_t xs, int64_t xe, int) {
        int64_t count = xe - xs + 1;
        int64_t with_left = (ox != 0 || xs > 0) ? count : count - 1; // positions where x||ox
        bool top = y != 0 || oy != 0;
        cost += count + count + with_left + (top ? with_left + count : 0);
        int64_t yb = cy + oy + y, yt = cy - y;
        // Right half: columns cx + ox + x; left half: cx - x.
        int64_t rs = std::max(xs, c.l - cx - ox), re = std::min(xe, c.r - 1 - cx - ox);
        int64_t ls = std::max(xs, cx - (c.r - 1)), le = std::min(xe, cx - c.l);
        if (ox == 0) ls = std::max<int64_t>(ls, 1);
        for (int64_t x = rs; x <= re; x++) {
            plot(cx + ox + x, yb);
            if (top) plot(cx + ox + x, yt);
        }
        for (int64_t x = ls; x <= le; x++) {
            plot(cx - x, yb);
            if (top) plot(cx - x, yt);
        }
    });
    return cost;
}

int64_t fill_ellipse_1(const gfx_view& v, userdata_header* bmp, int64_t cx, int64_t cy, int64_t a, int64_t b,
                       int64_t ox, int64_t oy, uint32_t colour) {
    if (!bmp || a < 1 || b < 1) return 0;
    const int64_t LIM = (int64_t)1 << 30;
    cx = std::clamp(cx, -LIM, LIM), cy = std::clamp(cy, -LIM, LIM);
    a = std::min(a, LIM), b = std::min(b, LIM);
    ox = ox != 0, oy = oy != 0;
    gfx_clip c = gfx_effective_clip(v, bmp);
    const bool inv = v.inverted_fill != 0;
    auto span = [&](int64_t x0, int64_t x1, int64_t y) {
        return inv ? gfx_span_inv(v, c, bmp, x0, x1, y, colour) : gfx_span(v, c, bmp, x0, x1, y, colour);
    };
    ellipse e = make_ellipse(a, b);
    int64_t cost = 0;
    auto row = [&](int64_t x, int64_t y) {
        cost += span(cx - x, cx + ox + x, cy - y);
        if (y != 0) cost += span(cx - x, cx + ox + x, cy + oy + y);
    };
    if (!use_rows(a, b)) {
        ellipse_walk(e, [&](int64_t x, int64_t y, int step) {
            cost += 8;
            if (step != STEP_X) row(x, y);
        });
    } else {
        ellipse_rows(e, cy, oy, c, [&](int64_t y, int64_t xs, int64_t xe, int step) {
            cost += 8 * (xe - xs + 1);
            if (step != STEP_X) row(xe, y);
        });
    }
    if (oy != 0) cost += span(cx - a, cx + a + ox, cy + 1);
    if (inv) {
        for (int64_t y = c.t; y < std::min(c.b, cy - b); y++) cost += gfx_span(v, c, bmp, c.l, c.r - 1, y, colour);
        for (int64_t y = std::max(c.t, cy + b + 1 + oy); y < c.b; y++)
            cost += gfx_span(v, c, bmp, c.l, c.r - 1, y, colour);
    }
    return cost;
}

// Box corners to centre, radii and the extra pixel of even-sized boxes.
struct oval_box {
    int64_t left, right, top, bottom, w, h;
};
static oval_box make_box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t LIM = (int64_t)1 << 30;
    x0 = std::clamp(x0, -LIM, LIM), y0 = std::clamp(y0, -LIM, LIM);
    x1 = std::clamp(x1, -LIM, LIM), y1 = std::clamp(y1, -LIM, LIM);
    oval_box o;
    o.left = std::min(x0, x1), o.right = std::max(x0, x1);
    o.top = std::min(y0, y1), o.bottom = std::max(y0, y1);
    o.w = o.right - o.left, o.h = o.bottom - o.top;
    return o;
}

int64_t draw_oval(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  uint32_t colour) {
    if (!bmp) return 0;
    oval_box o = make_box(x0, y0, x1, y1);
    gfx_clip c = gfx_effective_clip(v, bmp);
    if (o.w <= 1 || o.h <= 1) return rectfill_clip(v, c, bmp, o.left, o.top, o.right, o.bottom, colour);
    if (o.right < c.l || o.left >= c.r || o.bottom < c.t || o.top >= c.b) return 0;
    return draw_ellipse_1(v, bmp, (o.left + o.right) >> 1, (o.top + o.bottom) >> 1, o.w >> 1, o.h >> 1, o.w & 1,
                          o.h & 1, colour);
}

int64_t draw_filloval(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                      uint32_t colour) {
    if (!bmp) return 0;
    oval_box o = make_box(x0, y0, x1, y1);
    gfx_clip c = gfx_effective_clip(v, bmp);
    const bool inv = v.inverted_fill != 0;
    if (o.w <= 1 || o.h <= 1) {
        if (!inv) return rectfill_clip(v, c, bmp, o.left, o.top, o.right, o.bottom, colour);
        // Inverted: everything in the clip but the box.
        int64_t cost = 0;
        for (int64_t y = c.t; y < c.b; y++)
            cost += (y >= o.top && y <= o.bottom) ? gfx_span_inv(v, c, bmp, o.left, o.right, y, colour)
                                                  : gfx_span(v, c, bmp, c.l, c.r - 1, y, colour);
        return cost;
    }
    if (o.right < c.l || o.left >= c.r || o.bottom < c.t || o.top >= c.b)
        return inv ? rectfill_clip(v, c, bmp, c.l, c.t, c.r - 1, c.b - 1, colour) : 0;
    int64_t cx = (o.left + o.right) >> 1, cy = (o.top + o.bottom) >> 1, a = o.w >> 1, b = o.h >> 1;
    int64_t ka = 7 * a / 10, kb = 7 * b / 10;
    if (o.w > c.r - c.l && c.l > cx - ka && c.r <= cx + ka && c.t > cy - kb && c.b <= cy + kb) {
        // The clip rectangle lies wholly inside the ellipse.
        if (inv) return 0;
        return rectfill_clip(v, c, bmp, c.l, c.t, c.r, c.b, colour);
    }
    return fill_ellipse_1(v, bmp, cx, cy, a, b, o.w & 1, o.h & 1, colour);
}

// ---------------------------------------------------------------------------
// Blits and sprites

int64_t blit(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
             int64_t dx, int64_t dy, int64_t w, int64_t h) {
    if (!src || !dst || !userdata_same_type(src, dst) || w < 1 || h < 1) return 0;
    sx = sat(sx), sy = sat(sy), dx = sat(dx), dy = sat(dy), w = sat(w), h = sat(h);
    gfx_clip c = gfx_effective_clip(v, dst);
    if (dx < c.l) { w -= c.l - dx; sx += c.l - dx; dx = c.l; }
    if (w < 1) return 0;
    if (dy < c.t) { h -= c.t - dy; sy += c.t - dy; dy = c.t; }
    if (h < 1) return 0;
    if (dx + w > c.r) w = c.r - dx;
    if (w < 1) return 0;
    if (dy + h > c.b) h = c.b - dy;
    if (h < 1) return 0;
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (w < 1) return 0;
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    if (h < 1) return 0;
    if (sx + w > src->width) w = src->width - sx;
    if (w < 1) return 0;
    if (sy + h > src->height) h = src->height - sy;
    if (h < 1) return 0;
    const int64_t e = utype_elem_bytes(src->type);
    const uint8_t* s = userdata_data(src);
    uint8_t* d = userdata_data(dst);
    for (int64_t r = 0; r < h; r++)
        memmove(d + ((dy + r) * (int64_t)dst->width + dx) * e, s + ((sy + r) * (int64_t)src->width + sx) * e,
                (size_t)(w * e));
    return w * h;
}

void clip_bitmaps(const gfx_view& v, const userdata_header* src, int64_t* sx, int64_t* sy, int64_t* dx,
                  int64_t* dy, int64_t* w, int64_t* h) {
    // The view's clip rectangle already lies inside the destination.
    int64_t cl = std::max<int64_t>(v.clip_l, 0), ct = std::max<int64_t>(v.clip_t, 0);
    if (!src || *sx < 0 || *sx >= src->width || *sy < 0 || *sy >= src->height || *dx >= v.clip_r ||
        *dy >= v.clip_b) {
        *h = 0;
        return;
    }
    *w = std::min<int64_t>(*w, src->width - *sx);
    *h = std::min<int64_t>(*h, src->height - *sy);
    if (*dx < cl) { *w -= cl - *dx; *sx += cl - *dx; *dx = cl; }
    if (*dy < ct) { *h -= ct - *dy; *sy += ct - *dy; *dy = ct; }
    *w = std::min<int64_t>(*w, v.clip_r - *dx);
    *h = std::min<int64_t>(*h, v.clip_b - *dy);
}

int64_t draw_spr(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
                 int64_t dx, int64_t dy, int64_t w, int64_t h, bool flip_x, bool flip_y) {
    if (!src || !dst) return 0;
    sx = sat(sx), sy = sat(sy), dx = sat(dx), dy = sat(dy), w = sat(w), h = sat(h);
    gfx_clip c = gfx_effective_clip(v, dst);
    gfx_view cv = v;
    cv.clip_l = (int32_t)c.l, cv.clip_r = (int32_t)c.r, cv.clip_t = (int32_t)c.t, cv.clip_b = (int32_t)c.b;
    clip_bitmaps(cv, src, &sx, &sy, &dx, &dy, &w, &h);
    if (w < 1 || h < 1) return 0;
    // Mirroring reads the source backwards: column i of the mirrored image
    // is source column width - 1 - i (rows likewise).
    const int64_t sw = src->width, sh = src->height;
    const uint8_t* s = userdata_data(src);
    uint8_t* d = userdata_data(dst);
    const int64_t step = flip_x ? -1 : 1;
    const pix_rule R = make_rule(v, v.sprite_mask);
    const int64_t dstride = dst->width;
    for (int64_t r = 0; r < h; r++) {
        int64_t srow = flip_y ? sh - 1 - (sy + r) : sy + r;
        int64_t scol = flip_x ? sw - 1 - sx : sx;
        const uint8_t* sp = s + srow * sw + scol;
        int64_t y = dy + r;
        uint8_t* dp = d + y * dstride + dx;
        const uint8_t pb = R.pat[y & 7];
        for (int64_t i = 0; i < w; i++) sprite_pixel(R, dp + i, sp[i * step], (pb >> ((dx + i) & 7)) & 1);
    }
    return w * h;
}

void shadow_blit(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
                 int64_t dx, int64_t dy) {
    if (!src || !dst) return;
    sx = sat(sx), sy = sat(sy), dx = sat(dx), dy = sat(dy);
    gfx_clip c = gfx_effective_clip(v, dst);
    const uint8_t* s = userdata_data(src);
    uint8_t* d = userdata_data(dst);
    // Only positions that land in the clip can change anything.
    int64_t i0 = std::max<int64_t>(0, c.l - dx), i1 = std::min<int64_t>(src->width, c.r - dx);
    int64_t j0 = std::max<int64_t>(0, c.t - dy), j1 = std::min<int64_t>(src->height, c.b - dy);
    for (int64_t j = j0; j < j1; j++)
        for (int64_t i = i0; i < i1; i++) {
            int64_t x = sx + i, y = sy + j;
            if (x < 0 || y < 0 || x >= src->width || y >= src->height || !s[y * (int64_t)src->width + x]) continue;
            int64_t px = dx + i, py = dy + j;
            uint8_t* p = d + py * (int64_t)dst->width + px;
            shape_pixel(make_rule(v, v.shape_mask), p, px, py, *p | 0x80u);
        }
}

// ---------------------------------------------------------------------------
// Textured lines

static inline int64_t floor_i64(double d) {
    if (d > -4.0e18 && d < 4.0e18) {
        int64_t i = (int64_t)d;
        return i - (d < (double)i);
    }
    return fwc_floor_to_i64(d);
}

int64_t draw_tline_sspr(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t x0,
                        int64_t y0, int64_t x1, int64_t y1, double ua, double va, double ub, double vb) {
    if (!src || !dst || !userdata_is_type(src, UTYPE_U8)) return 0;
    x0 = sat32(x0), y0 = sat32(y0), x1 = sat32(x1), y1 = sat32(y1);
    if (y1 < y0) {
        std::swap(x0, x1), std::swap(y0, y1);
        std::swap(ua, ub), std::swap(va, vb);
    }
    gfx_clip c = gfx_effective_clip(v, dst);
    line_walk w;
    if (!line_setup(c, x0, y0, x1, y1, w)) return 0;
    if (w.i1 < w.i0) return w.i1 - w.i0 + 1;
    double du = w.n > 0 ? (ub - ua) / (double)w.n : 0.0, dv = w.n > 0 ? (vb - va) / (double)w.n : 0.0;
    double u = ua + (double)w.i0 * du, vv = va + (double)w.i0 * dv;
    const uint8_t* s = userdata_data(src);
    uint8_t* d = userdata_data(dst);
    const int64_t sw = src->width, sh = src->height, stride = dst->width;
    const pix_rule R = make_rule(v, v.sprite_mask);
    const int64_t X = w.X, Y = w.Y, sx = w.sx, sy = w.sy;
    for (int64_t i = w.i0; i <= w.i1; i++, u += du, vv += dv) {
        int64_t x = (X + i * sx) >> 16, y = (Y + i * sy) >> 16;
        int64_t tu = floor_i64(u), tv = floor_i64(vv);
        if (tu < 0 || tv < 0 || tu >= sw || tv >= sh) continue; // never read outside the source
        sprite_pixel(R, d + y * stride + x, s[tv * sw + tu], R.bit(x, y));
    }
    return w.i1 - w.i0 + 1;
}

// tline3d: one walk over the line's pixels, with the texel source (a u8
// texture, or an i16 map of sprite indices) and the pixel writer passed in
// as inlined functors, so each combination compiles to its own tight loop.
namespace {

// The line's steps and the perspective-divided texture walk along them.
struct tline_steps {
    int64_t X, Y, sx, sy, i0, i1;  // pixel i is ((X + i*sx) >> 16, (Y + i*sy) >> 16)
    double u, v, w, du, dv, dw;    // u/w, v/w at step i0, and their steps
    int64_t mx, my, ox, oy;        // texture window: (t & m) + o
    int64_t tw1, th1;              // texture size less 1 (power-of-two wrap)
};

// Default masks and no fill pattern: the pixel rule reduces to table 0.
bool tline_plain(const gfx_view& v) {
    if (v.read_mask != 0x3F || v.write_mask != 0x3F || v.sprite_mask != 0x3F) return false;
    for (int i = 0; i < 8; i++)
        if (v.fillp[i]) return false;
    return true;
}

// Calls put(x, y, texel) for every step. The steps are copied into locals:
// stores into the bitmap may alias anything reached through a pointer.
template <class Texels, class Put>
[[gnu::always_inline]] inline void tline_run(const tline_steps& ks, Texels tx, Put put) {
    const tline_steps k = ks;
    double u = k.u, vv = k.v, ww = k.w;
    for (int64_t i = k.i0; i <= k.i1; i++, u += k.du, vv += k.dv, ww += k.dw) {
        const int64_t x = (k.X + i * k.sx) >> 16, y = (k.Y + i * k.sy) >> 16;
        const double q = 1.0 / ww, uq = u * q, vq = vv * q;
        const int64_t col = ((floor_i64(uq) & k.mx) + k.ox) & k.tw1, row = ((floor_i64(vq) & k.my) + k.oy) & k.th1;
        put(x, y, tx(col, row, uq, vq));
    }
}

struct tline_u8_texels {
    const uint8_t* t;
    int64_t tw;
    uint8_t operator()(int64_t col, int64_t row, double, double) const { return t[row * tw + col]; }
};

// A map cell holds a sprite index (bits 0-12) and mirror bits (14: x,
// 15: y); the texel is read from that sprite at the fraction of the cell.
// Cells change from pixel to pixel on a far-away map, so the sprite is
// cached by its record rather than by the cell value.
struct tline_map_texels {
    const uint8_t* t;
    int64_t tw;
    userdata_header* const* sprites;  // may be null: every texel 0
    const userdata_header* last = nullptr;
    const uint8_t* sdata = nullptr;   // null: empty sprite or none
    int64_t sw = 0, sw1 = 0, sh1 = 0;
    double fsw = 0, fsh = 0;
    uint8_t operator()(int64_t col, int64_t row, double uq, double vq) {
        uint16_t e;
        memcpy(&e, t + (row * tw + col) * 2, 2);
        const userdata_header* sp = sprites ? sprites[e & 0x1FFF] : nullptr;
        if (sp != last) {
            last = sp;
            sdata = nullptr;
            if (sp && sp->width > 0 && sp->height > 0) {
                sdata = userdata_data(sp);
                sw = sp->width, sw1 = sw - 1, sh1 = (int64_t)sp->height - 1;
                fsw = (double)sp->width, fsh = (double)sp->height;
            }
        }
        if (!sdata) return 0;
        // Masking keeps the read inside the sprite for any size.
        const int64_t xmir = -(int64_t)((e >> 14) & 1), ymir = -(int64_t)((e >> 15) & 1);
        const int64_t cx = (floor_i64(uq * fsw) ^ xmir) & sw1, cy = (floor_i64(vq * fsh) ^ ymir) & sh1;
        return sdata[cy * sw + cx];
    }
};

// Pixel writers into the target.
struct tline_put_rule {  // the full pixel rule
    uint8_t* d;
    int64_t stride;
    pix_rule R;
    void operator()(int64_t x, int64_t y, uint8_t t) const { sprite_pixel(R, d + y * stride + x, t, R.bit(x, y)); }
};
struct tline_put_table0 {  // the rule under tline_plain: table 0, bits 6-7 of the pixel kept
    uint8_t* d;
    int64_t stride;
    const uint8_t* ct0;
    void operator()(int64_t x, int64_t y, uint8_t t) const {
        uint8_t* p = d + y * stride + x;
        const uint8_t old = *p;
        *p = (uint8_t)((old & 0xC0) | (ct0[(t & 63) * 64 + (old & 63)] & 0x3F));
    }
};
struct tline_put_table0_whole {  // u8 textures under tline_plain: the entry stored whole
    uint8_t* d;
    int64_t stride;
    const uint8_t* ct0;
    void operator()(int64_t x, int64_t y, uint8_t t) const {
        uint8_t* p = d + y * stride + x;
        *p = ct0[(t & 63) * 64 + (*p & 63)];
    }
};

}  // namespace

int64_t draw_tline3d(const gfx_view& v, const userdata_header* tex, userdata_header* dst, uint32_t flags,
                     double wa, double wb, double x0, double y0, double x1, double y1, double ua, double va,
                     double ub, double vb) {
    if (!tex || !dst) return 0;
    const int ttype = userdata_elem_type(tex);
    if (ttype != UTYPE_U8 && ttype != UTYPE_I16) return 0;
    if (tex->width == 0 || tex->height == 0) return 0;
    // Walk from the smaller y; equal y: from the smaller x. NaN coordinates
    // compare false and keep the given order.
    if (y1 < y0 || (y1 == y0 && x1 < x0)) {
        std::swap(x0, x1), std::swap(y0, y1);
        std::swap(ua, ub), std::swap(va, vb), std::swap(wa, wb);
    }
    int64_t xi0 = sat32(fwc_double_to_i64(x0)), yi0 = sat32(fwc_double_to_i64(y0));
    int64_t xi1 = sat32(fwc_double_to_i64(x1)), yi1 = sat32(fwc_double_to_i64(y1));
    if (yi1 < yi0) { std::swap(xi0, xi1), std::swap(yi0, yi1); } // only with NaN ends
    double L = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    if (L == 0 || L != L) L = 0.00001;
    double du = (ub - ua) / L, dv = (vb - va) / L, dw = (wb - wa) / L;

    gfx_clip c = gfx_effective_clip(v, dst);
    line_walk lw;
    int64_t dxi = xi1 - xi0, dyi = yi1 - yi0;
    int64_t n = std::max(dxi < 0 ? -dxi : dxi, dyi < 0 ? -dyi : dyi);
    if (n < 1) du = dv = dw = 0;
    if (!line_setup(c, xi0, yi0, xi1, yi1, lw)) return 0;
    if (flags & TLINE_SKIP_LAST) lw.i1 = std::min(lw.i1, n - 1);
    if (lw.i1 < lw.i0) return lw.i1 - lw.i0 + 1;

    double u = ua, vv = va, ww = wa;
    if (lw.i0 > 0) u += du * (double)lw.i0, vv += dv * (double)lw.i0, ww += dw * (double)lw.i0;
    if (flags & TLINE_PRESTEP) {
        double major = std::fabs(x1 - x0) > std::fabs(y1 - y0) ? x0 : y0;
        double pre = 1.0 - std::fmod(major, 1.0);
        u += du * pre, vv += dv * pre;
    }
    tline_steps k;
    k.X = lw.X, k.Y = lw.Y, k.sx = lw.sx, k.sy = lw.sy, k.i0 = lw.i0, k.i1 = lw.i1;
    k.u = u, k.v = vv, k.w = ww, k.du = du, k.dv = dv, k.dw = dw;
    k.mx = (v.tline_wx - 1) & 0xFFFF, k.my = (v.tline_wy - 1) & 0xFFFF, k.ox = v.tline_ox, k.oy = v.tline_oy;
    k.tw1 = (int64_t)tex->width - 1, k.th1 = (int64_t)tex->height - 1;
    const int64_t steps = lw.i1 - lw.i0 + 1;
    uint8_t* const d = userdata_data(dst);
    const int64_t stride = dst->width;
    const uint8_t* const ct0 = v.coltab[0];
    const bool plain = tline_plain(v);
    if (ttype == UTYPE_U8) {
        const tline_u8_texels tx{userdata_data(tex), tex->width};
        if (plain) {
            tline_run(k, tx, tline_put_table0_whole{d, stride, ct0});
            return steps / 2;
        }
        tline_run(k, tx, tline_put_rule{d, stride, make_rule(v, v.sprite_mask)});
        return steps;
    }
    const tline_map_texels tx{userdata_data(tex), tex->width, v.sprites};
    if (plain)
        tline_run(k, tx, tline_put_table0{d, stride, ct0});
    else
        tline_run(k, tx, tline_put_rule{d, stride, make_rule(v, v.sprite_mask)});
    return steps;
}
