// Typed-array methods that reshape, convert, sort and multiply.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/buffer.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "base/fwc_num.h"
#include "script/lua.h"
#include "userdata/userdata.h"

namespace {

// Calls f with a zero of the element type that matches code t. Any code other than the four
// integer codes takes the double branch, so UTYPE_I16 (12) gives f((int16_t)0) and UTYPE_F64 (22)
// gives f((double)0). Every branch must return the same type for decltype(auto) to deduce one.
template <class F> decltype(auto) with_type(uint8_t t, F&& f) {
    switch (t) {
    case UTYPE_U8: return f((uint8_t)0);
    case UTYPE_I16: return f((int16_t)0);
    case UTYPE_I32: return f((int32_t)0);
    case UTYPE_I64: return f((int64_t)0);
    default: return f((double)0);
    }
}

// Reads element i of any record as int64 (f64 truncated with saturation).
int64_t elem_i(const userdata_header* u, uint64_t i) {
    // Element i sits at byte offset i * sizeof(T). Callers keep i below the record's element
    // count.
    return with_type(userdata_elem_type(u), [&](auto z) -> int64_t {
        using T = decltype(z);
        T v;
        memcpy(&v, userdata_data(u) + i * sizeof(T), sizeof(T));
        if constexpr (std::is_same_v<T, double>) return fwc_double_to_i64(v);
        else return (int64_t)v;
    });
}

// Keeps the low 32 bits of the integer that fwc_intp reads, with def used when the argument is
// absent.
int32_t arg_i32(lua_State* L, int idx, int64_t def) { return (int32_t)fwc_intp(L, idx, def); }

// Copies m elements forward (ascending), so an overlapping copy inside one
// array repeats elements the way a plain loop would.
void copy_forward(uint8_t* dst, const uint8_t* src, uint64_t m, uint32_t eb) {
    // Both ranges cover m * eb bytes.
    uint64_t bytes = m * eb;
    // When dst does not start inside the source range, memmove already gives what an ascending
    // copy gives.
    if (dst <= src || dst >= src + bytes) { memmove(dst, src, bytes); return; }
    // dst lies inside the source range, so each element is copied after earlier ones were written.
    // Copying 3 i32 elements from index 0 to index 1 of [5,6,7,8] gives [5,5,5,5].
    for (uint64_t i = 0; i < bytes; i += eb) memcpy(dst + i, src + i, eb);
}

} // namespace

