// Number conversions with a defined result for every input.
#pragma once
#include <cmath>
#include <cstdint>

// Float to 64-bit integer, truncating toward zero. NaN gives 0; values beyond
// the 64-bit range saturate to INT64_MIN or INT64_MAX.
constexpr int64_t fwc_double_to_i64(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

// Float to 64-bit integer rounding down (floor), same saturation rules.
inline int64_t fwc_floor_to_i64(double d) { return fwc_double_to_i64(std::floor(d)); }

// Float to 32-bit integer, truncating, saturating at the 32-bit range.
constexpr int32_t fwc_double_to_i32(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}
