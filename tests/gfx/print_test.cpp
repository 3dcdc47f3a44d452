// Text printer.
#include <gtest/gtest.h>

#include <string>

#include "base/cpu.h"
#include "print_fixture.h"

namespace {

using namespace std::string_literals;

// A small font: glyph width 4 (5 for 128-255), line height 6. Glyph 'a' is a
// 3x3 mark, 'b' a 4-wide frame top and bottom, 0x80 a single pixel.
void load_synthetic_font(test_printer& tp, uint32_t at = 0x4000, uint8_t flags = 0) {
    uint8_t f[2048] = {4, 5, 6, 0, 0, flags, 0, 0};
    const uint8_t a[8] = {0x05, 0x02, 0x07, 0, 0, 0, 0, 0};
    const uint8_t b[8] = {0x0F, 0, 0, 0x09, 0, 0, 0, 0};
    memcpy(f + 'a' * 8, a, 8);
    memcpy(f + 'b' * 8, b, 8);
    f[0x80 * 8] = 1;
    mem_write_bytes(tp.pt, at, f, sizeof f);
}

struct print_case {
    std::string text;
    int32_t x, y;         // cursor after the print
    int32_t max_x, max_y; // extent
    int ret;
};

TEST(Print, CursorAndExtentTable) {
    const print_case cases[] = {
        {"ab", 18, 20, 18, 20, 0},
        {"\x01" "3a", 22, 20, 22, 20, 0},          // repeat: three glyphs
        {"\x01" "0ab", 14, 20, 14, 20, 0},         // repeat 0 skips the next byte
        {"\x03g", 10, 20, 10, 20, 0},              // P('g') = 16: no move
        {"\x03" "0", -6, 20, -6, 20, 0},           // 16 left
        {"\x04" "a", 10, 14, 10, 14, 0},           // P('a') = 10: 6 up
        {"\x05" "hi", 11, 22, 11, 22, 0},
        {"\x06" "j24", 8, 16, 8, 16, 0},
        {"a\x08", 10, 20, 14, 20, 0},              // back by the last advance
        {"a\x0d", 2, 20, 14, 20, 0},               // carriage return to the margin
        {"\x06wa", 18, 20, 18, 20, 0},             // wide advance
        {"\x06w\x06-wa", 14, 20, 14, 20, 0},       // and off again
        {"\x06ta\n", 2, 32, 14, 32, 0},            // tall line height
        {"\t", 12, 20, 12, 20, 0},                 // tab 3 x 4
        {"\x06s2\t", 16, 20, 16, 20, 0},           // tab 2 x 4
        {"\x06x7a", 17, 20, 17, 20, 0},
        {"\x06y9a\n", 2, 29, 14, 29, 0},           // glyphs are line height tall
        {"\x06y9\n", 2, 29, 10, 29, 0},            // nothing drawn on the line: line height 9
        {"\x06h\x03" "5\x04" "5\x06g", 10, 20, 10, 20, 0},
        {"a\x0b" "5b", 14, 20, 14, 20, 0},         // one-off glyph returns the cursor
        {"\x06" "3ab", 10, 20, 10, 20, 1},         // wait: the rest is not printed
        {"\x03", 14, 20, 14, 20, 0},               // code at the end: drawn as a glyph
        {"\x06", 14, 20, 14, 20, 0},
        {"\x06-", 10, 20, 10, 20, 0},              // '-' at the end: nothing
        {"\x06.12345678", 18, 20, 18, 20, 0},      // 8 raw bytes as one 8-wide glyph
        {"\x06:0102040810204080", 18, 20, 18, 20, 0},
        {"\x06:01", 18, 20, 18, 20, 0},            // too short: no glyph; "01" print as text
        {"\x80", 15, 20, 15, 20, 0},               // glyphs 128-255 use the second width
        {"\x07", 14, 20, 14, 20, 0},               // code 7 is a glyph
        {"\x06" "d2ab", 14, 20, 14, 20, 1},        // delay: stops after the next glyph
    };
    for (const print_case& k : cases) {
        test_printer tp;
        load_synthetic_font(tp);
        tp.set8(PRINT_REG_FLAGS, 4); // no newline after the text
        tp.set32(PRINT_REG_CURSOR_X, 10);
        tp.set32(PRINT_REG_CURSOR_Y, 20);
        tp.set32(PRINT_REG_MARGIN, 2);
        test_array b(64, 48);
        int ret = tp.print(b.h, k.text);
        std::string shown;
        for (unsigned char ch : k.text) shown += (ch < 32 ? "\\" + std::to_string(ch) + " " : std::string(1, (char)ch));
        EXPECT_EQ(ret, k.ret) << shown;
        EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), k.x) << shown;
        EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), k.y) << shown;
        EXPECT_EQ(print_max_x, k.max_x) << shown;
        EXPECT_EQ(print_max_y, k.max_y) << shown;
    }
}