// Gathers spans of src, each starting at an element index read from the i32 array idx, into a
// destination. It returns that destination, or nothing when an argument is refused.
int lua54_ud_take(lua_State* L) {
    userdata_header* src = ud_check(L, 1);
    userdata_header* idx = ud_check(L, 2);
    if (!src || !idx || !userdata_is_type(idx, UTYPE_I32)) return 0;
    // Optional arguments, in order: offset into idx, offset into dest, elements per span, step
    // through idx, and step through dest (its default is the span).
    int32_t idx_off = arg_i32(L, 4, 0), dest_off = arg_i32(L, 5, 0), span = arg_i32(L, 6, 1);
    int32_t idx_stride = arg_i32(L, 7, 1), dest_stride = arg_i32(L, 8, span);
    // By default every idx element is used when spans are single elements, and otherwise one span
    // per idx column.
    int32_t count = arg_i32(L, 9, span == 1 ? (int64_t)userdata_count(idx) : (int64_t)idx->width);
    // A zero step is refused before it becomes the divisor below.
    if (idx_stride == 0) return 0;

    // Shapes are copied before any allocation, because finalizers run by create_userdata can
    // reshape src or idx in place.
    const userdata_header src0 = *src, idx0 = *idx;
    userdata_header* dest;
    // The destination is a given array of src's type, src itself when argument 3 is true, or a new
    // array. The new array is shaped like idx for single-element spans, or is span wide with one
    // row per span.
    if (userdata_header* d = ud_check(L, 3)) {
        if (!userdata_same_type(d, src)) return 0;
        dest = d;
        lua_pushvalue(L, 3);
    } else if (lua_toboolean(L, 3)) {
        dest = src;
        lua_pushvalue(L, 1);
    } else if (span == 1) {
        dest = create_userdata(L, get_utype_string(userdata_elem_type(src)), idx->dims, (int32_t)idx->width,
                               (int32_t)idx->height, 1, nullptr);
        if (!dest) return 0;
    } else {
        dest = create_userdata(L, get_utype_string(userdata_elem_type(src)), 2, span, count, 1, nullptr);
        if (!dest) return 0;
    }
    // Each branch has pushed exactly one value, the result, and this pops it.
    if (!userdata_same_shape(src0, src) || !userdata_same_shape(idx0, idx) || !userdata_same_type(dest, src)) {
        lua_pop(L, 1);
        return 0;
    }

    uint32_t ci = userdata_count(idx);
    // Computed in unsigned 32-bit arithmetic. With ci = 10, off = -4 and stride = 2 it gives 14 /
    // 2 = 7 positions: -4, -2, 0, ... 8.
    uint32_t avail = ((uint32_t)ci - (uint32_t)idx_off) / (uint32_t)idx_stride;
    int32_t n = (int32_t)std::min((uint32_t)count, avail);
    // Nothing to copy, so the destination is returned unchanged.
    if (n <= 0) {
        spend_cpu(n / 2);
        return 1;
    }
    const int32_t* ix = (const int32_t*)userdata_data(idx);
    const uint32_t eb = utype_elem_bytes(src->type);
    const int64_t cs = userdata_count(src), cd = userdata_count(dest);
    int64_t total = 0;
    int64_t k = 0;
    // Positions before the start of idx copy nothing: skip them at once.
    if (idx_off < 0 && idx_stride > 0) k = std::min<int64_t>(n, (-(int64_t)idx_off + idx_stride - 1) / idx_stride);
    for (; k < n; k++) {
        int64_t p = idx_off + k * (int64_t)idx_stride;
        if (p >= ci && idx_stride > 0) break; // only moves further out
        // Out-of-range positions are skipped rather than ending the loop, since a negative step
        // can come back in range.
        if (p < 0 || p >= ci) continue;
        int64_t d = dest_off + k * (int64_t)dest_stride;
        int64_t s = ix[p];
        // Clips the span to the elements left in src after s and in dest after d.
        int64_t m = std::min({(int64_t)span, cs - s, cd - d});
        int64_t ss = s, ds = d;
        // A negative start is moved to 0 and shortens the copy by the overhang. s = -2 with span 5
        // copies 3 elements from src[0].
        if (s < 0) { ss = 0; m -= -s; }
        if (d < 0) { ds = 0; m -= -d; }
        // An ascending copy keeps in-place gathers (dest == src) repeating elements the way an
        // element loop would.
        if (m > 0) copy_forward(userdata_data(dest) + ds * eb, userdata_data(src) + ss * eb, (uint64_t)m, eb);
        total += m;
    }
    // Cost per copied element is lower for 8-byte types: 240 i32 elements over 10 spans charge 5 +
    // 240/24 = 15.
    int64_t K = (userdata_is_type(src, UTYPE_F64) || userdata_is_type(src, UTYPE_I64)) ? 12 : 24;
    spend_cpu(n / 2 + total / K);
    return 1;
}

