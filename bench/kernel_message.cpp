// Reading messages off an inbox: the cost of one read with a short queue and
// with a long one behind it (the ratio should stay near 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/buffer.h"
#include "kernel/message.h"
#include "kernel/process.h"

namespace {

// Nanoseconds per read while emptying a queue of n messages.
double read_cost(int n) {
    std::unique_ptr<process_record> p(new process_record{});
    create_inbox(p.get());
    buffer* out = create_buffer_2(256, 0);
    const char* msg = "{event=\"tick\",n=12345,_from=4,_sent_t=1000,_flags=0}";
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < n; i++) send_process_message_string(p.get(), msg);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            bclear(out);
            read_process_message(p.get(), out);
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
        if (ns < best) best = ns;
    }
    destroy_buffer(out);
    destroy_inbox(p.get());
    return best;
}

void BM_message_read_by_queue_length(benchmark::State& st) {
    double short_q = 0, long_q = 0;
    for (auto _ : st) {
        short_q = read_cost(10);
        long_q = read_cost(30000);
    }
    st.counters["ns_per_read_10"] = short_q;
    st.counters["ns_per_read_30000"] = long_q;
    st.counters["ratio_30000_to_10"] = long_q / short_q;
}
BENCHMARK(BM_message_read_by_queue_length)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
