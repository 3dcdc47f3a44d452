// Text printer throughput: glyphs per second and host time per charged
// cycle ("s_per_cycle", in seconds).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gfx/twscii.h"
#include "base/cpu.h"
#include "kernel/mem.h"

namespace {

struct bench_printer {
    // The page table is owned here and deleted in the destructor after mem_free_pages.
    fwc_page_table* pt = new fwc_page_table{};
    print_context ctx{};
    print_env env{};
    std::vector<uint64_t> store;
    userdata_header* bmp;
    bench_printer() {
        mem_init_process_pages(pt);
        mem_write_bytes(pt, MEM_FONT0, lil_font_dat, sizeof lil_font_dat);
        mem_poke(pt, PRINT_REG_FONT0, 0x40);
        init_default_coltabs();
        mem_write_bytes(pt, MEM_COLOUR_TABLES, default_coltabs, sizeof default_coltabs);
        mem_reset_draw_registers(pt);
        // Two uint64 words for the header, then 480 * 270 one-byte pixels: 129600 bytes, or 16200
        // words.
        store.assign(2 + 480 * 270 / 8, 0);
        bmp = reinterpret_cast<userdata_header*>(store.data());
        *bmp = userdata_header{UTYPE_U8, 2, 480, 270, 1};
        env.mem = pt;
        env.ctx = &ctx;
        uint8_t regs[GFX_REG_BYTES];
        // Draw registers are read back from 0x5500 after the reset above, so the view holds the
        // reset values.
        mem_read_bytes(pt, 0x5500, regs, sizeof regs);
        const uint8_t* ct[4];
        // Four colour table pointers, 0x1000 apart from 0x8000 in process memory.
        for (int t = 0; t < 4; t++) ct[t] = mem_ptr(pt, 0x8000 + t * 0x1000, nullptr);
        gfx_view_load_regs(env.view, regs, ct);
        env.view.clip_l = 0, env.view.clip_r = 480, env.view.clip_t = 0, env.view.clip_b = 270;
    }
    ~bench_printer() {
        destroy_print_buffer(&ctx);
        mem_free_pages(pt);
        delete pt;
    }
};

void BM_print_line(benchmark::State& st) {
    bench_printer bp;
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 (){}[]<>";
    mem_poke(bp.pt, PRINT_REG_STYLE, (uint8_t)st.range(0));
    int64_t glyphs = 0;
    // Snapshot of the global cycle counter; the total charged is read after the loop.
    int32_t c0 = cpu_cycles;
    int y = 0;
    for (auto _ : st) {
        mem_poke4(bp.pt, PRINT_REG_CURSOR_X, 0);
        mem_poke4(bp.pt, PRINT_REG_CURSOR_Y, (uint32_t)y);
        print_twscii_env(bp.env, bp.bmp, (const uint8_t*)line.data(), (int32_t)line.size(), 0, 7);
        glyphs += (int64_t)line.size();
        // Cursor y steps by 8 and wraps at 256, so lines land on rows 0, 8, and so on up to 248.
        y = (y + 8) % 256;
    }
    // The difference is read as unsigned 32-bit, so a counter wrap between the two reads still
    // gives the elapsed count, up to 2^32.
    int64_t cycles = (int64_t)(uint32_t)(cpu_cycles - c0);
    st.counters["glyphs_per_s"] = benchmark::Counter((double)glyphs, benchmark::Counter::kIsRate);
    // kIsRate with kInvert divides elapsed time by cycles, giving seconds per cycle.
    st.counters["s_per_cycle"] =
        benchmark::Counter((double)cycles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 0: plain; 0x0F: wide and tall with border; 0x31: solid background, inverted.
BENCHMARK(BM_print_line)->Arg(0)->Arg(0x0F)->Arg(0x31);

} // namespace