// Copies an array into a new one of another element type. With argument 3 true and target "u8", it
// instead returns palette indices plus a palette array.
int lua54_ud_convert(lua_State* L) {
    userdata_header* src = ud_check(L, 1);
    if (!src) return 0;
    // The target type name may come from a string or a number argument. Any other argument leaves
    // it null.
    const char* tt = (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) ? lua_tostring(L, 2) : nullptr;
    const uint8_t st = userdata_elem_type(src);
    const uint32_t count = userdata_count(src);
    const userdata_header src0 = *src;
    if (lua_toboolean(L, 3) && tt && strcmp(tt, "u8") == 0) {
        userdata_header* out = create_userdata(L, "u8", src->dims, (int32_t)src->width, (int32_t)src->height,
                                               (int32_t)src->depth, nullptr);
        if (!out) return 0;
        if (!userdata_same_shape(src0, src)) { lua_pop(L, 1); return 0; }
        // Up to 256 distinct values, kept in first-seen order. Once the palette is full, any
        // further new value maps to index 255.
        int64_t pal[256];
        int np = 0;
        uint8_t* o = userdata_data(out);
        for (uint32_t i = 0; i < count; i++) {
            int64_t v = elem_i(src, i);
            int found = -1;
            // Values 7, 3, 7, 9 become indices 0, 1, 0, 2 with palette [7, 3, 9].
            if (np > 0 && pal[0] == v) found = 0;
            else for (int j = 1; j < np; j++) if (pal[j] == v) { found = j; break; }
            if (found < 0) {
                if (np < 256) { pal[np] = v; found = np++; }
                else found = 255;
            }
            o[i] = (uint8_t)found;
        }
        // The palette has the source's element type and one entry per distinct value.
        userdata_header* p = create_userdata(L, get_utype_string(st), 1, np, 1, 1, nullptr);
        if (!p) { lua_pop(L, 1); return 0; }
        // If the palette array holds fewer than np elements, both pushed results are popped.
        if ((int64_t)userdata_count(p) < np) { lua_pop(L, 2); return 0; }
        uint8_t* pd = userdata_data(p);
        for (int j = 0; j < np; j++) {
            with_type(st, [&](auto z) {
                using T = decltype(z);
                // Palette values were read as int64, so an f64 palette holds the truncated,
                // saturated values.
                T v = (T)pal[j];
                memcpy(pd + j * sizeof(T), &v, sizeof(T));
            });
        }
        spend_cpu(count);
        return 2;
    }
    // Only the element type comes from the text: a pixel-text type would
    // also set a size of its own, and the copy below fills the source's count.
    userdata_header* out = create_userdata(L, get_utype_string(str_to_utype(tt)), src->dims, (int32_t)src->width,
                                           (int32_t)src->height, (int32_t)src->depth, nullptr);
    if (!out) return 0;
    // Refused when the created array's count differs from the source's, or the source changed
    // shape during the allocation.
    if (userdata_count(out) != count || !userdata_same_shape(src0, src)) { lua_pop(L, 1); return 0; }
    const uint8_t ot = userdata_elem_type(out);
    // Same type: the bytes are copied as they are, and no cost is charged.
    if (ot == st) {
        memcpy(userdata_data(out), userdata_data(src), (uint64_t)count * utype_elem_bytes(st));
        return 1;
    }
    const uint8_t* s = userdata_data(src);
    uint8_t* d = userdata_data(out);
    for (uint32_t i = 0; i < count; i++) {
        if (st == UTYPE_F64) {
            double v;
            memcpy(&v, s + i * 8, 8);
            // Floors rather than truncates, so -1.5 becomes -2.
            double f = std::floor(v);
            if (ot == UTYPE_I64) {
                // NaN and out-of-range values fail both comparisons and become INT64_MIN.
                int64_t x = (f >= -9223372036854775808.0 && f < 9223372036854775808.0) ? (int64_t)f : INT64_MIN;
                memcpy(d + i * 8, &x, 8);
            } else {
                // Narrower targets go through int32 and keep its low bits: 300.7 floors to 300 and
                // stores 44 in a u8.
                int32_t x = (f >= -2147483648.0 && f < 2147483648.0) ? (int32_t)f : INT32_MIN;
                with_type(ot, [&](auto z) {
                    using T = decltype(z);
                    if constexpr (!std::is_same_v<T, double>) {
                        T y = (T)(std::make_unsigned_t<T>)(uint32_t)x;
                        memcpy(d + i * sizeof(T), &y, sizeof(T));
                    }
                });
            }
        } else {
            // Integer sources wrap into integer targets by their low bits (i32 70000 becomes i16
            // 4464) and convert exactly into f64 only up to 2^53.
            int64_t v = elem_i(src, i);
            with_type(ot, [&](auto z) {
                using T = decltype(z);
                T y;
                if constexpr (std::is_same_v<T, double>) y = (double)v;
                else y = (T)(std::make_unsigned_t<T>)(uint64_t)v;
                memcpy(d + i * sizeof(T), &y, sizeof(T));
            });
        }
    }
    spend_cpu(2 * (int64_t)count);
    return 1;
}

