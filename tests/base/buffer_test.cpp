/*
 * Exercises the byte buffer: creation and the global allocation counters, the doubling growth
 * rule, binary and hex readers and writers, text escaping, line reading, cropping and loading from
 * a file. Tests build buffers with create_buffer_2 or the make helper and drive them through the
 * functions under test. They then check len, pos, size and the bytes, and destroy what they made.
 * Several tests compare the global counters before and after, so they rely on every buffer created
 * inside the test being destroyed before the final checks.
 */
#include "base/buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Copies exactly len bytes from data, so embedded NULs are kept and any bytes between len and size
// are left out.
std::string contents(const buffer* b) { return std::string((const char*)b->data, (size_t)b->len); }

// Writes s at pos, then rewinds pos to 0 so readers start at the first byte while len stays
// s.size(); the tag defaults to 1.
buffer* make(const std::string& s, int tag = 1) {
    buffer* b = create_buffer_2(0, tag);
    bwrite(s.data(), 1, (int64_t)s.size(), b);
    b->pos = 0;
    return b;
}

TEST(Buffer, CreationSizesAndCounters) {
    // Baselines are read first because buffers made elsewhere may already be counted, so every
    // later check is relative.
    int64_t alloc0 = get_total_buffer_allocation();
    int32_t n0 = get_total_num_buffers();
    int32_t g0 = buffer_group_count[33];

    // A negative size still yields a 1-byte allocation holding only the terminator, and tag 33 is
    // counted in buffer_group_count[33].
    buffer* a = create_buffer_2(-5, 33);
    EXPECT_EQ(a->size, 1u);
    EXPECT_STREQ(to_cstr(a), "");
    buffer* s = create_buffer_from_str("hello");
    // From a string the size is length plus 2 (5 gives 7) and pos is left at the end, while
    // copying a buffer rewinds pos to 0 and sizes the same 5 bytes at 8.
    EXPECT_EQ(s->size, 7u);
    EXPECT_EQ(s->tag, BUFTAG_STR_COPY);
    EXPECT_EQ(s->len, 5);
    EXPECT_EQ(s->pos, 5);
    buffer* c = create_buffer_from_buffer(s);
    EXPECT_EQ(c->size, 8u);
    EXPECT_EQ(c->tag, BUFTAG_BUF_COPY);
    EXPECT_EQ(c->pos, 0);
    EXPECT_EQ(contents(c), "hello");
    buffer* d = create_buffer_from_buffer_2(s, 40);
    EXPECT_EQ(d->tag, 40);

    EXPECT_EQ(get_total_num_buffers(), n0 + 4);
    EXPECT_EQ(buffer_group_count[33], g0 + 1);
    // The allocation total is the sum of the four current sizes: 1 + 7 + 8 + 8.
    EXPECT_EQ(get_total_buffer_allocation(), alloc0 + 1 + 7 + 8 + 8);

    // Growth is counted too.
    for (int i = 0; i < 10; i++) bwrite_uint8('x', a);
    // Ten single-byte writes grow a from 1 through 4 and 10 to 22, so only a's term changes.
    EXPECT_EQ(get_total_buffer_allocation(), alloc0 + 22 + 7 + 8 + 8);

    for (buffer* b : {a, s, c, d}) destroy_buffer(b);
    // Destroying null must leave every counter untouched.
    destroy_buffer(nullptr);
    EXPECT_EQ(get_total_num_buffers(), n0);
    EXPECT_EQ(buffer_group_count[33], g0);
    EXPECT_EQ(get_total_buffer_allocation(), alloc0);
}

// Tags outside 0..127 are counted at the nearer end: 500 under 127 and -3 under 0, and destroying
// the buffer decrements that same slot.
TEST(Buffer, OutOfRangeTagsAreClamped) {
    int32_t hi = buffer_group_count[127], lo = buffer_group_count[0];
    buffer* a = create_buffer_2(0, 500);
    buffer* b = create_buffer_2(0, -3);
    EXPECT_EQ(buffer_group_count[127], hi + 1);
    EXPECT_EQ(buffer_group_count[0], lo + 1);
    destroy_buffer(a);
    destroy_buffer(b);
    EXPECT_EQ(buffer_group_count[127], hi);
    EXPECT_EQ(buffer_group_count[0], lo);
}

