// Element-wise engine against a plain scalar reference, and the element
// rules that matter at the edges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "userdata/userdata_ops.h"

namespace {

// Owns one array as a block of 64-bit words: make reserves two words ahead of the element storage
// for the header, so copying an arr copies header and elements together, and comparing two blocks
// compares both.
struct arr {
    std::vector<uint64_t> block; // 8-byte aligned header + storage
    userdata_header* h() { return (userdata_header*)block.data(); }
};

arr make(uint8_t type, uint32_t w, uint32_t h = 1) {
    arr a;
    // Element bytes round up to whole words: a u8 array of width 5 needs 5 bytes, which becomes 8,
    // so the block is 2 + 1 words, all zeroed. The second header field is 2 only when there is
    // more than one row.
    size_t bytes = ((size_t)utype_elem_bytes(type) * w * h + 7) / 8 * 8;
    a.block.assign(2 + bytes / 8, 0);
    *a.h() = {type, (uint8_t)(h > 1 ? 2 : 1), w, h, 1};
    return a;
}

// Casts the data pointer to T; the caller must pick the T that matches the header's type.
template <class T> T* el(arr& a) { return (T*)userdata_data(a.h()); }

// Reads element i as int64 (or the double for f64, through `f`).
int64_t geti(arr& a, int64_t i) {
    // U8 elements are zero-extended and I16/I32 sign-extended: a u8 holding 200 reads as 200, an
    // i16 holding 0x8000 reads as -32768. Every other type reads as a raw int64.
    switch (a.h()->type) {
    case UTYPE_U8: return el<uint8_t>(a)[i];
    case UTYPE_I16: return el<int16_t>(a)[i];
    case UTYPE_I32: return el<int32_t>(a)[i];
    default: return el<int64_t>(a)[i];
    }
}
// Stores by narrowing cast, so 300 written to a u8 element becomes 44.
void seti(arr& a, int64_t i, int64_t v) {
    switch (a.h()->type) {
    case UTYPE_U8: el<uint8_t>(a)[i] = (uint8_t)v; break;
    case UTYPE_I16: el<int16_t>(a)[i] = (int16_t)v; break;
    case UTYPE_I32: el<int32_t>(a)[i] = (int32_t)v; break;
    default: el<int64_t>(a)[i] = v; break;
    }
}

// Any type other than the three narrow integer types counts as 64 bits wide.
int bits_of(uint8_t t) { return t == UTYPE_U8 ? 8 : t == UTYPE_I16 ? 16 : t == UTYPE_I32 ? 32 : 64; }
// Wraps v to the type's width and sign-extends it again: cut(U8, -1) is 255, and cut(I16, 70000)
// is 70000 - 65536 = 4464.
int64_t cut(uint8_t t, int64_t v) {
    switch (t) {
    case UTYPE_U8: return (uint8_t)v;
    case UTYPE_I16: return (int16_t)v;
    case UTYPE_I32: return (int32_t)v;
    default: return v;
    }
}

// Reference integer rule, written from the element tables.
int64_t ref_int(ud_member m, uint8_t t, int64_t x, int64_t y) {
    // The value a division by zero saturates to. For I64 it is 2^47 - 1, not INT64_MAX.
    int64_t lim = t == UTYPE_U8 ? 255 : t == UTYPE_I16 ? 32767 : t == UTYPE_I32 ? 2147483647 : 140737488355327LL;
    // Counts from 0 to 31 are in range for every narrow type, and 0 to 63 for I64. A u8 shift by 8
    // is therefore in range, and cut later removes the result.
    auto sh_ok = [&](int64_t c) { return c >= 0 && c <= (t == UTYPE_I64 ? 63 : 31); };
    switch (m) {
    // Add, subtract and multiply are done in uint64 so they wrap without signed overflow, then cut
    // to the type: u8 200 + 100 = 300 becomes 44, and i16 300 * 300 = 90000 becomes 24464.
    case UD_ADD: return cut(t, (int64_t)((uint64_t)x + (uint64_t)y));
    case UD_SUB: return cut(t, (int64_t)((uint64_t)x - (uint64_t)y));
    case UD_MUL: return cut(t, (int64_t)((uint64_t)x * (uint64_t)y));
    case UD_MIN: return x < y ? x : y;
    case UD_MAX: return x > y ? x : y;
    case UD_COPY: return y;
    case UD_DIV:
    case UD_IDIV:
        // The sign of x picks the saturation side, and x = 0 gives +lim: i16 -5 / 0 gives -32767,
        // and u8 9 / 0 gives 255.
        if (y == 0) return cut(t, x < 0 ? -lim : lim);
        // Returned directly because INT64_MIN / -1 overflows in C++. The narrow-type case goes
        // through the next line: i16 -32768 / -1 = 32768, which cut wraps back to -32768.
        if (x == INT64_MIN && y == -1) return INT64_MIN;
        // C++ division truncates toward zero: 7 / -2 = -3 and -7 / 2 = -3. DIV and IDIV share this
        // rule for integers.
        return cut(t, x / y);
    case UD_MOD: {
        // A divisor of -1 always leaves remainder 0, and returning early also avoids INT64_MIN %
        // -1.
        if (y == 0 || y == -1) return 0;
        int64_t r = x % y;
        // The remainder takes the divisor's sign: C++ gives -7 % 2 = -1, which becomes 1, and 7 %
        // -2 = 1, which becomes -1.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return cut(t, r);
    }
    case UD_BAND: return cut(t, x & y);
    case UD_BOR: return cut(t, x | y);
    case UD_BXOR: return cut(t, x ^ y);
    case UD_SHL:
        if (!sh_ok(y)) return 0;
        // Narrow types shift in 32 bits and are then cut: u8 0x81 << 1 = 0x102 gives 2, and i16 1
        // << 15 = 32768 gives -32768.
        return t == UTYPE_I64 ? (int64_t)((uint64_t)x << y) : cut(t, (int32_t)((uint32_t)x << y));
    case UD_SHR:
        // Out-of-range counts, negative ones included, yield the sign fill: -1 for a negative x
        // and 0 otherwise.
        if (!sh_ok(y)) return x < 0 ? cut(t, -1) : 0;
        return cut(t, x >> y);
    // Negation runs in uint64, so the most negative value wraps to itself: i16 -32768 gives 32768,
    // which cut turns back into -32768.
    case UD_ABS: return cut(t, y < 0 ? (int64_t)(0 - (uint64_t)y) : y);
    // SGN treats zero as positive, and any u8 value is 1. SGN0 alone gives 0 for zero.
    case UD_SGN: return t == UTYPE_U8 ? 1 : (y >= 0 ? 1 : -1);
    case UD_SGN0: return y > 0 ? 1 : (y == 0 ? 0 : -1);
    // Members not listed here, POW among them, give 0.
    default: return 0;
    }
}

// The fixed seed makes every run draw the same sequence.
struct rng {
    std::mt19937_64 g{12345};
    int64_t any(uint8_t t) {
        uint64_t v = g();
        // Bias toward small values and the extremes so zero divisors and
        // wrap-around both show up.
        switch (g() % 4) {
        // Small non-negative values 0..7.
        case 0: v %= 8; break;
        // Small negative values 0..-7. For u8, cut maps these to 0 or 249..255.
        case 1: v = (uint64_t)-(int64_t)(v % 8); break;
        // Only the top bit of the width, or the value just below it: for i16, 32768 (cut to
        // -32768) or 32767.
        case 2: v = (g() & 1) ? ((uint64_t)1 << (bits_of(t) - 1)) : ((uint64_t)1 << (bits_of(t) - 1)) - 1; break;
        default: break;
        }
        return cut(t, (int64_t)v);
    }
    // Inclusive range, which needs hi >= lo: in(-5, 10) takes g() modulo 16.
    int64_t in(int64_t lo, int64_t hi) { return lo + (int64_t)(g() % (uint64_t)(hi - lo + 1)); }
};

// Forward element-by-element reference of one call over integer arrays.
void ref_run(ud_member m, arr& d, arr& a, arr* b, ud_scalar s, ud_shape shape, const ud_spans& sp,
             bool twice) {
    // The element type comes from a, and d and b are assumed to share it.
    uint8_t t = a.h()->type;
    int64_t cd = userdata_count(d.h()), ca = userdata_count(a.h()), cb = b ? userdata_count(b->h()) : 0;
    for (int64_t k = 0; k < sp.spans; k++) {
        // Span k starts at its side's offset plus k times that side's stride.
        int64_t pa = sp.a_off + k * sp.a_stride, pb = sp.b_off + k * sp.b_stride;
        // d and a are both indexed from pa, so the span is clipped to whichever of them ends
        // first.
        int64_t n = std::min({sp.len, cd - pa, ca - pa});
        if (b) n = std::min(n, cb - pb);
        // A negative start is clamped to element 0.
        int64_t sa = pa < 0 ? 0 : pa, sb = pb < 0 ? 0 : pb;
        // The elements before 0 are removed from the count as well: start -2 with length 6 on ten
        // elements leaves 4.
        if (pa < 0) n += pa;
        if (b && pb < 0) n += pb;
        // With twice set, the negative start is removed once more, so that example leaves 2.
        if (pa < 0 && twice) n += pa;
        // n may be zero or negative here, and then nothing is written.
        for (int64_t i = 0; i < n; i++) {
            int64_t x, y;
            if (shape == UD_ARRAY_ARRAY) { x = geti(a, sa + i); y = geti(*b, sb + i); }
            else if (shape == UD_ARRAY_NUMBER) {
                x = geti(a, sa + i); y = s.i;
                if (m == UD_ABS || m == UD_SGN || m == UD_SGN0) x = y;
            } else { x = s.i; y = geti(a, sa + i); }
            // The result goes to d at a's position, never at b's.
            seti(d, sa + i, ref_int(m, t, x, y));
        }
        // A span clipped short ends the whole run, so later spans are never visited.
        if (n < sp.len) break;
    }
}

// Every kernel level this processor runs (0 baseline, 1 AVX2, 2 AVX-512).
std::vector<int> kernel_levels() {
    // ud_force_kernel_level returns the level it actually set, so a level counts as supported only
    // when it comes back unchanged. The final -1 restores the automatic choice.
    std::vector<int> v;
    for (int l = 0; l <= 2; l++)
        if (ud_force_kernel_level(l) == l) v.push_back(l);
    ud_force_kernel_level(-1);
    return v;
}

// Restores the automatic choice when a test that forced a level ends.
struct level_guard {
    // The reset sits in a destructor so it still runs when a failing ASSERT returns early from the
    // test body.
    ~level_guard() { ud_force_kernel_level(-1); }
};

} // namespace

