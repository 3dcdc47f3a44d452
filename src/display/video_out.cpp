// Frame composition: process 3's video memory to 32-bit colours through its palettes.
#include "display/video_out.h"

#include <algorithm>
#include <cstring>

#include "display/capture.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "display/boot_screen.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "userdata/userdata_header.h"

uint32_t back_page[VIDEO_W * VIDEO_H];
uint32_t display_pal[DISPLAY_PAL_WORDS];
int video_mode = 0;

void mem_read_noalloc(const fwc_page_table* pt, uint32_t addr, uint8_t* out, int32_t n) {
    while (n > 0) {
        uint32_t a = addr & MEM_ADDR_MASK;
        uint32_t page = a >> 12, off = a & 0xFFF;
        int32_t run = std::min<int32_t>(n, MEM_PAGE_SIZE - (int32_t)off);
        int32_t len = pt->page_len[page];
        int32_t valid = (int32_t)off < len ? std::min(run, len - (int32_t)off) : 0;
        if (valid > 0) memcpy(out, pt->page_ptr[page] + off, (size_t)valid);
        if (valid < run) {
            // Past the mapping the bytes live in the page's own block, if any.
            const uint8_t* own = pt->page_own[page];
            if (own) memcpy(out + valid, own + off + valid, (size_t)(run - valid));
            else memset(out + valid, 0, (size_t)(run - valid));
        }
        out += run;
        addr = a + (uint32_t)run;
        n -= run;
    }
}

uint8_t mem_peek_noalloc(const fwc_page_table* pt, uint32_t addr) {
    uint8_t b;
    mem_read_noalloc(pt, addr, &b, 1);
    return b;
}

// ---- composition

// Registers from MEM_PALETTES to the end of the display palette map:
// palettes, selects, sizes, mode, flags, map.
constexpr uint32_t REG_BASE = MEM_PALETTES;
constexpr int REG_BYTES = 0x4C0;

// One line of n source bytes at addr, coloured through lut (64 colours).
// Bytes past a page's mapped length show as 0; own blocks are not read.
static inline void compose_line(const fwc_page_table* pt, uint32_t addr, int n, const uint32_t* lut,
                                uint32_t* out) {
    int x = 0;
    while (x < n) {
        uint32_t a = (addr + (uint32_t)x) & MEM_ADDR_MASK;
        uint32_t page = a >> 12, off = a & 0xFFF;
        int run = std::min(n - x, MEM_PAGE_SIZE - (int)off);
        int32_t len = pt->page_len[page];
        int valid = (int32_t)off < len ? std::min(run, len - (int)off) : 0;
        if (valid > 0) {
            const uint8_t* p = pt->page_ptr[page] + off;
            uint32_t* o = out + x;
            for (int i = 0; i < valid; i++) o[i] = lut[p[i] & 63];
        }
        for (int i = valid; i < run; i++) out[x + i] = 0;
        x += run;
    }
}

uint32_t* compose_video_from(process_record* src) {
    if (!src) return nullptr;
    const fwc_page_table* pt = &src->mem;
    uint8_t regs[REG_BYTES];
    mem_read_noalloc(pt, REG_BASE, regs, REG_BYTES);
    auto reg = [&](uint32_t addr) -> uint8_t { return regs[addr - REG_BASE]; };
    if (reg(MEM_PROC_FLAGS) & 2) return nullptr;

    for (int i = 0; i < 256; i++) {
        uint32_t idx = ((uint32_t)i & 0xC0) | (reg(MEM_DISPLAY_PALETTE_MAP + (i & 63)) & 63);
        uint32_t c;
        memcpy(&c, regs + 4 * idx, 4);
        display_pal[i] = c;
    }
    uint32_t* sel = display_pal + 256;
    for (int y = 0; y < VIDEO_H; y++) sel[y] = (reg(MEM_SCANLINE_SELECT + y / 4) >> ((y % 4) * 2)) & 3;

    video_mode = reg(MEM_VIDEO_MODE);
    int m = video_mode == 3 ? 2 : video_mode == 4 ? 3 : 1;
    if (m == 1) {
        for (int y = 0; y < VIDEO_H; y++)
            compose_line(pt, MEM_VIDEO + (uint32_t)(y * VIDEO_W), VIDEO_W, display_pal + 64 * sel[y],
                         back_page + y * VIDEO_W);
        return back_page;
    }
    // Low-resolution modes: the top-left (480 / m) x (270 / m) bytes, each
    // shown as an m x m block; a line keeps the select of its source line.
    const int sw = VIDEO_W / m, sh = VIDEO_H / m;
    uint32_t line[VIDEO_W];
    for (int y = 0; y < sh; y++) {
        compose_line(pt, MEM_VIDEO + (uint32_t)(y * VIDEO_W), sw, display_pal + 64 * sel[y], line);
        uint32_t* o = back_page + (size_t)y * m * VIDEO_W;
        for (int x = 0; x < sw; x++)
            for (int k = 0; k < m; k++) o[x * m + k] = line[x];
        for (int k = 1; k < m; k++) memcpy(o + k * VIDEO_W, o, VIDEO_W * sizeof(uint32_t));
    }
    // Spread the selects the same way for the capture hooks (backwards: in place).
    for (int y = VIDEO_H - 1; y >= 0; y--) sel[y] = sel[y / m];
    return back_page;
}

