// Draw state shared by the drawing, sprite, typed-array and print bindings:
// the draw target and its clip rectangle, the camera, the pen and colour
// arguments, and the anchors that keep arrays alive while the kernel uses
// them by address.
#pragma once
#include <algorithm>
#include <cstdint>

#include "base/mem_map.h"

#include "gfx/gfx.h"
#include "kernel/process.h"
#include "script/lua.h"
#include "userdata/userdata.h"

struct process_record;

// Registers of the draw state: base/mem_map.h.

// The draw target of p (null until _set_draw_target).
inline userdata_header* draw_target_of(process_record* p);

// Re-derives p's clip rectangle from the clip registers and its current
// draw target. It runs on every drawing call: the derivation is a handful
// of compares, and nothing derived from a target outlives that target.
void refresh_clip_rect(process_record* p);

// Common start of a drawing binding: the current process, with its clip
// rectangle brought up to date; null when it has no draw target.
process_record* drawing_proc();

// Applies a colour argument: pen, optional 4x4 pattern, inverted-fill flag.
void set_colp(process_record* p, int64_t c);
// Applies argument i when it is a number.
void colp_arg(lua_State* L, int i);
// The pen as a signed 16-bit value.
int32_t draw_pen(process_record* p);
void fillp_16(process_record* p, uint32_t pattern);

bool draw_inverted_fill(process_record* p);
void draw_set_inverted_fill(process_record* p, bool on);

// Camera registers.
int32_t camera_x(process_record* p);
int32_t camera_y(process_record* p);

// The draw state of p as the rasteriser wants it (after refresh_clip_rect
// and after any colour argument, since both change what it holds).
void draw_view(gfx_view& v, process_record* p);

// Anchors: arrays the process uses through the kernel stay referenced from
// its script state's keep table (out of scripts' reach) while in use.
enum : int64_t { ANCHOR_DRAW_TARGET = 1, ANCHOR_MAP = 2, ANCHOR_SPRITE_BASE = 16 };
// Stores the value at stack index idx (0: nothing) in an anchor slot.
void api_anchor(lua_State* L, int64_t slot, int idx);
// After a change of mapped pages: anchors the array at stack index idx when
// pages of the current process now point into it, and drops every anchored
// array that no mapped page points into any more.
void api_anchor_mapped(lua_State* L, int idx);

// Script integers used as coordinates, sizes and counts: 64-bit values cut
// to a range where sums and products of a few of them cannot overflow.
inline int64_t draw_clamp(int64_t v, int64_t lim = (int64_t)1 << 31) { return v < -lim ? -lim : v > lim ? lim : v; }

// A script coordinate less a camera offset, saturated to 32 bits (so a huge
// coordinate stays far off the target instead of wrapping onto it).
inline int64_t draw_sub_cam(int64_t v, int64_t cam) {
    const int64_t lim = (int64_t)1 << 62;
    v = v < -lim ? -lim : v > lim ? lim : v;
    const int64_t d = v - cam;
    return d < INT32_MIN ? INT32_MIN : d > INT32_MAX ? INT32_MAX : d;
}

// Batch arguments over an f64 array: rows of values from element `first`
// on, `stride` apart, at most `cols` values a row.
struct batch {
    const double* data;
    int64_t total, first, rows, cols, stride;
};

inline void batch_args(lua_State* L, const userdata_header* a, int64_t limit, batch& b) {
    b.data = reinterpret_cast<const double*>(userdata_data(a));
    b.total = (int64_t)userdata_count(a);
    b.first = fwc_intp(L, 2, 0);
    b.rows = std::min<int64_t>(fwc_intp(L, 3, a->height), 262144);
    b.cols = std::clamp<int64_t>(fwc_intp(L, 4, a->width), 0, limit);
    b.stride = fwc_intp(L, 5, a->width);
}

// Calls row(values, count) for each row that lies wholly inside the array;
// returns the number of rows, or -1 when the first row does not fit.
template <class F>
int64_t batch_each(const batch& b, F&& row) {
    if (b.rows < 1 || b.first < 0 || b.first > b.total - b.cols) return -1;
    int64_t n = 0;
    for (int64_t s = b.first; s >= 0 && s <= b.total - b.cols && n < b.rows;) {
        row(b.data + s, b.cols);
        n++;
        if (b.stride > b.total || b.stride < -b.total) break;
        s += b.stride;
    }
    return n;
}

inline double col_or(const double* v, int64_t n, int64_t i, double def) { return i < n ? v[i] : def; }

// Colour conversions through palette 0 of the current process.
void convert_bitmap_8_to_32(const uint8_t* src, uint8_t* dst, int64_t n);
void convert_bitmap_32_to_8(const uint8_t* src, uint8_t* dst, int64_t n);

// ---------------------------------------------------------------------------
#include "kernel/process.h"
inline userdata_header* draw_target_of(process_record* p) { return static_cast<userdata_header*>(p->draw_target); }
