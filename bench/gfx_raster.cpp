// Host time of the rasteriser's primitives per charged cycle ("s_per_cycle",
// shown in seconds: 15n = 15 ns). A script that spends its whole frame
// budget on drawing should stay under a quarter of a frame at <= 15 ns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/gfx.h"

namespace {

struct bench_bitmap {
    std::vector<uint64_t> store;
    userdata_header* h;
    bench_bitmap(uint32_t w, uint32_t hh, uint8_t type = UTYPE_U8) {
        // Two uint64 header words, then the pixel bytes rounded up to whole words with +7. For
        // 480x270 U8 that is 129600 bytes = 16200 words, 16202 in all.
        store.assign(2 + ((size_t)w * hh * utype_elem_bytes(type) + 7) / 8, 0);
        h = reinterpret_cast<userdata_header*>(store.data());
        *h = userdata_header{type, 2, w, hh, 1};
        uint8_t* p = userdata_data(h);
        // Pixels get a fixed, non-uniform pattern, so draws that read the target see varied data.
        for (size_t i = 0; i < (size_t)w * hh * utype_elem_bytes(type); i++) p[i] = (uint8_t)(i * 7 + i / 480);
    }
};

struct bench_state {
    uint8_t page5[4096] = {};
    gfx_view v{};
    // Only bytes 0x508 to 0x50B of the zeroed page are set; gfx_view_load_regs reads from offset
    // 0x500 on.
    bench_state(uint8_t shape_mask, uint8_t sprite_mask = 0x3F) {
        init_default_coltabs();
        page5[0x508] = 0x3F;
        page5[0x509] = 0x3F;
        page5[0x50A] = sprite_mask;
        page5[0x50B] = shape_mask;
        // Four colour table pointers, 4096 bytes apart within default_coltabs.
        const uint8_t* ct[4] = {default_coltabs, default_coltabs + 4096, default_coltabs + 8192,
                                default_coltabs + 12288};
        gfx_view_load_regs(v, page5 + 0x500, ct);
        v.clip_l = 0, v.clip_t = 0, v.clip_r = 480, v.clip_b = 270;
    }
};

void report(benchmark::State& st, int64_t cycles) {
    // With kIsRate and kInvert the counter shows elapsed seconds over total cycles. 1e9 cycles
    // drawn in 15 s shows 15 ns.
    st.counters["s_per_cycle"] = benchmark::Counter((double)cycles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_span(benchmark::State& st) {
    bench_state s((uint8_t)st.range(1));
    bench_bitmap b(480, 270);
    int64_t cycles = 0, y = 0;
    for (auto _ : st) {
        // The span covers range(0) pixels starting at x 3. At 480 it ends at 482, past clip_r, so
        // the clipped path is measured too.
        cycles += draw_hline(s.v, b.h, 3, 3 + st.range(0) - 1, y, 0x0C07);
        y = (y + 1) % 270;
    }
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
// Three widths times two shape masks gives six runs.
BENCHMARK(BM_span)->ArgsProduct({{8, 64, 480}, {0, 0x3F}});

void BM_rectfill(benchmark::State& st) {
    bench_state s((uint8_t)st.range(1));
    bench_bitmap b(480, 270);
    int64_t cycles = 0;
    const int64_t n = st.range(0);
    // Draws an n by n square from (10, 10); n = 250 ends at 259, inside the 270 rows.
    for (auto _ : st) cycles += rectfill(s.v, b.h, 10, 10, 10 + n - 1, 10 + n - 1, 0x0C07);
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
BENCHMARK(BM_rectfill)->ArgsProduct({{8, 32, 250}, {0, 0x3F}});

void BM_sprite(benchmark::State& st) {
    bench_state s(0, 0x3F);
    bench_bitmap b(480, 270), spr((uint32_t)st.range(0), (uint32_t)st.range(0));
    int64_t cycles = 0, x = 0;
    for (auto _ : st) {
        cycles += draw_spr(s.v, spr.h, b.h, 0, 0, x, 20, st.range(0), st.range(0), st.range(1), false);
        // x steps by 7 and wraps at 400, so a 64-pixel sprite ends at most at x 463, inside the
        // 480 columns.
        x = (x + 7) % 400;
    }
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
BENCHMARK(BM_sprite)->ArgsProduct({{8, 16, 64}, {0, 1}});

void BM_tline_sspr(benchmark::State& st) {
    bench_state s(0, 0x3F);
    bench_bitmap b(480, 270), src(64, 64);
    int64_t cycles = 0, y = 0;
    for (auto _ : st) {
        // One 256-pixel line from x 0 to 255 samples u 0 to 63.9 at v 3, about four destination
        // pixels per source pixel.
        cycles += draw_tline_sspr(s.v, src.h, b.h, 0, y, 255, y, 0.0, 3.0, 63.9, 3.0);
        y = (y + 1) % 270;
    }
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
BENCHMARK(BM_tline_sspr);

void BM_tline3d(benchmark::State& st) {
    // range(0): 0 u8 fast path, 1 u8 general path (sprite mask 0xFF), 2 map of
    // sprites at about 8 pixels per map cell, 3 map at one pixel per cell.
    bench_state s(0, st.range(0) == 1 ? 0xFF : 0x3F);
    bench_bitmap b(480, 270), tex(128, 128), map(32, 32, UTYPE_I16), spr(8, 8);
    // Every sprite slot points at the same 8x8 bitmap. The view keeps sprites.data(), so this
    // vector must outlive the drawing loop.
    std::vector<userdata_header*> sprites(GFX_SPRITE_SLOTS, spr.h);
    s.v.sprites = sprites.data();
    int64_t cycles = 0, y = 0;
    const userdata_header* t = st.range(0) >= 2 ? map.h : tex.h;
    // The end u of 15 or 120 sets how far the texture coordinate travels along the 480-pixel line.
    const double ub = st.range(0) == 2 ? 15 : 120;
    for (auto _ : st) {
        cycles += draw_tline3d(s.v, t, b.h, 0, 1.0, 0.25, 0, (double)y, 479, (double)y, 0, 5, ub, 5);
        y = (y + 1) % 270;
    }
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
BENCHMARK(BM_tline3d)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_filloval(benchmark::State& st) {
    bench_state s(0);
    bench_bitmap b(480, 270);
    int64_t cycles = 0;
    const int64_t r = st.range(0);
    // r = 1 << 28 puts the bounds far outside the 480x270 bitmap, so this case measures an oval
    // that clipping cuts down to the screen.
    for (auto _ : st) cycles += draw_filloval(s.v, b.h, 240 - r, 135 - r, 240 + r, 135 + r, 7);
    benchmark::DoNotOptimize(b.h);
    report(st, cycles);
}
BENCHMARK(BM_filloval)->Arg(8)->Arg(100)->Arg(1 << 28);

} // namespace
