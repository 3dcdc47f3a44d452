// Draw state read from a process record and its memory.
#include <gtest/gtest.h>

#include <memory>

#include "gfx/twscii.h"
#include "gfx_fixture.h"
#include "kernel/mem.h"
#include "kernel/process.h"

namespace {

// Puts a process record on the heap with its pages set up. The destructor frees only the pages, so
// a test that prints frees the print context itself.
struct test_process {
    std::unique_ptr<process_record> p = std::make_unique<process_record>();
    test_process() { mem_init_process_pages(&p->mem); }
    ~test_process() { mem_free_pages(&p->mem); }
};

TEST(ProcessView, RegistersTablesClipAndSprites) {
    test_process tp;
    process_record* p = tp.p.get();
    // Byte 0x5503 is fill-pattern byte 3, and 0x5508-0x550B are the read, write, sprite and shape
    // masks, as the expectations below show.
    mem_poke(&p->mem, 0x5503, 0x5A);
    mem_poke(&p->mem, 0x5508, 0x11);
    mem_poke(&p->mem, 0x5509, 0x22);
    mem_poke(&p->mem, 0x550A, 0x33);
    mem_poke(&p->mem, 0x550B, 0x44);
    // The view reads 0xFFFE as a signed 16-bit value, giving tline_ox = -2.
    mem_poke2(&p->mem, 0x5530, 0xFFFE);
    mem_poke2(&p->mem, 0x5536, 300);
    // Colour tables are 4096 bytes each from 0x8000, so this is table 1, row 5, column 7.
    mem_poke(&p->mem, 0x9000 + 5 * 64 + 7, 0x77);
    // clip_rect is stored in the order left, right, top, bottom.
    p->clip_rect[0] = 1, p->clip_rect[1] = 2, p->clip_rect[2] = 3, p->clip_rect[3] = 4;
    gfx_view v;
    gfx_view_from_process(v, p);
    EXPECT_EQ(v.fillp[3], 0x5A);
    EXPECT_EQ(v.read_mask, 0x11);
    EXPECT_EQ(v.write_mask, 0x22);
    EXPECT_EQ(v.sprite_mask, 0x33);
    EXPECT_EQ(v.shape_mask, 0x44);
    EXPECT_EQ(v.tline_ox, -2);
    EXPECT_EQ(v.tline_wy, 300);
    EXPECT_EQ(v.coltab[1][5 * 64 + 7], 0x77);
    EXPECT_EQ(v.clip_l, 1);
    EXPECT_EQ(v.clip_r, 2);
    EXPECT_EQ(v.clip_t, 3);
    EXPECT_EQ(v.clip_b, 4);
    EXPECT_EQ((void*)v.sprites, (void*)p->sprites);

    // A colour-table page mapped over a short array: the mapped bytes and the
    // page's own block beyond them, never past the array.
    std::vector<uint8_t> small(100, 0x66);
    // Maps the 100-byte array over table 2's page: entries 0-99 come from the array, and entry 200
    // comes from the page's own memory.
    mem_map_range(&p->mem, 0xA000, small.data(), (int64_t)small.size());
    mem_poke(&p->mem, 0xA000 + 200, 0x99); // own block
    gfx_view w;
    gfx_view_from_process(w, p);
    EXPECT_EQ(w.coltab[2][99], 0x66);
    EXPECT_EQ(w.coltab[2][200], 0x99);
    mem_unmap_range(&p->mem, 0xA000, (int64_t)small.size());
}

TEST(ProcessView, ClipFromRegisters) {
    test_array t(120, 90);
    struct ccase {
        uint16_t x0, y0, x1, y1;
        int32_t l, r, top, b;
    };
    const ccase cases[] = {
        {0, 0, 120, 90, 0, 120, 0, 90},
        {100, 10, 150, 20, 100, 120, 10, 20},      // right edge cut to the target
        {0xFF9C, 0, 0xFFFF, 0xFFFF, 0, 120, 0, 90}, // negative start 0; 32768-65535 reach the edge
        {50, 50, 40, 40, 50, 40, 50, 40},          // empty
    };
    for (const ccase& c : cases) {
        // Four 16-bit little-endian values: x0, y0, x1, y1.
        uint8_t r[8] = {(uint8_t)c.x0, (uint8_t)(c.x0 >> 8), (uint8_t)c.y0, (uint8_t)(c.y0 >> 8),
                        (uint8_t)c.x1, (uint8_t)(c.x1 >> 8), (uint8_t)c.y1, (uint8_t)(c.y1 >> 8)};
        int32_t l, rr, top, b;
        // Results are cut to the 120x90 target. 0xFF9C reads as -100 and becomes 0, and ends of
        // 32768-65535 reach the edge.
        gfx_clip_from_regs(r, t.h, &l, &rr, &top, &b);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(rr, c.r);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(b, c.b);
    }
}

TEST(ProcessView, PrintOnTheCurrentProcess) {
    test_process tp;
    process_record* p = tp.p.get();
    mem_write_bytes(&p->mem, 0x4000, lil_font_dat, sizeof lil_font_dat);
    mem_poke(&p->mem, 0x5F56, 0x40);
    init_default_coltabs();
    mem_write_bytes(&p->mem, 0x8000, default_coltabs, sizeof default_coltabs);
    // Sets all four masks, at 0x5508-0x550B, to 0x3F.
    for (uint32_t a = 0x5508; a < 0x550C; a++) mem_poke(&p->mem, a, 0x3F);
    test_array b(64, 16);
    p->clip_rect[1] = 64, p->clip_rect[3] = 16;
    process_record* saved = cproc;
    // print_twscii takes its memory and draw state from cproc, so the previous value is restored
    // right after the call.
    cproc = p;
    EXPECT_EQ(print_twscii(b.h, "Hi", 2, 0, 7), 0);
    cproc = saved;
    EXPECT_EQ(b.at(0, 0), 7);                   // top-left of 'H'
    EXPECT_EQ((int32_t)mem_peek4(&p->mem, PRINT_REG_CURSOR_Y), 8); // newline after the text
    // The print creates the process's print context, and the page-freeing destructor does not
    // release it.
    destroy_print_buffer(reinterpret_cast<print_context*>(p->print_context));
}

TEST(Shadow, RectAndBlitSetTheirBits) {
    test_state s(0xFF, 0xFF, 0, 0xFF);
    s.opaque_tables();
    s.load();
    s.clip(1, 1, 7, 7);
    test_array b(8, 8, UTYPE_U8, 3);
    // The corners come in either order. The box x 5-9, y 0-2 is cut by the clip to x 5-6, y 1-2,
    // and each pixel there gets bit 32 ORed in.
    rectfill_shadow(s.v, b.h, 9, 0, 5, 2);
    EXPECT_EQ(b.at(5, 1), 3 | 32);
    EXPECT_EQ(b.at(6, 2), 3 | 32);
    EXPECT_EQ(b.at(7, 1), 3); // outside the clip
    EXPECT_EQ(b.at(5, 0), 3);
    test_array src(3, 1), d(8, 2, UTYPE_U8, 1);
    src.px()[0] = 1, src.px()[2] = 1;
    // Where the source byte is 1 the destination gains 0x80, a source byte of 0 leaves it
    // unchanged, and column 0 lies outside the clip.
    shadow_blit(s.v, src.h, d.h, 0, 0, 0, 1);
    EXPECT_EQ(d.at(0, 1), 1);        // outside the clip
    EXPECT_EQ(d.at(1, 1), 1);        // source byte 0 there
    EXPECT_EQ(d.at(2, 1), 1 | 0x80); // destination | 0x80 through the tables
}

} // namespace