TEST(UdOps, RandomisedAgainstScalarReference) {
    const uint8_t types[] = {UTYPE_U8, UTYPE_I16, UTYPE_I32, UTYPE_I64};
    rng r;
    level_guard restore;
    for (int level : kernel_levels()) {
        ud_force_kernel_level(level);
        for (int iter = 0; iter < 3000; iter++) {
            // The member advances each iteration while the type advances once per UD_MEMBER_COUNT
            // iterations, so every member meets each of the four types in turn.
            ud_member m = (ud_member)(iter % UD_MEMBER_COUNT);
            if (m == UD_POW) continue; // float path, checked separately
            uint8_t t = types[(iter / UD_MEMBER_COUNT) % 4];
            ud_shape shape = (ud_shape)r.in(0, 2);
            uint32_t n = (uint32_t)r.in(1, 70);
            // b gets its own random length so that array-array spans can also be clipped by b.
            arr a = make(t, n), b = make(t, (uint32_t)r.in(1, 70));
            for (uint32_t i = 0; i < n; i++) seti(a, i, r.any(t));
            for (uint32_t i = 0; i < userdata_count(b.h()); i++) seti(b, i, r.any(t));
            // Destination: a copy, the operand itself, or b aliasing a shifted window.
            int where = (int)r.in(0, 2);
            // Offsets may be negative to exercise the clipping, and the span count may be 0.
            ud_spans sp{r.in(-5, 10), r.in(-5, 10), r.in(0, 40), r.in(0, 20), r.in(0, 20), r.in(0, 4)};
            ud_scalar s = ud_make_scalar(t, 0, true, r.any(t));
            bool twice = r.in(0, 1);

            // The copies are taken before the engine runs, so the reference sees the original
            // inputs. d1 and d2 both start as a, so any element outside the spans must stay the
            // same in both.
            arr a2 = a, b2 = b, d1 = a, d2 = a;
            arr* bp = shape == UD_ARRAY_ARRAY ? &b : nullptr;
            arr* bp2 = shape == UD_ARRAY_ARRAY ? &b2 : nullptr;
            if (where == 0) {
                int64_t t1 = ud_run_spans(m, d1.h(), a.h(), bp ? bp->h() : nullptr, s, shape, sp, twice);
                (void)t1;
                ref_run(m, d2, a2, bp2, s, shape, sp, twice);
                // Comparing whole blocks also checks the header and every element the spans did
                // not touch.
                ASSERT_EQ(d1.block, d2.block)
                    << "member " << m << " type " << (int)t << " iter " << iter << " level " << level;
            } else if (where == 1) {
                ud_run_spans(m, a.h(), a.h(), bp ? bp->h() : nullptr, s, shape, sp, twice);
                ref_run(m, a2, a2, bp2, s, shape, sp, twice);
                ASSERT_EQ(a.block, a2.block) << "in place, member " << m << " iter " << iter << " level " << level;
            } else {
                // b is the destination and the operand at once (a:op(a, a) style).
                if (shape != UD_ARRAY_ARRAY) continue;
                // a is the destination and both operands at once. When b's window starts below
                // a's, the reference's forward loop reads values it already wrote, so the engine
                // must reproduce that forward order.
                ud_run_spans(m, a.h(), a.h(), a.h(), s, shape, sp, twice);
                ref_run(m, a2, a2, &a2, s, shape, sp, twice);
                ASSERT_EQ(a.block, a2.block) << "aliased, member " << m << " iter " << iter << " level " << level;
            }
        }
    }
}

