// Boot screen: the picture shown until the display process is up. It draws
// into a process record of its own (never in the process table) whose video
// pages map onto a 480x270 bitmap, so the frame composer reads it like any
// other source.
#pragma once
#include <cstdint>

struct process_record;
struct userdata_header;

extern process_record* boot_proc;
extern userdata_header* boot_back;
extern const uint32_t boot_palette[64];
// The 43-character line under the title.
extern const char boot_notice[];

// Builds boot_proc and boot_back (once per program run).
void init_boot();
// Draws one frame of the boot screen and returns the boot record.
process_record* draw_boot();

// Ease curve: 0 below 0, 1 from 1, 2x^2 up to 0.5, 1 - 2(1 - x)^2 above.
double nll(double x);
// Line of the frames in 16.16 steps; the end point is not drawn.
void cline(userdata_header* bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t offset);
// The piece from fraction a to b of the path P0 -> P1 (0 to 0.5) -> P2 (to 1).
void draw_path(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t offset,
               userdata_header* bitmap, double a, double b);
