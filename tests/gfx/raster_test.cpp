// Pixel rule, spans, shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "gfx/gfx_internal.h"
#include "gfx_fixture.h"

namespace {

// Table contents that name their own entry, so a result shows which table,
// row and column the rule picked.
uint8_t tag(int t, int r, int c) { return (uint8_t)((t * 61 + r * 7 + c * 3 + 1) & 0xFF); }
void tag_tables(test_state& s) {
    for (int t = 0; t < 4; t++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 64; c++) s.coltab[t][r * 64 + c] = tag(t, r, c);
    s.load();
}

TEST(Defaults, ColourTablesAndPalettes) {
    init_default_coltabs();
    // Table 0: row 0 leaves the destination, other rows draw their colour in bank 3.
    EXPECT_EQ(default_coltabs[0 * 64 + 17], 17);
    EXPECT_EQ(default_coltabs[5 * 64 + 17], 5 | 0xC0);
    EXPECT_EQ(default_coltabs[63 * 64 + 0], 63 | 0xC0);
    // Tables 1-3: the destination colour in the table's bank.
    for (int t = 1; t < 4; t++) {
        EXPECT_EQ(default_coltabs[t * 4096 + 9 * 64 + 33], 33 | (t << 6));
        EXPECT_EQ(default_coltabs[t * 4096 + 0 * 64 + 0], t << 6);
    }
    EXPECT_EQ(default_indexed_pal[42], 42);
    EXPECT_EQ(default_system_pal[8], 0xFF004Du);
    EXPECT_EQ(default_system_pal[64 + 8], 0xFF004Du); // the four palettes start equal
    EXPECT_EQ(default_system_pal[255], 0u);
    EXPECT_EQ(system_palette[31], 0xFF8557u);
}

TEST(PixelRule, TableRowColumnAndMasks) {
    struct tcase {
        uint8_t rm, wm, tm, old;
        uint32_t colour;
        bool pattern;
        int t, row, col;
    };
    const tcase cases[] = {
        {0xFF, 0xFF, 0xFF, 0x45, 0x07, false, 1, 7, 5},   // old pixel's bank picks the table
        {0xFF, 0xFF, 0x3F, 0x45, 0x07, false, 0, 7, 5},   // target mask hides the bank
        {0xFF, 0xFF, 0x3F, 0x45, 0x87, false, 2, 7, 5},   // source bank
        {0xFF, 0xFF, 0xFF, 0x45, 0x87, false, 3, 7, 5},   // banks OR together
        {0x3F, 0xFF, 0x3F, 0x05, 0xC7, false, 0, 7, 5},   // read mask strips the source bank
        {0xFF, 0xFF, 0xFF, 0x05, 0x0A07, true, 0, 10, 5}, // pattern bit selects the secondary colour
        {0x0F, 0xFF, 0x0F, 0x3C, 0x3F, false, 0, 15, 12}, // read and target masks cut colour bits
        {0xFF, 0x0F, 0xFF, 0x45, 0x07, false, 1, 7, 5},   // write mask 0x0F: low bits only
        {0xFF, 0x00, 0xFF, 0x45, 0x07, false, 1, 7, 5},   // write mask 0: nothing changes
    };
    for (const tcase& k : cases) {
        test_state s(k.rm, k.wm, 0, k.tm);
        tag_tables(s);
        uint8_t pat[8] = {};
        if (k.pattern) pat[3] = 1 << 2;
        s.fillp(pat);
        test_array b(8, 8, UTYPE_U8, k.old);
        putpixel(s.v, b.h, 2, 3, k.colour);
        uint8_t nw = tag(k.t, k.row, k.col);
        EXPECT_EQ(b.at(2, 3), (uint8_t)(k.old ^ ((nw ^ k.old) & k.wm)))
            << "rm " << int(k.rm) << " wm " << int(k.wm) << " tm " << int(k.tm) << " colour " << k.colour;
        EXPECT_EQ(b.at(3, 3), k.old); // neighbours untouched
    }
}

TEST(PixelRule, ClipEdgesAndGetpixel) {
    test_state s(0xFF, 0xFF, 0, 0xFF);
    s.opaque_tables();
    s.load();
    s.clip(2, 3, 6, 7);
    test_array b(8, 8);
    for (int y = -1; y <= 8; y++)
        for (int x = -1; x <= 8; x++) putpixel(s.v, b.h, x, y, 9);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(b.at(x, y), (x >= 2 && x < 6 && y >= 3 && y < 7) ? 9 : 0) << x << "," << y;
    EXPECT_EQ(getpixel(b.h, 2, 3), 9);
    EXPECT_EQ(getpixel(b.h, -1, 0), 0);
    EXPECT_EQ(getpixel(b.h, 8, 0), 0);
    EXPECT_EQ(getpixel(nullptr, 0, 0), 0);
    putpixel(s.v, nullptr, 0, 0, 1); // no target: nothing happens
}

TEST(PixelRule, PatternAlternatesColours) {
    test_state s(0xFF, 0xFF, 0, 0xFF);
    s.opaque_tables();
    uint8_t pat[8] = {0, 0x55, 0, 0, 0, 0, 0, 0};
    s.fillp(pat);
    test_array b(16, 2);
    for (int x = 0; x < 16; x++) putpixel(s.v, b.h, x, 1, 0x0C07);
    for (int x = 0; x < 16; x++) EXPECT_EQ(b.at(x, 1), x % 2 == 0 ? 12 : 7) << x;
}

// Span against pixel-by-pixel drawing: every start alignment, lengths across
// the word path, both bitmap widths, write masks and patterns.
TEST(Span, MatchesOnePixelReference) {
    std::mt19937 rng(7);
    for (int width : {64, 63}) {
        for (uint8_t tm : {0x00, 0x3F, 0xFF}) {
            for (uint8_t wm : {0xFF, 0x3F}) {
                test_state s(0xFF, wm, 0, tm);
                tag_tables(s);
                uint8_t pat[8] = {0x00, 0xFF, 0x55, 0x0F, 0x81, 0x3C, 0xA5, 0x01};
                s.fillp(pat);
                s.clip(3, 0, width - 2, 8);
                for (int x0 = 0; x0 < 10; x0++)
                    for (int len = -2; len < 40; len++) {
                        test_array b(width, 8), ref(width, 8);
                        for (size_t i = 0; i < b.bytes().size(); i++) b.px()[i] = ref.px()[i] = (uint8_t)rng();
                        const int y = (x0 + len) & 7;
                        const uint32_t colour = 0x9A47;
                        int64_t cost = draw_hline(s.v, b.h, x0, x0 + len - 1, y, colour);
                        // Reference, one pixel at a time.
                        int xs = std::max(x0, 3), xe = std::min(x0 + len - 1, width - 3);
                        for (int x = xs; x <= xe; x++) {
                            uint8_t* p = ref.px() + y * width + x;
                            bool pb = (pat[y] >> (x & 7)) & 1;
                            uint32_t c = pb ? colour >> 8 : colour;
                            if (tm) {
                                putpixel(s.v, ref.h, x, y, colour);
                            } else {
                                uint8_t m = s.coltab[(c & 0xFF) >> 6][(c & 63) * 64];
                                *p = *p ^ ((m ^ *p) & wm);
                            }
                        }
                        ASSERT_EQ(b.bytes(), ref.bytes()) << "w " << width << " tm " << int(tm) << " x0 " << x0
                                                          << " len " << len;
                        int64_t n = xe - xs + 1;
                        if (x0 + len - 1 < 3 || x0 >= width - 2) EXPECT_EQ(cost, 0);
                        else if (tm) EXPECT_EQ(cost, n);
                        else if (width % 8 == 0 && n >= 16) EXPECT_EQ(cost, ((n - 1) >> 3) + 3);
                        else EXPECT_EQ(cost, ((n - 1) >> 2) + 2);
                    }
            }
        }
    }
}

TEST(Span, CostsAndInverted) {
    test_state s(0xFF, 0xFF, 0, 0);
    s.opaque_tables();
    s.load();
    test_array wide(480, 4), odd(479, 4);
    EXPECT_EQ(draw_hline(s.v, wide.h, 0, 15, 0, 1), 4);
    EXPECT_EQ(draw_hline(s.v, odd.h, 0, 15, 0, 1), 5);
    EXPECT_EQ(draw_hline(s.v, wide.h, 10, 5, 1, 1), 0); // reversed ends: nothing drawn, nothing charged
    for (int x = 5; x <= 10; x++) EXPECT_EQ(wide.at(x, 1), 0);
    test_state m(0xFF, 0xFF, 0, 0x3F);
    m.opaque_tables();
    m.load();
    EXPECT_EQ(draw_hline(m.v, wide.h, 0, 15, 2, 1), 16);

    // Outside of 3..5 in either argument order.
    test_array b(10, 2);
    s.clip(1, 0, 9, 2);
    int64_t cost = draw_hline_inv(s.v, b.h, 5, 3, 0, 4);
    EXPECT_EQ(b.art(), ".44...444.\n..........\n");
    EXPECT_EQ(cost, 4);   // two short spans (2 and 3 pixels), 2 each
    EXPECT_EQ(draw_hline_inv(s.v, b.h, 5, 3, 7, 4), 0);
}

// Span costs worked by hand for a few lengths: a span is charged 2 plus a
// unit per 4 pixels after the first, or on a bitmap whose rows are whole
// 8-byte words and a span of 16 or more, 3 plus a unit per 8 pixels after
// the first; with the transparency mask on, a unit per pixel.
TEST(Span, CostTable) {
    struct { int width, x0, x1; uint8_t tm; int64_t cost; } cases[] = {
        {64, 0, 0, 0, 2},   {64, 0, 3, 0, 2},   {64, 0, 4, 0, 3},   {64, 0, 14, 0, 5},
        {64, 0, 15, 0, 4},  {64, 0, 63, 0, 10}, {63, 0, 15, 0, 5},  {63, 0, 62, 0, 17},
        {64, 0, 15, 0x3F, 16}, {64, 10, 12, 0x3F, 3},
    };
    for (const auto& c : cases) {
        test_state s(0xFF, 0xFF, 0, c.tm);
        s.opaque_tables();
        s.load();
        test_array b(c.width, 2);
        EXPECT_EQ(draw_hline(s.v, b.h, c.x0, c.x1, 0, 1), c.cost)
            << "width " << c.width << " " << c.x0 << ".." << c.x1 << " tm " << int(c.tm);
    }
}

TEST(Rect, OrderClipAndCost) {
    test_state s(0xFF, 0xFF, 0, 0x3F);
    s.opaque_tables();
    s.load();
    test_array a(12, 10), b(12, 10);
    EXPECT_EQ(rectfill(s.v, a.h, 2, 3, 6, 5, 7), 15);
    EXPECT_EQ(rectfill(s.v, b.h, 6, 5, 2, 3, 7), 15);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(rectfill(s.v, a.h, 20, 0, 30, 5, 7), 0);
    EXPECT_EQ(rectfill(s.v, nullptr, 0, 0, 3, 3, 7), 0);
    // Huge corners are clipped before any work.
    EXPECT_EQ(rectfill(s.v, a.h, INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, 1), 12 * 10);
    s.clip(4, 4, 8, 6);
    test_array c(12, 10);
    rectfill(s.v, c.h, -1000000000000LL, 0, 1000000000000LL, 1000000000000LL, 2);
    EXPECT_EQ(c.art(),
              "............\n............\n............\n............\n....2222....\n"
              "....2222....\n............\n............\n............\n............\n");
}

TEST(Line, Goldens) {
    test_state s(0xFF, 0xFF, 0, 0x3F);
    s.opaque_tables();
    s.load();
    test_array b(8, 4);
    EXPECT_EQ(draw_line(s.v, b.h, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(draw_line(s.v, b.h, 3, 1, 0, 0, 2), 4); // drawn from the upper end
    EXPECT_EQ(b.art(), "22......\n..22....\n........\n........\n");
    test_array c(40, 8);
    s.clip(0, 0, 40, 8);
    EXPECT_EQ(draw_line(s.v, c.h, -10, 5, 20, 5, 3), 21);
    EXPECT_EQ(c.at(0, 5), 3);
    EXPECT_EQ(c.at(20, 5), 3);
    EXPECT_EQ(c.at(21, 5), 0);
    // Steep, and a slope whose steps land exactly on a clip edge.
    test_array d(8, 8);
    draw_line(s.v, d.h, 1, 0, 2, 7, 4);
    EXPECT_EQ(d.art(), ".4......\n.4......\n.4......\n.4......\n..4.....\n..4.....\n..4.....\n..4.....\n");
}

// Reference walk of a line over a large area, then cropped: what any clip
// must reproduce.
void clip_vs_crop(const std::function<void(const gfx_view&, userdata_header*)>& draw, test_state& s, int W, int H,
                  std::mt19937& rng, const char* what) {
    test_array big(W, H);
    for (size_t i = 0; i < big.bytes().size(); i++) big.px()[i] = (uint8_t)(rng() & 63);
    test_array base = big;
    s.clip(0, 0, W, H);
    draw(s.v, big.h);
    for (int k = 0; k < 6; k++) {
        int l = (int)(rng() % W), t = (int)(rng() % H);
        int r = l + (int)(rng() % (W - l + 1)), b = t + (int)(rng() % (H - t + 1));
        test_array cl = base;
        s.clip(l, t, r, b);
        draw(s.v, cl.h);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                bool in = x >= l && x < r && y >= t && y < b;
                ASSERT_EQ(cl.at(x, y), in ? big.at(x, y) : base.at(x, y))
                    << what << " clip " << l << "," << t << "," << r << "," << b << " at " << x << "," << y;
            }
    }
    s.clip(0, 0, W, H);
}

// A rule where drawing a pixel twice differs from once, so double plots show.
void accumulating_tables(test_state& s) {
    for (int t = 0; t < 4; t++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 64; c++) s.coltab[t][r * 64 + c] = (uint8_t)((r + c + 1) & 63);
    s.load();
}

TEST(Property, ClippedShapesEqualCroppedShapes) {
    std::mt19937 rng(1234);
    test_state s(0xFF, 0xFF, 0x3F, 0x3F);
    accumulating_tables(s);
    uint8_t pat[8] = {0x11, 0, 0x44, 0, 0x11, 0, 0x44, 0};
    s.fillp(pat);
    const int W = 72, H = 56;
    auto r = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
    for (int iter = 0; iter < 30; iter++) {
        int x0 = r(-40, 110), y0 = r(-40, 100), x1 = r(-40, 110), y1 = r(-40, 100);
        uint32_t col = (uint32_t)r(1, 0xFFFF);
        clip_vs_crop([&](const gfx_view& v, userdata_header* b) { draw_line(v, b, x0, y0, x1, y1, col); }, s, W, H,
                     rng, "line");
        clip_vs_crop([&](const gfx_view& v, userdata_header* b) { rectfill(v, b, x0, y0, x1, y1, col); }, s, W, H,
                     rng, "rect");
        clip_vs_crop([&](const gfx_view& v, userdata_header* b) { draw_oval(v, b, x0, y0, x1, y1, col); }, s, W, H,
                     rng, "oval");
        clip_vs_crop([&](const gfx_view& v, userdata_header* b) { draw_filloval(v, b, x0, y0, x1, y1, col); }, s, W,
                     H, rng, "filloval");
        s.v.inverted_fill = 1;
        clip_vs_crop([&](const gfx_view& v, userdata_header* b) { draw_filloval(v, b, x0, y0, x1, y1, col); }, s, W,
                     H, rng, "inverted filloval");
        s.v.inverted_fill = 0;
    }
}

// Shapes drawn into a small target equal the crop of the same shapes on a
// large one, whatever clip the view carries (it may be larger than the
// target, as after the target was replaced).
TEST(Property, SmallTargetEqualsCropOfLargeTarget) {
    std::mt19937 rng(99);
    test_state s(0xFF, 0xFF, 0x3F, 0x3F);
    accumulating_tables(s);
    auto r = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
    for (int iter = 0; iter < 40; iter++) {
        int x0 = r(-30, 90), y0 = r(-30, 90), x1 = r(-30, 90), y1 = r(-30, 90);
        for (int kind = 0; kind < 4; kind++) {
            test_array big(64, 64), small(24, 16);
            s.clip(0, 0, 30000, 30000);
            auto draw = [&](userdata_header* b, int ox, int oy) {
                switch (kind) {
                case 0: draw_line(s.v, b, x0 - ox, y0 - oy, x1 - ox, y1 - oy, 5); break;
                case 1: rectfill(s.v, b, x0 - ox, y0 - oy, x1 - ox, y1 - oy, 5); break;
                case 2: draw_oval(s.v, b, x0 - ox, y0 - oy, x1 - ox, y1 - oy, 5); break;
                case 3: draw_filloval(s.v, b, x0 - ox, y0 - oy, x1 - ox, y1 - oy, 5); break;
                }
            };
            draw(big.h, 0, 0);
            draw(small.h, 16, 24);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 24; x++) ASSERT_EQ(small.at(x, y), big.at(x + 16, y + 24)) << kind;
        }
    }
}

TEST(Ellipse, Goldens) {
    test_state s(0xFF, 0xFF, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array o(12, 11), f(12, 11);
    draw_oval(s.v, o.h, 0, 0, 9, 9, 1);
    draw_filloval(s.v, f.h, 0, 0, 9, 9, 2);
    EXPECT_EQ(o.art(),
              "...1111.....\n"
              ".11....11...\n"
              ".1......1...\n"
              "1........1..\n"
              "1........1..\n"
              "1........1..\n"
              "1........1..\n"
              ".1......1...\n"
              ".11....11...\n"
              "...1111.....\n"
              "............\n");
    EXPECT_EQ(f.art(),
              "...2222.....\n"
              ".22222222...\n"
              ".22222222...\n"
              "2222222222..\n"
              "2222222222..\n"
              "2222222222..\n"
              "2222222222..\n"
              ".22222222...\n"
              ".22222222...\n"
              "...2222.....\n"
              "............\n");
    test_array odd(16, 12);
    draw_oval(s.v, odd.h, 1, 1, 12, 6, 3);
    EXPECT_EQ(odd.art(),
              "................\n"
              "...33333333.....\n"
              "..3........3....\n"
              ".3..........3...\n"
              ".3..........3...\n"
              "..3........3....\n"
              "...33333333.....\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n");
    // Thin boxes are filled rectangles, outline or not.
    test_array thin(4, 12);
    EXPECT_EQ(draw_oval(s.v, thin.h, 0, 0, 1, 9, 1), rectfill(s.v, thin.h, 2, 0, 3, 9, 1));
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(thin.at(x, y), y < 10 ? 1 : 0);
}

TEST(Ellipse, InvertedFill) {
    test_state s(0xFF, 0xFF, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array plain(20, 16), inv(20, 16, UTYPE_U8, 0);
    s.clip(1, 1, 19, 15);
    draw_filloval(s.v, plain.h, 3, 2, 14, 12, 5);
    s.v.inverted_fill = 1;
    draw_filloval(s.v, inv.h, 3, 2, 14, 12, 5);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 20; x++) {
            bool in_clip = x >= 1 && x < 19 && y >= 1 && y < 15;
            EXPECT_EQ(inv.at(x, y), in_clip && plain.at(x, y) == 0 ? 5 : 0) << x << "," << y;
        }

    // Clip wholly inside the ellipse: the plain fill is one rectangle, the
    // inverted fill draws nothing.
    test_array big(40, 40);
    s.clip(15, 15, 25, 25);
    s.v.inverted_fill = 0;
    EXPECT_EQ(draw_filloval(s.v, big.h, -100, -100, 140, 140, 6), rectfill(s.v, big.h, 15, 15, 25, 25, 6));
    test_array big2(40, 40);
    s.v.inverted_fill = 1;
    EXPECT_EQ(draw_filloval(s.v, big2.h, -100, -100, 140, 140, 6), 0);
    EXPECT_EQ(big2.bytes(), std::vector<uint8_t>(1600, 0));

    // Ellipse wholly outside the clip: inverted fills the whole clip.
    test_array off(10, 10);
    s.clip(0, 0, 10, 10);
    draw_filloval(s.v, off.h, 30, 30, 40, 40, 7);
    EXPECT_EQ(off.bytes(), std::vector<uint8_t>(100, 7));
    // A thin box, inverted: everything but the box.
    test_array thin(6, 4);
    draw_filloval(s.v, thin.h, 2, 1, 3, 2, 1);
    EXPECT_EQ(thin.art(), "111111\n11..11\n11..11\n111111\n");
}

// The row walk used for large ellipses must give the same pixels as the
// step-by-step walk, under any clip.
TEST(Ellipse, RowWalkMatchesStepWalk) {
    std::mt19937 rng(5);
    test_state s(0xFF, 0xFF, 0x3F, 0x3F);
    accumulating_tables(s);
    for (int iter = 0; iter < 300; iter++) {
        int64_t a = 1 + rng() % (iter < 150 ? 40 : 700), b = 1 + rng() % (iter < 150 ? 40 : 700);
        if (iter % 3 == 0) b = 1 + rng() % 4; // very flat
        if (iter % 5 == 0) a = 1 + rng() % 4; // very tall
        const int W = 96, H = 80;
        int64_t cx = (int64_t)(rng() % 200) - 50, cy = (int64_t)(rng() % 200) - 60;
        int ox = rng() & 1, oy = rng() & 1;
        int l = rng() % W, t = rng() % H;
        s.clip(l, t, l + 1 + rng() % (W - l), t + 1 + rng() % (H - t));
        s.v.inverted_fill = rng() & 1;
        for (int fill = 0; fill < 2; fill++) {
            test_array x1(W, H, UTYPE_U8, 3), x2(W, H, UTYPE_U8, 3);
            gfx_force_ellipse_rows = false;
            if (fill) fill_ellipse_1(s.v, x1.h, cx, cy, a, b, ox, oy, 9);
            else draw_ellipse_1(s.v, x1.h, cx, cy, a, b, ox, oy, 9);
            gfx_force_ellipse_rows = true;
            if (fill) fill_ellipse_1(s.v, x2.h, cx, cy, a, b, ox, oy, 9);
            else draw_ellipse_1(s.v, x2.h, cx, cy, a, b, ox, oy, 9);
            gfx_force_ellipse_rows = false;
            ASSERT_EQ(x1.bytes(), x2.bytes()) << "a " << a << " b " << b << " c " << cx << "," << cy << " o " << ox
                                              << oy << " fill " << fill;
        }
    }
}

// Extreme coordinates: nothing outside the clip changes, nothing outside the
// bitmap is touched (the sanitizers watch the rest), and huge shapes finish.
TEST(Property, ExtremeCoordinatesStayInsideClip) {
    const int64_t vals[] = {INT64_MIN, -(1LL << 62), -(1LL << 40), -(1LL << 31) - 5, -1000000, -70, -1, 0, 3,
                            31, 32, 63, 1000000, (1LL << 31) + 7, 1LL << 40, 1LL << 62, INT64_MAX};
    const int n = sizeof vals / sizeof vals[0];
    std::mt19937 rng(42);
    test_state s(0xFF, 0xFF, 0x3F, 0x3F);
    accumulating_tables(s);
    for (int iter = 0; iter < 400; iter++) {
        int64_t c[4];
        for (auto& v : c) v = (rng() & 3) ? vals[rng() % n] : (int64_t)(rng() % 80) - 10;
        test_array b(48, 40, UTYPE_U8, 0x11);
        s.clip(5, 7, 40, 33);
        s.v.inverted_fill = rng() & 1;
        switch (iter % 5) {
        case 0: draw_line(s.v, b.h, c[0], c[1], c[2], c[3], 2); break;
        case 1: rectfill(s.v, b.h, c[0], c[1], c[2], c[3], 2); break;
        case 2: draw_oval(s.v, b.h, c[0], c[1], c[2], c[3], 2); break;
        case 3: draw_filloval(s.v, b.h, c[0], c[1], c[2], c[3], 2); break;
        case 4: draw_hline(s.v, b.h, c[0], c[1], c[2] & 63, 2); break;
        }
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                if (x < 5 || x >= 40 || y < 7 || y >= 33) { ASSERT_EQ(b.at(x, y), 0x11) << iter; }
            }
    }
    // A clip larger than the target is cut to the target.
    test_array small(8, 8);
    s.clip(-100, -100, 1000, 1000);
    s.v.inverted_fill = 1;
    draw_filloval(s.v, small.h, -1LL << 40, 3, 1LL << 40, 5, 1);
    rectfill(s.v, small.h, -5, -5, 100, 100, 1);
    draw_line(s.v, small.h, -50, -40, 60, 70, 1);
}

TEST(Ellipse, HugeEllipseDrawsItsVisibleArc) {
    // A circle of radius 2^29 whose edge crosses a small target: the visible
    // part is a near-vertical run of pixels at the left edge.
    test_state s(0xFF, 0xFF, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array b(16, 16);
    const int64_t R = 1LL << 29;
    int64_t cost = draw_oval(s.v, b.h, 5, 8 - R, 5 + 2 * R, 8 + R, 1);
    EXPECT_GT(cost, 0);
    EXPECT_LT(cost, 10000);
    for (int y = 0; y < 16; y++) EXPECT_EQ(b.at(5, y), 1) << y;
    test_array f(16, 16);
    draw_filloval(s.v, f.h, 5, 8 - R, 5 + 2 * R, 8 + R, 1);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(f.at(x, y), x >= 5 ? 1 : 0) << x << "," << y;
    // Random huge ellipses crossing a small clip: the row jumps stay exact
    // (never fall back to the bounded guess) and the clip holds.
    std::mt19937_64 rng(8);
    s.clip(4, 3, 60, 45);
    int64_t before = gfx_ellipse_inexact;
    for (int i = 0; i < 300; i++) {
        int64_t a = 1 + (int64_t)(rng() % (1ULL << 30)), b = 1 + (int64_t)(rng() % (1ULL << 30));
        if (i % 3 == 0) b = 1 + (int64_t)(rng() % 100000);
        if (i % 5 == 0) a = 1 + (int64_t)(rng() % 100000);
        int64_t cx = (int64_t)(rng() % (uint64_t)(2 * a + 200)) - a - 100;
        int64_t cy = (int64_t)(rng() % (uint64_t)(2 * b + 200)) - b - 100;
        test_array t(64, 48, UTYPE_U8, 9);
        draw_ellipse_1(s.v, t.h, cx, cy, a, b, rng() & 1, rng() & 1, 5);
        fill_ellipse_1(s.v, t.h, cx, cy, a, b, rng() & 1, rng() & 1, 5);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                if (x < 4 || x >= 60 || y < 3 || y >= 45) { ASSERT_EQ(t.at(x, y), 9); }
            }
    }
    EXPECT_EQ(gfx_ellipse_inexact, before);
}

} // namespace