TEST(Print, PenBackgroundWaitAndNewline) {
    test_printer tp;
    load_synthetic_font(tp);
    test_array b(32, 16);
    tp.set32(PRINT_REG_CURSOR_Y, 3);
    EXPECT_EQ(tp.print(b.h, "\x0c" "5a"), 0);
    EXPECT_EQ(mem_peek(tp.pt, 0x550C), 5);
    EXPECT_EQ(b.at(0, 3), 5); // glyph in the new pen
    // The appended newline: the extent's y includes the line height.
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 9);
    EXPECT_EQ(print_max_y, 9);
    EXPECT_EQ(print_max_x, 4);

    EXPECT_EQ(tp.print(b.h, "\x06" "3a"), 1);
    EXPECT_EQ(tp.ctx.wait_frames, 3);
    EXPECT_EQ(tp.print(b.h, "\x06" "1a"), 1);
    EXPECT_EQ(tp.ctx.wait_frames, 0);
    // A waiting print resumes through continue_print_text.
    EXPECT_EQ(tp.print(b.h, "\x06" "2a"), 1);
    EXPECT_EQ(continue_print_text(tp.env), 1); // one frame to wait
    int32_t x = tp.reg32(PRINT_REG_CURSOR_X);
    EXPECT_EQ(continue_print_text(tp.env), 0);
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 0); // printed 'a' and the newline
    EXPECT_GE(x, 0);
    EXPECT_EQ(tp.print(nullptr, "a"), 0);
    EXPECT_EQ(print_twscii_env(tp.env, b.h, nullptr, 3, 0, 7), 0);
}

TEST(Print, DefaultsFontsAndRegisters) {
    test_printer tp;
    // An all-zero font header with zero size registers: 8 x 8 cells.
    mem_write_bytes(tp.pt, 0x4000, std::string(2048, '\0').data(), 2048);
    tp.set8(PRINT_REG_FLAGS, 4);
    test_array b(32, 16);
    tp.print(b.h, "ab\n");
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 8);
    EXPECT_EQ(print_max_x, 16);
    // Size registers override the font: char width 3, line height 5, tab
    // (n + 1) x char width.
    tp.set32(PRINT_REG_CURSOR_Y, 0);
    tp.set8(PRINT_REG_SIZES, 0x53);
    tp.set8(PRINT_REG_WIDE_TAB, 0x30);
    tp.print(b.h, "a\t\n");
    EXPECT_EQ(print_max_x, 12);
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 5);
    // Codes 14 and 15 switch to the fonts named at 0x5F57 and 0x5F56.
    test_printer tq;
    load_synthetic_font(tq, 0x4000);
    load_synthetic_font(tq, 0x6000);
    mem_poke(tq.pt, 0x6000, 7); // font 1: char width 7
    tq.set8(PRINT_REG_FONT1, 0x60);
    tq.set8(PRINT_REG_FLAGS, 4);
    tq.print(b.h, "a\x0e" "a\x0f" "a");
    EXPECT_EQ(tq.reg32(PRINT_REG_CURSOR_X), 4 + 7 + 4);
    // Style register bit 7 picks font 1 from the start.
    tq.set32(PRINT_REG_CURSOR_X, 0);
    tq.set8(PRINT_REG_STYLE, 0x81);
    tq.print(b.h, "a");
    EXPECT_EQ(tq.reg32(PRINT_REG_CURSOR_X), 7);
}