// Long spans reach the vector loops (and their tails) of every kernel level.
TEST(UdOps, LongSpansMatchTheReferenceAtEveryKernelLevel) {
    const uint8_t types[] = {UTYPE_U8, UTYPE_I16, UTYPE_I32, UTYPE_I64};
    const ud_member members[] = {UD_DIV, UD_IDIV, UD_MOD, UD_SHL, UD_SHR, UD_ADD, UD_ABS};
    rng r;
    level_guard restore;
    for (int level : kernel_levels()) {
        ud_force_kernel_level(level);
        for (uint8_t t : types)
            for (ud_member m : members)
                for (int shape = 0; shape < 3; shape++) {
                    // The 0..37 extra elements change the length of the final partial stretch from
                    // one case to the next.
                    uint32_t n = 1000 + (uint32_t)r.in(0, 37);
                    arr a = make(t, n), b = make(t, n);
                    for (uint32_t i = 0; i < n; i++) {
                        seti(a, i, r.any(t));
                        // shift counts around the edges of the range
                        seti(b, i, (m == UD_SHL || m == UD_SHR) && (i & 1) ? r.in(-2, 70) : r.any(t));
                    }
                    // A count from -1 to 65 for the number operand.
                    ud_scalar s = ud_make_scalar(t, 0, true, (m == UD_SHL || m == UD_SHR) ? r.in(-1, 65) : r.any(t));
                    ud_spans sp{0, 0, n, 1, 1, 1};
                    arr d1 = make(t, n), d2 = make(t, n), a2 = a, b2 = b;
                    arr* bp = shape == UD_ARRAY_ARRAY ? &b : nullptr;
                    // A single span from offset 0 over the whole array, into a zeroed destination.
                    ud_run_spans(m, d1.h(), a.h(), bp ? b.h() : nullptr, s, (ud_shape)shape, sp, true);
                    ref_run(m, d2, a2, bp ? &b2 : nullptr, s, (ud_shape)shape, sp, true);
                    ASSERT_EQ(d1.block, d2.block) << "level " << level << " member " << m << " type " << (int)t
                                                  << " shape " << shape;
                }
    }
    ud_force_kernel_level(-1);
}

