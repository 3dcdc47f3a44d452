// Growable byte string with one read/write cursor, used for files, messages,
// inboxes, serialised text, cartridges and scratch space. Live buffers and
// their bytes are counted globally and per allocation tag.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct buffer {
    uint64_t size;   // bytes allocated for data; always >= len + 1
    uint8_t* data;   // size bytes; bytes past len are zero unless written then cut
    int32_t tag;     // allocation tag 0..127
    int32_t len;     // valid bytes
    int32_t pos;     // read/write cursor
};

constexpr int BUFFER_TAG_COUNT = 128;
constexpr int BUFTAG_ESCAPED = 69;
constexpr int BUFTAG_LINE = 82;
constexpr int BUFTAG_STR_COPY = 88;
constexpr int BUFTAG_BUF_COPY = 89;
constexpr int BUFTAG_FILE = 117;

// Sum of size over live buffers (also grown by the audio thread's capture
// buffer, hence atomic), number of live buffers, live buffers per tag.
extern std::atomic<int64_t> total_buffer_allocation;
extern int32_t total_num_buffers;
extern int32_t buffer_group_count[BUFFER_TAG_COUNT];
int64_t get_total_buffer_allocation();
int32_t get_total_num_buffers();

// Creation and release. Tags outside 0..127 are clamped into that range.
buffer* create_buffer_2(int64_t size, int tag);
buffer* create_buffer_from_str(const char* s);
buffer* create_buffer_from_buffer(const buffer* b);
buffer* create_buffer_from_buffer_2(const buffer* b, int tag);
buffer* create_buffer_from_file(const char* path); // NULL when it can't be opened
void destroy_buffer(buffer* b);                     // NULL accepted
int ballocate(buffer* b, int64_t n);                // size >= n + 1; returns 0
void bclear(buffer* b);                             // len = pos = 0; NULL accepted
char* to_cstr(buffer* b);                           // NUL at data[len]; NULL for NULL
void bcrop(buffer* b, int64_t start, int64_t count);

// Makes room for a write ending at `end` (exclusive) plus a trailing NUL,
// growing to exactly 2 * (end + 1) when needed. Returns false when `end`
// would not fit the 32-bit length; the caller then writes nothing.
bool buffer_grow_slow(buffer* b, int64_t end);
inline bool buffer_reserve_end(buffer* b, int64_t end) {
    if ((uint64_t)end + 1 <= b->size) return true;
    return buffer_grow_slow(b, end);
}

// Binary writers: write at pos, grow, advance pos, len = max(len, pos).
inline int bwrite_uint8(uint8_t v, buffer* b) {
    int64_t end = (int64_t)b->pos + 1;
    if (!buffer_reserve_end(b, end)) return 0;
    b->data[b->pos] = v;
    b->pos = (int32_t)end;
    if (b->len < b->pos) b->len = b->pos;
    return 1;
}
int bwrite_uint16(uint16_t v, buffer* b);
int bwrite_uint32(uint32_t v, buffer* b);
int bwrite_uint32_big_endian(uint32_t v, buffer* b);
int64_t bwrite(const void* src, int64_t size, int64_t count, buffer* b);

// Binary readers: 0 and pos unchanged when too few bytes remain.
inline uint8_t bread_uint8(buffer* b) {
    if (b->pos < 0 || b->pos >= b->len) return 0;
    return b->data[b->pos++];
}
uint16_t bread_uint16(buffer* b);
uint32_t bread_uint32(buffer* b);
uint32_t bread_uint32_big_endian(buffer* b);
int64_t bread(void* dst, int64_t size, int64_t count, buffer* b);

// Hex text. The wider writers append (pos moves to len first) and leave a NUL
// after the digits; bwrite_uint8_as_hex writes two digits at pos, no NUL.
int bwrite_int64_as_hex(int64_t v, buffer* b);
int bwrite_int32_as_hex(int32_t v, buffer* b);
int bwrite_int16_as_hex(int32_t v, buffer* b);
int bwrite_uint8_as_hex(uint8_t v, buffer* b);
uint8_t bread_uint8_hex(buffer* b);

// Digit value of a hex character; every other byte gives 0.
constexpr std::array<uint8_t, 256> make_hex_digit_values() {
    std::array<uint8_t, 256> v{};
    for (int c = '0'; c <= '9'; c++) v[c] = (uint8_t)(c - '0');
    for (int c = 'a'; c <= 'f'; c++) v[c] = (uint8_t)(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; c++) v[c] = (uint8_t)(c - 'A' + 10);
    return v;
}
inline constexpr std::array<uint8_t, 256> hex_digit_value = make_hex_digit_values();

// Read 2/4/8/16 hex digits from *p, advancing it per digit read; a NUL
// before the last digit gives 0 with *p left after the digits read.
uint8_t read_u8_from_hex_str(const char** p);
int16_t read_i16_from_hex_str(const char** p);
int32_t read_i32_from_hex_str(const char** p);
int64_t read_i64_from_hex_str(const char** p);

// Text.
int64_t bappend_str(buffer* b, const char* s);
int64_t bappend_str_escaped(buffer* b, const char* s);
const char* escape_lua_string(const char* s);  // valid until the next call
int64_t bwrite_escaped_string(const uint8_t* src, buffer* b, int64_t n);
buffer* breadln(buffer* b, buffer* out);