TEST(Print, WrapTabsAndMargins) {
    test_printer tp;
    load_synthetic_font(tp);
    tp.set8(PRINT_REG_FLAGS, 4);
    test_array b(64, 48);
    tp.st.clip(0, 0, 14, 48);
    tp.sync_view();
    tp.set32(PRINT_REG_MARGIN, 1);
    tp.set32(PRINT_REG_CURSOR_X, 1);
    tp.print(b.h, "aaaaa", PRINT_WRAP);
    // 1, 5, 9 fit (9 + 4 <= 14... 9 > 14 - 4 is false); the fourth wraps.
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 1 + 8);
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 6);
    EXPECT_EQ(b.at(9, 0), 7);
    EXPECT_EQ(b.at(1, 6), 7);
    // Without the flag nothing wraps; command r sets its own edge.
    tp.set32(PRINT_REG_CURSOR_X, 1);
    tp.set32(PRINT_REG_CURSOR_Y, 20);
    tp.print(b.h, "aaaaa");
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 21);
    tp.set32(PRINT_REG_CURSOR_X, 1);
    tp.print(b.h, "\x06r2aaaa"); // wrap at x 8
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 20 + 6 + 6 + 6);

    // Tabs: absolute stops, or counted from the margin with font flag bit 1.
    struct tab_case {
        uint8_t flags;
        int32_t start, margin, expect;
    };
    for (const tab_case& t : {tab_case{0, 10, 2, 12}, tab_case{2, 10, 2, 14}, tab_case{0, 0, 0, 12},
                              tab_case{2, 3, 3, 15}, tab_case{0, -5, 0, 0}}) {
        test_printer tq;
        load_synthetic_font(tq, 0x4000, t.flags);
        tq.set8(PRINT_REG_FLAGS, 4);
        tq.set32(PRINT_REG_CURSOR_X, t.start);
        tq.set32(PRINT_REG_MARGIN, t.margin);
        tq.print(b.h, "\t");
        EXPECT_EQ(tq.reg32(PRINT_REG_CURSOR_X), t.expect) << int(t.flags) << " " << t.start;
    }
}

std::string glyph_art(test_printer& tp, const std::string& text, uint8_t style_reg = 0) {
    tp.set8(PRINT_REG_FLAGS, 4);
    tp.set8(PRINT_REG_STYLE, style_reg);
    tp.set32(PRINT_REG_CURSOR_X, 2);
    tp.set32(PRINT_REG_CURSOR_Y, 2);
    test_array b(14, 16);
    tp.print(b.h, text, 0, 0x0907);
    return b.art();
}