int lua54_ud_row(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    int64_t i = fwc_intp(L, 2, -1);
    // The default of -1 refuses a missing index. Valid rows are 0 to height - 1.
    if (i < 0 || i >= u->height) return 0;
    const userdata_header u0 = *u;
    // The row comes back as a 2-D array, width by 1.
    userdata_header* r = create_userdata(L, get_utype_string(userdata_elem_type(u)), 2, (int32_t)u->width, 1, 1, nullptr);
    if (!r) return 0;
    if (!userdata_same_shape(u0, u)) { lua_pop(L, 1); return 0; }
    // Row i starts i full rows into the data.
    uint64_t rb = (uint64_t)u->width * utype_elem_bytes(u->type);
    memcpy(userdata_data(r), userdata_data(u) + (uint64_t)i * rb, rb);
    spend_cpu(u->width / 4);
    return 1;
}

int lua54_ud_column(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    // Valid columns are 0 to width - 1.
    int64_t i = fwc_intp(L, 2, -1);
    if (i < 0 || i >= u->width) return 0;
    const userdata_header u0 = *u;
    userdata_header* c = create_userdata(L, get_utype_string(userdata_elem_type(u)), 2, 1, (int32_t)u->height, 1, nullptr);
    if (!c) return 0;
    if (!userdata_same_shape(u0, u)) { lua_pop(L, 1); return 0; }
    uint32_t eb = utype_elem_bytes(u->type);
    for (uint64_t y = 0; y < u->height; y++)
        memcpy(userdata_data(c) + y * eb, userdata_data(u) + (y * u->width + (uint64_t)i) * eb, eb);
    spend_cpu(u->height / 2);
    return 1;
}

int lua54_ud_transpose(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    userdata_header* dest = ud_check(L, 2);
    const uint32_t eb = utype_elem_bytes(u->type);
    uint8_t* s = userdata_data(u);
    // In place, when argument 2 is the array itself or any true non-array: swaps pairs across the
    // diagonal of the leading min(width, height) square, using the full row stride. The shape is
    // not changed, so for a 3-wide, 2-high array only (1,0) and (0,1) trade places.
    if (dest == u || (!dest && lua_toboolean(L, 2))) {
        uint64_t m = std::min(u->width, u->height), w = u->width;
        uint8_t tmp[8];
        for (uint64_t i = 1; i < m; i++)
            for (uint64_t j = 0; j < i; j++) {
                uint8_t* p = s + (i * w + j) * eb;
                uint8_t* q = s + (j * w + i) * eb;
                memcpy(tmp, p, eb); memcpy(p, q, eb); memcpy(q, tmp, eb);
            }
        lua_pushvalue(L, 1);
        return 1;
    }
    if (dest) {
        // A given destination must share the element type. It is not reshaped.
        if (!userdata_same_type(dest, u)) return 0;
        lua_pushvalue(L, 2);
    } else {
        const userdata_header u0 = *u;
        dest = create_userdata(L, get_utype_string(userdata_elem_type(u)), 2, (int32_t)u->height, (int32_t)u->width, 1, nullptr);
        if (!dest) return 0;
        if (!userdata_same_shape(u0, u)) { lua_pop(L, 1); return 0; }
    }
    // Only the overlap is copied. A 3-wide, 2-high source into a 2-wide, 3-high destination copies
    // all 6 elements.
    uint64_t ys = std::min(dest->height, u->width), xs = std::min(dest->width, u->height);
    // Rows beyond a 1-D array's single row do not exist in the source.
    uint8_t* d = userdata_data(dest);
    for (uint64_t y = 0; y < ys; y++)
        for (uint64_t x = 0; x < xs; x++)
            memcpy(d + (y * dest->width + x) * eb, s + (x * u->width + y) * eb, eb);
    return 1;
}

