// Packing and unpacking text and image cartridges, and recording a file
// change in the file history.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/config.h"
#include "bench_storage_env.h"
#include "storage/fwc_cart.h"
#include "storage/pdisk.h"
#include "storage/tidemark.h"

namespace {

// Builds n bytes of text by appending words picked by an mt19937 seeded with seed, so the same
// seed always gives the same text. The last word can run past n, and resize cuts it back to
// exactly n.
std::string source_like(size_t n, uint32_t seed) {
    static const char* words[] = {"local ", "function ", "end\n", "return ", "x", "y", " = ", "(", ")", "1"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) out += words[rng() % 10];
    out.resize(n);
    return out;
}

// 32 source files and 16 binary files under /ram/c: about 200 KB.
void make_folder() {
    bench_storage_begin();
    // This generator is separate from the seeds handed to source_like, and it is used only to
    // overwrite the binary files.
    std::mt19937 rng(4);
    for (int i = 0; i < 48; i++) {
        std::string data = source_like(4096, (uint32_t)i);
        // Files 32 to 47 start out as text, and then every byte is replaced with a value from 0 to
        // 15.
        if (i >= 32)
            for (auto& ch : data) ch = (char)(rng() % 16);
        // For example, i=3 gives "/ram/c/src/3.lua" and i=40 gives "/ram/c/gfx/40.gfx".
        const std::string path = "/ram/c/" + std::string(i < 32 ? "src/" : "gfx/") + std::to_string(i) + (i < 32 ? ".lua" : ".gfx");
        bench_storage_put(path, data.data(), (int64_t)data.size());
    }
}

void BM_text_cart_write(benchmark::State& st) {
    make_folder();
    buffer* b = create_buffer_2(1 << 20, 0);
    for (auto _ : st) {
        // Clearing the buffer first means each pass packs into an empty buffer, so b->len after
        // the loop is the size of one cart.
        bclear(b);
        write_fwc_from_ram_files(b, "/ram/c", 0);
    }
    st.counters["bytes"] = b->len;
    // This counts the raw input of 48 files of 4096 bytes each, not the packed size.
    st.SetBytesProcessed((int64_t)st.iterations() * 48 * 4096);
    destroy_buffer(b);
    bench_storage_end();
}
BENCHMARK(BM_text_cart_write)->Unit(benchmark::kMillisecond);

void BM_text_cart_read(benchmark::State& st) {
    make_folder();
    buffer* b = create_buffer_2(1 << 20, 0);
    // The cart is packed once, outside the timed loop.
    write_fwc_from_ram_files(b, "/ram/c", 0);
    for (auto _ : st) {
        // Rewinding the read position makes every pass unpack from the start of the cart and not
        // from where the last pass stopped.
        b->pos = 0;
        populate_ram_folder_from_fwc_buffer("/ram/d", b);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * 48 * 4096);
    destroy_buffer(b);
    bench_storage_end();
}
BENCHMARK(BM_text_cart_read)->Unit(benchmark::kMillisecond);

void BM_png_cart_write(benchmark::State& st) {
    make_folder();
    buffer* b = create_buffer_2(1 << 20, 0);
    for (auto _ : st) {
        bclear(b);
        // The image cart reports only its packed size; no byte throughput is set.
        write_fwc_png_from_ram_files(b, "/ram/c");
    }
    st.counters["bytes"] = b->len;
    destroy_buffer(b);
    bench_storage_end();
}
BENCHMARK(BM_png_cart_write)->Unit(benchmark::kMillisecond);

// One small edit of a 64 KB host file, recorded as a delta.
void BM_history_record_edit(benchmark::State& st) {
    // mkdtemp rewrites the XXXXXX in place, so the templates must be writable arrays.
    char th[] = "/tmp/fw_bench_host_XXXXXX";
    char tt[] = "/tmp/fw_bench_hist_XXXXXX";
    const std::string host = mkdtemp(th), hist = mkdtemp(tt);
    bench_storage_begin();
    mount_host_path("/", (host + "/").c_str());
    tidemark_set_root(hist.c_str());
    config.tidemark = 1;
    std::string data = source_like(65536, 9);
    int i = 0;
    for (auto _ : st) {
        // Each pass flips the low bit of one byte at (i*977) mod 65536. Pass 0 touches byte 0,
        // pass 1 byte 977, and pass 68 byte 900, so each store differs from the previous one by
        // one byte.
        data[(size_t)(i++ * 977) % data.size()] ^= 1;
        bench_storage_put("/edit.lua", data.data(), (int64_t)data.size());
    }
    // History recording is switched off, closed and unrooted before bench_storage_end runs.
    config.tidemark = 0;
    tidemark_close();
    tidemark_set_root(nullptr);
    bench_storage_end();
    (void)system(("rm -rf '" + host + "' '" + hist + "'").c_str());
}
BENCHMARK(BM_history_record_edit)->Unit(benchmark::kMicrosecond);

}  // namespace