TEST(Print, GlyphStyles) {
    test_printer tp;
    load_synthetic_font(tp);
    EXPECT_EQ(glyph_art(tp, "a"),
              "..............\n..............\n..7.7.........\n...7..........\n..777.........\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // Wide and tall: each pixel doubled.
    EXPECT_EQ(glyph_art(tp, "\x06w\x06ta"),
              "..............\n..............\n..77..77......\n..77..77......\n....77........\n"
              "....77........\n..777777......\n..777777......\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // Stripey: every second column and row of the doubled glyph.
    EXPECT_EQ(glyph_art(tp, "\x06w\x06t\x06=a"),
              "..............\n..............\n..7...7.......\n..............\n....7.........\n"
              "..............\n..7.7.7.......\n..............\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // Dotted: doubled with gaps, whatever wide and tall say.
    EXPECT_EQ(glyph_art(tp, "\x06pa"), glyph_art(tp, "\x06w\x06t\x06=a"));
    // Solid background: the cell, from one row above (border) down to the
    // line height, one column left of the glyph (border).
    EXPECT_EQ(glyph_art(tp, "\x02" "3a"),
              "..............\n.33333........\n.37373........\n.33733........\n.37773........\n"
              ".33333........\n.33333........\n.33333........\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // Invert: the cell and its border, glyph bits clear.
    EXPECT_EQ(glyph_art(tp, "\x06ia"),
              "..............\n.77777........\n.7.7.7........\n.77.77........\n.7...7........\n"
              ".77777........\n.77777........\n.77777........\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // Without the border the inverted cell has no extra column or row.
    EXPECT_EQ(glyph_art(tp, "\x06-b\x06ia"),
              "..............\n..............\n...7.7........\n..7.77........\n.....7........\n"
              "..7777........\n..7777........\n..7777........\n..............\n..............\n"
              "..............\n..............\n..............\n..............\n..............\n"
              "..............\n");
    // The style register: bit 0 enables it; bit 2 wide, bit 3 tall.
    EXPECT_EQ(glyph_art(tp, "a", 0x0D), glyph_art(tp, "\x06w\x06ta"));
}

TEST(Print, PerGlyphAdjustmentsAndCamera) {
    test_printer tp;
    load_synthetic_font(tp, 0x4000, 1);
    // Glyph 'a' (97, odd): high nibble of byte 48. Nibble 0xA: width
    // ((10 + 4) & 7) - 4 = 2, and drawn one pixel higher.
    mem_poke(tp.pt, 0x4000 + 48, 0xA0);
    tp.set8(PRINT_REG_FLAGS, 4);
    tp.set32(PRINT_REG_CURSOR_Y, 2);
    test_array b(10, 8);
    tp.print(b.h, "a");
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 4 + 2);
    EXPECT_EQ(b.at(0, 1), 7);
    EXPECT_EQ(b.at(0, 2), 0);
    // The camera moves glyphs but not the cursor.
    test_printer tq;
    load_synthetic_font(tq);
    tq.set8(PRINT_REG_FLAGS, 4);
    tq.set32(0x5510, -3);
    tq.set32(0x5514, 1);
    test_array c(10, 8);
    tq.print(c.h, "a");
    EXPECT_EQ(c.at(4, 0), 7); // glyph row 1; row 0 is above the bitmap
    EXPECT_EQ(c.at(3, 1), 7);
    EXPECT_EQ(c.at(5, 1), 7);
    EXPECT_EQ(c.at(1, 1), 0);
    EXPECT_EQ(tq.reg32(PRINT_REG_CURSOR_X), 4);
}

TEST(Print, MemoryCommandsAndCharges) {
    test_printer tp;
    load_synthetic_font(tp);
    tp.set8(PRINT_REG_FLAGS, 4);
    test_array b(32, 16);
    int32_t before = cpu_cycles;
    tp.print(b.h, "\x06@70000003xyz");
    EXPECT_EQ(mem_peek(tp.pt, 0x7000), 'x');
    EXPECT_EQ(mem_peek(tp.pt, 0x7002), 'z');
    EXPECT_EQ(mem_peek(tp.pt, 0x7003), 0);
    EXPECT_EQ(cpu_cycles - before, 13 + 3); // the step's bytes, then one per byte written
    // Fewer data bytes than the count: only what the text holds.
    tp.print(b.h, "\x06@71000009pq");
    EXPECT_EQ(mem_peek(tp.pt, 0x7101), 'q');
    EXPECT_EQ(mem_peek(tp.pt, 0x7102), 0);
    // '!' writes every remaining byte and ends the print (no glyphs, no newline).
    tp.set8(PRINT_REG_FLAGS, 0);
    tp.set32(PRINT_REG_CURSOR_X, 5);
    tp.set32(PRINT_REG_CURSOR_Y, 5);
    before = cpu_cycles;
    tp.print(b.h, "\x06!7200ab\ncd");
    EXPECT_EQ(cpu_cycles - before, 11 + 5);
    char got[6] = {};
    mem_read_bytes(tp.pt, 0x7200, got, 5);
    EXPECT_STREQ(got, "ab\ncd");
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 5);
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_Y), 5);
    // Addresses are the hex digits of the parameter characters.
    tp.print(b.h, "\x06!ffff" "Z");
    EXPECT_EQ(mem_peek(tp.pt, 0xFFFF), 'Z');

    // Clear: fills the draw target, homes the cursor, width x height / 64.
    test_array target(32, 16, UTYPE_U8, 1);
    tp.env.draw_target = target.h;
    tp.set8(PRINT_REG_FLAGS, 4);
    tp.set32(PRINT_REG_CURSOR_X, 9);
    before = cpu_cycles;
    tp.print(target.h, "\x06" "c3");
    EXPECT_EQ(target.bytes(), std::vector<uint8_t>(512, 3));
    EXPECT_EQ(tp.reg32(PRINT_REG_CURSOR_X), 0);
    EXPECT_EQ(cpu_cycles - before, 512 / 64 + 3);
    // A glyph charges its cells: (1 x 4 x 6 + 1) / 3 = 8, plus its byte.
    before = cpu_cycles;
    tp.print(target.h, "a");
    EXPECT_EQ(cpu_cycles - before, 8 + 1);
}

TEST(Print, FontReadsGoThroughTheMemoryMap) {
    // Font at 0x7E00; page 0x8000 is mapped over a 0x30C-byte array, so glyph
    // 'a' (0x8108) is read from the array and glyph 0xA1 (0x8308-0x830F)
    // straddles the end of the mapping: its last bytes are in the page's own
    // block.
    test_printer tp;
    std::vector<uint8_t> small(0x30C, 0);
    mem_map_range(tp.pt, 0x8000, small.data(), (int64_t)small.size());
    load_synthetic_font(tp, 0x7E00);
    tp.set8(PRINT_REG_FONT0, 0x7E);
    tp.set8(PRINT_REG_FLAGS, 4);
    EXPECT_EQ(small[0x108], 0x05); // the font write went into the array
    small[0x108] = 0x01;
    small[0x308] = 0x01;
    mem_poke(tp.pt, 0x830D, 0x02); // row 5 of glyph 0xA1, past the mapping
    test_array b(16, 8);
    tp.print(b.h, "a\xA1");
    EXPECT_EQ(b.art(),
              "7...7...........\n"
              ".7..............\n"
              "777.............\n"
              "................\n"
              "................\n"
              ".....7..........\n"
              "................\n"
              "................\n");
    mem_unmap_range(tp.pt, 0x8000, (int64_t)small.size());
}

TEST(Print, BuiltInFontCoversPrintableCharacters) {
    EXPECT_EQ(lil_font_dat[0], 6);
    EXPECT_EQ(lil_font_dat[2], 8);
    for (int c = 16; c < 256; c++) {
        if (c == ' ') continue;
        bool any = false;
        for (int r = 0; r < 8; r++) any |= lil_font_dat[c * 8 + r] != 0;
        EXPECT_TRUE(any) << c;
    }
    // Glyphs are distinct across letters and digits.
    for (int a = '0'; a <= 'z'; a++)
        for (int b = a + 1; b <= 'z'; b++)
            EXPECT_NE(memcmp(lil_font_dat + a * 8, lil_font_dat + b * 8, 8), 0) << char(a) << char(b);
    // Glyphs fit their 6-pixel cell with a free column.
    for (int c = 32; c < 128; c++)
        for (int r = 0; r < 8; r++) EXPECT_EQ(lil_font_dat[c * 8 + r] & 0xE0, 0) << c;
}

} // namespace