TEST(UdOps, ElementRuleTable) {
    struct row { ud_member m; uint8_t t; int64_t x, y, want; };
    // Hand-worked rows that follow ref_int: -7 mod 2 is 1 because the remainder takes the
    // divisor's sign, and u8 200 + 100 wraps to 44.
    const row rows[] = {
        {UD_MOD, UTYPE_I16, 7, 2, 1}, {UD_MOD, UTYPE_I16, -7, 2, 1}, {UD_MOD, UTYPE_I16, 7, -2, -1},
        {UD_MOD, UTYPE_I16, -7, -2, -1}, {UD_DIV, UTYPE_I16, 7, -2, -3}, {UD_IDIV, UTYPE_I16, -7, 2, -3},
        {UD_DIV, UTYPE_I16, -5, 0, -32767}, {UD_DIV, UTYPE_I16, 0, 0, 32767}, {UD_DIV, UTYPE_U8, 9, 0, 255},
        {UD_DIV, UTYPE_I64, -1, 0, -140737488355327LL}, {UD_DIV, UTYPE_I16, -32768, -1, -32768},
        {UD_IDIV, UTYPE_I64, INT64_MIN, -1, INT64_MIN}, {UD_MOD, UTYPE_I64, INT64_MIN, -1, 0},
        {UD_MOD, UTYPE_U8, 200, 255, 200}, {UD_MOD, UTYPE_I32, 5, 0, 0},
        {UD_SHL, UTYPE_U8, 0x81, 1, 2}, {UD_SHL, UTYPE_U8, 0x81, 8, 0}, {UD_SHL, UTYPE_I16, 1, 15, -32768},
        {UD_SHL, UTYPE_I16, 1, 16, 0}, {UD_SHL, UTYPE_I64, 1, 63, INT64_MIN}, {UD_SHR, UTYPE_U8, 200, 1, 100},
        {UD_SHR, UTYPE_I16, -32768, 15, -1}, {UD_SHR, UTYPE_I16, -32768, 20, -1}, {UD_SHR, UTYPE_I32, -8, 1, -4},
        {UD_SHR, UTYPE_I64, -1, 63, -1}, {UD_SHL, UTYPE_I32, 1, 31, INT32_MIN}, {UD_SHL, UTYPE_I32, 1, 40, 0},
        {UD_SHR, UTYPE_I32, -5, -1, -1}, {UD_ABS, UTYPE_I16, 0, -32768, -32768}, {UD_ABS, UTYPE_I16, 0, -1, 1},
        {UD_SGN, UTYPE_I32, 0, 0, 1}, {UD_SGN0, UTYPE_I32, 0, 0, 0}, {UD_SGN, UTYPE_U8, 0, 0, 1},
        {UD_MIN, UTYPE_U8, 200, 100, 100}, {UD_ADD, UTYPE_U8, 200, 100, 44}, {UD_MUL, UTYPE_I16, 300, 300, 24464},
    };
    for (const row& c : rows) {
        arr a = make(c.t, 1);
        seti(a, 0, c.x);
        ud_scalar s = ud_make_scalar(c.t, 0, true, c.y);
        // The element is the left operand and the number the right, in place. The length 2^24 is
        // clipped to the single element.
        ud_run_spans(c.m, a.h(), a.h(), nullptr, s, UD_ARRAY_NUMBER, {0, 0, 1 << 24, 1, 1, 1}, false);
        EXPECT_EQ(geti(a, 0), c.want) << "member " << c.m << " x " << c.x << " y " << c.y;
    }
}

