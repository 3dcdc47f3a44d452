// Throughput of the storage codecs and of RAM file access.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "storage/diff.h"
#include "storage/fxu.h"
#include "storage/base64.h"
#include "storage/mmh3.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

// The generator is seeded with a fixed 1, so every call returns the same bytes for the same n, and
// a vocabulary of 15 words is used.
std::vector<uint8_t> source_like(size_t n) {
    // Text-like bytes: words from a small vocabulary.
    static const char* words[] = {"local ", "function ", "end\n", "return ", "x", "y", " = ", "(", ")", "1", "if ",
                                  "then\n", "spr(", "--", "\t"};
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char* w = words[rng() % 15];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

// Each pixel is ((x/16)^(y/8)) % 6, which gives 0 to 5 in 16x8 tiles. About 1 pixel in 50 gets 7
// added, giving 7 to 12. For example, x=40 and y=0 gives 2^0 = 2.
std::vector<uint8_t> bitmap_like(size_t w, size_t h) {
    std::mt19937 rng(2);
    std::vector<uint8_t> px(w * h);
    for (size_t y = 0; y < h; y++)
        for (size_t x = 0; x < w; x++) px[y * w + x] = (uint8_t)(((x / 16) ^ (y / 8)) % 6 + (rng() % 50 == 0 ? 7 : 0));
    return px;
}

void BM_murmur3_x64_128(benchmark::State& st) {
    auto data = source_like(1 << 20);
    uint8_t out[16];
    for (auto _ : st) {
        // Hashes the whole 1 MiB with seed 0 into a 16-byte digest.
        murmurhash3_x64_128(data.data(), data.size(), 0, out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_murmur3_x64_128);

void BM_base64_encode(benchmark::State& st) {
    auto data = source_like(1 << 20);
    // The output holds the encoded size plus 4 bytes of slack.
    std::vector<char> out(base64_encoded_size(data.size()) + 4);
    for (auto _ : st) {
        // A fresh state on each pass keeps one pass's leftover partial group out of the next.
        base64_encodestate s;
        base64_init_encodestate(&s);
        size_t n = base64_encode_block(data.data(), data.size(), out.data(), &s);
        // blockend flushes the remaining partial group, so n is the full encoded length.
        n += base64_encode_blockend(out.data() + n, &s);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_base64_encode);

void BM_base64_decode(benchmark::State& st) {
    auto data = source_like(1 << 20);
    std::vector<char> text(base64_encoded_size(data.size()) + 4);
    base64_encodestate e;
    base64_init_encodestate(&e);
    // The input is encoded once outside the loop; only decoding is timed.
    size_t n = base64_encode_block(data.data(), data.size(), text.data(), &e);
    n += base64_encode_blockend(text.data() + n, &e);
    std::vector<uint8_t> out(data.size() + 4);
    for (auto _ : st) {
        base64_decodestate s;
        base64_init_decodestate(&s);
        benchmark::DoNotOptimize(base64_decode_block(text.data(), n, out.data(), &s));
    }
    // Throughput here counts the encoded text length n, not the decoded byte count.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)n);
}
BENCHMARK(BM_base64_decode);

void BM_fxu_pack_bitmap(benchmark::State& st) {
    auto px = bitmap_like(480, 270);
    buffer* b = create_buffer_2(1 << 18, 0);
    for (auto _ : st) {
        bclear(b);
        // Packs a 480x270 bitmap of one byte per pixel into a buffer that is cleared on every
        // pass.
        benchmark::DoNotOptimize(fxu_write(b, 3, 2, 480, 270, 1, px.data(), 4));
    }
    st.counters["packed_bytes"] = b->len;
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)px.size());
    destroy_buffer(b);
}
BENCHMARK(BM_fxu_pack_bitmap);

void BM_fxu_unpack_bitmap(benchmark::State& st) {
    auto px = bitmap_like(480, 270);
    buffer* b = create_buffer_2(1 << 18, 0);
    fxu_write(b, 3, 2, 480, 270, 1, px.data(), 4);
    std::vector<uint8_t> out(px.size());
    for (auto _ : st) {
        fxu_header h;
        // The header is parsed on every pass, and its returned length hl tells fxu_read_body where
        // the body begins.
        int64_t hl = fxu_read_header(b->data, (size_t)b->len, &h);
        benchmark::DoNotOptimize(fxu_read_body(b->data, (size_t)b->len, hl, h, out.data(), out.size()));
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)px.size());
    destroy_buffer(b);
}
BENCHMARK(BM_fxu_unpack_bitmap);

void BM_delta_generate(benchmark::State& st) {
    auto src = source_like(100000);
    // The target gets 200 'q' bytes inserted at offset 5000. Then 300 bytes are removed at offset
    // 60000 of the already grown target, so its length is 100000 + 200 - 300 = 99900.
    auto tgt = src;
    tgt.insert(tgt.begin() + 5000, 200, 'q');
    tgt.erase(tgt.begin() + 60000, tgt.begin() + 60300);
    for (auto _ : st) {
        // generate_diff returns a new buffer, which is destroyed inside the loop so that freeing
        // it is timed too.
        buffer* d = generate_diff(src.data(), (int64_t)src.size(), tgt.data(), (int64_t)tgt.size());
        benchmark::DoNotOptimize(d->len);
        destroy_buffer(d);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)tgt.size());
}
BENCHMARK(BM_delta_generate);