// ---- sorting ----

namespace {

// One row-sort request. val1 and valm1 are what the comparison returns for greater and less,
// swapped for a descending sort. compares counts the calls, for cost and result.
struct sort_job {
    const uint8_t* base;
    uint64_t row_bytes;
    uint64_t key_off;
    int val1, valm1;
    int64_t compares;
};

template <class T> int compare_rows(sort_job& j, uint32_t a, uint32_t b) {
    j.compares++;
    T x, y;
    // a is promoted to 64 bits by row_bytes before the multiply.
    memcpy(&x, j.base + a * j.row_bytes + j.key_off, sizeof(T));
    memcpy(&y, j.base + b * j.row_bytes + j.key_off, sizeof(T));
    if (x == y) return 0;
    if (x > y) return j.val1;
    return j.valm1; // less, or a NaN on either side
}

// Merge sort of row numbers: stays in bounds and ends whatever the
// comparison answers, which matters for NaN keys.
template <class T> void merge_sort(sort_job& j, uint32_t* v, uint32_t* tmp, uint32_t n) {
    // Bottom-up passes over runs of 1, 2, 4 and so on, each merging pairs of runs from v into tmp.
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * width) {
            uint32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            uint32_t i = lo, k = mid, o = lo;
            // A run without a partner is copied unchanged.
            if (mid >= hi) { memcpy(tmp + lo, v + lo, (hi - lo) * sizeof(uint32_t)); continue; }
            while (i < mid && k < hi) tmp[o++] = compare_rows<T>(j, v[i], v[k]) <= 0 ? v[i++] : v[k++];
            while (i < mid) tmp[o++] = v[i++];
            while (k < hi) tmp[o++] = v[k++];
        }
        std::swap(v, tmp); // the caller tracks which array holds the result
    }
}

} // namespace

// Sorts the rows of an array in place by one key column. It returns the number of comparisons
// made.
int lua54_ud_sort(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    int64_t key = fwc_intp(L, 2, 0);
    bool desc = lua_toboolean(L, 3);
    // A 2-D array sorts rows of width elements. A single-row array sorts its elements as
    // one-element rows.
    uint64_t r = u->height > 1 ? u->width : 1;
    if (key < 0 || (uint64_t)key >= r) return 0;
    uint32_t n = (uint32_t)(userdata_count(u) / r);
    const uint32_t eb = utype_elem_bytes(u->type);
    sort_job j{userdata_data(u), r * eb, (uint64_t)key * eb, desc ? -1 : 1, desc ? 1 : -1, 0};
    if (n > 1) {
        std::vector<uint32_t> a(n), b(n);
        for (uint32_t i = 0; i < n; i++) a[i] = i;
        // merge_sort swaps its two arrays each pass; track where the result ends.
        uint32_t passes = 0;
        // ceil(log2 n) passes. For n = 5 the widths are 1, 2 and 4, giving 3 passes, which is odd,
        // so the result is in b.
        for (uint32_t w = 1; w < n; w *= 2) passes++;
        with_type(userdata_elem_type(u), [&](auto z) { merge_sort<decltype(z)>(j, a.data(), b.data(), n); });
        const std::vector<uint32_t>& order = (passes & 1) ? b : a;
        // Rows are gathered into a copy first, because writing them straight back would overwrite
        // rows still to be read.
        std::vector<uint8_t> rows((uint64_t)n * j.row_bytes);
        for (uint32_t i = 0; i < n; i++) memcpy(rows.data() + i * j.row_bytes, j.base + order[i] * j.row_bytes, j.row_bytes);
        memcpy(userdata_data(u), rows.data(), rows.size());
    }
    spend_cpu(j.compares);
    lua_pushinteger(L, j.compares);
    return 1;
}

