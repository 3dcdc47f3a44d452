// Host time of composing one 480x270 frame from a process's RAM (target: at
// most 100 us on one core), in the full-size and the two low-resolution
// modes, and of copying a process's whole video RAM into a bitmap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/mem.h"
#include "kernel/process.h"
#include "display/video_out.h"
#include "userdata/userdata_header.h"

namespace {

process_record* make_source(int mode) {
    process_record* p = (process_record*)calloc(1, sizeof(process_record));
    fwc_page_table* m = &p->mem;
    mem_init_process_pages(m);
    for (uint32_t i = 0; i < 256; i++) mem_poke4(m, MEM_PALETTES + 4 * i, i * 0x010203u);
    for (uint32_t i = 0; i < 64; i++) mem_poke(m, MEM_DISPLAY_PALETTE_MAP + i, (uint8_t)(63 - i));
    for (uint32_t i = 0; i < 68; i++) mem_poke(m, MEM_SCANLINE_SELECT + i, (uint8_t)(i * 37));
    mem_poke(m, MEM_VIDEO_MODE, (uint8_t)mode);
    mem_poke2(m, MEM_DISPLAY_WIDTH, 480);
    for (uint32_t i = 0; i < 480 * 270; i++) mem_poke(m, MEM_VIDEO + i, (uint8_t)(i * 7 + i / 480));
    return p;
}

void free_source(process_record* p) {
    mem_free_pages(&p->mem);
    free(p);
}

void BM_compose_frame(benchmark::State& st) {
    process_record* p = make_source((int)st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(compose_video_from(p));
    free_source(p);
}
BENCHMARK(BM_compose_frame)->Arg(0)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_blit_from_ram(benchmark::State& st) {
    process_record* p = make_source(0);
    std::vector<uint64_t> store(2 + 480 * 270 / 8);
    userdata_header* b = (userdata_header*)store.data();
    b->type = UTYPE_U8, b->dims = 2, b->width = 480, b->height = 270, b->depth = 1;
    cproc = nullptr;
    const int mask = (int)st.range(0);
    for (auto _ : st) benchmark::DoNotOptimize(blit_from_ram(p, MEM_VIDEO, b, 0, 0, 0, 0, 480, 270, mask));
    free_source(p);
}
BENCHMARK(BM_blit_from_ram)->Arg(0)->Arg(0x0F)->Unit(benchmark::kMicrosecond);

}  // namespace
