// Fetched bytes to values: the text cleaner's byte-order-mark table, and the
// converter's choice between text, object data, PNG and plain bytes.
#include "api/api_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "gfx/png_glue.h"
#include "script/lauxlib.h"
#include "storage/fod.h"
#include "userdata/userdata.h"

namespace {

buffer* buf(const std::string& s) {
    buffer* b = create_buffer_2((int64_t)s.size(), 0);
    bwrite(s.data(), 1, (int64_t)s.size(), b);
    return b;
}

std::string clean(const std::string& s) {
    buffer* in = buf(s);
    buffer* out = clean_windows_text_file(in);
    std::string r((const char*)out->data, (size_t)out->len);
    destroy_buffer(in);
    destroy_buffer(out);
    return r;
}

TEST(Convert, CleanerMarks) {
    using S = std::string;
    const struct {
        S in, want;
    } cases[] = {
        {"a\r\nb\r", "a\nb"},                                          // plain bytes
        {S("\xEF\xBB\xBF") + "x\r\n", "x\n"},                          // UTF-8 mark
        {S("\xEF\xBB") + "x", S("\xEF\xBB") + "x"},                    // not a mark
        {S("\xEF\xBB\xBF"), ""},                                       // the mark alone
        {S("\xFF\xFE") + S("h\0i\0\r\0\n\0", 8), "hi\n"},              // UTF-16 LE
        {S("\xFE\xFF") + S("\0h\0i\0\r", 6), "hi"},                    // UTF-16 BE
        {S("\xFE\xFF\0\0", 4) + "z", S("\xFE\xFF\0\0", 4) + "z"},      // not a mark
        {S("\xFF\xFE\0\0", 4) + S("A\0\0\0\r\0\0\0B\0\0\0", 12), "AB"}, // UTF-32 LE
        {S("\0\0\xFE\xFF", 4) + S("\0\0\0A\0\0\0B", 8), "AB"},          // UTF-32 BE
        {S("\0\0\xFE", 3) + "q", S("\0\0\xFE", 3) + "q"},              // not a mark
        {S("\xFF\xFE") + S("\x41\x01", 2), "A"},                       // above 255: low byte
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(clean_windows_text_file(nullptr), nullptr);
}

struct Fetched : testing::Test {
    lua_State* L = nullptr;
    void SetUp() override {
        L = luaL_newstate();
        add_userdata_metatable_functions(L);
    }
    void TearDown() override { lua_close(L); }
    // Converts bytes named name; returns the count and the values as object text.
    std::string convert(const std::string& bytes, const char* name, int* n) {
        buffer* b = buf(bytes);
        const int top = lua_gettop(L);
        *n = unfod_from_fetched_buffer(L, b, name);
        destroy_buffer(b);
        EXPECT_EQ(lua_gettop(L), top + *n);
        std::string out;
        for (int i = top + 1; i <= top + *n; i++) {
            buffer* t = create_buffer_2(0, 0);
            stringify_object(L, i, t, 0, 0);
            out += std::string((const char*)t->data, (size_t)t->len) + ";";
            destroy_buffer(t);
        }
        lua_settop(L, top);
        return out;
    }
};

TEST_F(Fetched, KindByExtensionAndHeader) {
    const struct {
        std::string bytes;
        const char* name;
        int n;
        const char* want;
    } cases[] = {
        {"a\r\nb", "/x/notes.TXT", 1, "\"a\\nb\";"},
        {"a\r\nb", "/x/data.dat", 1, "\"a\\013\\nb\";"},  // carriage return kept
        {"--[[fod]]\n{1,2}", "/x/a.txt", 2, "{1,2};{};"},
        {"-- fernwick object data\n{k=1}", "/x/a.dat", 1, "{k=1};"},
        {"{3}", "/x/a.fod", 1, "{3};"},
        {"{3}", "/x/a.dat", 1, "\"{3}\";"},
        {"--[[fod]]\n", "/x/a.fod", 0, ""},
        {"junk", "/x/a.png", 0, ""},
        {"abc", "/x/a", 1, "\"abc\";"},
    };
    for (const auto& c : cases) {
        int n = -1;
        const std::string got = convert(c.bytes, c.name, &n);
        EXPECT_EQ(n, c.n) << c.name << " " << c.bytes;
        EXPECT_EQ(got, c.want) << c.name << " " << c.bytes;
    }
    // An extension of 64 bytes or more matches no kind: bytes as they are.
    int n = 0;
    EXPECT_EQ(convert("a\r", ("/x/a." + std::string(70, 't')).c_str(), &n), convert("a\r", "/x/a.bin", &n));
}

// Stored object data is binary: an LZ4 length byte of 13 must survive a
// text extension (it was cut out by the carriage-return cleaning).
TEST_F(Fetched, ObjectDataInTextFileIsNotCleaned) {
    lua_pushstring(L, "print(1)\n");  // packs to an LZ4 block of 13 bytes
    buffer* text = create_buffer_2(0, 0);
    bappend_str(text, "--[[fod]]\n");
    text->pos = text->len;
    stringify_object(L, -1, text, 0, FOD_FLAG_BINARY_USERDATA | FOD_FLAG_LZ4);
    lua_pop(L, 1);
    int n = 0;
    const std::string got = convert(std::string((const char*)text->data, (size_t)text->len), "/x/main.lua", &n);
    destroy_buffer(text);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(got, "\"print(1)\\n\";{};");
}

TEST_F(Fetched, PngIsRgbWords) {
    const uint8_t px[8] = {0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC, 0xFF};  // alpha dropped
    buffer* png = create_buffer_2(0, 0);
    ASSERT_EQ(LodePNG_encode32_pbuffer(px, 2, 1, png), 0u);
    int n = 0;
    const std::string got = convert(std::string((const char*)png->data, (size_t)png->len), "/x/i.PNG", &n);
    destroy_buffer(png);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(got, "userdata(\"i32\",2,1,\"0011223300aabbcc\");");
}

}  // namespace