// Overwrites the interior elements of each span with a straight line between the span's two end
// elements. The ends themselves are kept.
int lua54_ud_lerp(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) return 0;
    // The defaults run each row from its first element to its last: offset 0, length width - 1,
    // element step 1, one span per row, span step width.
    int64_t off = arg_i32(L, 2, 0), len = arg_i32(L, 3, (int64_t)u->width - 1), es = arg_i32(L, 4, 1);
    int64_t spans = arg_i32(L, 5, u->height), ss = arg_i32(L, 6, u->width);
    if (len < 1 || spans < 1 || es < 1 || ss < 1 || off < 0) return 0;
    // The last end element must lie inside the array. Width 5 and height 2 give (2-1)*5 + 0 + 1*4
    // = 9, below 10.
    if ((spans - 1) * ss + off + es * len >= (int64_t)userdata_count(u)) return 0;
    with_type(userdata_elem_type(u), [&](auto z) {
        using T = decltype(z);
        T* e = (T*)userdata_data(u);
        for (int64_t s = 0; s < spans; s++) {
            int64_t start = off + s * ss;
            T first = e[start], last = e[start + len * es];
            double d;
            if constexpr (std::is_same_v<T, double>) d = last - first;
            else d = (double)(T)(std::make_unsigned_t<T>)((uint64_t)(int64_t)last - (uint64_t)(int64_t)first);
            for (int64_t i = 1; i < len; i++) {
                double v = (double)i * d / (double)len + (double)first;
                if constexpr (std::is_same_v<T, double>) e[start + i * es] = v;
                else e[start + i * es] = (T)(std::make_unsigned_t<T>)(uint64_t)fwc_double_to_i64(v);
            }
        }
    });
    lua_pushvalue(L, 1);
    return 1;
}

// ---- vector maths ----

namespace {
userdata_header* f64_at(lua_State* L, int idx) {
    userdata_header* u = ud_check(L, idx);
    // Null for anything but an f64 array.
    return (u && userdata_is_type(u, UTYPE_F64)) ? u : nullptr;
}
const double* dv(const userdata_header* u) { return (const double*)userdata_data(u); }
} // namespace

int lua54_ud_dot(lua_State* L) {
    userdata_header *a = f64_at(L, 1), *b = f64_at(L, 2);
    if (!a || !b) return 0;
    // Only the first row, up to the shorter width, enters the sum.
    uint32_t n = std::min(a->width, b->width);
    double s = 0;
    for (uint32_t i = 0; i < n; i++) s += dv(a)[i] * dv(b)[i];
    spend_cpu(n / 8 + 1);
    lua_pushnumber(L, s);
    return 1;
}

int lua54_ud_distance(lua_State* L) {
    userdata_header *a = f64_at(L, 1), *b = f64_at(L, 2);
    if (!a || !b) return 0;
    uint32_t n = std::min(a->width, b->width);
    double s = 0;
    for (uint32_t i = 0; i < n; i++) {
        // The difference is rounded to float before squaring, so the result carries float
        // precision.
        float d = (float)(dv(a)[i] - dv(b)[i]);
        s += (double)(d * d);
    }
    spend_cpu(n / 8 + 2);
    lua_pushnumber(L, std::sqrt(s));
    return 1;
}

int lua54_ud_magnitude(lua_State* L) {
    userdata_header* a = f64_at(L, 1);
    if (!a) return 0;
    double s = 0;
    // Sums over the first row only.
    for (uint32_t i = 0; i < a->width; i++) s += dv(a)[i] * dv(a)[i];
    spend_cpu(a->width / 8 + 2);
    lua_pushnumber(L, std::sqrt(s));
    return 1;
}

