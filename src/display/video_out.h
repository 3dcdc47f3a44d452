// Frame composition: the 480x270 picture of 32-bit colours built each frame
// from the display process's RAM (id 3), or from the boot screen while the
// system starts, and the copy of another process's video RAM into a bitmap.
#pragma once
#include <cstdint>

struct process_record;
struct userdata_header;

constexpr int VIDEO_W = 480;
constexpr int VIDEO_H = 270;
constexpr int DISPLAY_PAL_WORDS = 256 + VIDEO_H;  // colours, then the scanline selects

// The composed picture, 0x00RRGGBB.
extern uint32_t back_page[VIDEO_W * VIDEO_H];
// 256 display colours (bank * 64 + colour), then the select of each line.
extern uint32_t display_pal[DISPLAY_PAL_WORDS];
// Video mode of the last composed frame.
extern int video_mode;

// Composes the frame: back_page with w = 480, h = 270, or null when the
// source asks for no new frame (bit 1 of MEM_PROC_FLAGS). Feeds the capture hooks.
uint32_t* generate_video_out(int* w, int* h);

// Composes the frame of one source record into back_page (no source choice,
// no capture hooks); null when the source asks for no new frame.
uint32_t* compose_video_from(process_record* src);

// The record the composer would show now (process 3 or the boot screen),
// drawing the boot screen when it is chosen.
process_record* video_out_source();

// Copies w x h bytes of src's RAM, rows of its display width (MEM_DISPLAY_WIDTH) from
// base + sy * width + sx, into bitmap at (dx, dy), clipped to the current
// process's clip rectangle and to the bitmap. Bytes past a page's mapped
// length write 8. A mask (low 8 bits) copies only bytes with (b & mask) != 0. Returns
// the cost (w * h) / 4 of the clipped rectangle.
int32_t blit_from_ram(process_record* src, int32_t base, userdata_header* bitmap, int32_t sx, int32_t sy,
                      int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t mask);

// Reads n bytes at addr through the page table without allocating: the
// mapped part of each page, else its own block when it has one, else zeros.
struct fwc_page_table;
void mem_read_noalloc(const fwc_page_table* pt, uint32_t addr, uint8_t* out, int32_t n);
uint8_t mem_peek_noalloc(const fwc_page_table* pt, uint32_t addr);
