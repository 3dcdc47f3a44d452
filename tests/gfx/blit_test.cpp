// Blits, sprites and textured lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <array>
#include <random>

#include "base/fwc_num.h"

#include "gfx_fixture.h"

namespace {

test_array counting(uint32_t w, uint32_t h, uint8_t base = 1) {
    test_array a(w, h);
    for (uint32_t i = 0; i < w * h; i++) a.px()[i] = (uint8_t)((base + i) & 63);
    return a;
}

TEST(Blit, TypesClippingAndSourceEdges) {
    test_state s;
    test_array u8(4, 4), i16(4, 4, UTYPE_I16);
    EXPECT_EQ(blit(s.v, u8.h, i16.h, 0, 0, 0, 0, 4, 4), 0);
    EXPECT_EQ(blit(s.v, nullptr, u8.h, 0, 0, 0, 0, 4, 4), 0);

    test_array f1(3, 2, UTYPE_F64), f2(3, 2, UTYPE_F64);
    double* fd = reinterpret_cast<double*>(f1.px());
    for (int i = 0; i < 6; i++) fd[i] = i + 0.5;
    EXPECT_EQ(blit(s.v, f1.h, f2.h, 1, 0, 0, 1, 2, 1), 2);
    const double* gd = reinterpret_cast<const double*>(f2.px());
    EXPECT_EQ(gd[3], 1.5);
    EXPECT_EQ(gd[4], 2.5);
    EXPECT_EQ(gd[0], 0.0);

    // sx = -3: source column 0 lands at dx + 3, three columns fewer.
    test_array src = counting(8, 2), dst(10, 2);
    EXPECT_EQ(blit(s.v, src.h, dst.h, -3, 0, 1, 0, 6, 1), 3);
    EXPECT_EQ(dst.at(4, 0), src.at(0, 0));
    EXPECT_EQ(dst.at(6, 0), src.at(2, 0));
    EXPECT_EQ(dst.at(3, 0), 0);
    EXPECT_EQ(dst.at(7, 0), 0);

    // The destination is smaller than the view's clip: limited to it.
    test_array big = counting(32, 32), tiny(5, 3);
    s.clip(0, 0, 480, 270);
    EXPECT_EQ(blit(s.v, big.h, tiny.h, 0, 0, -2, -1, 32, 32), 15);
    EXPECT_EQ(tiny.at(0, 0), big.at(2, 1));
    EXPECT_EQ(tiny.at(4, 2), big.at(6, 3));
    EXPECT_EQ(blit(s.v, big.h, tiny.h, 0, 0, 0, 0, INT64_MAX, INT64_MAX), 15);
    EXPECT_EQ(blit(s.v, big.h, tiny.h, INT64_MIN, 0, 0, 0, 4, 4), 0);
}

TEST(Sprite, FlipsAndClipping) {
    test_state s(0x3F, 0x3F, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array spr = counting(4, 3); // rows 1 2 3 4 / 5 6 7 8 / 9 a b c
    test_array d(6, 4);
    s.clip(0, 0, 6, 4);
    EXPECT_EQ(draw_spr(s.v, spr.h, d.h, 0, 0, -1, 0, 4, 3, true, false), 9);
    EXPECT_EQ(d.art(), "321...\n765...\nba9...\n......\n");
    test_array e(6, 4);
    EXPECT_EQ(draw_spr(s.v, spr.h, e.h, 0, 0, 1, 0, 4, 3, true, true), 12);
    EXPECT_EQ(e.art(), ".cba9.\n.8765.\n.4321.\n......\n");
    test_array f(6, 4);
    s.clip(2, 1, 4, 3);
    EXPECT_EQ(draw_spr(s.v, spr.h, f.h, 0, 0, 0, 0, 4, 3, false, true), 4);
    EXPECT_EQ(f.art(), "......\n..78..\n..34..\n......\n");
    EXPECT_EQ(draw_spr(s.v, nullptr, f.h, 0, 0, 0, 0, 4, 3, false, false), 0);
    EXPECT_EQ(draw_spr(s.v, spr.h, f.h, 4, 0, 0, 0, 4, 3, false, false), 0); // sx past the source
}

TEST(Sprite, PixelRuleUsesSpriteMaskAndPatternTables) {
    test_state s(0xFF, 0xFF, 0xFF, 0);
    for (int t = 0; t < 4; t++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 64; c++) s.coltab[t][r * 64 + c] = (uint8_t)(t * 16 + (r & 3) * 4 + (c & 3));
    uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    s.fillp(ones);
    test_array spr(2, 1), d(2, 1, UTYPE_U8, 0x41);
    spr.px()[0] = 0x02;
    spr.px()[1] = 0x83; // bank 2 in the source
    draw_spr(s.v, spr.h, d.h, 0, 0, 0, 0, 2, 1, false, false);
    EXPECT_EQ(d.at(0, 0), 3 * 16 + 2 * 4 + 1); // table 1 | 2 from the pattern
    EXPECT_EQ(d.at(1, 0), 3 * 16 + 3 * 4 + 1); // table 2 | 1 | 2
    // Colour 0 is not special.
    test_state z(0x3F, 0x3F, 0x3F, 0);
    z.opaque_tables();
    z.load();
    test_array zs(1, 1), zd(1, 1, UTYPE_U8, 9);
    draw_spr(z.v, zs.h, zd.h, 0, 0, 0, 0, 1, 1, false, false);
    EXPECT_EQ(zd.at(0, 0), 0);
}

TEST(Sprite, ClippedEqualsCroppedAndStaysInside) {
    std::mt19937 rng(3);
    test_state s(0x3F, 0x3F, 0x3F, 0x3F);
    for (int t = 0; t < 4; t++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 64; c++) s.coltab[t][r * 64 + c] = (uint8_t)((r * 3 + c + t) & 63);
    s.load();
    test_array spr = counting(13, 9, 5);
    for (int iter = 0; iter < 200; iter++) {
        int64_t dx = (int64_t)(rng() % 60) - 20, dy = (int64_t)(rng() % 50) - 20;
        bool fx = rng() & 1, fy = rng() & 1;
        test_array full(40, 30, UTYPE_U8, 7), part(40, 30, UTYPE_U8, 7);
        s.clip(0, 0, 40, 30);
        draw_spr(s.v, spr.h, full.h, 0, 0, dx, dy, 13, 9, fx, fy);
        int l = rng() % 40, t = rng() % 30, r = l + rng() % (41 - l), b = t + rng() % (31 - t);
        s.clip(l, t, r, b);
        draw_spr(s.v, spr.h, part.h, 0, 0, dx, dy, 13, 9, fx, fy);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                bool in = x >= l && x < r && y >= t && y < b;
                ASSERT_EQ(part.at(x, y), in ? full.at(x, y) : 7) << iter;
            }
    }
    const int64_t ext[] = {INT64_MIN, -(1LL << 40), -100, 0, 100, 1LL << 40, INT64_MAX};
    for (int64_t a : ext)
        for (int64_t b : ext) {
            test_array d(16, 16, UTYPE_U8, 7);
            s.clip(2, 2, 14, 14);
            draw_spr(s.v, spr.h, d.h, a, b, a, b, b, a, true, false);
            draw_spr(s.v, spr.h, d.h, 0, 0, a, b, INT64_MAX, INT64_MAX, false, true);
            blit(s.v, spr.h, d.h, a, b, b, a, a, b);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    if (x < 2 || x >= 14 || y < 2 || y >= 14) { ASSERT_EQ(d.at(x, y), 7); }
                }
        }
}

