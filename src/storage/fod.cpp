// Object-data text: writing script values to text and reading them back.
#include "storage/fod.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/kato.h"
#include "kernel/app.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "storage/fxu.h"
#include "storage/base64.h"
#include "userdata/userdata.h"

// ---------------------------------------------------------------- writer

namespace {

// Size of str_buf: a quoted string with escapes decodes to at most 16777215 bytes, and a longer
// one fails to read because its closing quote is never reached.
constexpr size_t STR_BUF_SIZE = 16777216;

inline void put(buffer* b, const char* s, size_t n) { bwrite(s, 1, (int64_t)n, b); }
inline void put(buffer* b, const char* s) { put(b, s, strlen(s)); }

// Digits are written right to left into tmp. The magnitude is taken as uint64 so INT64_MIN works:
// 0 - (uint64_t)v gives 2^63, whose digits fit the 24 bytes with the sign.
void put_int(buffer* b, int64_t v) {
    char tmp[24];
    char* e = tmp + sizeof tmp;
    char* p = e;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    put(b, p, (size_t)(e - p));
}

// Whether text reads back as exactly d: as an integer when it is an
// integer numeral (the object-data reader takes those as integers), else
// as a float, compared bit for bit (so -0 is not -0.0).
bool reads_back(const char* s, size_t n, double d, bool ints) {
    // With ints false (f64 array elements, read back as floats) the integer path is skipped and
    // every text is compared as a float.
    bool integral = ints;
    for (size_t i = 0; i < n && integral; i++) integral = (s[i] >= '0' && s[i] <= '9') || (i == 0 && s[i] == '-');
    if (integral) {
        int64_t v = 0;
        std::from_chars_result r = std::from_chars(s, s + n, v);
        if (r.ec == std::errc()) {
            // v is exactly the number read; d must equal it mathematically
            if (std::signbit(d) && d == 0) return false;
            // d = 3.0 with text "3" passes (read back as integer 3). A -0.0 fails here, and so
            // does any d outside the int64 range or with a fraction.
            return d >= -0x1p63 && d < 0x1p63 && (double)(int64_t)d == d && (int64_t)d == v;
        }
    }
    double back = 0;
    std::from_chars_result r = std::from_chars(s, s + n, back);
    // The whole text must be consumed, and the bits must match, so a text that rounds to a
    // neighbouring double is rejected.
    if (r.ec != std::errc() || r.ptr != s + n) return false;
    return memcmp(&back, &d, sizeof d) == 0;
}

// A finite float in the language's text form ("%.14g", which to_chars with
// 14 significant digits gives, faster) when that reads back exactly, else
// with as many digits as it takes (at most 17). Integer numerals read as
// integers when ints is set: a -0.0 is then written "-0.0".
inline size_t format_float(char* tmp, size_t cap, double d, bool ints) {
    if (!std::isfinite(d)) {
        std::to_chars_result r = std::to_chars(tmp, tmp + cap, d, std::chars_format::general, 14);
        return (size_t)(r.ptr - tmp);
    }
    // Tries 14, 15, 16 and 17 significant digits in turn and keeps the first that reads back: 0.1
    // stops at 14 as "0.1".
    for (int digits = 14; digits <= 17; digits++) {
        std::to_chars_result r = std::to_chars(tmp, tmp + cap, d, std::chars_format::general, digits);
        size_t n = (size_t)(r.ptr - tmp);
        if (reads_back(tmp, n, d, ints)) return n;
    }
    memcpy(tmp, "-0.0", 4);  // the one float that needs a form other than these
    return 4;
}

// Non-finite numbers have no numeral: infinities are written as a numeral
// that overflows to them when read (1e999, -1e999), NaN as the word nan.
void put_float(buffer* b, double d) {
    if (std::isnan(d)) return put(b, "nan", 3);
    if (std::isinf(d)) return d > 0 ? put(b, "1e999", 5) : put(b, "-1e999", 6);
    char tmp[64];
    put(b, tmp, format_float(tmp, sizeof tmp, d, true));
}

// Integers go through put_int with all their digits. Floats go through put_float, and an integral
// float such as 3.0 comes out as "3", which reads back as an integer.
void put_number(buffer* b, lua_State* L, int idx) {
    if (lua_isinteger(L, idx)) put_int(b, (int64_t)lua_tointegerx(L, idx, nullptr));
    else put_float(b, (double)lua_tonumberx(L, idx, nullptr));
}

// pos is moved to len after the escaped text so the closing quote lands after it rather than over
// it.
void put_quoted(buffer* b, const char* s, size_t n) {
    bwrite_uint8('"', b);
    bwrite_escaped_string((const uint8_t*)s, b, (int64_t)n);
    b->pos = b->len;
    bwrite_uint8('"', b);
}

// One keyed entry copied out for sorting. For a string key, s points at the string held in the
// pairs table, which keeps it alive while the table is written.
struct keyed {
    int pos;        // pair number i: key and value are entries 2i-1 and 2i of the pairs table
    bool is_str;
    const char* s;
    size_t len;
    bool is_int;
    int64_t i;
    double d;
};

// Number keys in ascending order, integers and floats compared exactly.
bool num_less(const keyed& a, const keyed& b) {
    if (a.is_int && b.is_int) return a.i < b.i;
    if (!a.is_int && !b.is_int) return a.d < b.d;
    if (a.is_int) {  // int < float
        double f = b.d;
        if (f >= 9223372036854775808.0) return true;
        if (f < -9223372036854775808.0) return false;
        double fl = std::floor(f);
        int64_t fi = (int64_t)fl;
        return a.i < fi || (a.i == fi && f > fl);
    }
    double f = a.d;  // float < int
    if (f >= 9223372036854775808.0) return false;
    if (f < -9223372036854775808.0) return true;
    double c = std::ceil(f);
    int64_t ci = (int64_t)c;
    return ci < b.i || (ci == b.i && f < c);
}

// All string keys come first, in byte order with a shorter prefix first, then numbers; the sort
// makes the text independent of the table's traversal order.
bool key_less(const keyed& a, const keyed& b) {
    if (a.is_str != b.is_str) return a.is_str;
    if (a.is_str) {
        size_t n = a.len < b.len ? a.len : b.len;
        int c = memcmp(a.s, b.s, n);
        return c < 0 || (c == 0 && a.len < b.len);
    }
    return num_less(a, b);
}

// path holds the tables open from the outermost, so a table met again inside itself is caught;
// stopped, once set, makes every later write return at once.
struct writer {
    lua_State* L;
    uint32_t flags;
    const void* path[FOD_MAX_DEPTH + 1];  // tables being written, outermost first
    int path_len = 0;
    int64_t max_len = INT64_MAX;  // longest text the caller takes
    int stopped = 0;              // FOD_STOPPED_* once the writer gave up
};

// Stops the writer once the call is past the cycle ceiling or its text would
// pass the caller's length: nothing more is written and the caller raises the
// error where that is safe.
inline bool writer_stops(writer& w, const buffer* out, int64_t more) {
    // The stop is sticky: later calls return true without testing again, and stringify_object_max
    // hands the code back to its caller.
    if (w.stopped) return true;
    if (lua_pastceiling()) w.stopped = FOD_STOPPED_CYCLES;
    else if ((int64_t)out->len + more > w.max_len) w.stopped = FOD_STOPPED_MEMORY;
    return w.stopped != 0;
}

void write_value(writer& w, int idx, buffer* out, int depth);

void write_userdata(writer& w, const userdata_header* u, buffer* out) {
    uint32_t count = userdata_count(u);
    // CPU is charged in proportion to the element count before the length test, so even a refused
    // array costs time.
    spend_cpu((int32_t)(((uint64_t)count << (u->type & 7)) >> 5));
    if (writer_stops(w, out, (int64_t)count)) return;
    uint8_t type = userdata_elem_type(u);
    if ((w.flags & FOD_FLAG_BINARY_USERDATA) && type == UTYPE_U8) {
        out->pos = out->len;
        write_binary_fxu(u, out, (w.flags & FOD_FLAG_RAW_USERDATA) ? 0 : 4);
        return;
    }
    const char* name = type == UTYPE_U8 ? "u8" : type == UTYPE_I16 ? "i16" : type == UTYPE_I32 ? "i32"
                     : type == UTYPE_I64 ? "i64" : type == UTYPE_F64 ? "f64" : "";
    char head[96];
    int n;
    // Two-dimensional arrays write width and height, others width only, giving ",w,h," or ",w,"
    // between quotes; get_userdata counts those commas to know how many sizes follow.
    if (u->dims == 2) n = snprintf(head, sizeof head, "userdata(\"%s\",%d,%d,\"", name, (int)u->width, (int)u->height);
    else n = snprintf(head, sizeof head, "userdata(\"%s\",%d,\"", name, (int)u->width);
    put(out, head, (size_t)n);
    const uint8_t* d = userdata_data(u);
    static const char hx[] = "0123456789abcdef";
    int digits = type == UTYPE_U8 ? 2 : type == UTYPE_I16 ? 4 : type == UTYPE_I32 ? 8 : type == UTYPE_I64 ? 16 : 0;
    // Integer elements become fixed-width lowercase hex, most significant digit first, two digits
    // per byte: an i16 of -1 copies two bytes into v and writes "ffff".
    if (digits) {
        uint32_t bytes = (uint32_t)digits / 2;
        int64_t end = (int64_t)out->pos + (int64_t)count * digits;
        if (buffer_reserve_end(out, end)) {
            char* o = (char*)out->data + out->pos;
            for (uint32_t i = 0; i < count; i++) {
                uint64_t v = 0;
                memcpy(&v, d + (size_t)i * bytes, bytes);
                for (int k = digits - 1; k >= 0; k--) {
                    o[k] = hx[v & 15];
                    v >>= 4;
                }
                o += digits;
            }
            // The digits were written past the buffer's write position directly, so pos and len
            // are moved past them by hand.
            out->pos = (int32_t)end;
            if (out->len < out->pos) out->len = out->pos;
        }
    } else if (type == UTYPE_F64) {
        // f64 elements are written comma separated with ints false, so an element 1.0 is written
        // "1" and still reads back as a float.
        for (uint32_t i = 0; i < count; i++) {
            double v;
            memcpy(&v, d + (size_t)i * 8, 8);
            char tmp[64];
            size_t m = 0;
            if (i) tmp[m++] = ',';
            m += format_float(tmp + m, sizeof tmp - m, v, false);
            put(out, tmp, m);
        }
    }
    put(out, "\")", 2);
}

// Whether the entry whose key and value are on top of the stack is written
// as a keyed entry (not as one of the sequence 1..n); fills k's key.
int keyed_entry_taken(lua_State* L, int64_t n, keyed* k = nullptr) {
    keyed tmp{};
    if (!k) k = &tmp;
    int kt = lua_type(L, -2);
    if (kt == LUA_TSTRING) {
        k->is_str = true;
        return 1;
    }
    if (kt != LUA_TNUMBER) return 0;
    if (lua_isinteger(L, -2)) {
        k->is_int = true;
        k->i = (int64_t)lua_tointegerx(L, -2, nullptr);
        return !(k->i >= 1 && k->i <= n);
    }
    k->d = (double)lua_tonumberx(L, -2, nullptr);
    return 1;
}

// Made under a protected call: a table with room for n sequence entries.
int make_pairs_table(lua_State* L) {
    lua_createtable(L, (int)lua_tointegerx(L, 1, nullptr), 0);
    return 1;
}

void write_table(writer& w, int t, buffer* out, int depth) {
    lua_State* L = w.L;
    // Tables are matched by identity along the open path, so t = {}; t.self = t writes {self=nil}.
    const void* me = lua_topointer(L, t);
    for (int i = 0; i < w.path_len; i++)
        if (w.path[i] == me) {
            put(out, "nil", 3);
            return;
        }
    // Past FOD_MAX_DEPTH, or without stack room, the table is written as nil.
    if (depth >= FOD_MAX_DEPTH || !lua_checkstack(L, 8)) {
        put(out, "nil", 3);
        return;
    }
    w.path[w.path_len++] = me;
    // n is the raw border: entries 1..n are written positionally after the keyed entries, and the
    // reader numbers them from 1 again.
    int64_t n = (int64_t)lua_rawlen(L, t);
    int base = lua_gettop(L);

    // Keyed entries: copied as key/value pairs into one table on the stack
    // (entries 2i-1 and 2i; it keeps the keys alive while they are written),
    // then sorted. The stack itself holds no more than a few slots, however
    // many entries the table has.
    int64_t count = 0;
    // The first pass only counts keyed entries, so the pairs table can be made at its final size.
    lua_pushnil(L);
    while (lua_next(L, t)) {
        count += keyed_entry_taken(L, n);
        lua_pop(L, 1);
    }
    std::vector<keyed> keys;
    int pairs = 0;
    if (count > 0) {
        lua_pushcfunction(L, make_pairs_table);
        lua_pushinteger(L, (lua_Integer)(2 * count));
        // 2 * count must fit lua_createtable's int argument.
        if (count > INT32_MAX / 2 || lua_pcall(L, 1, 1, 0) != LUA_OK) {
            // No memory for the list of entries: the whole write fails.
            lua_settop(L, base);
            w.path_len--;
            w.stopped = FOD_STOPPED_MEMORY;
            return;
        }
        pairs = lua_gettop(L);
        keys.reserve((size_t)count);
        lua_pushnil(L);
        while (lua_next(L, t)) {
            keyed k{};
            if (keyed_entry_taken(L, n, &k)) {
                if ((int64_t)keys.size() == count) {
                    w.stopped = FOD_STOPPED_MEMORY;  // the table grew meanwhile: no room kept for it
                } else {
                    int i = (int)keys.size() + 1;
                    lua_pushvalue(L, -2);
                    lua_rawseti(L, pairs, 2 * (lua_Integer)i - 1);
                    lua_pushvalue(L, -1);
                    lua_rawseti(L, pairs, 2 * (lua_Integer)i);
                    k.pos = i;
                    keys.push_back(k);
                }
            }
            lua_pop(L, 1);
        }
        // String keys are read where the pairs table keeps them.
        for (keyed& k : keys) {
            if (!k.is_str) continue;
            lua_rawgeti(L, pairs, 2 * (lua_Integer)k.pos - 1);
            k.s = lua_tolstring(L, -1, &k.len);
            lua_pop(L, 1);
        }
    }
    // keys stays empty when count is 0, so a pure sequence skips both passes over pairs.
    std::sort(keys.begin(), keys.end(), key_less);

    // Keyed entries come before the sequence: {10,20,x=1} is written {x=1,10,20}.
    bwrite_uint8('{', out);
    bool first = true;
    for (const keyed& k : keys) {
        if (w.stopped) break;
        if (!first) bwrite_uint8(',', out);
        first = false;
        if (k.is_str) {
            // Identifier-like string keys are written bare, others as ["..."]; number keys always
            // take brackets.
            if (is_alphanum_key(k.s, k.len)) put(out, k.s, k.len);
            else {
                bwrite_uint8('[', out);
                put_quoted(out, k.s, k.len);
                bwrite_uint8(']', out);
            }
        } else {
            bwrite_uint8('[', out);
            if (k.is_int) put_int(out, k.i);
            else put_float(out, k.d);
            bwrite_uint8(']', out);
        }
        bwrite_uint8('=', out);
        lua_rawgeti(L, pairs, 2 * (lua_Integer)k.pos);
        write_value(w, lua_gettop(L), out, depth + 1);
        lua_pop(L, 1);
    }
    // A nil inside 1..n is written as nil, keeping the positions of the values after it.
    for (int64_t i = 1; i <= n && !w.stopped; i++) {
        if (!first) bwrite_uint8(',', out);
        first = false;
        lua_rawgeti(L, t, (lua_Integer)i);
        write_value(w, lua_gettop(L), out, depth + 1);
        lua_pop(L, 1);
    }
    bwrite_uint8('}', out);
    // Dropping back to base removes the pairs table and anything a stopped write left above it.
    lua_settop(L, base);
    w.path_len--;
}

void write_value(writer& w, int idx, buffer* out, int depth) {
    lua_State* L = w.L;
    spend_cpu(2);
    // Writes always append: the position is moved to the end before anything is added.
    out->pos = out->len;
    if (writer_stops(w, out, 0)) return;
    switch (lua_type(L, idx)) {
    case LUA_TBOOLEAN:
        if (lua_toboolean(L, idx)) put(out, "true", 4);
        else put(out, "false", 5);
        return;
    case LUA_TNUMBER: put_number(out, L, idx); return;
    case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, idx, &len);
        // The string's length is tested against max_len before any of it is copied.
        if (writer_stops(w, out, (int64_t)len)) return;
        if (w.flags & FOD_FLAG_BINARY_STRINGS) {
            // Binary form: "str\0", a 4-byte length, then the raw bytes, which get_binary_str
            // reads back.
            put(out, "str\0", 4);
            bwrite_uint32((uint32_t)len, out);
            put(out, s, len);
            spend_cpu((int32_t)(len / 4));
        } else {
            int32_t before = out->len;
            put_quoted(out, s, len);
            spend_cpu((out->len - before) / 4);
        }
        return;
    }
    case LUA_TTABLE: write_table(w, lua_absindex(L, idx), out, depth); return;
    case LUA_TUSERDATA:
        if (const userdata_header* u = ud_check(L, idx)) {
            write_userdata(w, u, out);
            return;
        }
        break;
    default: break;
    }
    // Nil, functions, threads and userdata that ud_check does not accept are all written as nil.
    put(out, "nil", 3);
}

}  // namespace