// The captures take their video bytes and mode from the picture just
// composed: the boot screen's record while it is shown, else process 3.
static bool showing_boot = false;

static fwc_page_table* composed_memory() {
    if (showing_boot && boot_proc) return &boot_proc->mem;
    process_record* p = get_process(FW_WM_PID);
    return p ? &p->mem : nullptr;
}

static int composed_video_mode() { return video_mode; }

process_record* video_out_source() {
    process_record* src = get_process(FW_WM_PID);
    bool boot = false;
    if (!src || boot_get_time() <= 2199) {
        boot = true;
    } else if (!app.boot_finished) {
        kato_debug("@@ finished_boot_sequence\n");
        app.boot_finished = 1;
    }
    if (!app.display_ready) boot = true;
    showing_boot = boot;
    return boot ? draw_boot() : src;
}

uint32_t* generate_video_out(int* w, int* h) {
    static bool hooks_installed = false;
    if (!hooks_installed) {
        hooks_installed = true;
        capture_hooks hooks{};
        hooks.display_memory = composed_memory;
        hooks.video_mode = composed_video_mode;
        capture_set_hooks(hooks);  // the other members keep their defaults
    }
    uint32_t* frame = compose_video_from(video_out_source());
    if (!frame) return nullptr;
    if (w) *w = VIDEO_W;
    if (h) *h = VIDEO_H;
    update_gif_recording(display_pal);
    update_screenshot(back_page);
    return frame;
}

// ---- blit of another process's video RAM

// Bytes of 8 source bytes that share a bit with the mask, as 0xFF per byte.
static inline uint64_t selected_bytes(uint64_t v, uint64_t mask8) {
    uint64_t t = v & mask8;
    constexpr uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full, hi = 0x8080808080808080ull;
    uint64_t nz = (((t & lo7) + lo7) | t) & hi;  // high bit set in each non-zero byte
    return (nz >> 7) * 0xFF;
}

static void copy_masked(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t mask) {
    const uint64_t mask8 = 0x0101010101010101ull * mask;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t s;
        memcpy(&s, src + i, 8);
        if (!(s & mask8)) continue;
        uint64_t sel = selected_bytes(s, mask8), d;
        memcpy(&d, dst + i, 8);
        d = (d & ~sel) | (s & sel);
        memcpy(dst + i, &d, 8);
    }
    for (; i < n; i++)
        if (src[i] & mask) dst[i] = src[i];
}

int32_t blit_from_ram(process_record* src, int32_t base, userdata_header* bitmap, int32_t sx_, int32_t sy_,
                      int32_t dx_, int32_t dy_, int32_t w_, int32_t h_, int32_t mask_) {
    if (!src || !bitmap) return 0;
    if (!userdata_is_type(bitmap, UTYPE_U8)) return 0;  // rows of bytes only
    const fwc_page_table* pt = &src->mem;
    uint8_t wb[2];
    mem_read_noalloc(pt, MEM_DISPLAY_WIDTH, wb, 2);
    const int64_t width = (int16_t)(wb[0] | wb[1] << 8);
    const int64_t bw = bitmap->width, bh = bitmap->height;
    const uint8_t mask = (uint8_t)mask_;

    // The caller's clip rectangle, never reaching outside the bitmap.
    int64_t x0 = 0, x1 = bw, y0 = 0, y1 = bh;
    if (cproc) {
        x0 = std::max<int64_t>(x0, cproc->clip_rect[0]);
        x1 = std::min<int64_t>(x1, cproc->clip_rect[1]);
        y0 = std::max<int64_t>(y0, cproc->clip_rect[2]);
        y1 = std::min<int64_t>(y1, cproc->clip_rect[3]);
    }
    int64_t sx = sx_, sy = sy_, dx = dx_, dy = dy_, w = w_, h = h_;
    if (x0 > dx) {
        w -= x0 - dx;
        sx += x0 - dx;
        dx = x0;
    }
    if (y0 > dy) {
        h -= y0 - dy;
        sy += y0 - dy;
        dy = y0;
    }
    if (dx + w >= x1) w = x1 - dx;
    if (dy + h >= y1) h = y1 - dy;
    if (w < 1) return 0;
    if (h < 1) return 0;
    const int64_t cost = std::min<int64_t>((w * h) / 4, INT32_MAX);

    uint8_t* pixels = userdata_data(bitmap);
    for (int64_t r = 0; r < h; r++) {
        uint8_t* out = pixels + (dy + r) * bw + dx;
        uint32_t a = (uint32_t)(int64_t)(base + (sy + r) * width + sx);
        int64_t done = 0;
        while (done < w) {
            a &= MEM_ADDR_MASK;
            uint32_t page = a >> 12, off = a & 0xFFF;
            int64_t run = std::min<int64_t>(w - done, MEM_PAGE_SIZE - (int64_t)off);
            int32_t len = pt->page_len[page];
            int64_t valid = (int32_t)off < len ? std::min<int64_t>(run, len - (int64_t)off) : 0;
            if (valid > 0) {
                const uint8_t* p = pt->page_ptr[page] + off;
                if (mask == 0) memcpy(out + done, p, (size_t)valid);
                else copy_masked(out + done, p, valid, mask);
            }
            if (valid < run) memset(out + done + valid, 8, (size_t)(run - valid));
            done += run;
            a += (uint32_t)run;
        }
    }
    return (int32_t)cost;
}