// The rule these cases show: a write ending at end needs end + 1 bytes for the terminator, and if
// that exceeds size the buffer becomes 2 * (end + 1). Initial 10 gives size 11, so 10 bytes fit
// exactly, while 11 bytes need 12 and grow to 24.
TEST(Buffer, GrowthRule) {
    struct Case {
        int64_t initial;  // create_buffer_2 size
        std::vector<int> writes;  // byte counts written in turn
        uint64_t size;    // resulting allocation
    };
    const Case cases[] = {
        {0, {10}, 22},          // 1 byte -> 2 * (10 + 1)
        {0, {1}, 4},            // needs 2 bytes, has 1
        {10, {10}, 11},         // exactly fits with the NUL slot
        {10, {11}, 24},
        {0, {1, 1, 1, 1}, 10},  // 1 -> 4; end 4 needs 5 -> 10
        {0, {3, 5}, 18},        // 1 -> 8 -> end 8 needs 9 -> 18
    };
    for (const Case& c : cases) {
        buffer* b = create_buffer_2(c.initial, 0);
        size_t total = 0;
        for (int n : c.writes) {
            std::string s((size_t)n, 'q');
            EXPECT_EQ(bwrite(s.data(), 1, n, b), n);
            total += (size_t)n;
        }
        EXPECT_EQ(b->len, (int32_t)total);
        // Grown bytes past the data are zero.
        for (uint64_t i = total; i < b->size; i++) ASSERT_EQ(b->data[i], 0) << i;
        EXPECT_EQ(b->size, c.size) << c.initial;
        destroy_buffer(b);
    }
    // ballocate grows the same way and never shrinks.
    buffer* b = create_buffer_2(0, 0);
    // ballocate returns 0 on success and uses the same rule: 99 needs 100 > 1, giving 200; a
    // smaller request afterwards leaves size at 200.
    EXPECT_EQ(ballocate(b, 99), 0);
    EXPECT_EQ(b->size, 200u);
    ballocate(b, 5);
    EXPECT_EQ(b->size, 200u);
    destroy_buffer(b);
}

TEST(Buffer, GrowthSequenceOfSingleBytes) {
    buffer* b = create_buffer_2(0, 0);
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 12; i++) {
        bwrite_uint8((uint8_t)i, b);
        sizes.push_back(b->size);
    }
    // end 1 needs 2 > 1 -> 4; end 4 needs 5 -> 10; end 10 needs 11 -> 22.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{4, 4, 4, 10, 10, 10, 10, 10, 10, 22, 22, 22}));
    destroy_buffer(b);
}

TEST(Buffer, BinaryWritersAndReaders) {
    buffer* b = create_buffer_2(0, 0);
    EXPECT_EQ(bwrite_uint8(0xAB, b), 1);
    EXPECT_EQ(bwrite_uint16(0x1234, b), 2);
    EXPECT_EQ(bwrite_uint32(0xDEADBEEF, b), 4);
    EXPECT_EQ(bwrite_uint32_big_endian(0x01020304, b), 4);
    // Expected bytes: the uint8, then the uint16 and uint32 least significant byte first, then the
    // big-endian writer with its most significant byte first, 1 + 2 + 4 + 4 = 11 bytes in all.
    EXPECT_EQ(contents(b), std::string("\xAB\x34\x12\xEF\xBE\xAD\xDE\x01\x02\x03\x04", 11));
    // A null source or a negative count writes nothing and returns 0.
    EXPECT_EQ(bwrite(nullptr, 0, 5, b), 0);
    EXPECT_EQ(bwrite("xy", 1, -1, b), 0);
    EXPECT_EQ(b->len, 11);

    // Overwrite in the middle keeps len.
    b->pos = 1;
    bwrite_uint16(0xFFFF, b);
    EXPECT_EQ(b->len, 11);
    // pos moves past the two overwritten bytes to 3 while len stays 11, because the write ended
    // inside the existing data.
    EXPECT_EQ(b->pos, 3);

    b->pos = 0;
    EXPECT_EQ(bread_uint8(b), 0xAB);
    EXPECT_EQ(bread_uint16(b), 0xFFFF);
    EXPECT_EQ(bread_uint32(b), 0xDEADBEEFu);
    EXPECT_EQ(bread_uint32_big_endian(b), 0x01020304u);
    // The reads consume 1 + 2 + 4 + 4 bytes and stop at len 11; the second value is 0xFFFF because
    // the overwrite replaced 0x1234.
    EXPECT_EQ(b->pos, 11);
    destroy_buffer(b);
}