// True for a letter or underscore followed by letters, digits and underscores; false for an empty
// string.
bool is_alphanum_key(const char* s, size_t len) {
    if (len == 0) return false;
    auto first = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!first((unsigned char)s[0])) return false;
    for (size_t i = 1; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (!first(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

int stringify_object(lua_State* L, int index, buffer* out, int depth, uint32_t flags) {
    return stringify_object_max(L, index, out, depth, flags, INT64_MAX);
}

int stringify_object_max(lua_State* L, int index, buffer* out, int depth, uint32_t flags, int64_t max_len) {
    index = lua_absindex(L, index);
    writer w{L, flags, {}, 0};
    w.max_len = max_len;
    // Without LZ4 or base64 the text goes straight into out. Otherwise it is built in scratch, so
    // a stop leaves out untouched.
    if (!(flags & (FOD_FLAG_LZ4 | FOD_FLAG_BASE64))) {
        write_value(w, index, out, depth);
        return w.stopped;
    }
    buffer* scratch = create_buffer_2(1024, 0);
    write_value(w, index, scratch, depth);
    if (w.stopped) {
        destroy_buffer(scratch);
        return w.stopped;
    }
    if (flags & FOD_FLAG_LZ4) {
        int u = scratch->len;
        int cap = LZ4_compressBound(u);
        buffer* block = create_buffer_2((int64_t)cap + 12, 0);
        // Block layout: "lz4\0", packed length, unpacked length (each 4 bytes, low byte first),
        // then the block. 1000 bytes packed to 300 store 2C 01 00 00 at offset 4.
        memcpy(block->data, "lz4\0", 4);
        int packed = LZ4_compress_HC((const char*)scratch->data, (char*)block->data + 12, u, cap, 1);
        if (packed < 0) packed = 0;
        uint8_t* h = block->data + 4;
        for (int i = 0; i < 4; i++) h[i] = (uint8_t)((uint32_t)packed >> (8 * i));
        for (int i = 0; i < 4; i++) h[4 + i] = (uint8_t)((uint32_t)u >> (8 * i));
        block->len = block->pos = 12 + packed;
        spend_cpu(u / 8);
        destroy_buffer(scratch);
        scratch = block;
        // Without base64 the raw block is appended to out as it is.
        if (!(flags & FOD_FLAG_BASE64)) {
            out->pos = out->len;
            bwrite(scratch->data, 1, scratch->len, out);
            destroy_buffer(scratch);
            return 0;
        }
    }
    // Base64 gives 4 characters per 3 bytes; the 8 extra cover the last partial group. For 10
    // bytes: 4 * 3 + 8 = 20, of which 16 are used.
    size_t cap = 4 * ((size_t)scratch->len / 3) + 8;
    char* text = (char*)malloc(cap);
    base64_encodestate st;
    base64_init_encodestate(&st);
    size_t n = base64_encode_block(scratch->data, (size_t)scratch->len, text, &st);
    n += base64_encode_blockend(text + n, &st);
    out->pos = out->len;
    // Wrapped as unfod("b64:...") so the reader takes it through get_value's unfod(" branch and
    // then its b64: branch.
    put(out, "unfod(\"b64:", 11);
    put(out, text, n);
    put(out, "\")", 2);
    spend_cpu((int32_t)(n / 8));
    free(text);
    destroy_buffer(scratch);
    return 0;
}

// ---------------------------------------------------------------- reader

namespace {

// Allocated by the first string that needs decoding and kept for every later read.
uint8_t* str_buf = nullptr;

// depth counts tables and nested lz4 or base64 blocks against FOD_MAX_DEPTH.
struct reader {
    lua_State* L;
    const char* end;  // one past the last byte of the text (a NUL sits there)
    int depth;
};

inline bool key_first(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool key_char(unsigned char c) { return key_first(c) || (c >= '0' && c <= '9'); }
inline bool num_char(unsigned char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '_' || c == 'e';
}
// Whether at least n bytes remain before end.
inline bool has(const reader& r, const char* p, size_t n) { return (size_t)(r.end - p) >= n; }
inline bool starts(const reader& r, const char* p, const char* word, size_t n) {
    return has(r, p, n) && memcmp(p, word, n) == 0;
}

uint32_t rd_u32(const char* p) {
    const uint8_t* b = (const uint8_t*)p;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

const char* get_value(reader& r, const char* p);
int read_whole(reader& outer, const char* text, int64_t length, bool keep_metadata);

const char* get_string(reader& r, const char* p) {
    p++;  // opening quote
    // Fast path: no escapes before the closing quote.
    const char* q = p;
    while (q < r.end && *q != '"' && *q != '\\' && *q != 0) q++;
    // The fast path ends at a quote, backslash or NUL; only a closing quote lets it push the bytes
    // directly.
    if (q < r.end && *q == '"') {
        lua_pushlstring(r.L, p, (size_t)(q - p));
        spend_cpu((int32_t)((q - p) / 4));
        return q + 1;
    }
    if (!str_buf) str_buf = (uint8_t*)malloc(STR_BUF_SIZE);
    size_t n = 0;
    while (p < r.end && *p != '"' && *p != 0 && n < STR_BUF_SIZE - 1) {
        char c = *p;
        if (c != '\\') {
            str_buf[n++] = (uint8_t)c;
            p++;
            continue;
        }
        p++;
        char e = p < r.end ? *p : 0;
        // Escapes: \n, \", \\, and up to three decimal digits as one byte (\10 is byte 10); any
        // other escape gives a zero byte, and the character after the backslash is read as text,
        // so "\t" gives 0 then 't'.
        if (e == 'n') {
            str_buf[n++] = 10;
            p++;
        } else if (e == '"' || e == '\\') {
            str_buf[n++] = (uint8_t)e;
            p++;
        } else if (e >= '0' && e <= '9') {
            int v = 0;
            for (int k = 0; k < 3 && p < r.end && *p >= '0' && *p <= '9'; k++) v = v * 10 + (*p++ - '0');
            str_buf[n++] = (uint8_t)v;
        } else {
            str_buf[n++] = 0;  // the unknown byte is then read as text
        }
    }
    // Running into end, a NUL or a full str_buf before a closing quote fails with nothing pushed.
    if (p >= r.end || *p != '"') return nullptr;
    lua_pushlstring(r.L, (const char*)str_buf, n);
    spend_cpu((int32_t)(n / 4));
    return p + 1;
}

// Copies at most 44 number characters, NUL-terminated, for lua_stringtonumber, which pushes the
// number or returns 0 for a bad numeral.
const char* get_number(reader& r, const char* p) {
    char num[48];
    int n = 0;
    while (p + n < r.end && num_char((unsigned char)p[n]) && n < 44) {
        num[n] = p[n];
        n++;
    }
    if (n == 0) return nullptr;
    num[n] = 0;
    if (lua_stringtonumber(r.L, num) == 0) return nullptr;
    return p + n;
}

const char* get_binary_str(reader& r, const char* p) {
    if (!has(r, p, 8)) return nullptr;
    // Layout: "str\0", a 4-byte length at offset 4, the bytes from offset 8; the length may not
    // reach past end.
    uint32_t n = rd_u32(p + 4);
    if ((uint64_t)(r.end - (p + 8)) < n) return nullptr;
    lua_pushlstring(r.L, p + 8, n);
    return p + 8 + n;
}

const char* get_fxu(reader& r, const char* p) {
    fxu_header h;
    size_t avail = (size_t)(r.end - p);
    int64_t hl = fxu_read_header((const uint8_t*)p, avail, &h);
    if (hl < 0) return nullptr;
    // A dims value outside 1..2 is read as 2; sizes above INT32_MAX are refused before the array
    // is made.
    int dims = h.dims >= 1 && h.dims <= 2 ? h.dims : 2;
    if (h.width > INT32_MAX || h.height > INT32_MAX || h.depth > INT32_MAX) return nullptr;
    userdata_header* u = create_userdata(r.L, get_utype_string(h.type), dims, (int32_t)h.width, (int32_t)h.height,
                                         (int32_t)h.depth, nullptr, 0);
    if (!u) return nullptr;
    uint64_t bytes = ud_storage_bytes(u);
    // The body is read straight into the new array's storage; a failure leaves the array pushed.
    int64_t after = fxu_read_body((const uint8_t*)p, avail, hl, h, userdata_data(u), (size_t)bytes);
    if (after < 0) return nullptr;
    spend_cpu((int32_t)(((uint64_t)userdata_count(u) << (u->type & 7)) >> 5));
    return p + after;
}

const char* get_lz4fod(reader& r, const char* p) {
    if (!has(r, p, 12)) return nullptr;
    uint32_t packed = rd_u32(p + 4), unpacked = rd_u32(p + 8);
    if ((uint64_t)(r.end - (p + 12)) < packed || packed > INT32_MAX) return nullptr;
    // Unpacked sizes above 0x40000000 bytes are refused outright.
    if (unpacked > 0x40000000u) return nullptr;
    // An LZ4 block expands at most about 255 times: a larger claim is corrupt
    // and must not cost a huge allocation.
    if ((uint64_t)unpacked > (uint64_t)packed * 255 + 16) return nullptr;
    // The extra 65536 bytes and the one after them leave room for a NUL after the text, which
    // readers take as its end.
    size_t room = (size_t)unpacked + 65536;
    char* dst = (char*)malloc(room + 1);
    if (!dst) return nullptr;
    int got = LZ4_decompress_safe(p + 12, dst, (int)packed, (int)room);
    if (got > 0) spend_cpu(got / 12);
    if (got < 0 || (uint32_t)got != unpacked) {
        kato_debugf("reading corrupt lz4 value // sizes do not match: %d %d\n", got, (int)unpacked);
        free(dst);
        return nullptr;
    }
    dst[got] = 0;
    // The unpacked bytes are read as a whole text (a header allowed, its metadata dropped), one
    // level deeper.
    int pushed = read_whole(r, dst, got, false);
    free(dst);
    if (pushed < 1) return nullptr;
    return p + 12 + packed;
}

// The base64 text runs to the next quote or NUL; the quote is returned unread, so an enclosing
// unfod(" branch consumes it and the ')'.
const char* get_b64(reader& r, const char* p) {
    const char* s = p + 4;
    const char* q = s;
    while (q < r.end && *q != '"' && *q != 0) q++;
    size_t n = (size_t)(q - s);
    uint8_t* dst = (uint8_t*)malloc(n * 3 / 4 + 8);
    base64_decodestate st;
    base64_init_decodestate(&st);
    size_t got = base64_decode_block(s, n, dst, &st);
    dst[got] = 0;
    spend_cpu((int32_t)(got / 12));
    int pushed = read_whole(r, (const char*)dst, (int64_t)got, false);
    free(dst);
    if (pushed < 1) return nullptr;
    return q;
}

// Two forms: userdata("[gfx]...") passes everything up to the quote as the type text, otherwise
// userdata("type",sizes,"data").
const char* get_userdata(reader& r, const char* p) {
    const char* s = p + 9;  // after "userdata("
    if (s >= r.end) return nullptr;
    if (*s == '"') s++;
    auto find_quote = [&](const char* from) -> const char* {
        const void* q = from < r.end ? memchr(from, '"', (size_t)(r.end - from)) : nullptr;
        return (const char*)q;
    };
    char type_text[256];
    if (starts(r, s, "[gfx]", 5)) {
        const char* q = find_quote(s);
        if (!q) return nullptr;
        std::vector<char> gfx(s, q);
        gfx.push_back(0);
        // An array that cannot be made is a read error: nothing was pushed.
        if (!create_userdata(r.L, gfx.data(), 2, 1, 1, 1, nullptr, 0)) return nullptr;
        p = q + 1;
    } else {
        const char* q1 = find_quote(s);
        if (!q1) return nullptr;
        size_t tn = (size_t)(q1 - s) < sizeof type_text - 1 ? (size_t)(q1 - s) : sizeof type_text - 1;
        memcpy(type_text, s, tn);
        type_text[tn] = 0;
        const char* q2 = find_quote(q1 + 1);
        if (!q2) return nullptr;
        // Sizes between the quotes: ",w," / ",w,h," / ",w,h,d,"
        int commas = 0;
        for (const char* c = q1 + 1; c < q2; c++) commas += *c == ',';
        // ",16,8," has three commas, so two sizes: w = 16, h = 8 and dims 2. Type names are cut to
        // 255 bytes.
        int nsizes = commas - 1;
        int w = 1, h = 1, d = 1, dims = nsizes;
        std::string sizes(q1 + 1, q2);
        if (nsizes == 1) sscanf(sizes.c_str(), ",%d", &w);
        else if (nsizes == 2) sscanf(sizes.c_str(), ",%d,%d", &w, &h);
        else if (nsizes == 3) sscanf(sizes.c_str(), ",%d,%d,%d", &w, &h, &d);
        const char* q3 = find_quote(q2 + 1);
        if (!q3) return nullptr;
        if (!create_userdata(r.L, type_text, dims, w, h, d, q2 + 1, (size_t)(q3 - (q2 + 1)))) return nullptr;
        p = q3 + 1;
    }
    // The closing ')' is optional.
    if (p < r.end && *p == ')') p++;
    return p;
}

// A keyword counts only when followed by a separator, space, control byte, NUL or a byte from 128
// up, so "nilly" is not nil.
bool word_then_sep(const reader& r, const char* p, const char* w, size_t n) {
    if (!starts(r, p, w, n)) return false;
    unsigned char c = p + n < r.end ? (unsigned char)p[n] : 0;
    return c == ',' || c == ']' || c == '}' || c <= 32 || c >= 128;
}

// A key starts with '[' or is an identifier that is not a value marker. The "str\0", "lz4\0" and
// "fxu\0" markers begin with letters, so they are ruled out here.
bool is_start_of_key(const reader& r, const char* p) {
    unsigned char c = (unsigned char)*p;
    if (c == '[') return true;
    if (!key_first(c)) return false;
    if (starts(r, p, "userdata", 8) && has(r, p, 9) && (p[8] == '"' || p[8] == '(')) return false;
    if (starts(r, p, "unfod", 5) && has(r, p, 6) && (p[5] == '(' || p[5] == '"')) return false;
    if (starts(r, p, "b64:", 4)) return false;
    if (starts(r, p, "lz4\0", 4) || starts(r, p, "fxu\0", 4) || starts(r, p, "str\0", 4)) return false;
    if (word_then_sep(r, p, "nil", 3) || word_then_sep(r, p, "true", 4) || word_then_sep(r, p, "false", 5) ||
        word_then_sep(r, p, "nan", 3))
        return false;
    return true;
}

// The opening '{' is optional, which lets read_metadata_body start at "fod..." in a header.
const char* get_table(reader& r, const char* p) {
    lua_State* L = r.L;
    if (r.depth >= FOD_MAX_DEPTH || !lua_checkstack(L, 6)) return nullptr;
    r.depth++;
    lua_newtable(L);
    int t = lua_gettop(L);
    if (p < r.end && *p == '{') p++;
    lua_Integer next = 1;
    for (;;) {
        // End of text or a NUL before '}' fails, with the table and any key still pushed; callers
        // reset the stack.
        if (p >= r.end || *p == 0) {
            r.depth--;
            return nullptr;
        }
        if (*p == '}') {
            r.depth--;
            return p + 1;
        }
        // A ']' ends the table without consuming it, which ends a header's entries at its closing
        // "]]".
        if (*p == ']') {
            r.depth--;
            return p;
        }
        if (is_start_of_key(r, p)) {
            if (*p == '[') {
                spend_cpu(1);
                p = get_value(r, p + 1);
                if (!p || p >= r.end || *p != ']') {
                    r.depth--;
                    return nullptr;
                }
                p++;
            } else {
                const char* s = p;
                while (p < r.end && key_char((unsigned char)*p)) p++;
                lua_pushlstring(L, s, (size_t)(p - s));
            }
            char c = p < r.end ? *p : 0;
            if (c == '=') {
                spend_cpu(1);
                p = get_value(r, p + 1);
                if (!p) {
                    r.depth--;
                    return nullptr;
                }
                lua_rawset(L, t);
            } else if (c == ',' || c == ']' || c == '}') {
                // A bare key, as in {a,1}, is dropped rather than stored.
                lua_pop(L, 1);  // a key without a value stores nothing
            } else {
                r.depth--;
                return nullptr;
            }
        } else {
            spend_cpu(1);
            p = get_value(r, p);
            if (!p) {
                r.depth--;
                return nullptr;
            }
            // Positional values are numbered from 1 in reading order, whatever keyed entries sit
            // between them: {x=1,10,20} sets [1]=10, [2]=20.
            lua_rawseti(L, t, next++);
        }
        if (p < r.end && *p == ',') {
            p++;
            // A comma right before the end of the text fails; "{1,}" reads, because '}' follows
            // it.
            if (p >= r.end || *p == 0) {
                r.depth--;
                return nullptr;
            }
        }
    }
}

// Bytes up to 32 except NUL are skipped, and the signed cast skips bytes from 128 up as well.
const char* get_value(reader& r, const char* p) {
    while (p < r.end && (signed char)*p <= 32 && *p != 0) p++;
    if (p >= r.end) return nullptr;
    lua_State* L = r.L;
    if (!lua_checkstack(L, 4)) return nullptr;
    char c = *p;
    if (c == '{') return get_table(r, p);
    if (c == '"') return get_string(r, p);
    // Checked before get_number so nil, true and false are never taken for numbers.
    if (starts(r, p, "nil", 3)) {
        lua_pushnil(L);
        return p + 3;
    }
    if (starts(r, p, "true", 4)) {
        lua_pushboolean(L, 1);
        return p + 4;
    }
    if (starts(r, p, "false", 5)) {
        lua_pushboolean(L, 0);
        return p + 5;
    }
    if (word_then_sep(r, p, "nan", 3)) {
        lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN());
        return p + 3;
    }
    if (starts(r, p, "str\0", 4)) return get_binary_str(r, p);
    if (starts(r, p, "fxu\0", 4)) return get_fxu(r, p);
    if (starts(r, p, "lz4\0", 4)) return get_lz4fod(r, p);
    if (starts(r, p, "b64:", 4)) return get_b64(r, p);
    // unfod("...") may wrap any value; its closing quote and ')' are each optional.
    if (starts(r, p, "unfod(\"", 7)) {
        p = get_value(r, p + 7);
        if (!p) return nullptr;
        if (p < r.end && *p == '"') {
            p++;
            if (p < r.end && *p == ')') p++;
        } else if (p < r.end && *p == ')') {
            p++;
        }
        return p;
    }
    if (starts(r, p, "userdata", 8)) return get_userdata(r, p);
    return get_number(r, p);
}

// The metadata body starts at header + 4 ("fod..."): entries up to "]]".
bool read_metadata_body(reader& r, const char* text) {
    // text + 4 skips "--[[", so the entries start at "fod_format=..." and stop at the first ']' of
    // "]]".
    const char* body = text + 4;
    int top = lua_gettop(r.L);
    // On failure the stack goes back to its height before the read.
    if (!get_table(r, body)) {
        lua_settop(r.L, top);
        return false;
    }
    return true;
}

void bad_metadata(const char* text, int64_t header_len) {
    // The whole header is printed to standard output.
    std::string meta(text, (size_t)header_len);
    printf("bad metadata format; ignoring %s\n", meta.c_str());
}

// Reads a whole text: its value, then its metadata table when it has a
// header and keep_metadata is set. Returns the values pushed.
int read_whole(reader& outer, const char* text, int64_t length, bool keep_metadata) {
    // Each nested lz4 or base64 block adds one level.
    if (outer.depth >= FOD_MAX_DEPTH) return 0;  // blocks nested in blocks
    reader r{outer.L, text + length, outer.depth + 1};
    spend_cpu(1);
    int64_t hl = find_metadata_length(text, length);
    // Without a header the whole text is one value.
    if (hl == 0) return get_value(r, text) ? 1 : 0;
    int base = lua_gettop(r.L);
    // A raw-format header makes everything after it one string, unparsed.
    if (length >= 20 && memcmp(text, "--[[fod_format=\"raw\"", 20) == 0) {
        lua_pushlstring(r.L, text + hl, (size_t)(length - hl));
    } else if (!get_value(r, text + hl)) {
        lua_settop(r.L, base);
        return 0;
    }
    // The metadata table is pushed above the value, giving 2; unreadable metadata is reported and
    // the value alone kept, giving 1.
    if (!keep_metadata) return 1;
    if (!read_metadata_body(r, text)) {
        bad_metadata(text, hl);
        return 1;
    }
    return 2;
}

}  // namespace

int64_t find_metadata_length(const char* text, int64_t length) {
    // The header is everything up to "]]" plus one newline, or the whole text if unclosed:
    // "--[[fod a=1]]\n{1}" gives 14.
    if (length < 7 || memcmp(text, "--[[fod", 7) != 0) return 0;
    for (int64_t i = 7; i + 1 < length; i++)
        if (text[i] == ']' && text[i + 1] == ']') {
            int64_t n = i + 2;
            if (n < length && text[n] == '\n') n++;
            return n;
        }
    return length;
}

int destringify_object_ex(lua_State* L, const char* text, int64_t length, int only_metadata) {
    if (!text || length < 0) return 0;
    reader r{L, text + length, 0};
    if (only_metadata) {
        int64_t hl = find_metadata_length(text, length);
        // Always pushes exactly one table, empty when there is no header or it does not read.
        if (hl == 0 || !read_metadata_body(r, text)) lua_newtable(L);
        return 1;
    }
    // A failed read leaves nothing behind, whatever it had pushed on the way.
    const int top = lua_gettop(L);
    const int n = read_whole(r, text, length, true);
    if (n == 0) lua_settop(L, top);
    return n;
}

int destringify_object(lua_State* L, const char* text, int64_t length) {
    return destringify_object_ex(L, text, length, 0);
}

int destringify_object_metadata(lua_State* L, const char* text) {
    // The length comes from strlen, so the text ends at its first NUL.
    return destringify_object_ex(L, text, text ? (int64_t)strlen(text) : 0, 1);
}

int stringify_object_for_process(lua_State* L, int index, buffer* out, uint32_t flags) {
    int64_t start = out->len;
    // The text may grow by the process's memory room beyond what out already holds.
    int r = stringify_object_max(L, index, out, 0, flags, start + process_memory_room(cproc));
    if (r != FOD_STOPPED_MEMORY) return r;
    // Garbage may hold the room: collect and try once more.
    lua_gc(L, LUA_GCCOLLECT);
    // Output goes back to its starting length, dropping the first try's partial text.
    out->len = out->pos = (int32_t)start;
    r = stringify_object_max(L, index, out, 0, flags, start + process_memory_room(cproc));
    // A second memory stop is reported against the process before the code is returned.
    if (r == FOD_STOPPED_MEMORY) process_out_of_memory(cproc);
    return r;
}

int fod_raise_stopped(lua_State* L, int stopped) {
    if (stopped == FOD_STOPPED_MEMORY) return lua_memerror(L);
    // Any other stop (the cycle ceiling) raises an error with LUA_NOYIELD_MSG.
    return luaL_error(L, "%s", LUA_NOYIELD_MSG);
}

// fod(value, flags, prefix): the object text of value, after prefix.
int lua54_stringify(lua_State* L) {
    // Flags come from argument 2, 0 when absent. A string prefix in argument 3 goes into the
    // buffer first and is not counted against the memory room.
    uint32_t flags = (uint32_t)fwc_intp(L, 2, 0);
    buffer* b = create_buffer_2(256, 0);
    if (lua_type(L, 3) == LUA_TSTRING) {
        size_t n;
        const char* pre = lua_tolstring(L, 3, &n);
        bwrite(pre, 1, (int64_t)n, b);
    }
    // With no arguments, argument 1 becomes nil and the result is "nil".
    if (lua_gettop(L) < 1) lua_settop(L, 1);
    int stopped = stringify_object_for_process(L, 1, b, flags);
    if (stopped) {
        destroy_buffer(b);
        return fod_raise_stopped(L, stopped);
    }
    lua_pushlstring(L, (const char*)b->data, (size_t)b->len);
    destroy_buffer(b);
    return 1;
}

// unfod(text): nothing, the value, or the value and its metadata.
int lua54_destringify(lua_State* L) {
    // A non-string argument returns no results.
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    size_t n;
    const char* s = lua_tolstring(L, 1, &n);
    int top = lua_gettop(L);
    int r = destringify_object(L, s, (int64_t)n);
    if (r == 0) lua_settop(L, top);
    return r;
}
