// Writing back a cartridge: packing its folder into text and writing the
// host file, for 8 MB and 64 MB of contents. The time per byte should stay
// about the same (ratio near 1): the cost grows in proportion to the size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/buffer.h"
#include "storage/fwc_cart.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

void quiet(const char*) {}

// Seconds to pack /ram/c (mb megabytes of binary files) and write it out.
double writeback_seconds(int mb, const std::string& host_file) {
    storage_env env{};
    env.print = quiet;
    storage_set_env(env);
    pfile_init();
    pfile_reset();
    mount_ram_folder("/ram");
    std::string data(8 << 20, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + i / 251);
    for (int i = 0; i < mb / 8; i++) {
        pfile_slot* f = pfopen(("/ram/c/blob" + std::to_string(i) + ".bin").c_str(), "w");
        pfwrite(data.data(), 1, (int64_t)data.size(), f);
        pfclose(f);
    }
    double best = 1e30;
    for (int round = 0; round < 3; round++) {
        auto t0 = std::chrono::steady_clock::now();
        buffer* packed = create_buffer_2(4096, 0);
        write_fwc_from_ram_files(packed, "/ram/c", 0);
        host_write_file_atomic(host_file.c_str(), packed->data, packed->len);
        destroy_buffer(packed);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    pfile_reset();
    storage_reset_env();
    return best;
}

void BM_cart_writeback_by_size(benchmark::State& st) {
    char dir[] = "/tmp/fw_bench_wb_XXXXXX";
    const std::string host = mkdtemp(dir);
    const std::string file = host + "/big.fwc";
    double small = 0, large = 0;
    for (auto _ : st) {
        small = writeback_seconds(8, file);
        large = writeback_seconds(64, file);
    }
    st.counters["ms_8MB"] = small * 1000;
    st.counters["ms_64MB"] = large * 1000;
    st.counters["per_byte_ratio_64_to_8"] = (large / 64) / (small / 8);
    unlink(file.c_str());
    rmdir(host.c_str());
}
BENCHMARK(BM_cart_writeback_by_size)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
