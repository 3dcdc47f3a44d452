// Cycle counters shared by the interpreter, the kernel and the libraries; spend_cpu.
#include "base/cpu.h"

int32_t cpu_cycles = 0;
int32_t cpu_cycles_max = 0x7fffffff;
int32_t cpu_superyielding = 0;