TEST(Buffer, ReadersAtEndOfData) {
    // Each reader with exactly one byte too few: returns 0, pos unchanged.
    struct Case {
        const char* name;
        int avail;
        uint64_t (*read)(buffer*);
    };
    // Each avail is one byte short of what its reader needs; the hex reader needs two text digits.
    const Case cases[] = {
        {"u8", 0, [](buffer* b) -> uint64_t { return bread_uint8(b); }},
        {"u16", 1, [](buffer* b) -> uint64_t { return bread_uint16(b); }},
        {"u32", 3, [](buffer* b) -> uint64_t { return bread_uint32(b); }},
        {"u32be", 3, [](buffer* b) -> uint64_t { return bread_uint32_big_endian(b); }},
        {"hex8", 1, [](buffer* b) -> uint64_t { return bread_uint8_hex(b); }},
    };
    for (const Case& c : cases) {
        // The five 'z' bytes only place the cursor at 5; the 0xff bytes after it are the
        // incomplete value.
        buffer* b = make("zzzzz" + std::string((size_t)c.avail, '\xff'));
        b->pos = 5;
        EXPECT_EQ(c.read(b), 0u) << c.name;
        EXPECT_EQ(b->pos, 5) << c.name;
        destroy_buffer(b);
    }
    buffer* b = make("abcdef");
    b->pos = 4;
    char dst[16] = {};
    // Only the two bytes after pos 4 remain, so the read returns 2, copies "ef" and moves pos to
    // len.
    EXPECT_EQ(bread(dst, 4, 3, b), 2);
    EXPECT_STREQ(dst, "ef");
    EXPECT_EQ(b->pos, 6);
    // At len, and with a negative second argument, nothing is read and 0 comes back.
    EXPECT_EQ(bread(dst, 1, 5, b), 0);
    EXPECT_EQ(bread(dst, -1, 5, b), 0);
    destroy_buffer(b);
}

TEST(Buffer, HexWriters) {
    struct Case {
        int width;
        int64_t v;
        const char* text;
    };
    // Values print as their low width bits in two's complement, lowercase and zero padded: -1 at
    // width 16 is "ffff", and 0x12345 loses its top digit to give "2345".
    const Case cases[] = {
        {64, 1, "0000000000000001"},
        {64, -1, "ffffffffffffffff"},
        {64, (int64_t)0x0123456789abcdefLL, "0123456789abcdef"},
        {64, INT64_MIN, "8000000000000000"},
        {32, -2, "fffffffe"},
        {32, 0x7fffffff, "7fffffff"},
        {16, -1, "ffff"},
        {16, 0x12345, "2345"},
        {16, 0, "0000"},
    };
    for (const Case& c : cases) {
        buffer* b = make("ab");
        b->pos = 0;  // hex writers append regardless of pos
        int n = c.width == 64 ? bwrite_int64_as_hex(c.v, b)
              : c.width == 32 ? bwrite_int32_as_hex((int32_t)c.v, b)
                              : bwrite_int16_as_hex((int32_t)c.v, b);
        EXPECT_EQ(n, (int)strlen(c.text));
        EXPECT_EQ(contents(b), std::string("ab") + c.text);
        // After the append pos sits at the new end and a terminator follows the data.
        EXPECT_EQ(b->pos, b->len);
        EXPECT_EQ(b->data[b->len], 0);
        destroy_buffer(b);
    }
    // The 8-bit writer writes at pos and leaves len alone when inside.
    buffer* b = make("wxyz");
    b->pos = 1;
    // The two hex digits overwrite 'x' and 'y' at offsets 1 and 2, so len stays 4 and pos moves to
    // 3.
    EXPECT_EQ(bwrite_uint8_as_hex(0x9c, b), 2);
    EXPECT_EQ(contents(b), "w9cz");
    EXPECT_EQ(b->pos, 3);
    b->pos = 1;
    EXPECT_EQ(bread_uint8_hex(b), 0x9c);
    destroy_buffer(b);
}