int lua54_ud_cross(lua_State* L) {
    userdata_header *a = f64_at(L, 1), *b = f64_at(L, 2);
    if (!a || !b) return 0;
    userdata_header* d;
    // The stack top is saved so a refused call can drop whatever result it pushed.
    int top = lua_gettop(L);
    // The result goes into a given f64 array, into a when argument 3 is true, or into a new copy
    // of b.
    if (ud_check(L, 3)) {
        d = f64_at(L, 3);
        if (!d) return 0;
        lua_pushvalue(L, 3);
    } else if (lua_toboolean(L, 3)) {
        d = a;
        lua_pushvalue(L, 1);
    } else {
        d = push_duplicate_userdata(L, b);
    }
    if (a->width < 3 || b->width < 3 || d->width < 3 || userdata_count(a) < 3 || userdata_count(b) < 3 ||
        userdata_count(d) < 3) {
        lua_settop(L, top);
        return 0;
    }
    // All inputs are read before any output is written, so d may be a or b.
    double a0 = dv(a)[0], a1 = dv(a)[1], a2 = dv(a)[2], b0 = dv(b)[0], b1 = dv(b)[1], b2 = dv(b)[2];
    double* o = (double*)userdata_data(d);
    o[0] = a1 * b2 - a2 * b1;
    o[1] = a2 * b0 - a0 * b2;
    o[2] = a0 * b1 - a1 * b0;
    spend_cpu(2);
    return 1;
}

// ---- matrix products ----

namespace {

// Two scratch buffers, created on first use and reused across calls. Slot 0 holds the left operand
// and slot 1 the other.
buffer* dat_storage[2];

// Copies n doubles into scratch slot 0 or 1 so an aliased operand is read
// from its old values.
const double* copy_dat(int slot, const double* src, uint64_t n) {
    if (!dat_storage[slot]) dat_storage[slot] = create_buffer_2(1024, 115);
    // Sized to n doubles before the copy.
    ballocate(dat_storage[slot], (int64_t)(n * 8));
    memcpy(dat_storage[slot]->data, src, n * 8);
    spend_cpu((int64_t)(n / 256));
    return (const double*)dat_storage[slot]->data;
}

// Arrays count as the same storage only when they are the same record.
bool same_storage(const userdata_header* x, const userdata_header* y) { return x == y; }

// Destination of a product: a given f64 array, `a` in place, or none yet.
// Returns false when a given destination is refused.
bool product_dest(lua_State* L, userdata_header* a, userdata_header** out, bool* in_place) {
    *out = nullptr;
    *in_place = false;
    // A given array must be f64, or the call is refused. A true non-array selects in-place output.
    // Anything else leaves the output to be created.
    if (ud_check(L, 3)) {
        *out = f64_at(L, 3);
        return *out != nullptr;
    }
    if (lua_toboolean(L, 3)) { *out = a; *in_place = true; }
    return true;
}

} // namespace

// o = a * b for a of ah by aw and b of aw by bw. o is cleared before reading, so it must not share
// memory with ap or bp.
void ud_matmul_f64(double* o, const double* ap, const double* bp, uint64_t ah, uint64_t aw, uint64_t bw) {
    // Row by row, k outer: each element still sums k = 0, 1, ... from 0.0,
    // and the inner loop runs along contiguous rows.
    for (uint64_t r = 0; r < ah; r++) {
        double* orow = o + r * bw;
        for (uint64_t c = 0; c < bw; c++) orow[c] = 0.0;
        for (uint64_t k = 0; k < aw; k++) {
            const double x = ap[r * aw + k];
            const double* brow = bp + k * bw;
            for (uint64_t c = 0; c < bw; c++) orow[c] += x * brow[c];
        }
    }
}

