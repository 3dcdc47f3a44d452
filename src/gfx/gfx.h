// Rasteriser: the pixel rule, spans, shapes, blits, sprites and textured
// lines, drawing into 2-D u8 bitmaps (typed arrays).
//
// Every primitive takes a gfx_view: the caller's draw state, resolved once
// per call from the calling process (registers of the page at MEM_PALETTES,
// the four colour tables at MEM_COLOUR_TABLES, the clip rectangle, the sprite table).
// The primitives never touch process memory themselves, so the inner loops
// carry no indirection beyond the colour-table pointers.
#pragma once
#include <cstdint>
#include "base/mem_map.h"
#include "userdata/userdata_header.h"

// Register addresses in process memory: base/mem_map.h.
constexpr uint32_t GFX_COLTAB_SIZE = 4096;

constexpr int GFX_SPRITE_SLOTS = 16384;

// tline3d flags.
constexpr uint32_t TLINE_SKIP_LAST = 0x100;
constexpr uint32_t TLINE_PRESTEP = 0x200;

// The draw state a primitive works under.
struct gfx_view {
    const uint8_t* coltab[4]; // table t: 4096 bytes, entry [row][col] at row * 64 + col
    uint8_t fillp[8];         // fill pattern
    uint8_t read_mask;
    uint8_t write_mask;
    uint8_t sprite_mask;      // sprite target mask
    uint8_t shape_mask;       // shape target mask
    int16_t tline_ox, tline_oy;
    uint16_t tline_wx, tline_wy;
    int32_t clip_l, clip_r, clip_t, clip_b; // left/top inclusive, right/bottom exclusive
    uint32_t inverted_fill;
    userdata_header* const* sprites; // GFX_SPRITE_SLOTS entries, or null
};

// Fills the register fields of a view from the 56 register bytes at GFX_REG_FILLP
// and points it at the four colour tables. The clip rectangle,
// inverted_fill and the sprite table are left to the caller.
constexpr int GFX_REG_BYTES = 0x38;
void gfx_view_load_regs(gfx_view& v, const uint8_t* regs5500, const uint8_t* const coltab[4]);

// A view of a process's draw state: registers and colour tables read through
// its page table, clip rectangle and sprite table from its record. The
// colour-table pointers stay valid until the next call (a table page mapped
// over less than 4 KB is copied into scratch space). inverted_fill is 0.
struct process_record;
void gfx_view_from_process(gfx_view& v, process_record* p);

// Clip rectangle derived from the four u16 clip registers and the target
// size (the target bounds it whatever the registers hold).
void gfx_clip_from_regs(const uint8_t* clip_regs8, const userdata_header* target,
                        int32_t* l, int32_t* r, int32_t* t, int32_t* b);

// Program-wide defaults that pal() copies into a process.
extern uint8_t default_coltabs[4 * 4096];
extern uint8_t default_indexed_pal[64];
extern uint32_t default_system_pal[256];
extern const uint32_t system_palette[64];
void init_default_coltabs();

// Pixels.
void putpixel(const gfx_view& v, userdata_header* bmp, int64_t x, int64_t y, uint32_t colour);
uint8_t getpixel(const userdata_header* bmp, int64_t x, int64_t y);

// Spans; results are work counts.
int64_t draw_hline(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y, uint32_t colour);
int64_t draw_hline_inv(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t x1, int64_t y, uint32_t colour);

// Shapes (bitmap coordinates, corners inclusive); results are work counts.
int64_t rectfill(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour);
void rectfill_shadow(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
int64_t draw_line(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour);
int64_t draw_oval(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour);
int64_t draw_filloval(const gfx_view& v, userdata_header* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour);
int64_t draw_ellipse_1(const gfx_view& v, userdata_header* bmp, int64_t cx, int64_t cy, int64_t a, int64_t b,
                       int64_t ox, int64_t oy, uint32_t colour);
int64_t fill_ellipse_1(const gfx_view& v, userdata_header* bmp, int64_t cx, int64_t cy, int64_t a, int64_t b,
                       int64_t ox, int64_t oy, uint32_t colour);

// Blits, sprites, textured lines; results are work counts.
int64_t blit(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
             int64_t dx, int64_t dy, int64_t w, int64_t h);
void clip_bitmaps(const gfx_view& v, const userdata_header* src, int64_t* sx, int64_t* sy, int64_t* dx,
                  int64_t* dy, int64_t* w, int64_t* h);
int64_t draw_spr(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
                 int64_t dx, int64_t dy, int64_t w, int64_t h, bool flip_x, bool flip_y);
int64_t draw_tline_sspr(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t x0,
                        int64_t y0, int64_t x1, int64_t y1, double ua, double va, double ub, double vb);
int64_t draw_tline3d(const gfx_view& v, const userdata_header* tex, userdata_header* dst, uint32_t flags,
                     double wa, double wb, double x0, double y0, double x1, double y1, double ua, double va,
                     double ub, double vb);
void shadow_blit(const gfx_view& v, const userdata_header* src, userdata_header* dst, int64_t sx, int64_t sy,
                 int64_t dx, int64_t dy);