TEST(UdOps, FloatRules) {
    auto run1 = [](ud_member m, double x, double y) {
        arr a = make(UTYPE_F64, 1);
        el<double>(a)[0] = x;
        ud_run_spans(m, a.h(), a.h(), nullptr, ud_make_scalar(UTYPE_F64, y, false, 0), UD_ARRAY_NUMBER,
                     {0, 0, 1 << 24, 1, 1, 1}, false);
        return el<double>(a)[0];
    };
    EXPECT_EQ(run1(UD_MOD, 5.5, 2), 1.5);
    // fmod(-5.5, 2) gives -1.5, which takes the divisor's sign as -1.5 + 2 = 0.5.
    EXPECT_EQ(run1(UD_MOD, -5.5, 2), 0.5);
    EXPECT_EQ(run1(UD_MOD, 5.5, -2), -0.5);
    EXPECT_EQ(run1(UD_MOD, 3, 0), 0.0);
    // fmod(-1, inf) is -1, and adding the positive infinite divisor to it gives infinity.
    EXPECT_EQ(run1(UD_MOD, -1, INFINITY), INFINITY);
    // IDIV floors the quotient: -3.5 becomes -4.
    EXPECT_EQ(run1(UD_IDIV, -7, 2), -4);
    EXPECT_EQ(run1(UD_DIV, -7, 2), -3.5);
    EXPECT_EQ(run1(UD_DIV, -7, 0), -DBL_MAX);
    // NaN is not below zero, so dividing it by zero saturates to +DBL_MAX.
    EXPECT_EQ(run1(UD_DIV, NAN, 0), DBL_MAX);
    // Flooring -0.0 / 5 keeps the negative zero.
    EXPECT_TRUE(std::signbit(run1(UD_IDIV, -0.0, 5)));
    EXPECT_EQ(run1(UD_POW, 2, 10), 1024);
    // -0.0 >= 0 holds, so SGN gives 1.
    EXPECT_EQ(run1(UD_SGN, 0, -0.0), 1.0);
    EXPECT_FALSE(std::signbit(run1(UD_SGN0, 0, -0.0)));
    EXPECT_TRUE(std::signbit(run1(UD_ABS, 0, -0.0)));
    // Every comparison with NaN fails, so both sign members fall through to -1.
    EXPECT_EQ(run1(UD_SGN, 0, NAN), -1.0);
    EXPECT_EQ(run1(UD_SGN0, 0, NAN), -1.0);
    EXPECT_TRUE(std::isnan(run1(UD_ABS, 0, NAN)));
}

TEST(UdOps, ScalarConversion) {
    // 300.7 truncates to 300 and wraps to 44. -1.7 truncates to -1, which is 255 as a u8.
    EXPECT_EQ(ud_make_scalar(UTYPE_U8, 300.7, false, 0).i, 44);
    EXPECT_EQ(ud_make_scalar(UTYPE_U8, -1.7, false, 0).i, 255);
    EXPECT_EQ(ud_make_scalar(UTYPE_I32, -1.7, false, 0).i, -1);
    // NaN and doubles beyond the i32 range become INT32_MIN instead of wrapping.
    EXPECT_EQ(ud_make_scalar(UTYPE_I32, NAN, false, 0).i, INT32_MIN);
    EXPECT_EQ(ud_make_scalar(UTYPE_I32, 1e12, false, 0).i, INT32_MIN);
    EXPECT_EQ(ud_make_scalar(UTYPE_I64, 1e300, false, 0).i, INT64_MIN);
    // Integer input wraps for i16 (70000 - 65536 = 4464), yet 2^40 into i32 gives INT32_MIN rather
    // than its wrapped value 0.
    EXPECT_EQ(ud_make_scalar(UTYPE_I16, 0, true, 70000).i, 4464);
    EXPECT_EQ(ud_make_scalar(UTYPE_I32, 0, true, 1LL << 40).i, INT32_MIN);
    EXPECT_EQ(ud_make_scalar(UTYPE_I64, 0, true, INT64_MAX).i, INT64_MAX);
}