namespace {

// With tables where a drawn colour simply replaces the pixel, a solid
// background is the glyph's whole box (border included) in the background
// colour with the glyph on top: the same as printing the inverted glyph in
// the background colour and then the glyph itself.
TEST(Print, SolidBackgroundFillsTheGlyphBox) {
    const char* styles[] = {"", "\x06w", "\x06t", "\x06w\x06t", "\x06-b", "\x06w\x06-b"};
    const int clips[][4] = {{0, 0, 64, 24}, {3, 2, 20, 9}, {9, 0, 10, 24}};
    for (const char* style : styles)
        for (const auto& cl : clips) {
            test_printer a, b;
            test_array ta(64, 24), tb(64, 24);
            for (test_printer* tp : {&a, &b}) {
                tp->st.clip(cl[0], cl[1], cl[2], cl[3]);
                tp->sync_view();
                tp->set8(PRINT_REG_FLAGS, 4);
                tp->set32(PRINT_REG_CURSOR_X, 2);
                tp->set32(PRINT_REG_CURSOR_Y, 3);
                tp->set32(PRINT_REG_MARGIN, 2);
            }
            a.print(ta.h, std::string("\x02" "5") + style + "Ag", 0, 7);
            b.print(tb.h, std::string(style) + "\x06iAg", 0, 5);
            b.set32(PRINT_REG_CURSOR_X, 2);
            b.set32(PRINT_REG_CURSOR_Y, 3);
            b.print(tb.h, std::string(style) + "Ag", 0, 7);
            EXPECT_NE(ta.art().find('5'), std::string::npos);
            EXPECT_EQ(ta.art(), tb.art()) << "style " << testing::PrintToString(std::string(style)) << " clip "
                                          << cl[0] << "," << cl[1];
        }
}

} // namespace

