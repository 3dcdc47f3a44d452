// Cycle counters shared by the interpreter, the kernel and every library
// that charges work to the running slice.
#pragma once
#include <cstdint>

// Cycles used in the running slice, its budget, and the yield-now word the
// interpreter ORs into the count before each instruction.
extern int32_t cpu_cycles;
extern int32_t cpu_cycles_max;
extern int32_t cpu_superyielding;

constexpr int32_t CPU_FORCE_YIELD = 0x40000000;

// Host time (monotonic microseconds) at the start of the running slice, or 0
// outside slices. Work that cannot yield may run past the ceiling of cycles
// until the slice has held the host this long; outside slices it may not.
extern int64_t cpu_slice_start_us;
constexpr int64_t CPU_NOYIELD_HOLD_US = 600000;

int64_t cpu_now_us();

// Charges max(1, n) cycles to the running slice; nothing for negative n.
inline void spend_cpu(int64_t n) {
    if (n < 0) return;
    if (n < 1) n = 1;
    if (n > INT32_MAX) n = INT32_MAX;  // keeps the sum below from overflowing
    // Saturates like the interpreter's own count, so a long native loop can
    // never wrap the count below the budget.
    int64_t c = (int64_t)cpu_cycles + n;
    cpu_cycles = c > INT32_MAX ? INT32_MAX : (int32_t)c;
}