// Multiplies two f64 matrices into a given array, into a in place, or into a new ah by bw array.
int lua54_ud_matmul(lua_State* L) {
    userdata_header *a = ud_check(L, 1), *b = ud_check(L, 2), *d;
    bool in_place;
    if (!a || !product_dest(L, a, &d, &in_place)) return 0;
    // Both operands must be f64, and a's width must equal b's height.
    if (!f64_at(L, 1) || !f64_at(L, 2) || a->width != b->height) return 0;
    const uint64_t aw = a->width, bw = b->width, ah = a->height;
    if (d) {
        // A destination must already have exactly the product's shape.
        if (d->width != bw || d->height != ah || d->depth != 1) return 0;
        if (in_place) lua_pushvalue(L, 1); else lua_pushvalue(L, 3);
    } else {
        d = create_userdata(L, "f64", 2, (int32_t)bw, (int32_t)ah, 1, nullptr);
        if (!d) return 0;
    }
    const double* ap = dv(a);
    const double* bp = dv(b);
    // An operand that is also the output is read from a copy taken before the output is cleared.
    if (same_storage(d, a)) ap = copy_dat(0, ap, aw * d->height);
    if (same_storage(d, b)) bp = copy_dat(1, bp, bw * aw);
    ud_matmul_f64((double*)userdata_data(d), ap, bp, ah, aw, bw);
    // The product of sizes is cut to 32 bits before dividing, so 4x4 times 4x4 charges 64/8 = 8.
    spend_cpu((uint32_t)(bw * aw * ah) / 8);
    return 1;
}

namespace {

// Shared body of the 2-D (n = 2) and 3-D (n = 3) affine transforms.
int matmul_affine(lua_State* L, uint32_t n) {
    // m has n rows of the linear part and one row of translation. a is one point, or n + 1 rows
    // laid out the same way as m.
    userdata_header *a = f64_at(L, 1), *m = f64_at(L, 2), *d;
    bool in_place;
    if (!a || !m || !product_dest(L, a, &d, &in_place)) return 0;
    if (in_place && a->width < n) return 0;
    if (m->width < n || m->height != n + 1 || m->depth != 1) return 0;
    if (a->width < n || (a->height != 1 && a->height != n + 1)) return 0;
    const bool point = a->height == 1;
    if (d && !in_place) {
        // The given destination must hold what is written.
        if (point ? userdata_count(d) < n : (d->width < n || userdata_count(d) < (uint64_t)d->width * (n + 1)))
            return 0;
        lua_pushvalue(L, 3);
    } else if (in_place) {
        lua_pushvalue(L, 1);
    } else {
        // Shapes are saved because the duplicate's allocation can run finalizers.
        const userdata_header a0 = *a, m0 = *m;
        d = push_duplicate_userdata(L, a);
        if (!userdata_same_shape(a0, a) || !userdata_same_shape(m0, m)) { lua_pop(L, 1); return 0; }
    }
    const double* ap = dv(a);
    const double* mp = dv(m);
    const uint64_t aw = a->width, mw = m->width, dw = d->width;
    if (same_storage(d, m)) mp = copy_dat(1, mp, mw * (n + 1));
    if (same_storage(d, a)) ap = copy_dat(0, ap, point ? n : aw * (n + 1));
    double* o = (double*)userdata_data(d);
    if (point) {
        for (uint32_t c = 0; c < n; c++) {
            // For n = 2, point (x, y) becomes (x*m00 + y*m10 + m20, x*m01 + y*m11 + m21).
            double s = ap[0] * mp[c];
            for (uint32_t k = 1; k < n; k++) s += ap[k] * mp[k * mw + c];
            o[c] = s + mp[n * mw + c];
        }
        spend_cpu(1);
    } else {
        // Only row n takes the translation: rows 0 to n-1 transform like directions, row n like a
        // point.
        for (uint32_t r = 0; r <= n; r++)
            for (uint32_t c = 0; c < n; c++) {
                double s = ap[r * aw] * mp[c];
                for (uint32_t k = 1; k < n; k++) s += ap[r * aw + k] * mp[k * mw + c];
                if (r == n) s += mp[n * mw + c];
                // Output rows use the destination's width as stride. Columns from n onward are
                // left as they were.
                o[r * dw + c] = s;
            }
        spend_cpu(n == 2 ? 2 : 4);
    }
    return 1;
}

} // namespace

// 2-D affine transform: a 2-by-2 linear part plus a translation row.
int lua54_ud_matmul2d(lua_State* L) { return matmul_affine(L, 2); }
// 3-D affine transform: a 3-by-3 linear part plus a translation row.
int lua54_ud_matmul3d(lua_State* L) { return matmul_affine(L, 3); }
