// Element-wise operations on typed arrays: one loop per (member, element
// type, operand shape), chosen once per call.
#pragma once
#include <cstdint>

#include "userdata/userdata_header.h"

enum ud_member : uint8_t {
    UD_ADD, UD_SUB, UD_MUL, UD_POW, UD_MIN, UD_MAX, UD_COPY,
    UD_DIV, UD_IDIV, UD_MOD,
    UD_BAND, UD_BOR, UD_BXOR, UD_SHL, UD_SHR,
    UD_ABS, UD_SGN, UD_SGN0,
    UD_MEMBER_COUNT
};

// Which operand is the array, and where the number stands.
enum ud_shape : uint8_t {
    UD_ARRAY_ARRAY,   // a[i] op b[j]
    UD_ARRAY_NUMBER,  // a[i] op n
    UD_NUMBER_ARRAY,  // n op a[i]
};

// The number operand: an f64 array uses `f`, integer arrays use `i`
// (already wrapped to the element width).
struct ud_scalar {
    int64_t i;
    double f;
};

struct ud_spans {
    int64_t b_off, a_off, len, b_stride, a_stride, spans;
};

// Converts a script number to the scalar of an element type: truncated to
// 32 bits (64 for i64), out of range or NaN giving the most negative value,
// then wrapped to the element width.
ud_scalar ud_make_scalar(uint8_t type, double num, bool is_int, int64_t inum);

// Which element loops run: 0 the baseline, 1 the AVX2 ones, 2 the AVX-512
// ones (each when built and supported); -1, or a level the processor lacks,
// returns to the best it supports. Returns the level now in use. For tests
// and benchmarks.
int ud_force_kernel_level(int level);

// Whether a member has a variant for an element type (bitwise ones skip f64).
bool ud_member_accepts(ud_member m, uint8_t type);

// Cycles-per-element divisor K of a member for an element type.
int32_t ud_member_k(ud_member m, uint8_t type);

// Runs the spans of one call. `b` is the second array (UD_ARRAY_ARRAY only).
// clip_twice: a negative array-side start shortens the span once for the
// operand and once more for the destination (the add/sub/mul/pow/min/max/copy
// rule); otherwise once. Returns the element total for the charge.
// All arrays must have the same element type; spans are clipped to every
// array's storage.
int64_t ud_run_spans(ud_member m, userdata_header* dest, const userdata_header* a,
                     const userdata_header* b, ud_scalar s, ud_shape shape,
                     const ud_spans& sp, bool clip_twice);
