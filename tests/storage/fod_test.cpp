/*
 * Tests the serializer that writes Lua values as text and reads them back. The fixture opens a
 * fresh Lua state per test; write stringifies one stack slot into a buffer and checks the stack
 * height is unchanged, and reread parses text, writes the first value it pushed with flags 0 and
 * restores the stack, returning "<fail>" when nothing was read. Cases cover key order and quoting,
 * scalar forms, reader syntax, the metadata header, the binary, LZ4 and base64 flags, corrupt
 * blocks, cycles and depth limits, and typed arrays.
 */
#include "storage/fod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/buffer.h"
#include "script/lua.h"
#include "userdata/userdata.h"

namespace {

void* test_alloc(void*, void* ptr, size_t, size_t nsize, int, size_t) {
    // A zero new size frees the block and returns null; otherwise realloc grows, shrinks or, for a
    // null ptr, allocates.
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

struct Fod : testing::Test {
    lua_State* L = nullptr;
    void SetUp() override { L = lua_newstate(test_alloc, nullptr); }
    void TearDown() override { lua_close(L); }

    std::string write(int idx, uint32_t flags = 0) {
        buffer* b = create_buffer_2(0, 0);
        int top = lua_gettop(L);
        // Flags select the binary and compressed forms tested in FlagsRoundTrip; 0 gives plain
        // text.
        stringify_object(L, idx, b, 0, flags);
        EXPECT_EQ(lua_gettop(L), top);
        std::string s((const char*)b->data, (size_t)b->len);
        destroy_buffer(b);
        return s;
    }
    // Reads text; returns the number of values pushed.
    int read(const std::string& text) { return destringify_object(L, text.c_str(), (int64_t)text.size()); }
    // Reads text and writes the value back (flags 0), popping what was read.
    std::string reread(const std::string& text) {
        int top = lua_gettop(L);
        int n = read(text);
        if (n < 1) {
            lua_settop(L, top);
            return "<fail>";
        }
        // The first value read is at top+1; when a metadata table is also pushed it sits above it
        // and is discarded.
        std::string s = write(top + 1);
        lua_settop(L, top);
        return s;
    }
    void set(const char* k, lua_Integer v) {
        lua_pushinteger(L, v);
        // Sets the field on the table at the stack top, so callers must have that table on top.
        lua_setfield(L, -2, k);
    }
};

TEST_F(Fod, TableOrderAndKeyForms) {
    lua_newtable(L);
    lua_pushinteger(L, 1);
    lua_rawseti(L, -2, 1);
    lua_pushinteger(L, 2);
    lua_rawseti(L, -2, 2);
    set("x", 3);
    set("a b", 4);
    lua_pushinteger(L, 5);
    lua_rawseti(L, -2, 10);
    set("", 6);
    set("q\"\\", 7);
    set("_k9", 8);
    set("9k", 9);
    lua_pushnumber(L, 2.5);
    lua_pushinteger(L, 10);
    lua_rawset(L, -3);
    lua_pushinteger(L, -3);
    lua_pushinteger(L, 11);
    lua_rawset(L, -3);
    lua_pushboolean(L, 1);  // keys of other types are dropped
    lua_pushinteger(L, 12);
    lua_rawset(L, -3);
    // String keys come first in byte order, bare when they look like identifiers and quoted in
    // brackets otherwise; then the other numeric keys (-3, 2.5, 10); the sequence 1, 2 ends the
    // table positionally.
    std::string text = write(-1);
    EXPECT_EQ(text, "{[\"\"]=6,[\"9k\"]=9,_k9=8,[\"a b\"]=4,[\"q\\\"\\\\\"]=7,x=3,[-3]=11,[2.5]=10,[10]=5,1,2}");
    EXPECT_EQ(reread(text), text);
}

TEST_F(Fod, Scalars) {
    struct Case {
        void (*push)(lua_State*);
        const char* text;
        const char* back;  // written again after reading; nullptr: same
    };
    // Integral floats drop the fraction, infinities become 1e999, functions become nil, and string
    // bytes outside plain text are escaped as three decimal digits (0xC8 as \200, ']' as \093).
    const Case cases[] = {
        {[](lua_State* L) { lua_pushnumber(L, 3.0); }, "3", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, 0.1); }, "0.1", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, -2.5e-7); }, "-2.5e-07", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, 1e100); }, "1e+100", nullptr},
        {[](lua_State* L) { lua_pushinteger(L, INT64_MIN); }, "-9223372036854775808", nullptr},
        {[](lua_State* L) { lua_pushinteger(L, 42); }, "42", nullptr},
        {[](lua_State* L) { lua_pushboolean(L, 0); }, "false", nullptr},
        {[](lua_State* L) { lua_pushboolean(L, 1); }, "true", nullptr},
        {[](lua_State* L) { lua_pushnil(L); }, "nil", nullptr},
        {[](lua_State* L) { lua_pushcfunction(L, [](lua_State*) { return 0; }); }, "nil", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, HUGE_VAL); }, "1e999", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, -HUGE_VAL); }, "-1e999", nullptr},
        {[](lua_State* L) { lua_pushnumber(L, NAN); }, "nan", nullptr},
        {[](lua_State* L) { lua_pushlstring(L, "a\"b]c\n\xc8", 7); }, "\"a\\\"b\\093c\\n\\200\"", nullptr},
        {[](lua_State* L) { lua_pushlstring(L, "\0\x01\x7f]]", 5); }, "\"\\000\\001\\127\\093\\093\"", nullptr},
    };
    for (const Case& c : cases) {
        c.push(L);
        EXPECT_EQ(write(-1), c.text);
        lua_pop(L, 1);
        EXPECT_EQ(reread(c.text), c.back ? c.back : c.text) << c.text;
    }
    // 3.0 comes back as the integer 3.
    ASSERT_EQ(read("3"), 1);
    EXPECT_TRUE(lua_isinteger(L, -1));
    lua_pop(L, 1);
}