TEST(Buffer, HexStringReaders) {
    struct Case {
        const char* text;
        int digits;
        int64_t value;
        int advance;
    };
    // Each reader takes a fixed digit count: 2, 4, 8 or 16. Results for 4, 8 and 16 digits are
    // signed, so "8000" reads as -32768, and upper-case digits are accepted. When the text ends
    // early the result is 0 but the pointer still moves past what it saw: "f" with 2 digits gives
    // 0 and an advance of 1.
    const Case cases[] = {
        {"ff", 2, 255, 2},
        {"A0zz", 2, 160, 2},
        {"f", 2, 0, 1},
        {"ffff", 4, -1, 4},
        {"7fff", 4, 32767, 4},
        {"8000", 4, -32768, 4},
        {"ff", 4, 0, 2},
        {"", 4, 0, 0},
        {"80000000", 8, INT32_MIN, 8},
        {"7FFFFFFF", 8, INT32_MAX, 8},
        {"1234567", 8, 0, 7},
        {"ffffffffffffffff", 16, -1, 16},
        {"0123456789ABCDEF", 16, 0x0123456789abcdefLL, 16},
        {"gg", 2, 0, 2},  // non-digits read as 0
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        int64_t v = c.digits == 2   ? read_u8_from_hex_str(&p)
                  : c.digits == 4   ? read_i16_from_hex_str(&p)
                  : c.digits == 8   ? read_i32_from_hex_str(&p)
                                    : read_i64_from_hex_str(&p);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.advance) << c.text;
    }
}

TEST(Buffer, AppendAndEscapedText) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Quote, backslash, control bytes and bytes of 128 and up become a backslash and three decimal
    // digits (quote is 034, the two bytes of 'é' are 195 and 169); 0x7f and printable ASCII pass
    // through. The return value is the number of bytes appended.
    const Case cases[] = {
        {"plain", "plain"},
        {"\"", "\\034"},
        {"a\\b", "a\\092b"},
        {"\n", "\\010"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\\195\\169"},
        {"\x01 ~", "\\001 ~"},
    };
    for (const Case& c : cases) {
        buffer* b = make("[");
        EXPECT_EQ(bappend_str_escaped(b, c.in.c_str()), (int64_t)c.out.size()) << c.in;
        EXPECT_EQ(contents(b), "[" + c.out);
        EXPECT_EQ(b->data[b->len], 0);
        destroy_buffer(b);
        // escape_lua_string must produce the same text as the buffer version.
        EXPECT_EQ(std::string(escape_lua_string(c.in.c_str())), c.out);
    }
    // The shared buffer forgets its previous text.
    escape_lua_string("a long string here");
    // It returns text from one reused buffer, so a short result after a long one must show no
    // leftover bytes.
    EXPECT_STREQ(escape_lua_string("x"), "x");

    buffer* b = make("ab");
    b->pos = 0;
    // bappend_str appends at len even with pos at 0; a null string appends nothing and returns 0.
    EXPECT_EQ(bappend_str(b, "cd"), 2);
    EXPECT_EQ(bappend_str(b, nullptr), 0);
    EXPECT_STREQ(to_cstr(b), "abcd");
    destroy_buffer(b);
}

TEST(Buffer, ObjectDataStringEscape) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Quote, backslash and newline get short escapes; ']', other control bytes, NUL, 0x7f and high
    // bytes become three decimal digits; space and '~' pass through.
    const Case cases[] = {
        {"abc", "abc"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {"]", "\\093"},
        {"a]]b", "a\\093\\093b"},
        {"\r\t", "\\013\\009"},
        {std::string("\0", 1), "\\000"},
        {"\x7f\xff", "\\127\\255"},
        {"~ ", "~ "},
    };
    for (const Case& c : cases) {
        buffer* b = make("<");
        // pos 1 is the end of "<", so the escaped text appends after it.
        b->pos = 1;
        EXPECT_EQ(bwrite_escaped_string((const uint8_t*)c.in.data(), b, (int64_t)c.in.size()),
                  (int64_t)c.out.size()) << c.out;
        EXPECT_EQ(contents(b), "<" + c.out);
        destroy_buffer(b);
    }
    buffer* b = make("x");
    // A zero length or a null buffer writes nothing and returns 0.
    EXPECT_EQ(bwrite_escaped_string((const uint8_t*)"q", b, 0), 0);
    EXPECT_EQ(bwrite_escaped_string((const uint8_t*)"q", nullptr, 1), 0);
    EXPECT_EQ(contents(b), "x");
    destroy_buffer(b);
}

