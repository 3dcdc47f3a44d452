// Host time of the captures taken from the frame loop: one recorded GIF frame
// of the whole display (full first frame, then deltas), and a full-screen
// PNG screenshot. A recorded frame should cost well under a millisecond so
// that recording does not make the frame loop miss its 16 ms. Every frame is
// kept until the end, so much of its time is the first touch of new memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/capture.h"
#include "kernel/app.h"
#include "kernel/mem.h"
#include "storage/pdisk.h"

namespace {

void quiet_notify(const char*) {}

struct capture_bench {
    std::string host;
    fwc_page_table* pt;
    std::vector<uint8_t> vram = std::vector<uint8_t>(CAPTURE_FRAME_W * CAPTURE_FRAME_H);
    uint32_t words[CAPTURE_PAL_WORDS] = {};
    static capture_bench* cur;

    capture_bench() {
        char tmpl[] = "/tmp/fw_capture_bench_XXXXXX";
        host = mkdtemp(tmpl);
        pfile_init();
        pfile_reset();
        mount_host_path("/desktop/host", (host + "/").c_str());
        pt = (fwc_page_table*)calloc(1, sizeof(fwc_page_table));
        mem_init_process_pages(pt);
        for (size_t i = 0; i < vram.size(); i++) vram[i] = (uint8_t)((i * 7 + i / 480) & 63);
        mem_map_range(pt, MEM_VIDEO, vram.data(), (int64_t)vram.size());
        for (int i = 0; i < 256; i++) words[i] = (uint32_t)i * 0x010101u;
        for (int y = 0; y < CAPTURE_FRAME_H; y++) words[256 + y] = (uint32_t)(y / 68);
        cur = this;
        capture_set_hooks({quiet_notify, [] { return cur->pt; }, [] { return 0; }, nullptr, nullptr});
    }
    ~capture_bench() {
        capture_reset_hooks();
        mem_unmap_range(pt, MEM_VIDEO, (int64_t)vram.size());
        mem_free_pages(pt);
        free(pt);
        pfile_shutdown();
        std::string cmd = "rm -rf '" + host + "'";
        (void)system(cmd.c_str());
    }
    void put16(uint32_t addr, int v) { mem_poke2(pt, addr, (uint32_t)(uint16_t)v); }
};
capture_bench* capture_bench::cur = nullptr;

// One recorded frame of the whole 480x270 display at the given scale; a
// sixteenth of the rows change between frames.
void BM_gif_frame(benchmark::State& st) {
    capture_bench b;
    int scale = (int)st.range(0);
    int w = CAPTURE_FRAME_W / scale, h = CAPTURE_FRAME_H / scale;
    int v[8] = {0, 0, w, h, scale, 0, 0, 1};
    for (int i = 0; i < 8; i++) b.put16(64 + 2 * i, v[i]);
    if (gif_start_from(b.pt) != 0) {
        st.SkipWithError("could not open the recording");
        return;
    }
    int n = 0;
    for (auto _ : st) {
        for (int y = n % 16; y < CAPTURE_FRAME_H; y += 16) b.vram[y * CAPTURE_FRAME_W + n % CAPTURE_FRAME_W]++;
        gif_frame(b.words);
        n++;
    }
    gif_cancel();
    st.SetItemsProcessed(st.iterations() * (int64_t)w * h * scale * scale);
}
BENCHMARK(BM_gif_frame)->Arg(1)->Arg(2)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Writing a recording of 60 full-screen frames.
void BM_gif_write(benchmark::State& st) {
    capture_bench b;
    int v[8] = {0, 0, CAPTURE_FRAME_W, CAPTURE_FRAME_H, 1, 0, 0, 1};
    for (int i = 0; i < 8; i++) b.put16(64 + 2 * i, v[i]);
    for (auto _ : st) {
        st.PauseTiming();
        if (gif_start_from(b.pt) != 0) {
            st.SkipWithError("could not open the recording");
            return;
        }
        for (int f = 0; f < 60; f++) {
            b.vram[(f * 4099) % b.vram.size()] ^= 1;
            gif_frame(b.words);
        }
        st.ResumeTiming();
        gif_end();
    }
}
BENCHMARK(BM_gif_write)->Iterations(5)->Unit(benchmark::kMillisecond);

// A full-screen screenshot: scaling to RGBA, PNG encoding and the file write.
void BM_screenshot(benchmark::State& st) {
    capture_bench b;
    std::vector<uint32_t> frame(CAPTURE_FRAME_W * CAPTURE_FRAME_H);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = b.words[b.vram[i]];
    int v[8] = {0, 0, CAPTURE_FRAME_W, CAPTURE_FRAME_H, (int)st.range(0), 0, 0, 1};
    for (int i = 0; i < 8; i++) b.put16(80 + 2 * i, v[i]);
    for (auto _ : st) {
        request_screenshot_from(b.pt);
        capture_screenshot(frame.data());
    }
}
BENCHMARK(BM_screenshot)->Arg(1)->Arg(2)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