void BM_delta_apply(benchmark::State& st) {
    auto src = source_like(100000);
    // This target only has the insert, so it is 100200 bytes long.
    auto tgt = src;
    tgt.insert(tgt.begin() + 5000, 200, 'q');
    buffer* d = generate_diff(src.data(), (int64_t)src.size(), tgt.data(), (int64_t)tgt.size());
    for (auto _ : st) {
        // Rebuilds the target from src and the diff, producing a new buffer on each pass.
        buffer* t = apply_diff(src.data(), (int64_t)src.size(), d->data, d->len);
        benchmark::DoNotOptimize(t->len);
        destroy_buffer(t);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)tgt.size());
    destroy_buffer(d);
}
BENCHMARK(BM_delta_apply);

// An output sink that drops every message, so unpacking prints nothing while it is timed.
void quiet(const char*) {}

// A cartridge of 64 files, 1 MiB in all.
struct cart_fixture {
    // Each name and file is stored before entries takes c_str() and data() pointers to them. Later
    // push_back calls could reallocate and leave such pointers dangling, so the entries only
    // borrow from the vectors.
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> files;
    std::vector<fwc_rom_entry> entries;
    cart_fixture() {
        for (int i = 0; i < 64; i++) {
            names.push_back("gfx/" + std::to_string(i) + ".lua");
            // File i is 16384 + i bytes, so the 64 files total 1050592 bytes. The throughput
            // figure counts only 64 * 16384 of them.
            files.push_back(source_like(16384 + (size_t)i));
        }
        for (int i = 0; i < 64; i++) entries.push_back({names[i].c_str(), files[i].data(), (int64_t)files[i].size()});
    }
};

void BM_rom_write(benchmark::State& st) {
    cart_fixture c;
    buffer* b = create_buffer_2(1 << 20, 0);
    for (auto _ : st) {
        bclear(b);
        fwc_rom_write_entries(b, c.entries.data(), (int)c.entries.size());
    }
    st.counters["packed_bytes"] = b->len;
    st.SetBytesProcessed((int64_t)st.iterations() * 64 * 16384);
    destroy_buffer(b);
}
BENCHMARK(BM_rom_write)->Unit(benchmark::kMillisecond);

void BM_rom_unpack(benchmark::State& st) {
    storage_env env{};
    // The quiet printer is installed before anything is unpacked, and storage_reset_env removes it
    // at the end.
    env.print = quiet;
    storage_set_env(env);
    cart_fixture c;
    buffer* b = create_buffer_2(1 << 20, 0);
    fwc_rom_write_entries(b, c.entries.data(), (int)c.entries.size());
    pfile_init();
    for (auto _ : st) {
        // Resetting and remounting on each pass makes every unpack write into an empty RAM folder.
        pfile_reset();
        mount_ram_folder("/ram");
        b->pos = 0;
        benchmark::DoNotOptimize(populate_ram_folder_from_fwc_rom_buffer("/ram/c", b));
    }
    st.SetBytesProcessed((int64_t)st.iterations() * 64 * 16384);
    pfile_reset();
    destroy_buffer(b);
    storage_reset_env();
}
BENCHMARK(BM_rom_unpack)->Unit(benchmark::kMillisecond);

// Opening one RAM file among 2,000.
void BM_ram_open(benchmark::State& st) {
    pfile_init();
    pfile_reset();
    mount_ram_folder("/ram");
    // Creates 2000 empty files by opening each one for writing and closing it straight away.
    for (int i = 0; i < 2000; i++) {
        std::string p = "/ram/f/" + std::to_string(i);
        pfclose(pfopen(p.c_str(), "w"));
    }
    for (auto _ : st) {
        // Opens the last of the 2000 files created.
        pfile_slot* f = pfopen("/ram/f/1999", "r");
        benchmark::DoNotOptimize(f);
        pfclose(f);
    }
    pfile_reset();
}
BENCHMARK(BM_ram_open);

}  // namespace
