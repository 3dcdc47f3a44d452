// Growable byte buffer: creation, growth, integer and text readers and writers.
#include "base/buffer.h"

#include <cstdio>
#include <cstdlib>

// The sum of the allocated sizes of all live buffers, kept with relaxed atomics. The buffer count
// and the per-tag counts below are plain integers.
std::atomic<int64_t> total_buffer_allocation{0};
int32_t total_num_buffers = 0;
int32_t buffer_group_count[BUFFER_TAG_COUNT];

int64_t get_total_buffer_allocation() { return total_buffer_allocation.load(std::memory_order_relaxed); }
int32_t get_total_num_buffers() { return total_num_buffers; }

// Tags out of range count against the first or last group, in create_buffer_2 and destroy_buffer
// alike, so the counts stay balanced.
static int clamp_tag(int tag) { return tag < 0 ? 0 : tag >= BUFFER_TAG_COUNT ? BUFFER_TAG_COUNT - 1 : tag; }

buffer* create_buffer_2(int64_t size, int tag) {
    if (size < 0) size = 0;
    if (size > INT32_MAX) size = INT32_MAX;
    buffer* b = (buffer*)calloc(1, sizeof(buffer));
    // One byte more than asked for, so to_cstr can always write a NUL at data[len]. All bytes
    // start zeroed.
    b->size = (uint64_t)size + 1;
    b->data = (uint8_t*)calloc(b->size, 1);
    b->tag = clamp_tag(tag);
    total_buffer_allocation.fetch_add((int64_t)b->size, std::memory_order_relaxed);
    total_num_buffers++;
    buffer_group_count[b->tag]++;
    return b;
}

buffer* create_buffer_from_str(const char* s) {
    size_t n = s ? strlen(s) : 0;
    if (n > (size_t)INT32_MAX - 2) n = (size_t)INT32_MAX - 2;
    // Both len and pos end at the copy's end, so later writes append to it.
    buffer* b = create_buffer_2((int64_t)n + 1, BUFTAG_STR_COPY);
    if (n) memcpy(b->data, s, n);
    b->len = b->pos = (int32_t)n;
    return b;
}

// Only the src's len bytes are copied, but the capacity follows src's size. The new pos is 0, and
// a null src gives an empty buffer.
buffer* create_buffer_from_buffer_2(const buffer* src, int tag) {
    int64_t size = src ? (int64_t)src->size : 0;
    buffer* b = create_buffer_2(size, tag);
    if (src && src->len > 0) {
        memcpy(b->data, src->data, (size_t)src->len);
        b->len = src->len;
    }
    return b;
}

buffer* create_buffer_from_buffer(const buffer* src) { return create_buffer_from_buffer_2(src, BUFTAG_BUF_COPY); }

buffer* create_buffer_from_file(const char* path) {
    if (!path) return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    // The chunk is thread_local, so loads on different threads do not share it.
    static thread_local uint8_t chunk[16384];
    buffer* b = create_buffer_2(0, BUFTAG_FILE);
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, f);
        if (got == 0) break;
        // Each write advances pos, so the buffer is returned with pos at its end.
        if (bwrite(chunk, 1, (int64_t)got, b) < (int64_t)got) break;  // past the 32-bit length
    }
    fclose(f);
    return b;
}

void destroy_buffer(buffer* b) {
    if (!b) return;
    total_buffer_allocation.fetch_sub((int64_t)b->size, std::memory_order_relaxed);
    total_num_buffers--;
    buffer_group_count[clamp_tag(b->tag)]--;
    free(b->data);
    free(b);
}

static void grow_to(buffer* b, uint64_t new_size) {
    uint8_t* d = (uint8_t*)realloc(b->data, new_size);
    if (!d) abort();
    // New bytes are zeroed, matching the calloc'd start.
    memset(d + b->size, 0, new_size - b->size);
    total_buffer_allocation.fetch_add((int64_t)(new_size - b->size), std::memory_order_relaxed);
    b->data = d;
    b->size = new_size;
}

bool buffer_grow_slow(buffer* b, int64_t end) {
    if (end < 0 || end > INT32_MAX - 1) return false;
    // The end given is the last index needed. For example end 100 needs 101 bytes and, if short,
    // grows to 202; the doubling keeps repeated growth cheap.
    uint64_t need = (uint64_t)end + 1;
    if (need <= b->size) return true;
    grow_to(b, 2 * need);
    return true;
}

