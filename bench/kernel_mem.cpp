// Process memory: single-byte access through the page table, and the bulk
// copy and fill.
#include <benchmark/benchmark.h>

#include <memory>

#include "kernel/mem.h"

namespace {
// Owns a page table, set up on construction and freed on destruction, so each benchmark gets fresh
// process memory.
struct Pages {
    std::unique_ptr<fwc_page_table> pt{new fwc_page_table{}};
    Pages() { mem_init_process_pages(pt.get()); }
    ~Pages() { mem_free_pages(pt.get()); }
};
}  // namespace

static void BM_peek_poke_bytes(benchmark::State& st) {
    Pages m;
    for (auto _ : st) {
        uint32_t sum = 0;
        // 65536 consecutive addresses from 0x10000, each poked then peeked. The sum keeps the
        // reads from being optimised away.
        for (uint32_t a = 0x10000; a < 0x10000 + 65536; a++) {
            mem_poke(m.pt.get(), a, (uint8_t)a);
            sum += mem_peek(m.pt.get(), a);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * 65536);
}
BENCHMARK(BM_peek_poke_bytes);

static void BM_peek4_straddling(benchmark::State& st) {
    Pages m;
    for (auto _ : st) {
        uint32_t sum = 0;
        // Starts 2 bytes below 0x11000 and steps by 4096, so each of the 64 four-byte reads spans
        // a multiple of 4096.
        for (uint32_t a = 0x10FFE; a < 0x10FFE + 4096 * 64; a += 4096) sum += mem_peek4(m.pt.get(), a);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_peek4_straddling);

static void BM_memcpy_video(benchmark::State& st) {
    Pages m;
    // Copies 480 * 270 = 129600 bytes between 0x10000 and 0x30000. The addresses are 131072 apart,
    // so the two ranges do not overlap.
    for (auto _ : st) benchmark::DoNotOptimize(mem_memcpy(m.pt.get(), 0x10000, 0x30000, 480 * 270));
    st.SetBytesProcessed(st.iterations() * 480 * 270);
}
BENCHMARK(BM_memcpy_video);

static void BM_memset_video(benchmark::State& st) {
    Pages m;
    for (auto _ : st) benchmark::DoNotOptimize(mem_memset(m.pt.get(), 0x10000, 7, 480 * 270));
    st.SetBytesProcessed(st.iterations() * 480 * 270);
}
BENCHMARK(BM_memset_video);

static void BM_memcpy_overlapping(benchmark::State& st) {
    Pages m;
    // The addresses are one apart with a 4096-byte length, so source and destination share 4095
    // bytes.
    for (auto _ : st) benchmark::DoNotOptimize(mem_memcpy(m.pt.get(), 0x10001, 0x10000, 4096));
    st.SetBytesProcessed(st.iterations() * 4096);
}
BENCHMARK(BM_memcpy_overlapping);
