// Boot screen: the animated picture shown until the display process is ready.
#include "display/boot_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/twscii.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "display/video_out.h"
#include "userdata/userdata_header.h"

// Both stay null until init_boot runs; init_boot treats a non-null boot_back as proof that both
// were already built.
process_record* boot_proc = nullptr;
userdata_header* boot_back = nullptr;

// Only the first 32 entries are listed; the language zero-fills the other 32, so they hold
// 0x000000.
const uint32_t boot_palette[64] = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA,
    0x134284, 0x135FC6, 0x922D95, 0x125359, 0x742F29, 0x492D38, 0xA28879, 0xFFACC5,
    0xC3004C, 0xEB6B00, 0x90F642, 0x00B251, 0x83EBF5, 0xBD9ADF, 0xE40DAB, 0xFF856D,
};

const char boot_notice[] = "A small virtual computer; have fun with it.";
// Keeps the text at the 43 characters the header promises, so editing the notice means editing
// this count too.
static_assert(sizeof boot_notice - 1 == 43);

static constexpr int BOOT_PIXELS = VIDEO_W * VIDEO_H;

void init_boot() {
    if (boot_back) return;
    // The header and one byte per pixel share one block, and calloc leaves every pixel at 0.
    boot_back = (userdata_header*)calloc(1, sizeof(userdata_header) + BOOT_PIXELS);
    boot_proc = (process_record*)calloc(1, sizeof(process_record));
    if (!boot_back || !boot_proc) abort();  // at start-up: nothing to show without them
    boot_back->type = UTYPE_U8;
    boot_back->dims = 2;
    boot_back->width = VIDEO_W;
    boot_back->height = VIDEO_H;
    boot_back->depth = 1;

    process_record* p = boot_proc;
    snprintf(p->name, sizeof p->name, "[boot]");
    p->draw_target = boot_back;
    fwc_page_table* m = &p->mem;
    for (uint32_t page = 0; page < 16; page++) mem_own_block(m, page);
    // The video range points straight at boot_back's pixels, so memory writes through the record
    // and direct writes to the bitmap reach the same bytes.
    mem_map_range(m, MEM_VIDEO, userdata_data(boot_back), BOOT_PIXELS);

    // Identity map: display index i selects palette entry i.
    for (uint32_t i = 0; i < 64; i++) mem_poke(m, MEM_DISPLAY_PALETTE_MAP + i, (uint8_t)i);
    // Every entry of colour table row is set to row itself.
    for (uint32_t row = 0; row < 64; row++)
        for (uint32_t c = 0; c < 64; c++) mem_poke(m, MEM_COLOUR_TABLES + row * 64 + c, (uint8_t)row);
    mem_reset_draw_registers(m);
    mem_poke(m, PRINT_REG_FONT0, 0x40);
    mem_poke(m, PRINT_REG_FONT1, 0x56);
    mem_write_bytes(m, MEM_FONT0, lil_font_dat, sizeof lil_font_dat);
    for (uint32_t i = 0; i < 64; i++) mem_poke4(m, MEM_PALETTES + 4 * i, boot_palette[i]);
    init_print_context(reinterpret_cast<print_context*>(p->print_context));
}

// Example: nll(0.25) = 0.125 and nll(0.75) = 0.875; the two halves meet at 0.5.
double nll(double x) {
    if (x < 0) return 0;
    if (x >= 1) return 1;
    if (x < 0.5) return 2 * x * x;
    if (x > 0.5) return 1 - 2 * (1 - x) * (1 - x);
    return 0.5;
}

// Steps n = max(|dx|, |dy|) times in 16.16 fixed point and skips points off the bitmap. Colour
// cycles with the 32-pixel tile, the step and offset. Example: point (40,10) at k=4 with offset 0
// gives v=2, so colour 30 with boot_colour set, else 10.
void cline(userdata_header* bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t offset) {
    int64_t ddx = (int64_t)x1 - x0, ddy = (int64_t)y1 - y0;
    int64_t n = std::max(std::llabs(ddx), std::llabs(ddy));
    if (n == 0) return;
    const int64_t bw = bitmap->width, bh = bitmap->height;
    uint8_t* px = userdata_data(bitmap);
    int64_t fx = (int64_t)x0 * 65536, fy = (int64_t)y0 * 65536;
    const int64_t sx = ddx * 65536 / n, sy = ddy * 65536 / n;
    for (int64_t k = 0; k < n; k++, fx += sx, fy += sy) {
        int64_t x = fx >> 16, y = fy >> 16;
        if (x < 0 || y < 0 || x >= bw || y >= bh) continue;
        int64_t v = x / 32 + y / 32 + k % 3 + offset;
        px[y * bw + x] = (uint8_t)(app.boot_colour ? v % 3 + 28 : v % 12 + 8);
    }
}

