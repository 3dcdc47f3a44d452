// Hand-written AVX-512 element loops for the members the compiler leaves
// far below memory speed: integer division and modulo, the shifts, and f64
// modulo. Results equal the baseline loops bit for bit. Used by
// userdata_ops.cpp only when ud512_supported() says the processor has
// AVX-512 F, BW, DQ, VL and VBMI.
#pragma once
#include <cstdint>
#include <type_traits>

#include "userdata/userdata_ops.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define FW_UD_AVX512 1
#endif

// Which (member, element type) pairs have a loop here.
template <ud_member M, class T>
constexpr bool ud512_has =
    ((M == UD_DIV || M == UD_IDIV || M == UD_MOD || M == UD_SHL || M == UD_SHR) &&
     (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> ||
      std::is_same_v<T, int64_t>)) ||
    (M == UD_MOD && std::is_same_v<T, double>);

// Whether the processor runs the loops below.
bool ud512_supported();

// One span: d[i] = a[i] op b[i], a[i] op s or s op a[i] by shape. Every
// operand range must either be the destination itself or not overlap it
// (the caller keeps overlapping spans on the forward element loop).
template <ud_member M, class T>
void ud512_span(T* d, const T* a, const T* b, T s, ud_shape shape, int64_t n);