TEST_F(Fod, ReaderSyntax) {
    struct Case {
        const char* text;
        const char* back;  // "<fail>" when it does not read
    };
    // Keyword prefixes like nilx stay keys; whitespace is allowed before an element but not before
    // '}'; a trailing comma is fine; parsing stops at the first non-number character, so "0x10"
    // reads 0; an unknown escape \q gives a zero byte then q; nil values are dropped.
    const Case cases[] = {
        {"{nilx=1}", "{nilx=1}"},
        {"{userdata=1,truex=2}", "{truex=2,userdata=1}"},
        {"{ 1}", "{1}"},
        {"{1 }", "<fail>"},
        {"{ x=1}", "<fail>"},
        {"{1,}", "{1}"},
        {"{1,2", "<fail>"},
        {"{a=}", "<fail>"},
        {"{a,b=2}", "{b=2}"},  // a key without a value stores nothing
        {"{[\"k\"]=1,[2]=3,[1]=4}", "{k=1,4,3}"},
        {"  \n\t{x=\"\\9\\65\\066z\"}", "{x=\"\\009ABz\"}"},
        {"{s=\"a\\qb\"}", "{s=\"a\\000qb\"}"},
        {"\"unterminated", "<fail>"},
        {"", "<fail>"},
        {"12junk", "12"},
        {"{{{}}}", "{{{}}}"},
        {"unfod(\"{a=1}\")", "{a=1}"},
        {"{t=true,f=false,n=nil}", "{f=false,t=true}"},
        {"--[[fod]]\n", "<fail>"},
        {"--[[fod]]\n{v=1}", "{v=1}"},
        {"-1.5e3", "-1500"},
        {"0x10", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(reread(c.text), c.back) << c.text;
}

TEST_F(Fod, MetadataHeader) {
    const std::string raw = "--[[fod_format=\"raw\"]]\nabc";
    // Two values come back: the data, then a table built from the header's fields.
    ASSERT_EQ(read(raw), 2);
    EXPECT_STREQ(lua_tostring(L, -2), "abc");
    lua_getfield(L, -1, "fod_format");
    EXPECT_STREQ(lua_tostring(L, -1), "raw");
    lua_settop(L, 0);

    ASSERT_EQ(read("--[[fod,x=1]]\n{1}"), 2);
    lua_getfield(L, -1, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_settop(L, 0);

    struct Case {
        const char* text;
        int64_t len;
    };
    // A complete header's length includes the newline after "]]"; an unterminated "--[[fod" spans
    // the whole text, and "--[[fo" or plain text has none.
    const Case cases[] = {{"--[[fod]]\nx", 10}, {"--[[fod]]x", 9}, {"--[[fod", 7}, {"--[[fo", 0}, {"{}", 0},
                          {"--[[fod a=1", 11}};
    for (const Case& c : cases) EXPECT_EQ(find_metadata_length(c.text, (int64_t)strlen(c.text)), c.len) << c.text;

    // Text without a header still yields one table.
    EXPECT_EQ(destringify_object_metadata(L, "{1}"), 1);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_settop(L, 0);
}

TEST_F(Fod, FlagsRoundTrip) {
    lua_newtable(L);
    set("a", 1);
    // The 9 bytes include a NUL, a quote and "]]", which the plain form must escape.
    lua_pushlstring(L, "bytes\0\"]]", 9);
    lua_setfield(L, -2, "s");
    lua_newtable(L);
    set("deep", 2);
    lua_setfield(L, -2, "t");
    const std::string plain = write(-1);
    EXPECT_EQ(plain, "{a=1,s=\"bytes\\000\\\"\\093\\093\",t={deep=2}}");
    // Each flag mix must change the text yet read back to the plain form, including LZ4 over
    // binary strings.
    for (uint32_t flags : {FOD_FLAG_BINARY_STRINGS, FOD_FLAG_LZ4, FOD_FLAG_BASE64, FOD_FLAG_LZ4 | FOD_FLAG_BASE64,
                           FOD_FLAG_LZ4 | FOD_FLAG_BINARY_STRINGS}) {
        std::string text = write(-1, flags);
        EXPECT_NE(text, plain) << flags;
        EXPECT_EQ(reread(text), plain) << flags;
        if (flags & FOD_FLAG_BASE64) {
            EXPECT_EQ(text.rfind("unfod(\"b64:", 0), 0u);
            EXPECT_EQ(text.substr(text.size() - 2), "\")");
        }
        if (flags == FOD_FLAG_LZ4) {
            EXPECT_EQ(text.compare(0, 4, std::string("lz4\0", 4)), 0);
        }
        // Inside a table too.
        std::string wrapped = "{v=" + text + "}";
        EXPECT_EQ(reread(wrapped), "{v=" + plain + "}") << flags;
    }
    // The text form never holds "]]".
    EXPECT_EQ(plain.find("]]"), std::string::npos);
}

TEST_F(Fod, CorruptBlocksFail) {
    // An "str" block whose four-byte length field claims more bytes than follow.
    std::string str_block("str\0\x05\0\0\0abc", 11);  // claims 5 bytes, has 3
    std::string lz4_block("lz4\0\x40\0\0\0\x10\0\0\0", 12);
    // "@" is outside the base64 alphabet, and an empty b64 payload has nothing to read.
    const std::string cases[] = {str_block, lz4_block, "{v=" + str_block + "}", "b64:@@@@\"", "unfod(\"b64:\")"};
    for (const std::string& c : cases) EXPECT_EQ(reread(c), "<fail>") << c;

    // Sizes that disagree are logged and fail.
    lua_pushlstring(L, "{x=1}", 5);
    std::string good = write(-1, FOD_FLAG_LZ4);
    lua_pop(L, 1);
    // Bumps one byte of the LZ4 block header so the recorded sizes no longer match.
    good[8] = (char)(good[8] + 1);
    EXPECT_EQ(reread(good), "<fail>");
}

TEST_F(Fod, CyclesAndDepthAreBounded) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "self");
    set("n", 1);
    // A table reached again while still being written becomes nil instead of recursing forever.
    EXPECT_EQ(write(-1), "{n=1,self=nil}");
    lua_pop(L, 1);

    // A shared (not cyclic) table is written wherever it appears.
    lua_newtable(L);
    lua_newtable(L);
    set("v", 7);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "a");
    lua_setfield(L, -2, "b");
    EXPECT_EQ(write(-1), "{a={v=7},b={v=7}}");
    lua_pop(L, 1);

    std::string deep;
    for (int i = 0; i < 1000; i++) deep += "{";
    for (int i = 0; i < 1000; i++) deep += "}";
    // 1000 nested braces exceed the reader's depth limit, so the read fails.
    EXPECT_EQ(reread(deep), "<fail>");

    // A chain deeper than the bound is cut with nil.
    lua_newtable(L);
    int top = lua_gettop(L);
    lua_pushvalue(L, top);
    // Builds a chain of FOD_MAX_DEPTH + 10 tables linked by "in"; lua_remove keeps only the newest
    // table above the root.
    for (int i = 0; i < FOD_MAX_DEPTH + 10; i++) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "in");
        lua_remove(L, -2);
    }
    lua_settop(L, top);
    std::string chain = write(top);
    // The writer emits exactly FOD_MAX_DEPTH braces and writes the link past the limit as nil.
    EXPECT_EQ((int)std::count(chain.begin(), chain.end(), '{'), FOD_MAX_DEPTH);
    EXPECT_NE(chain.find("in=nil"), std::string::npos);
    lua_settop(L, 0);
}

