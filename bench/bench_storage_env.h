// The storage set-up the storage benchmarks share: no diagnostics, empty
// file and mount tables with a RAM folder at /ram, and its undoing.
#pragma once
#include <cstdint>
#include <string>

#include "storage/pdisk.h"
#include "storage/storage_env.h"

inline void bench_storage_quiet(const char*) {}

// Quiet storage with empty tables and /ram mounted.
inline void bench_storage_begin() {
    storage_env env{};
    env.print = bench_storage_quiet;
    storage_set_env(env);
    pfile_init();
    pfile_reset();
    mount_ram_folder("/ram");
}

// Drops every file and mount and restores the default hooks.
inline void bench_storage_end() {
    pfile_reset();
    storage_reset_env();
}

// Writes the RAM (or host) file at path whole.
inline void bench_storage_put(const std::string& path, const void* data, int64_t n) {
    pfile_slot* f = pfopen(path.c_str(), "w");
    pfwrite(data, 1, n, f);
    pfclose(f);
}
