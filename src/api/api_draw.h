// Draw state shared by the drawing, sprite, typed-array and print bindings:
// the draw target and its clip rectangle, the camera, the pen and colour
// arguments, and the anchors that keep arrays alive while the kernel uses
// them by address.
#pragma once
#include <cstdint>

#include "gfx/gfx.h"
#include "script/lua.h"

struct process_record;

// Registers of the page at 0x5000 owned by the draw state.
constexpr uint32_t DRAW_REG_PALETTES = 0x5000;
constexpr uint32_t DRAW_REG_SCANLINE = 0x5400;   // 120 bytes cleared by pal()
constexpr uint32_t DRAW_REG_DISPLAY_MAP = 0x5480;
constexpr uint32_t DRAW_REG_MAP_CELL_W = 0x550E;
constexpr uint32_t DRAW_REG_MAP_CELL_H = 0x550F;
constexpr uint32_t DRAW_REG_LINE_STATE = 0x551F;
constexpr uint32_t DRAW_REG_LINE_X = 0x5520;
constexpr uint32_t DRAW_REG_LINE_Y = 0x5524;
constexpr uint32_t DRAW_REG_PRINT_FLAGS = 0x5F36;
constexpr uint32_t DRAW_SPRITE_FLAGS = 0xC000;

// The draw target of p (null until _set_draw_target).
inline userdata_header* draw_target_of(process_record* p);

// Re-derives p's clip rectangle from the clip registers and its current
// draw target. It runs on every drawing call: the derivation is a handful
// of compares, and nothing derived from a target outlives that target.
void refresh_clip_rect(process_record* p);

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
// its script state's registry while in use.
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

// Colour conversions through palette 0 of the current process.
void convert_bitmap_8_to_32(const uint8_t* src, uint8_t* dst, int64_t n);
void convert_bitmap_32_to_8(const uint8_t* src, uint8_t* dst, int64_t n);

// ---------------------------------------------------------------------------
#include "kernel/process.h"
inline userdata_header* draw_target_of(process_record* p) { return static_cast<userdata_header*>(p->draw_target); }