TEST(UdOps, SpanClippingAndTotals) {
    // Three spans of four with stride 16 on a 16x3 i32 array.
    arr a = make(UTYPE_I32, 16, 3);
    // The return value counts the elements processed: three spans of four gives 12.
    int64_t total = ud_run_spans(UD_ADD, a.h(), a.h(), nullptr, ud_make_scalar(UTYPE_I32, 0, true, 7),
                                 UD_ARRAY_NUMBER, {0, 0, 4, 1, 16, 3}, true);
    EXPECT_EQ(total, 12);
    // Only the first four elements of each 16-element row receive 7.
    for (int i = 0; i < 48; i++) EXPECT_EQ(geti(a, i), (i % 16) < 4 ? 7 : 0) << i;

    // A negative start shortens the span twice for add, once for mod.
    arr b = make(UTYPE_I32, 10);
    total = ud_run_spans(UD_ADD, b.h(), b.h(), nullptr, ud_make_scalar(UTYPE_I32, 0, true, 1),
                         UD_ARRAY_NUMBER, {0, -2, 6, 1, 1, 1}, true);
    // Start -2 with length 6 is cut to 4, then to 2 with twice set, so only elements 0 and 1
    // change.
    EXPECT_EQ(total, 2);
    EXPECT_EQ(geti(b, 1), 1);
    EXPECT_EQ(geti(b, 2), 0);
    arr c = make(UTYPE_I32, 10);
    total = ud_run_spans(UD_SGN, c.h(), c.h(), nullptr, ud_make_scalar(UTYPE_I32, 0, true, 0),
                         UD_ARRAY_NUMBER, {0, -3, 1 << 24, 1, 1, 1}, false);
    // min(2^24, 10 + 3) = 13, minus 3 for the start gives 10, and twice is off.
    EXPECT_EQ(total, 10);
}

namespace {

// Runs one whole-array call and returns the index of the first element that
// differs from ref_int, or -1.
int64_t first_mismatch(ud_member m, arr& a, arr* b, ud_scalar s, ud_shape shape) {
    uint8_t t = a.h()->type;
    int64_t n = userdata_count(a.h());
    arr d = make(t, (uint32_t)n);
    // The result goes into a fresh zeroed array. With start 0, twice has nothing to shorten.
    ud_run_spans(m, d.h(), a.h(), b ? b->h() : nullptr, s, shape, {0, 0, 1 << 24, 1, 1, 1}, true);
    for (int64_t i = 0; i < n; i++) {
        // Operands are chosen as in ref_run: only NUMBER_ARRAY puts the scalar on the left.
        int64_t x = shape == UD_NUMBER_ARRAY ? s.i : geti(a, i);
        int64_t y = shape == UD_ARRAY_ARRAY ? geti(*b, i) : shape == UD_ARRAY_NUMBER ? s.i : geti(a, i);
        if (geti(d, i) != ref_int(m, t, x, y)) return i;
    }
    return -1;
}

const ud_member kDivShift[] = {UD_DIV, UD_IDIV, UD_MOD, UD_SHL, UD_SHR};

} // namespace

// Every pair of u8 operands, in all three shapes, at every level.
TEST(UdOps, EveryU8PairOfDivisionAndShifts) {
    level_guard restore;
    // a[i] = i & 255 and b[i] = i >> 8, so index i encodes one (x, y) pair and the failure message
    // decodes it the same way.
    arr a = make(UTYPE_U8, 65536), b = make(UTYPE_U8, 65536), all = make(UTYPE_U8, 256);
    for (int i = 0; i < 65536; i++) {
        seti(a, i, i & 255);
        seti(b, i, i >> 8);
    }
    for (int i = 0; i < 256; i++) seti(all, i, i);
    for (int level : kernel_levels()) {
        ud_force_kernel_level(level);
        for (ud_member m : kDivShift) {
            // The scalar is ignored in the array-array shape. The failure message is built only
            // when the assertion fails, so a negative index never reaches it.
            int64_t at = first_mismatch(m, a, &b, {0, 0}, UD_ARRAY_ARRAY);
            ASSERT_EQ(at, -1) << "level " << level << " member " << m << " x " << (at & 255) << " y " << (at >> 8);
            // Each of the 256 scalars meets all 256 elements on both sides.
            for (int v = 0; v < 256; v++) {
                ud_scalar s = ud_make_scalar(UTYPE_U8, 0, true, v);
                ASSERT_EQ(first_mismatch(m, all, nullptr, s, UD_ARRAY_NUMBER), -1)
                    << "level " << level << " member " << m << " a[i] op " << v;
                ASSERT_EQ(first_mismatch(m, all, nullptr, s, UD_NUMBER_ARRAY), -1)
                    << "level " << level << " member " << m << " " << v << " op a[i]";
            }
        }
    }
}

