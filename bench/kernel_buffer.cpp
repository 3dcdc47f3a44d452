// Byte buffer writers and readers on typical message-sized and large data.
#include <benchmark/benchmark.h>

#include <string>

#include "base/buffer.h"

static void BM_append_bytes(benchmark::State& st) {
    const int n = (int)st.range(0);
    for (auto _ : st) {
        // A size-0 buffer is created each iteration, so growth from empty is inside the timed
        // region.
        buffer* b = create_buffer_2(0, 0);
        for (int i = 0; i < n; i++) bwrite_uint8((uint8_t)i, b);
        benchmark::DoNotOptimize(b->data);
        destroy_buffer(b);
    }
    st.SetBytesProcessed(st.iterations() * n);
}
BENCHMARK(BM_append_bytes)->Arg(64)->Arg(1 << 16);

static void BM_escaped_string(benchmark::State& st) {
    std::string s;
    // Every 13th character (316 of the 4096) is ']'; the rest cycle through a to z.
    for (int i = 0; i < 4096; i++) s.push_back(i % 13 == 0 ? ']' : (char)('a' + i % 26));
    buffer* b = create_buffer_2(1 << 16, 0);
    for (auto _ : st) {
        // bclear empties the reused buffer, so each pass writes from the start without regrowing.
        bclear(b);
        bwrite_escaped_string((const uint8_t*)s.data(), b, (int64_t)s.size());
        benchmark::DoNotOptimize(b->data);
    }
    destroy_buffer(b);
    st.SetBytesProcessed(st.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_escaped_string);

static void BM_read_lines(benchmark::State& st) {
    std::string text;
    for (int i = 0; i < 1000; i++) text += "mount /x" + std::to_string(i) + " /home/someone/folder\r\n";
    buffer* src = create_buffer_from_str(text.c_str());
    buffer* line = create_buffer_2(64, 0);
    for (auto _ : st) {
        // Rewinds the same source each pass. Each breadln call reads one line into line and
        // advances pos, so the loop ends when pos reaches len.
        src->pos = 0;
        while (src->pos < src->len) breadln(src, line);
        benchmark::DoNotOptimize(line->data);
    }
    destroy_buffer(line);
    destroy_buffer(src);
    st.SetBytesProcessed(st.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_read_lines);