// Makes room for n bytes plus a NUL without changing len or pos. A null buffer or negative n is
// ignored, and the result is always 0.
int ballocate(buffer* b, int64_t n) {
    if (!b || n < 0) return 0;
    uint64_t need = (uint64_t)n + 1;
    if (need > b->size) grow_to(b, 2 * need);
    return 0;
}

void bclear(buffer* b) {
    // The memory is kept; only len and pos reset.
    if (!b) return;
    b->len = 0;
    b->pos = 0;
}

char* to_cstr(buffer* b) {
    if (!b) return nullptr;
    b->data[b->len] = 0;
    return (char*)b->data;
}

// Keeps up to count bytes from start. For example len 10, pos 7 and bcrop(b, 3, 4) keep bytes 3 to
// 6, with len 4 and pos 4. A start past the data or a count below 1 empties the buffer.
void bcrop(buffer* b, int64_t start, int64_t count) {
    if (!b || start < 0) return;
    if (start >= b->len || count < 1) {
        b->len = 0;
        b->pos = 0;
        return;
    }
    int64_t n = b->len - start;
    if (count < n) n = count;
    if (start > 0) memmove(b->data, b->data + start, (size_t)n);
    b->len = (int32_t)n;
    // A cursor inside the dropped front lands at 0, never before it.
    b->pos = b->pos > start ? (int32_t)(b->pos - start) : 0;
    if (b->pos > b->len) b->pos = b->len;
    // Everything past the kept bytes is zeroed.
    memset(b->data + n, 0, b->size - (uint64_t)n);
}

// Writes n raw bytes at pos; the caller has checked n >= 0.
static inline int64_t write_at_pos(buffer* b, const void* src, int64_t n) {
    // Writes overwrite from pos, and len grows only when the write runs past it. Nothing is
    // written when room can't be reserved.
    int64_t end = (int64_t)b->pos + n;
    if (!buffer_reserve_end(b, end)) return 0;
    memcpy(b->data + b->pos, src, (size_t)n);
    b->pos = (int32_t)end;
    if (b->len < b->pos) b->len = b->pos;
    return n;
}