// Every i16 value against divisors and counts at the edges (and a few
// random ones), on either side, at every level.
TEST(UdOps, EveryI16ValueAgainstEdgeOperands) {
    level_guard restore;
    std::vector<int64_t> ys = {0, 1, -1, 2, -2, 3, -3, 7, -7, 14, 15, 16, 17, 31, 32, 33, 63, 64,
                               255, 256, 1000, -1000, 12345, -12345, 32767, -32768, -32767};
    rng r;
    for (int i = 0; i < 12; i++) ys.push_back(r.any(UTYPE_I16));
    arr a = make(UTYPE_I16, 65536), b = make(UTYPE_I16, 65536);
    // The int16 cast gives every i16 value once, and indices from 32768 upward become the
    // negatives.
    for (int i = 0; i < 65536; i++) seti(a, i, (int16_t)i);
    for (int level : kernel_levels()) {
        ud_force_kernel_level(level);
        for (ud_member m : kDivShift)
            for (int64_t y : ys) {
                // b holds y everywhere, so the array-array and number-array runs use the same
                // divisor or count.
                for (int i = 0; i < 65536; i++) seti(b, i, y);
                ud_scalar s = ud_make_scalar(UTYPE_I16, 0, true, y);
                int64_t at = first_mismatch(m, a, &b, s, UD_ARRAY_ARRAY);
                ASSERT_EQ(at, -1) << "level " << level << " member " << m << " x " << geti(a, at) << " y " << y;
                at = first_mismatch(m, a, nullptr, s, UD_NUMBER_ARRAY);
                ASSERT_EQ(at, -1) << "level " << level << " member " << m << " x " << y << " y " << geti(a, at);
            }
    }
}

// Wide operands where quotient estimates go wrong: the extremes, divisors
// around 2^53 and 2^62, random bit lengths, and dividends within a few of a
// multiple of the divisor.
TEST(UdOps, WideDivisionNearTheEdges) {
    level_guard restore;
    const int64_t p62 = 1ll << 62, p53 = 1ll << 53, p32 = 1ll << 32;
    const std::vector<int64_t> edges = {
        0, 1, -1, 2, -2, 3, -3, 7, -7, 63, 64, 65, -64, INT64_MAX, INT64_MIN, INT64_MIN + 1, INT64_MAX - 1,
        p62, p62 + 1, p62 - 1, -p62, -p62 - 1, -p62 + 1, p53, p53 + 1, p53 - 1, -p53 - 1, p32, p32 + 1, -p32,
        0x5555555555555555ll, -0x5555555555555555ll, 3037000499ll, 1000000000000000000ll, INT64_MIN / 3,
        INT32_MAX, INT32_MIN, INT32_MIN + 1, 140737488355327ll, 1 << 30, (1 << 30) + 1, -(1 << 30) - 1,
        (1 << 24) + 1, 1 << 20, (1 << 20) - 1, 32767, -32768};
    std::mt19937_64 g(99);
    // Shifting a 64-bit draw right by 63 - k, with k below w, keeps k + 1 bits, which gives a
    // random bit length. The sign is then random.
    auto bits = [&](int w) {
        int64_t v = (int64_t)(g() >> (64 - 1 - g() % w));
        return (g() & 1) ? -v : v;
    };
    for (uint8_t t : {UTYPE_I16, UTYPE_I32, UTYPE_I64}) {
        const int w = bits_of(t);
        std::vector<int64_t> xs, ys;
        // Every ordered pair of edge values, cut to the type under test.
        for (int64_t x : edges)
            for (int64_t y : edges) {
                xs.push_back(cut(t, x));
                ys.push_back(cut(t, y));
            }
        for (int i = 0; i < 100000; i++) {
            int64_t y = cut(t, bits(w));
            int64_t x = cut(t, bits(w));
            if (i & 1) {
                // a multiple of y, nudged by up to 2 either way
                int64_t q = cut(t, bits(w));
                // x = q * y + e, wrapped in uint64. g() % 5 - 2 wraps in unsigned arithmetic, but
                // the cast to int64 turns it into -2..2.
                x = cut(t, (int64_t)((uint64_t)q * (uint64_t)y + (uint64_t)(int64_t)(g() % 5 - 2)));
            }
            xs.push_back(x);
            ys.push_back(y);
        }
        arr a = make(t, (uint32_t)xs.size()), b = make(t, (uint32_t)xs.size());
        for (size_t i = 0; i < xs.size(); i++) {
            seti(a, i, xs[i]);
            seti(b, i, ys[i]);
        }
        for (int level : kernel_levels()) {
            ud_force_kernel_level(level);
            for (ud_member m : {UD_DIV, UD_MOD}) {
                int64_t at = first_mismatch(m, a, &b, {0, 0}, UD_ARRAY_ARRAY);
                ASSERT_EQ(at, -1) << "level " << level << " type " << (int)t << " member " << m << " x "
                                  << xs[at] << " y " << ys[at];
            }
            // one divisor for the whole call, as with a number operand
            for (int64_t y : {(int64_t)3, (int64_t)-7, p53 + 1, p62 + 1, INT64_MIN, (int64_t)-1}) {
                ud_scalar s = ud_make_scalar(t, 0, true, cut(t, y));
                int64_t at = first_mismatch(UD_MOD, a, nullptr, s, UD_ARRAY_NUMBER);
                ASSERT_EQ(at, -1) << "level " << level << " type " << (int)t << " x " << xs[at] << " mod " << s.i;
                at = first_mismatch(UD_IDIV, a, nullptr, s, UD_ARRAY_NUMBER);
                ASSERT_EQ(at, -1) << "level " << level << " type " << (int)t << " x " << xs[at] << " idiv " << s.i;
            }
        }
    }
}