TEST(TLine, LinearWalkSamplesSource) {
    test_state s(0x3F, 0x3F, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array src = counting(8, 2, 1), d(8, 3);
    // Horizontal: u runs 0..7 along x = 0..7; v = 1 (second row).
    EXPECT_EQ(draw_tline_sspr(s.v, src.h, d.h, 0, 1, 7, 1, 0.0, 1.0, 7.0, 1.0), 8);
    for (int x = 0; x < 8; x++) EXPECT_EQ(d.at(x, 1), src.at(x, 1));
    // Reversed u, drawn from the end given first since y is equal.
    test_array e(8, 1);
    draw_tline_sspr(s.v, src.h, e.h, 0, 0, 7, 0, 7.5, 0.0, 0.5, 0.0);
    for (int x = 0; x < 8; x++) EXPECT_EQ(e.at(x, 0), src.at(7 - x, 0));
    // Texels outside the source are skipped, never read.
    test_array f(8, 1, UTYPE_U8, 9);
    draw_tline_sspr(s.v, src.h, f.h, 0, 0, 7, 0, -4.0, 0.0, 3.0, 0.0);
    EXPECT_EQ(f.art(), "99991234\n");
    test_array i16(2, 2, UTYPE_I16);
    EXPECT_EQ(draw_tline_sspr(s.v, i16.h, f.h, 0, 0, 7, 0, 0, 0, 1, 1), 0);
}

TEST(TLine3d, EndsWrapAndFastPath) {
    test_state s(0x3F, 0x3F, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array tex = counting(16, 4, 1), d(8, 2);
    // Flag 0x100 leaves the last pixel out; fast path halves the count.
    EXPECT_EQ(draw_tline3d(s.v, tex.h, d.h, TLINE_SKIP_LAST, 1, 1, 0, 0, 3, 0, 0, 0, 3, 0), 3 / 2);
    EXPECT_EQ(d.art(), "123.....\n........\n");
    // Fast path: whole byte from table 0 (bank bits come from the table).
    s.coltab[0][2 * 64 + 0] = 0xC2;
    s.load();
    test_array g(4, 1);
    draw_tline3d(s.v, tex.h, g.h, 0, 1, 1, 0, 0, 1, 0, 1, 0, 2, 0);
    EXPECT_EQ(g.at(0, 0), 0xC2);
    EXPECT_EQ(g.at(1, 0), 3);

    // Wrap size 8, offset 0: u = 9 reads column 1.
    s.opaque_tables();
    s.page5[0x534] = 8;
    s.load();
    test_array h(1, 1);
    draw_tline3d(s.v, tex.h, h.h, 0, 1, 1, 0, 0, 0, 0, 9.25, 0, 9.25, 0);
    EXPECT_EQ(h.at(0, 0), tex.at(1, 0));
    // Wrap size 0 (mask 0xFFFF), offset 12, 16-wide texture: u = 5 reads column 1.
    s.page5[0x534] = 0;
    s.page5[0x530] = 12;
    s.load();
    draw_tline3d(s.v, tex.h, h.h, 0, 1, 1, 0, 0, 0, 0, 5, 0, 5, 0);
    EXPECT_EQ(h.at(0, 0), tex.at(1, 0));
    // A wrap that is not a power of two still stays inside: 6-wide texture.
    test_array t6 = counting(6, 1, 1);
    s.page5[0x530] = 0;
    s.page5[0x534] = 7;
    s.load();
    for (double u : {0.0, 5.0, 6.0, 13.0, -1.0, 1e18, -1e300}) draw_tline3d(s.v, t6.h, h.h, 0, 1, 1, 0, 0, 0, 0, u, 0, u, 0);
}

TEST(TLine3d, PerspectiveAndGeneralPath) {
    test_state s(0x3F, 0x3F, 0x3F, 0);
    s.opaque_tables();
    s.load();
    test_array tex = counting(16, 1, 1), d(5, 1);
    // u/w and 1/w interpolate: ends u = 0 (w 1) and u = 8 (w 0.5, i.e. u/w 16).
    // Step i: u = 2i, w = 1 - i/8; sampled column floor(u / w).
    draw_tline3d(s.v, tex.h, d.h, 0, 1.0, 0.5, 0, 0, 4, 0, 0, 0, 8, 0);
    for (int i = 0; i < 5; i++) {
        int col = (int)std::floor(2.0 * i / (1.0 - i / 8.0));
        EXPECT_EQ(d.at(i, 0), tex.at(col & 15, 0)) << i;
    }
    // General path (pattern set): the sprite rule with tables 2 and 3.
    uint8_t pat[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    s.page5[0x509] = 0xFF; // write mask: bank bits too
    s.fillp(pat);
    test_array e(3, 1);
    EXPECT_EQ(draw_tline3d(s.v, tex.h, e.h, 0, 1, 1, 0, 0, 2, 0, 0, 0, 2, 0), 3);
    EXPECT_EQ(e.at(0, 0), tex.at(0, 0) | 0x80); // table 2 of the opaque tables
    EXPECT_EQ(e.at(1, 0), tex.at(1, 0));
    // Sub-pixel pre-step moves u by (1 - frac(x0)) steps.
    s.fillp(std::array<uint8_t, 8>{}.data());
    test_array p(4, 1);
    draw_tline3d(s.v, tex.h, p.h, TLINE_PRESTEP, 1, 1, 0.75, 0, 3.75, 0, 0, 0, 3, 0);
    EXPECT_EQ(p.at(0, 0), tex.at(0, 0)); // u = 0.25
    EXPECT_EQ(p.at(1, 0), tex.at(1, 0));
}

TEST(TLine3d, MapOfSprites) {
    test_state s(0x3F, 0x3F, 0x3F, 0);
    s.opaque_tables();
    s.load();
    std::vector<userdata_header*> sprites(GFX_SPRITE_SLOTS, nullptr);
    test_array spr3 = counting(4, 4, 1);
    sprites[3] = spr3.h;
    s.v.sprites = sprites.data();
    test_array map(2, 1, UTYPE_I16);
    int16_t* m = reinterpret_cast<int16_t*>(map.px());
    m[0] = 0x4003; // sprite 3 mirrored in x
    m[1] = 5;      // empty slot
    test_array d(8, 1, UTYPE_U8, 9);
    // u runs over cell 0 (0..1) in 4 pixels, then cell 1.
    draw_tline3d(s.v, map.h, d.h, 0, 1, 1, 0, 0, 7, 0, 0.0, 0.0, 1.75, 0.0);
    EXPECT_EQ(d.at(0, 0), spr3.at(3, 0));
    EXPECT_EQ(d.at(1, 0), spr3.at(2, 0));
    EXPECT_EQ(d.at(3, 0), spr3.at(0, 0));
    for (int x = 4; x < 8; x++) EXPECT_EQ(d.at(x, 0), 0) << x; // empty slot draws texel 0
    // No sprite table at all behaves as empty slots.
    s.v.sprites = nullptr;
    test_array e(2, 1, UTYPE_U8, 9);
    draw_tline3d(s.v, map.h, e.h, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0.5, 0);
    EXPECT_EQ(e.at(0, 0), 0);
}

TEST(TLine, ExtremeCoordinatesStayInsideClip) {
    test_state s(0x3F, 0x3F, 0x3F, 0x3F);
    s.opaque_tables();
    s.load();
    test_array tex = counting(8, 8), map(4, 4, UTYPE_I16);
    const double dv[] = {-INFINITY, -1e300, -3e9, -1e6, -5.5, 0, 0.5, 7, 40, 1e6, 3e9, 1e300, INFINITY, NAN};
    const int n = sizeof dv / sizeof dv[0];
    std::mt19937 rng(11);
    for (int iter = 0; iter < 3000; iter++) {
        double c[10];
        for (auto& x : c) x = (rng() & 1) ? dv[rng() % n] : (double)(rng() % 60) - 10;
        test_array d(32, 24, UTYPE_U8, 0x2A);
        s.clip(3, 4, 28, 20);
        uint32_t flags = (rng() & 1 ? TLINE_SKIP_LAST : 0) | (rng() & 1 ? TLINE_PRESTEP : 0);
        draw_tline3d(s.v, (iter & 1) ? tex.h : map.h, d.h, flags, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                     c[8], c[9]);
        draw_tline_sspr(s.v, tex.h, d.h, fwc_double_to_i64(c[2]), fwc_double_to_i64(c[3]),
                        fwc_double_to_i64(c[4] * (iter & 7)), fwc_double_to_i64(c[5]), c[6], c[7], c[8], c[9]);
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 32; x++) {
                if (x < 3 || x >= 28 || y < 4 || y >= 20) { ASSERT_EQ(d.at(x, y), 0x2A) << iter; }
            }
    }
}

} // namespace

// The map path has a shortcut for the default masks; a fill pattern whose
// tables 2 and 3 copy tables 0 and 1 must give the very same pixels through
// the general rule.
TEST(TLine3d, MapShortcutMatchesTheFullRule) {
    test_state fast(0x3F, 0x3F, 0x3F, 0), full(0x3F, 0x3F, 0x3F, 0);
    memcpy(full.coltab[2], full.coltab[0], 4096);
    memcpy(full.coltab[3], full.coltab[1], 4096);
    const uint8_t all[8] = {0x55, 0xAA, 0xFF, 0x0F, 0xF0, 0x33, 0xCC, 0x81};
    full.fillp(all);
    test_array spr_a = counting(8, 8, 1), spr_b = counting(3, 5, 40);
    std::vector<userdata_header*> sprites(GFX_SPRITE_SLOTS, nullptr);
    sprites[1] = spr_a.h;
    sprites[2] = spr_b.h;
    fast.v.sprites = full.v.sprites = sprites.data();
    test_array map(16, 16, UTYPE_I16);
    int16_t* m = reinterpret_cast<int16_t*>(map.px());
    for (int i = 0; i < 256; i++) m[i] = (int16_t)((i % 3) | ((i * 7) & 0xC000));
    for (int y = 0; y < 12; y++) {
        test_array a(64, 1), b(64, 1);
        for (int x = 0; x < 64; x++) a.px()[x] = b.px()[x] = (uint8_t)(x * 37 + y);  // bank bits set too
        const double wa = 1.0, wb = 0.25 + y * 0.1, ub = 3.0 + y * 4.1;
        int64_t ra = draw_tline3d(fast.v, map.h, a.h, 0, wa, wb, 0, 0, 63, 0, 0.3, 0.1 * y, ub, 2.5);
        int64_t rb = draw_tline3d(full.v, map.h, b.h, 0, wa, wb, 0, 0, 63, 0, 0.3, 0.1 * y, ub, 2.5);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(a.bytes(), b.bytes()) << y;
    }
}
