// Cycle counters shared by the interpreter, the kernel and the libraries
// (spend_cpu), and the host clock of slices.
#include "base/cpu.h"

#include <ctime>

int32_t cpu_cycles = 0;
int32_t cpu_cycles_max = 0x7fffffff;
int32_t cpu_superyielding = 0;
int64_t cpu_slice_start_us = 0;

int64_t cpu_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}