// The integer writers store little-endian, except the big-endian variant.
int bwrite_uint16(uint16_t v, buffer* b) {
    uint8_t t[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    return (int)write_at_pos(b, t, 2);
}

int bwrite_uint32(uint32_t v, buffer* b) {
    uint8_t t[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return (int)write_at_pos(b, t, 4);
}

int bwrite_uint32_big_endian(uint32_t v, buffer* b) {
    uint8_t t[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    return (int)write_at_pos(b, t, 4);
}

int64_t bwrite(const void* src, int64_t size, int64_t count, buffer* b) {
    if (size < 1 || count < 1 || size > INT32_MAX || count > INT32_MAX) return 0;
    // Returns bytes written, not items. Non-positive or oversized sizes, counts or products write
    // nothing.
    int64_t n = size * count;
    if (n > INT32_MAX) return 0;
    return write_at_pos(b, src, n);
}

// Bytes available at pos (0 when pos is outside the data).
static inline int64_t remaining(const buffer* b) {
    if (b->pos < 0 || b->pos >= b->len) return 0;
    return (int64_t)b->len - b->pos;
}

uint16_t bread_uint16(buffer* b) {
    // When too few bytes remain, readers return 0 and leave pos unchanged, so a 0 result does not
    // show whether the read happened.
    if (remaining(b) < 2) return 0;
    const uint8_t* p = b->data + b->pos;
    b->pos += 2;
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t bread_uint32(buffer* b) {
    if (remaining(b) < 4) return 0;
    const uint8_t* p = b->data + b->pos;
    b->pos += 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t bread_uint32_big_endian(buffer* b) {
    if (remaining(b) < 4) return 0;
    const uint8_t* p = b->data + b->pos;
    b->pos += 4;
    return (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
}

// Reads as many of size * count bytes as remain and returns the number of bytes read. For example
// size 4, count 3 with 10 bytes left returns 10.
int64_t bread(void* dst, int64_t size, int64_t count, buffer* b) {
    if (size < 1 || count < 1) return 0;
    int64_t want = (size > INT32_MAX || count > INT32_MAX) ? INT64_MAX : size * count;
    int64_t n = remaining(b);
    if (want < n) n = want;
    if (n <= 0) return 0;
    memcpy(dst, b->data + b->pos, (size_t)n);
    b->pos += (int32_t)n;
    return n;
}

static const char hex_lower[] = "0123456789abcdef";

// Appends the low `digits` hex digits of v, most significant first, then a NUL.
static int append_hex(buffer* b, uint64_t v, int digits) {
    // Hex digits are always appended at len, whatever pos was.
    b->pos = b->len;
    int64_t end = (int64_t)b->pos + digits;
    if (!buffer_reserve_end(b, end)) return 0;
    uint8_t* out = b->data + b->pos;
    // Digits are written right to left. For example v 0x1A with 4 digits gives "001a".
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = (uint8_t)hex_lower[v & 15];
        v >>= 4;
    }
    b->pos = b->len = (int32_t)end;
    b->data[end] = 0;
    return digits;
}

int bwrite_int64_as_hex(int64_t v, buffer* b) { return append_hex(b, (uint64_t)v, 16); }
int bwrite_int32_as_hex(int32_t v, buffer* b) { return append_hex(b, (uint32_t)v, 8); }
// The value is cast to 16 bits, so -1 gives "ffff".
int bwrite_int16_as_hex(int32_t v, buffer* b) { return append_hex(b, (uint16_t)v, 4); }

// Unlike the other hex writers, this one writes at pos and adds no NUL.
int bwrite_uint8_as_hex(uint8_t v, buffer* b) {
    uint8_t t[2] = {(uint8_t)hex_lower[v >> 4], (uint8_t)hex_lower[v & 15]};
    return (int)write_at_pos(b, t, 2);
}

uint8_t bread_uint8_hex(buffer* b) {
    if (remaining(b) < 2) return 0;
    const uint8_t* p = b->data + b->pos;
    b->pos += 2;
    return (uint8_t)(hex_digit_value[p[0]] << 4 | hex_digit_value[p[1]]);
}

// Reads `digits` hex digits; false when a NUL ends the text early.
static bool read_hex_digits(const char** p, int digits, uint64_t* out) {
    uint64_t v = 0;
    const char* s = *p;
    for (int i = 0; i < digits; i++) {
        uint8_t c = (uint8_t)s[i];
        // On an early NUL the pointer is left on it and out is untouched, so each caller returns
        // 0.
        if (c == 0) {
            *p = s + i;
            return false;
        }
        v = v << 4 | hex_digit_value[c];
    }
    *p = s + digits;
    *out = v;
    return true;
}

uint8_t read_u8_from_hex_str(const char** p) {
    uint64_t v;
    return read_hex_digits(p, 2, &v) ? (uint8_t)v : 0;
}

int16_t read_i16_from_hex_str(const char** p) {
    uint64_t v;
    return read_hex_digits(p, 4, &v) ? (int16_t)(uint16_t)v : 0;
}

int32_t read_i32_from_hex_str(const char** p) {
    uint64_t v;
    return read_hex_digits(p, 8, &v) ? (int32_t)(uint32_t)v : 0;
}

int64_t read_i64_from_hex_str(const char** p) {
    uint64_t v;
    return read_hex_digits(p, 16, &v) ? (int64_t)v : 0;
}

// Appends at len, keeps the text NUL-terminated and returns the byte count. A null or oversized
// string appends nothing.
int64_t bappend_str(buffer* b, const char* s) {
    if (!s) return 0;
    size_t n = strlen(s);
    b->pos = b->len;
    int64_t end = (int64_t)b->pos + (int64_t)n;
    if (n > (size_t)INT32_MAX || !buffer_reserve_end(b, end)) return 0;
    memcpy(b->data + b->pos, s, n);
    b->pos = b->len = (int32_t)end;
    b->data[end] = 0;
    return (int64_t)n;
}

// Bytes that bappend_str_escaped writes as a backslash and three decimal digits.
static inline bool needs_decimal_escape(uint8_t c) { return c < 32 || c > 127 || c == '"' || c == '\\'; }

// Always three digits, so a digit that follows in the text cannot be read as part of the escape,
// since Lua reads up to three. For example byte 10 becomes \010.
static inline uint8_t* put_decimal_escape(uint8_t* o, uint8_t c) {
    o[0] = '\\';
    o[1] = (uint8_t)('0' + c / 100);
    o[2] = (uint8_t)('0' + c / 10 % 10);
    o[3] = (uint8_t)('0' + c % 10);
    return o + 4;
}

int64_t bappend_str_escaped(buffer* b, const char* s) {
    if (!s) return 0;
    b->pos = b->len;
    const uint8_t* p = (const uint8_t*)s;
    int64_t out = 0;
    // The first pass measures the output so that one reservation covers the second pass.
    for (const uint8_t* q = p; *q; q++) out += needs_decimal_escape(*q) ? 4 : 1;
    int64_t end = (int64_t)b->pos + out;
    if (!buffer_reserve_end(b, end)) return 0;
    uint8_t* o = b->data + b->pos;
    for (; *p; p++) {
        if (needs_decimal_escape(*p)) o = put_decimal_escape(o, *p);
        else *o++ = *p;
    }
    b->pos = b->len = (int32_t)end;
    b->data[end] = 0;
    return out;
}

const char* escape_lua_string(const char* s) {
    // The one static buffer is reused: the returned text is valid only until the next call.
    static buffer* escaped_buf = nullptr;
    if (!escaped_buf) escaped_buf = create_buffer_2(1024, BUFTAG_ESCAPED);
    bclear(escaped_buf);
    // An append that writes nothing still leaves an empty string here.
    escaped_buf->data[0] = 0;
    bappend_str_escaped(escaped_buf, s);
    return (const char*)escaped_buf->data;
}

// Output width of one source byte in the object-data string escape.
static inline int od_escape_width(uint8_t c) {
    // Quote, backslash and newline take a backslash prefix, with newline written as n. Other
    // printable ASCII except ']' is copied as is. Everything else, including ']' and 127, becomes
    // a decimal escape.
    if (c == '"' || c == '\\' || c == '\n') return 2;
    if (c >= 32 && c <= 126 && c != ']') return 1;
    return 4;
}

// Returns how far pos moved from where it started. A null buffer or source, or n of 0 or less,
// writes nothing.
int64_t bwrite_escaped_string(const uint8_t* src, buffer* b, int64_t n) {
    if (!b || !src || n <= 0) return 0;
    int32_t start_pos = b->pos;
    int64_t i = 0;
    // Plain bytes before the first escape are written at pos; once an escape
    // appears everything is appended at len.
    while (i < n && od_escape_width(src[i]) == 1) i++;
    if (i > 0 && write_at_pos(b, src, i) < i) return b->pos - start_pos;
    if (i == n) return (int64_t)b->pos - start_pos;
    b->pos = b->len;
    int64_t out = 0;
    for (int64_t k = i; k < n; k++) out += od_escape_width(src[k]);
    int64_t end = (int64_t)b->pos + out;
    if (!buffer_reserve_end(b, end)) return (int64_t)b->pos - start_pos;
    uint8_t* o = b->data + b->pos;
    for (; i < n; i++) {
        uint8_t c = src[i];
        switch (od_escape_width(c)) {
        case 1: *o++ = c; break;
        case 2:
            o[0] = '\\';
            o[1] = c == '\n' ? 'n' : c;
            o += 2;
            break;
        default: o = put_decimal_escape(o, c); break;
        }
    }
    b->pos = b->len = (int32_t)end;
    b->data[end] = 0;
    return (int64_t)b->pos - start_pos;
}

// Reads from pos up to the next \n or \r\n, copying neither, and moves pos past the terminator. A
// lone \r stays in the line. For example "ab\r\ncd" gives "ab" with pos 4, then "cd" with pos 6.
// With no out, a new buffer is created and returned to the caller.
buffer* breadln(buffer* b, buffer* out) {
    if (!out) out = create_buffer_2(16, BUFTAG_LINE);
    else {
        // Start the line from scratch so nothing of an earlier line remains.
        out->len = 0;
        out->pos = 0;
    }
    // A negative pos reads as if at the end, giving an empty line.
    int64_t start = b->pos < 0 ? b->len : b->pos;
    int64_t i = start;
    int64_t stop = b->len;
    int64_t eol = stop, next = stop;
    for (; i < stop; i++) {
        uint8_t c = b->data[i];
        if (c == '\n') {
            eol = i;
            next = i + 1;
            break;
        }
        if (c == '\r' && i + 1 < stop && b->data[i + 1] == '\n') {
            eol = i;
            next = i + 2;
            break;
        }
    }
    // A pos past len also gives an empty line and sets pos to len.
    if (start > stop) start = eol = next = stop;
    int64_t n = eol - start;
    if (buffer_reserve_end(out, n)) {
        if (n > 0) memcpy(out->data, b->data + start, (size_t)n);
        out->len = out->pos = (int32_t)n;
    }
    // The line is always NUL-terminated, even when its reservation failed.
    out->data[out->len] = 0;
    b->pos = (int32_t)next;
    return out;
}
