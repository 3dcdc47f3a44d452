// Element-wise operations on typed arrays: one loop per operation and element type.
#include "userdata/userdata_ops.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "base/fwc_num.h"
#include "userdata/userdata_kernels_avx512.h"

namespace {

namespace k_base {
#include "userdata/userdata_kernels.inc"
} // namespace k_base

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define FW_UD_AVX2 1
namespace k_avx2 {
#pragma GCC push_options
#pragma GCC target("avx2")
#include "userdata/userdata_kernels.inc"
#pragma GCC pop_options
} // namespace k_avx2
#endif

using k_base::is_f64;
using k_base::one_operand;

// 0 baseline, 1 AVX2, 2 AVX-512 (for the members that have such loops,
// AVX2 for the rest); fixed at start-up unless a test forces it.
int kernel_level = -1;

// On GCC x86-64 builds, returns 2 when ud512_supported() reports AVX-512, else 1 if the processor
// has AVX2, else 0; other builds always get 0.
int pick_level() {
#ifdef FW_UD_AVX2
    if (ud512_supported()) return 2;
    // Initialises the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

// Whole vectors may be read before any result of them is stored when every
// operand either is the destination or does not overlap it.
template <class T>
inline bool vector_safe(const T* d, const T* a, const T* b, ud_shape shape, int64_t n) {
    // Byte length of n elements. For example, 100 int32_t elements give 400 bytes, which is the
    // range checked for overlap against d.
    size_t bytes = (size_t)n * sizeof(T);
    return (a == d || k_base::disjoint(d, a, bytes)) &&
           (shape != UD_ARRAY_ARRAY || b == d || k_base::disjoint(d, b, bytes));
}

// Runs one contiguous span with the widest loop the level allows. Level 2 uses AVX-512 only when
// this member and type have such a loop and the operands pass vector_safe. Otherwise it falls
// through to the AVX2 loop.
template <ud_member M, class T>
inline void run_span(T* d, const T* a, const T* b, T s, ud_shape shape, int64_t n) {
    // The level is chosen on the first call unless ud_force_kernel_level set it earlier.
    if (kernel_level < 0) kernel_level = pick_level();
#ifdef FW_UD_AVX512
    if constexpr (ud512_has<M, T>)
        if (kernel_level >= 2 && vector_safe(d, a, b, shape, n)) return ud512_span<M, T>(d, a, b, s, shape, n);
#endif
#ifdef FW_UD_AVX2
    // Levels 1 and 2 both land here, so level 2 still gets AVX2 for members without an AVX-512
    // loop or with overlapping operands.
    if (kernel_level >= 1) return k_avx2::run_span<M, T>(d, a, b, s, shape, n);
#endif
    k_base::run_span<M, T>(d, a, b, s, shape, n);
}

// Walks sp.spans spans. Span si starts at a_off + si*a_stride in both a and dest, and at b_off +
// si*b_stride in b. Each span is clipped to the counts of dest, a and b. It returns the summed
// element counts.
template <ud_member M, class T>
int64_t run_typed(userdata_header* dest, const userdata_header* a, const userdata_header* b,
                  ud_scalar sc, ud_shape shape, const ud_spans& sp, bool clip_twice) {
    // f64 arrays take the double, integer arrays the already-wrapped integer.
    T s;
    if constexpr (is_f64<T>) s = sc.f;
    else s = (T)sc.i;
    T* dd = (T*)userdata_data(dest);
    const T* ad = (const T*)userdata_data(a);
    const T* bd = b ? (const T*)userdata_data(b) : nullptr;
    const int64_t cd = userdata_count(dest), ca = userdata_count(a), cb = b ? (int64_t)userdata_count(b) : 0;
    int64_t total = 0;
    for (int64_t si = 0; si < sp.spans; si++) {
        int64_t pa = sp.a_off + si * sp.a_stride;
        int64_t pb = sp.b_off + si * sp.b_stride;
        // Clips the span's end to the room left in dest and a from pa, both indexed by the same
        // position.
        int64_t n = std::min({sp.len, cd - pa, ca - pa});
        if (b) n = std::min(n, cb - pb);
        int64_t sa = pa, sb = pb;
        // A negative start moves to index 0 and gives up the elements before it.
        if (pa < 0) { sa = 0; n -= -pa; }
        if (b && pb < 0) { sb = 0; n -= -pb; }
        // Example: len 10, a_off -3, large arrays and clip_twice. n goes 10 → 7 → 4, and elements
        // 0..3 run.
        if (pa < 0 && clip_twice) n -= -pa;
        if (n > 0) run_span<M, T>(dd + sa, ad + sa, b ? bd + sb : nullptr, s, shape, n);
        total += n;
        // A span shortened by clipping ends the walk, so later spans are not run.
        if (n < sp.len) break;
    }
    return total;
}

// Dispatches on a's element type. Unknown types, and bitwise members on f64, return 0 elements
// without touching dest.
template <ud_member M>
int64_t run_member(userdata_header* dest, const userdata_header* a, const userdata_header* b,
                   ud_scalar s, ud_shape shape, const ud_spans& sp, bool clip_twice) {
    // Bitwise members are never instantiated for double; the if constexpr keeps that branch out of
    // the build.
    constexpr bool bitwise = M == UD_BAND || M == UD_BOR || M == UD_BXOR || M == UD_SHL || M == UD_SHR;
    switch (userdata_elem_type(a)) {
    case UTYPE_U8: return run_typed<M, uint8_t>(dest, a, b, s, shape, sp, clip_twice);
    case UTYPE_I16: return run_typed<M, int16_t>(dest, a, b, s, shape, sp, clip_twice);
    case UTYPE_I32: return run_typed<M, int32_t>(dest, a, b, s, shape, sp, clip_twice);
    case UTYPE_I64: return run_typed<M, int64_t>(dest, a, b, s, shape, sp, clip_twice);
    case UTYPE_F64:
        if constexpr (!bitwise) return run_typed<M, double>(dest, a, b, s, shape, sp, clip_twice);
        return 0;
    default: return 0;
    }
}

using member_fn = int64_t (*)(userdata_header*, const userdata_header*, const userdata_header*, ud_scalar,
                              ud_shape, const ud_spans&, bool);

// Indexed by ud_member value, so its order must follow the enum order exactly.
constexpr member_fn member_table[UD_MEMBER_COUNT] = {
    run_member<UD_ADD>, run_member<UD_SUB>, run_member<UD_MUL>, run_member<UD_POW>,
    run_member<UD_MIN>, run_member<UD_MAX>, run_member<UD_COPY>,
    run_member<UD_DIV>, run_member<UD_IDIV>, run_member<UD_MOD>,
    run_member<UD_BAND>, run_member<UD_BOR>, run_member<UD_BXOR>, run_member<UD_SHL>, run_member<UD_SHR>,
    run_member<UD_ABS>, run_member<UD_SGN>, run_member<UD_SGN0>,
};

// K per member, by type: f64, u8, i64, i32, i16.
struct k_row { int32_t f64, u8, i64, i32, i16; };
// Per-member divisors used in the CPU charge. A zero in the f64 column marks a member that refuses
// f64 arrays (see ud_member_accepts).
constexpr k_row k_table[UD_MEMBER_COUNT] = {
    {12, 24, 12, 24, 24}, {12, 24, 12, 24, 24}, {8, 16, 8, 16, 16}, {1, 2, 1, 2, 2},
    {2, 4, 2, 4, 4}, {2, 4, 2, 4, 4}, {12, 24, 12, 24, 24},
    {4, 4, 2, 4, 4}, {4, 4, 2, 4, 4}, {4, 4, 2, 4, 4},
    {0, 24, 12, 24, 24}, {0, 24, 12, 24, 24}, {0, 24, 12, 24, 24}, {0, 24, 12, 24, 24}, {0, 24, 12, 24, 24},
    {2, 4, 2, 4, 4}, {2, 4, 2, 4, 4}, {2, 4, 2, 4, 4},
};

} // namespace

// Clamps the request to the best supported level; a negative request also takes the best. Example:
// asking for 2 on an AVX2-only processor yields 1.
int ud_force_kernel_level(int level) {
    int top = pick_level();
    kernel_level = level < 0 || level > top ? top : level;
    return kernel_level;
}

ud_scalar ud_make_scalar(uint8_t type, double num, bool is_int, int64_t inum) {
    using k_base::trunc_to_elem_range;
    // Fills f for every type, so f64 arrays return here with the number as a double.
    ud_scalar s{0, is_int ? (double)inum : num};
    // Only the low five bits carry the element type code.
    type &= 31;
    if (type == UTYPE_F64) return s;
    int64_t v;
    // i64 keeps integers as they are. Smaller types send integers outside the 32-bit range to
    // INT32_MIN.
    if (type == UTYPE_I64) v = is_int ? inum : trunc_to_elem_range<int64_t>(num);
    else if (is_int) v = (inum >= INT32_MIN && inum <= INT32_MAX) ? inum : INT32_MIN;
    else v = trunc_to_elem_range<int32_t>(num);
    // Wraps to the element width. Example: I16 with integer 40000 stays 40000 in v, then becomes
    // -25536. U8 with 300.7 truncates to 300, then wraps to 44.
    switch (type) {
    case UTYPE_U8: s.i = (uint8_t)v; break;
    case UTYPE_I16: s.i = (int16_t)(uint16_t)v; break;
    case UTYPE_I32: s.i = (int32_t)(uint32_t)v; break;
    default: s.i = v; break;
    }
    return s;
}

// Integer types are always accepted, f64 only where the member's K is nonzero, and any other type
// code never.
bool ud_member_accepts(ud_member m, uint8_t type) {
    type &= 31;
    if (type == UTYPE_F64) return k_table[m].f64 != 0;
    return type == UTYPE_U8 || type == UTYPE_I16 || type == UTYPE_I32 || type == UTYPE_I64;
}

int32_t ud_member_k(ud_member m, uint8_t type) {
    switch (utype_code(type)) {
    case UTYPE_F64: return k_table[m].f64;
    case UTYPE_U8: return k_table[m].u8;
    case UTYPE_I64: return k_table[m].i64;
    case UTYPE_I32: return k_table[m].i32;
    case UTYPE_I16: return k_table[m].i16;
    // Types outside the table give 1, keeping the divisor nonzero.
    default: return 1;
    }
}

int64_t ud_run_spans(ud_member m, userdata_header* dest, const userdata_header* a, const userdata_header* b,
                     ud_scalar s, ud_shape shape, const ud_spans& sp, bool clip_twice) {
    // An out-of-range member or a refused type runs nothing and reports 0 elements.
    if (m >= UD_MEMBER_COUNT || !ud_member_accepts(m, a->type)) return 0;
    // Scalar shapes drop b so run_typed neither reads nor clips against it.
    if (shape != UD_ARRAY_ARRAY) b = nullptr;
    return member_table[m](dest, a, b, s, shape, sp, clip_twice);
}

// ---- script bindings ----

#include "base/cpu.h"
#include "kernel/process.h"
#include "script/lua.h"
#include "userdata/userdata.h"

namespace {

enum protocol_flags : uint8_t {
    P_CLIP_TWICE = 1,   // negative array-side start shortens twice
    P_SELF_SOURCE = 2,  // a missing argument 2 means the array itself
    P_NEED_ARG2 = 4,    // a missing argument 2 refuses the call
};

// Members not listed (div, idiv, mod and the bitwise ones) get no flags. For them a missing
// argument 2 falls to the array-number shape with a zero scalar.
constexpr uint8_t member_flags(ud_member m) {
    switch (m) {
    case UD_ADD: case UD_SUB: case UD_MUL: case UD_POW: case UD_MIN: case UD_MAX:
        return P_CLIP_TWICE | P_NEED_ARG2;
    case UD_COPY: return P_CLIP_TWICE | P_SELF_SOURCE;
    case UD_ABS: case UD_SGN: case UD_SGN0: return P_SELF_SOURCE;
    default: return 0;
    }
}

// Integers keep their exact value; any argument that is not a number becomes 0.
ud_scalar scalar_at(lua_State* L, int idx, uint8_t type) {
    int isnum = 0;
    if (lua_isinteger(L, idx)) return ud_make_scalar(type, 0, true, lua_tointeger(L, idx));
    double n = lua_tonumberx(L, idx, &isnum);
    return ud_make_scalar(type, isnum ? n : 0, false, 0);
}

// Arguments: 1 and 2 are operands (array or number); 3 is a destination array, or a truthy value
// for in place; 4 to 9 are the span parameters. Returns 1 with the destination pushed, or 0 with
// nothing pushed.
int elementwise(lua_State* L, ud_member m) {
    const uint8_t fl = member_flags(m);
    userdata_header* a1 = ud_check(L, 1);
    userdata_header* a2 = ud_check(L, 2);
    if (!a1 && !a2) return 0;
    bool arg2_missing = lua_isnoneornil(L, 2);
    // A copy whose second array is i32 hands the whole call to lua54_ud_take.
    if (m == UD_COPY && a1 && a2 && userdata_is_type(a2, UTYPE_I32)) return lua54_ud_take(L);
    if (arg2_missing && (fl & P_NEED_ARG2)) return 0;
    // Two arrays of different element types are refused.
    if (a1 && a2 && !userdata_same_type(a1, a2)) return 0;

    userdata_header* a;
    const userdata_header* b = nullptr;
    int a_idx;
    ud_shape shape;
    ud_scalar s{0, 0};
    // A number first and an array second gives n op a[i].
    if (!a1) {
        a = a2; a_idx = 2; shape = UD_NUMBER_ARRAY;
        s = scalar_at(L, 1, a->type);
    } else if (a2) {
        a = a1; a_idx = 1; shape = UD_ARRAY_ARRAY; b = a2;
    } else if (arg2_missing && (fl & P_SELF_SOURCE)) {
        a = a1; a_idx = 1; shape = UD_ARRAY_ARRAY; b = a1;
    } else {
        a = a1; a_idx = 1; shape = UD_ARRAY_NUMBER;
        // A non-number argument 2 leaves the scalar at zero.
        if (lua_type(L, 2) == LUA_TNUMBER) s = scalar_at(L, 2, a->type);
    }
    if (!ud_member_accepts(m, a->type)) return 0;

    userdata_header* dest;
    if (userdata_header* d = ud_check(L, 3)) {
        // An explicit destination must match a in width, height and element type.
        if (d->width != a->width || d->height != a->height || !userdata_same_type(d, a)) return 0;
        dest = d;
        lua_pushvalue(L, 3);
    } else if (lua_toboolean(L, 3)) {
        dest = a;
        lua_pushvalue(L, a_idx);
    } else {
        const userdata_header a0 = *a;
        const userdata_header b0 = b ? *b : a0;
        dest = push_duplicate_userdata(L, a);
        // The new array costs one unit per 128 elements.
        spend_cpu((int64_t)(userdata_count(a) >> 7));
        // Records never move, but a finalizer run by the allocation may have
        // reshaped one in place: then the call does nothing.
        if (!userdata_same_shape(a0, a) || (b && !userdata_same_shape(b0, b))) {
            // Drops the new array so nothing is returned.
            lua_pop(L, 1);
            return 0;
        }
    }

    ud_spans sp;
    // Defaults: offsets 0, length 0x1000000, strides 1, one span. Argument 4 is the offset into b,
    // argument 5 the offset into a and dest.
    sp.b_off = (int32_t)fwc_intp(L, 4, 0);
    sp.a_off = (int32_t)fwc_intp(L, 5, 0);
    sp.len = (int32_t)fwc_intp(L, 6, 0x1000000);
    sp.b_stride = (int32_t)fwc_intp(L, 7, 1);
    sp.a_stride = (int32_t)fwc_intp(L, 8, 1);
    sp.spans = (int32_t)fwc_intp(L, 9, 1);
    // With no spans to run, only the span term is charged and the destination is returned
    // unchanged.
    if (sp.spans < 1) {
        spend_cpu(sp.spans / 4);
        return 1;
    }
    int64_t total = ud_run_spans(m, dest, a, b, s, shape, sp, fl & P_CLIP_TWICE);
    // Example: 8 spans covering 1000 i32 elements of UD_ADD (K 24) charge 2 + 41 = 43.
    spend_cpu(sp.spans / 4 + total / ud_member_k(m, a->type));
    return 1;
}

} // namespace

// Each binding below fixes the member passed to elementwise.
int lua54_ud_add(lua_State* L) { return elementwise(L, UD_ADD); }
int lua54_ud_sub(lua_State* L) { return elementwise(L, UD_SUB); }
int lua54_ud_mul(lua_State* L) { return elementwise(L, UD_MUL); }
int lua54_ud_pow(lua_State* L) { return elementwise(L, UD_POW); }
int lua54_ud_min(lua_State* L) { return elementwise(L, UD_MIN); }
int lua54_ud_max(lua_State* L) { return elementwise(L, UD_MAX); }
int lua54_ud_copy(lua_State* L) { return elementwise(L, UD_COPY); }
int lua54_ud_div(lua_State* L) { return elementwise(L, UD_DIV); }
int lua54_ud_idiv(lua_State* L) { return elementwise(L, UD_IDIV); }
int lua54_ud_mod(lua_State* L) { return elementwise(L, UD_MOD); }
int lua54_ud_band(lua_State* L) { return elementwise(L, UD_BAND); }
int lua54_ud_bor(lua_State* L) { return elementwise(L, UD_BOR); }
int lua54_ud_bxor(lua_State* L) { return elementwise(L, UD_BXOR); }
int lua54_ud_shl(lua_State* L) { return elementwise(L, UD_SHL); }
int lua54_ud_shr(lua_State* L) { return elementwise(L, UD_SHR); }
int lua54_ud_abs(lua_State* L) { return elementwise(L, UD_ABS); }
int lua54_ud_sgn(lua_State* L) { return elementwise(L, UD_SGN); }
int lua54_ud_sgn0(lua_State* L) { return elementwise(L, UD_SGN0); }
