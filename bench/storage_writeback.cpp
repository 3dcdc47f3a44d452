// Writing back a cartridge kept in a host file, for 8 MB and 64 MB of
// contents: the frame thread's hold (the copy of the folder handed to the
// writer thread) and the whole write-back (packed and written to the file),
// after one small change each time. The hold should stay a small part of a
// frame's worth per 8 MB, and the total per byte about the same at both sizes
// (ratio near 1): the cost grows in proportion to the size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_storage_env.h"

namespace {

uint32_t now_ms = 0;
uint32_t bench_time() { return now_ms; }

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct writeback_ms {
    double hold, total;
};

// Best of 3 write-backs of /big.fwc (mb megabytes of binary files) to its
// host file in folder, each after a small change.
writeback_ms writeback(int mb, const std::string& folder) {
    bench_storage_begin();
    storage_env env{};
    env.print = bench_storage_quiet;
    env.time_ms = bench_time;
    storage_set_env(env);
    mount_host_path("/", folder.c_str());
    pmkdir("/big.fwc");
    std::string data(8 << 20, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + i / 251);
    for (int i = 0; i < mb / 8; i++)
        bench_storage_put("/big.fwc/blob" + std::to_string(i) + ".bin", data.data(), (int64_t)data.size());
    writeback_ms best{1e30, 1e30};
    for (int round = 0; round < 4; round++) {
        const std::string note = "change " + std::to_string(round);
        bench_storage_put("/big.fwc/note.txt", note.data(), (int64_t)note.size());
        now_ms += 1000;
        auto t0 = std::chrono::steady_clock::now();
        flush_dirty_mounts_delayed();  // what the frame loop runs
        const double hold = since(t0);
        wait_write_backs(nullptr);
        const double total = since(t0);
        if (round == 0) continue;  // the first also makes the file
        best.hold = std::min(best.hold, hold);
        best.total = std::min(best.total, total);
    }
    bench_storage_end();
    unlink((folder + "/big.fwc").c_str());
    return best;
}

void BM_cart_writeback_by_size(benchmark::State& st) {
    char dir[] = "/tmp/fw_bench_wb_XXXXXX";
    const std::string host = mkdtemp(dir);
    writeback_ms small{}, large{};
    for (auto _ : st) {
        small = writeback(8, host);
        large = writeback(64, host);
    }
    st.counters["hold_ms_8MB"] = small.hold;
    st.counters["hold_ms_64MB"] = large.hold;
    st.counters["total_ms_8MB"] = small.total;
    st.counters["total_ms_64MB"] = large.total;
    st.counters["per_byte_ratio_64_to_8"] = (large.total / 64) / (small.total / 8);
    rmdir(host.c_str());
}
BENCHMARK(BM_cart_writeback_by_size)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