namespace {

// A solid background is the rectangle fill of the glyph's box, masks and
// fill pattern included: printing a blank glyph leaves the same pixels as
// rectfill of its cell, for every combination of masks.
TEST(Print, SolidBackgroundIsTheRectangleFill) {
    const uint8_t read_masks[] = {0x3F, 0x0F, 0xFF};
    const uint8_t write_masks[] = {0xFF, 0x0F};
    const uint8_t target_masks[] = {0, 0x3F, 0xFF};
    const uint8_t pattern[8] = {0x55, 0xAA, 0x0F, 0xF0, 0, 0xFF, 0x33, 0xCC};
    uint32_t seed = 7;
    auto rnd = [&seed] { return (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16); };
    for (uint8_t rm : read_masks)
        for (uint8_t wm : write_masks)
            for (uint8_t tm : target_masks)
                for (int fp = 0; fp < 2; fp++) {
                    test_printer tp;
                    test_state s(rm, wm, 0x3F, tm);
                    for (auto& t : s.coltab)
                        for (auto& e : t) e = rnd();
                    if (fp) s.fillp(pattern);
                    s.clip(0, 0, 16, 12);
                    s.load();
                    tp.st = s;
                    tp.sync_view();
                    test_array a(16, 12), b(16, 12);
                    for (int i = 0; i < 16 * 12; i++) a.px()[i] = b.px()[i] = rnd();
                    tp.set8(PRINT_REG_FLAGS, 4);
                    tp.set8(PRINT_REG_STYLE, 0x11);  // these styles: solid background only
                    tp.set8(PRINT_REG_SIZES, 0x44);  // 4x4 cells
                    tp.set32(PRINT_REG_CURSOR_X, 3);
                    tp.set32(PRINT_REG_CURSOR_Y, 2);
                    const uint32_t bg = 0x15;
                    tp.print(a.h, " ", 0, 7 | (int)(bg << 8));
                    rectfill(s.v, b.h, 3, 2, 6, 5, bg);
                    EXPECT_EQ(a.bytes(), b.bytes()) << "read mask " << (int)rm << " write mask " << (int)wm
                                                    << " target mask " << (int)tm << " pattern " << fp;
                }
}

} // namespace