namespace {

double ref_f64(ud_member m, double x, double d) {
    // A zero divisor, -0.0 included, gives +0.0 for MOD. Otherwise it gives DBL_MAX signed by x,
    // and a NaN x gets the positive side.
    if (d == 0) return m == UD_MOD ? 0.0 : (x < 0 ? -DBL_MAX : DBL_MAX);
    if (m == UD_DIV) return x / d;
    if (m == UD_IDIV) return std::floor(x / d);
    double r = std::fmod(x, d);
    // fmod keeps x's sign, so the result moves to the divisor's sign: fmod(-5.5, 2) = -1.5 becomes
    // 0.5. A NaN r fails both tests and is left alone.
    if ((r > 0 && d < 0) || (r < 0 && d > 0)) r += d;
    return r;
}

bool same_f64(double p, double q) {
    // Bitwise equality, or NaN on both sides with any payload, so +0.0 and -0.0 still differ.
    return std::memcmp(&p, &q, 8) == 0 || (std::isnan(p) && std::isnan(q));
}

} // namespace

// f64 division family against the library at every level: special values,
// random bit patterns (NaN payloads, subnormals), and dividends a few ulps
// from a multiple of the divisor, where a rounded quotient lands on the
// wrong integer. Modulo must match bit for bit, NaNs included.
TEST(UdOps, F64DivisionFamilyMatchesTheLibrary) {
    level_guard restore;
    // 1e-310, -1e-310 and 4.9e-324 are subnormal.
    const double specials[] = {0.0, -0.0, 1, -1, 0.1, -0.1, 2, 3, -3, 7.5, 1e-310, -1e-310, DBL_MIN, DBL_MAX,
                               -DBL_MAX, 0x1p52, 0x1p53, -0x1p52 - 1, 0x1p60, 1e300, -1e300, 1e-300, INFINITY,
                               -INFINITY, NAN, -NAN, 4.9e-324};
    std::vector<double> xs, ys;
    for (double x : specials)
        for (double y : specials) {
            xs.push_back(x);
            ys.push_back(y);
        }
    std::mt19937_64 g(5);
    for (int i = 0; i < 60000; i++) {
        double x, y;
        switch (i % 3) {
        case 0: { // any bit pattern
            // Raw 64-bit patterns, which include NaNs, infinities and subnormals.
            uint64_t u = g(), v = g();
            std::memcpy(&x, &u, 8);
            std::memcpy(&y, &v, 8);
            break;
        }
        case 1: // mixed magnitudes
            // A signed draw divided by 2^63 lies in [-1, 1) and is then scaled by 2^-70 up to
            // 2^69.
            x = std::ldexp((double)(int64_t)g() / 0x1p63, (int)(g() % 140) - 70);
            y = std::ldexp((double)(int64_t)g() / 0x1p63, (int)(g() % 60) - 30);
            break;
        default: { // near a multiple
            y = std::ldexp((double)(int64_t)g() / 0x1p63, (int)(g() % 40) - 20);
            // An integer multiple of y within ±10^6, scaled by up to 2^39.
            x = y * (double)(int64_t)(g() % 2000001 - 1000000) * std::ldexp(1.0, (int)(g() % 40));
            // Steps x from -2 to 2 representable values away from that multiple.
            for (int k = (int)(g() % 5) - 2; k != 0; k += k > 0 ? -1 : 1)
                x = std::nextafter(x, k > 0 ? INFINITY : -INFINITY);
            break;
        }
        }
        xs.push_back(x);
        ys.push_back(y);
    }
    const uint32_t n = (uint32_t)xs.size();
    arr a = make(UTYPE_F64, n), b = make(UTYPE_F64, n);
    // memcpy keeps the exact bit patterns, NaN payloads included.
    std::memcpy(el<double>(a), xs.data(), 8 * n);
    std::memcpy(el<double>(b), ys.data(), 8 * n);
    for (int level : kernel_levels()) {
        ud_force_kernel_level(level);
        for (ud_member m : {UD_DIV, UD_IDIV, UD_MOD}) {
            arr d = make(UTYPE_F64, n);
            ud_run_spans(m, d.h(), a.h(), b.h(), {0, 0}, UD_ARRAY_ARRAY, {0, 0, 1 << 24, 1, 1, 1}, true);
            for (uint32_t i = 0; i < n; i++) {
                double want = ref_f64(m, xs[i], ys[i]), got = el<double>(d)[i];
                // MOD must match bit for bit, sign and NaN payload included. DIV and IDIV accept
                // any NaN for a NaN.
                bool ok = m == UD_MOD ? std::memcmp(&want, &got, 8) == 0 : same_f64(want, got);
                ASSERT_TRUE(ok) << "level " << level << " member " << m << " x " << xs[i] << " y " << ys[i]
                                << " got " << got << " want " << want;
            }
        }
    }
}