TEST_F(Fod, TypedArrays) {
    userdata_header* u = create_userdata(L, "u8", 1, 3, 1, 1, nullptr);
    ASSERT_TRUE(u);
    uint8_t* d = userdata_data(u);
    d[0] = 1;
    d[1] = 2;
    d[2] = 255;
    // u8 data is written as a count and the bytes in hex.
    EXPECT_EQ(write(-1), "userdata(\"u8\",3,\"0102ff\")");
    EXPECT_EQ(reread("userdata(\"u8\",3,\"0102ff\")"), "userdata(\"u8\",3,\"0102ff\")");
    // Binary userdata under LZ4 is an "lz4\0" block; without LZ4 it is an "fxu\0" block, readable
    // inside a table too.
    std::string packed = write(-1, FOD_FLAG_BINARY_USERDATA | FOD_FLAG_LZ4);
    EXPECT_EQ(packed.compare(0, 4, std::string("lz4\0", 4)), 0);
    EXPECT_EQ(reread(packed), "userdata(\"u8\",3,\"0102ff\")");
    std::string fxu = write(-1, FOD_FLAG_BINARY_USERDATA);
    EXPECT_EQ(fxu.compare(0, 4, std::string("fxu\0", 4)), 0);
    EXPECT_EQ(reread("{" + fxu + "}"), "{userdata(\"u8\",3,\"0102ff\")}");
    lua_pop(L, 1);

    userdata_header* f = create_userdata(L, "f64", 2, 2, 2, 1, nullptr);
    ASSERT_TRUE(f);
    double vals[4] = {0.5, 1, 2, 3};
    memcpy(userdata_data(f), vals, sizeof vals);
    // f64 data carries both dimensions and a comma list of shortest decimal values.
    EXPECT_EQ(write(-1), "userdata(\"f64\",2,2,\"0.5,1,2,3\")");
    EXPECT_EQ(reread(write(-1)), "userdata(\"f64\",2,2,\"0.5,1,2,3\")");
    lua_pop(L, 1);

    struct Case {
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"i16", "userdata(\"i16\",2,\"ffff8000\")"},
        {"i32", "userdata(\"i32\",1,\"80000000\")"},
        {"i64", "userdata(\"i64\",1,\"00000001ffffffff\")"},
    };
    // Each text must read and write back unchanged.
    for (const Case& c : cases) EXPECT_EQ(reread(c.text), c.text) << c.type;
}

}  // namespace
