// Text printer: draws twscii byte strings with 8-row bitmap fonts held in
// process memory. Bytes 0-15 are control codes (6 starts a one-letter
// command), every other byte is a glyph.
#pragma once
#include <cstdint>

#include "base/mem_map.h"

#include "gfx/gfx.h"

struct fwc_page_table;
struct process_record;

// Registers in process memory: PRINT_REG_ in base/mem_map.h.

// Print flags argument.
constexpr int PRINT_WRAP = 16;

// One print in progress; lives in the process record.
struct print_context {
    uint8_t* buf;       // copy of the text: len bytes, optional newline, zeros
    int32_t pos;        // next byte
    int32_t end;        // end of the given text
    int32_t size;       // bytes in buf (the last four are zero)
    int32_t font;       // selected font's address
    int32_t wrap_x;
    int32_t home_x, home_y;
    userdata_header* target;
    int32_t line_h_pending;
    int32_t wait_frames;
    int32_t char_w, wide_w, line_h;
    int32_t saved_x, saved_y;
    int32_t last_w;
    int32_t tab_w;
    int32_t repeat;
    int32_t x_off, y_off;
    int32_t delay;
    uint8_t pen, bg;
    uint8_t wrap;
    uint8_t wide, tall, stripey, dotted, border, solid_bg, invert;
    uint8_t one_off;
};

// Extent of the last print: largest cursor x and y reached after any step.
extern int32_t print_max_x, print_max_y, print_max_set;

// Everything a print works with: the process's memory and print context, a
// draw-state view for the glyph pixels, and the process's draw target (for
// the clear command). Built from a process record by print_env_for.
struct print_env {
    fwc_page_table* mem;
    print_context* ctx;
    gfx_view view;
    userdata_header* draw_target;
};
void print_env_for(print_env& env, process_record* p);

// Prints len bytes of text into target at the cursor held in memory.
// flags: PRINT_WRAP wraps at the clip rectangle's right edge. colours: pen in
// bits 0-5, background in bits 8-13. Returns 1 when the print stopped at a
// wait, else 0.
int print_twscii_env(print_env& env, userdata_header* target, const uint8_t* text, int32_t len, int flags,
                     int colours);
// The same on the current process (cproc).
int print_twscii(userdata_header* target, const char* text, int32_t len, int flags, int colours);

void reset_print_context(print_env& env);
int tallow_print_char(print_env& env);
int draw_character(print_env& env, const uint8_t rows[8], int32_t w, int32_t h, int glyph_flags);
int continue_print_text(print_env& env);
void init_print_context(print_context* ctx);
void destroy_print_buffer(print_context* ctx);
int32_t get_active_print_tab_w(print_env& env);

// The built-in font (4 KB, the font format of the printer).
extern const uint8_t lil_font_dat[4096];