TEST(Buffer, ReadLine) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // lines read until pos reaches len
    };
    // "\n" and "\r\n" end a line, but a lone '\r' stays in the text, as in "a\rb" and "\r\r\n"
    // giving "\r". A final newline adds no empty line.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"\r", {"\r"}},
        {"x\n\ny", {"x", "", "y"}},
        {"end\r\n", {"end"}},
        {"\r\r\n", {"\r"}},
    };
    for (const Case& c : cases) {
        buffer* b = make(c.text);
        std::vector<std::string> got;
        // The loop stops once pos reaches len, so a trailing terminator must be consumed by the
        // last breadln.
        while (b->pos < b->len) {
            buffer* line = breadln(b, nullptr);
            // Given null, breadln returns a newly made BUFTAG_LINE buffer that the caller
            // destroys.
            EXPECT_EQ(line->tag, BUFTAG_LINE);
            EXPECT_EQ(line->data[line->len], 0);
            got.push_back(contents(line));
            destroy_buffer(line);
        }
        EXPECT_EQ(got, c.lines) << c.text;
        // At the end an empty line comes back.
        buffer* line = breadln(b, nullptr);
        EXPECT_EQ(line->len, 0);
        destroy_buffer(line);
        destroy_buffer(b);
    }
}

TEST(Buffer, ReadLineIntoReusedBufferLeavesNoStaleBytes) {
    buffer* b = make("a much longer first line\nab\n");
    buffer* out = create_buffer_2(0, 5);
    breadln(b, out);
    EXPECT_STREQ(to_cstr(out), "a much longer first line");
    breadln(b, out);
    EXPECT_EQ(out->len, 2);
    EXPECT_EQ(out->pos, 2);
    // The shorter line must reset len and pos to 2 and put a terminator at 2, so reading data as a
    // C string shows no bytes from the longer first line.
    EXPECT_STREQ((const char*)out->data, "ab");
    destroy_buffer(out);
    destroy_buffer(b);
}

TEST(Buffer, Crop) {
    struct Case {
        int64_t start, count;
        int32_t pos_before;
        std::string result;
        int32_t pos_after;
    };
    // bcrop keeps count bytes from start, cut at len, and moves pos back by start, clamped to
    // 0..new length: pos 4 with start 2 gives 2, and pos 6 with start 2 gives 4.
    const Case cases[] = {
        {0, 3, 5, "abc", 3},    // pos clamped to the new length
        {2, 3, 4, "cde", 2},
        {2, 100, 6, "cdef", 4},
        {6, 1, 3, "", 0},       // start == len empties
        {9, 1, 3, "", 0},
        {1, 0, 3, "", 0},       // count < 1 empties
        {4, 2, 1, "ef", 0},     // cursor inside the dropped front lands at 0
        {-1, 2, 3, "abcdef", 3},  // negative start: nothing
    };
    for (const Case& c : cases) {
        buffer* b = make("abcdef");
        b->pos = c.pos_before;
        bcrop(b, c.start, c.count);
        EXPECT_EQ(contents(b), c.result) << c.start << "," << c.count;
        EXPECT_EQ(b->pos, c.pos_after) << c.start << "," << c.count;
        // Bytes freed by the crop must be zeroed up to size; the check is skipped for the cases
        // that empty the buffer or leave it alone.
        if (c.start >= 0 && !c.result.empty()) {
            for (uint64_t i = (uint64_t)b->len; i < b->size; i++) ASSERT_EQ(b->data[i], 0);
        }
        destroy_buffer(b);
    }
}

TEST(Buffer, ClearAndFromFile) {
    buffer* b = make("abc");
    bclear(b);
    bclear(nullptr);
    EXPECT_EQ(b->len, 0);
    EXPECT_EQ(b->pos, 0);
    // to_cstr of null is null, and a cleared buffer reads as "".
    EXPECT_EQ(to_cstr(nullptr), nullptr);
    EXPECT_STREQ(to_cstr(b), "");
    destroy_buffer(b);

    EXPECT_EQ(create_buffer_from_file("/nonexistent/dir/file"), nullptr);
    // A file larger than one read chunk comes back whole.
    std::string path = testing::TempDir() + "buffer_file_test.bin";
    std::string data;
    // The byte pattern varies, so a chunk copied to the wrong offset would change the contents.
    for (int i = 0; i < 40000; i++) data.push_back((char)(i * 7 + (i >> 8)));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    buffer* fb = create_buffer_from_file(path.c_str());
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->tag, BUFTAG_FILE);
    // A loaded file leaves pos at the end of its data, not at 0.
    EXPECT_EQ(fb->pos, (int32_t)data.size());
    EXPECT_EQ(contents(fb), data);
    destroy_buffer(fb);
    remove(path.c_str());
}

}  // namespace
