// Storing a whole host file from the frame thread: a 1 KB and a 64 KB file,
// made new and replacing the one before. "store_us" is what one store costs
// the frame (open, write, close); "settled_us" adds the wait until every
// store made is on the disk (synced and renamed), spread over the stores.
// Compare builds by these figures: a store should cost the frame no more
// than about what it did before the files were synced.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_storage_env.h"

namespace {

constexpr int STORES = 200;

double since_us(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Stores STORES files of n bytes into a fresh host folder mounted at "/":
// each to a new name, or all to one name (each replacing the last).
void store_files(benchmark::State& st, int64_t n, bool replace) {
    char dir[] = "/tmp/fw_bench_store_XXXXXX";
    const std::string host = mkdtemp(dir);
    const std::string data((size_t)n, 'x');
    double store_us = 0, settled_us = 0;
    int rounds = 0;
    for (auto _ : st) {
        bench_storage_begin();
        mount_host_path("/", host.c_str());
        double in_frame = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < STORES; i++) {
            const std::string path = replace ? "/same.txt" : "/f" + std::to_string(rounds * STORES + i) + ".txt";
            const auto s0 = std::chrono::steady_clock::now();
            bench_storage_put(path, data.data(), n);
            in_frame += since_us(s0);
        }
        wait_write_backs(nullptr);
        settled_us += since_us(t0) / STORES;
        store_us += in_frame / STORES;
        bench_storage_end();
        rounds++;
    }
    st.counters["store_us"] = store_us / rounds;
    st.counters["settled_us"] = settled_us / rounds;
    std::string rm = "rm -rf '" + host + "'";
    if (system(rm.c_str()) != 0) st.SkipWithError("could not remove the folder");
}

void BM_store_new_1k(benchmark::State& st) { store_files(st, 1024, false); }
void BM_store_replace_1k(benchmark::State& st) { store_files(st, 1024, true); }
void BM_store_new_64k(benchmark::State& st) { store_files(st, 65536, false); }
void BM_store_replace_64k(benchmark::State& st) { store_files(st, 65536, true); }
BENCHMARK(BM_store_new_1k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_store_replace_1k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_store_new_64k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_store_replace_64k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