// Both ends are interpolated at fractions f0 and f1 along A to B, then truncated to whole pixels.
static void segment(userdata_header* bmp, double xa, double ya, double xb, double yb, double f0, double f1,
                    int32_t offset) {
    cline(bmp, (int32_t)(xa + (xb - xa) * f0), (int32_t)(ya + (yb - ya) * f0), (int32_t)(xa + (xb - xa) * f1),
          (int32_t)(ya + (yb - ya) * f1), offset);
}

// Example: a=0.25, b=0.75 draws the first leg from its half-way point to P1, then the second leg
// from P1 to its half-way point.
void draw_path(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t offset,
               userdata_header* bitmap, double a, double b) {
    if (a < 0.5) {
        segment(bitmap, x0, y0, x1, y1, 2 * a, std::min(2 * b, 1.0), offset);
        if (b > 0.5) segment(bitmap, x1, y1, x2, y2, 0, 2 * b - 1, offset);
    } else if (b > 0.5) {
        segment(bitmap, x1, y1, x2, y2, 2 * a - 1, 2 * b - 1, offset);
    }
}

static void boot_print(const char* text, int colour) {
    print_twscii(boot_back, text, (int32_t)strlen(text), 0, colour);
}

static void set_cursor(fwc_page_table* m) {
    mem_poke4(m, PRINT_REG_CURSOR_X, 35);
    mem_poke4(m, PRINT_REG_CURSOR_Y, 200);
    mem_poke4(m, PRINT_REG_MARGIN, 35);
}

// cproc is switched to the boot record so that printing and memory calls act on it, and it is put
// back before each return.
process_record* draw_boot() {
    if (!boot_back) init_boot();
    process_record* saved = cproc;
    cproc = boot_proc;
    process_record* p = boot_proc;
    p->clip_rect[0] = 0, p->clip_rect[1] = VIDEO_W, p->clip_rect[2] = 0, p->clip_rect[3] = VIDEO_H;
    fwc_page_table* m = &p->mem;
    uint8_t* px = userdata_data(boot_back);

    // The root reports a fatal state in its RAM byte 0.
    process_record* root = get_process(FW_ROOT_PID);
    // With no root record, err is 0 and the normal animation runs.
    uint8_t err = root ? mem_peek_noalloc(&root->mem, 0) : 0;
    if (err) {
        set_cursor(m);
        memset(px, 1, BOOT_PIXELS);
        char line[64];
        snprintf(line, sizeof line, "** system error %d **\n", err);
        boot_print(line, 14);
        cproc = saved;
        return p;
    }

    // Once the clock has started, t rises by 2 per second from -1. Example: 60 frames is 996 ms,
    // so t = 0.992.
    double t = -1.0;
    if (!app.boot_clock_started) boot_get_time();
    else t = 2.0 * (std::trunc((double)(app.frame - app.boot_frame) * 16.6) / 1000.0) - 1.0;
    memset(px, 0, BOOT_PIXELS);

    // tail lags head by 0.5, so the frames show only while 0 < t < 1.5, growing in and then being
    // erased from their start.
    double tail = nll(t - 0.5), head = nll(t);
    if (tail < 1 && head > 0) {
        for (int32_t i = 0; i < 3; i++) {
            // Three frames, each inset 3 pixels more. Both paths run from top-left to
            // bottom-right, one by the top and right edges, the other by the left and bottom.
            int32_t d = 3 * i, r = VIDEO_W - 1 - d, b = VIDEO_H - 1 - d;
            draw_path(d, d, r, d, r, b, i, boot_back, tail, head);
            draw_path(d, d, d, b, r, b, i + 5, boot_back, tail, head);
        }
    }

    set_cursor(m);
    if (t > 0.7) boot_print("\x06:3f7f5077057f7e00 Fernwick Workstation OS 0.2.0c", 7);
    if (t > 1.0) boot_print(boot_notice, 6);
    if (t > 1.2) {
        const char* progress = "booting..\n";
        if (app.boot_finished && !app.display_ready) progress = "booting...\n";
        uint64_t now = os_get_time();
        if (now > 4000) progress = "booting....\n";
        if (now > 7000) progress = "booting.....\n";
        char line[64];
        // Any process from the root to the WM that is not running replaces the progress text; the
        // last one found wins. line lives in this block, so progress still points at valid text
        // when it is printed.
        for (uint64_t id = FW_ROOT_PID; id <= FW_WM_PID; id++) {
            process_record* q = get_process(id);
            if (q && q->state != PROC_RUNNING) {
                snprintf(line, sizeof line, "[* system error %d:%lld **]\n", (int)id, (long long)q->frame_time);
                progress = line;
            }
        }
        boot_print(progress, 14);
    }
    cproc = saved;
    return p;
}
