// Binary chunks: writer and loader round trips, header checks, truncated
// and corrupt input refused with the stock messages.
#include <gtest/gtest.h>

#include <random>

#include "cc_util.h"

namespace {

const char* const k_sources[] = {
    "local a, b = 1, 2.5 return a + b, 'str', nil, true, false",
    "local function f(x, ...) local t = {...} return x * #t end return f(3, 1, 2, 3)",
    "local up = 10 local function g() up += 1 return up end g() return g(), 0b101",
    "local s = '' for i = 1, 5 do s ..= i end return s, 'a long string constant of more than forty bytes'",
    "local function it(t, i) i = i + 1 if t[i] then return i, t[i] end end\n"
    "local t = {} for k, v in it, {1, 2, 3}, 0 do t[#t + 1] = v * 2 end return t[1], t[3], 1e100, -0.5",
};

int writer(lua_State*, const void* p, size_t sz, void* ud) {
    ((std::string*)ud)->append((const char*)p, sz);
    return 0;
}

std::string dump(const std::string& src, int strip) {
    cc_test::state s;
    EXPECT_EQ(cc_test::load(s.L, src, "=t", "t"), LUA_OK);
    std::string out;
    EXPECT_EQ(luaU_dump(s.L, cc_test::top_proto(s.L), writer, &out, strip), 0);
    return out;
}

// Status of loading bytes as a binary chunk, and the message.
int load_bin(const std::string& bytes, std::string* msg, const char* name = "=t") {
    cc_test::state s;
    int st = cc_test::load(s.L, bytes, name, "b");
    *msg = st == LUA_OK ? "" : lua_tostring(s.L, -1);
    return st;
}

std::string run_loaded(lua_State* L) {
    int top = lua_gettop(L) - 1;
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) return std::string("error: ") + lua_tostring(L, -1);
    std::string r;
    for (int i = top + 1; i <= lua_gettop(L); i++) {
        if (i > top + 1) r += ", ";
        r += cc_test::value_text(L, i);
    }
    return r;
}

TEST(cc_chunk, round_trip) {
    for (const char* src : k_sources) {
        for (int strip = 0; strip <= 1; strip++) {
            std::string bytes = dump(src, strip);
            cc_test::state s;
            // fed in small pieces to cross reader boundaries
            ASSERT_EQ(cc_test::load(s.L, bytes, "=t", "b", 7), LUA_OK) << src;
            std::string again;
            EXPECT_EQ(luaU_dump(s.L, cc_test::top_proto(s.L), writer, &again, strip), 0);
            EXPECT_EQ(again, bytes) << src;
            if (!strip) {
                cc_test::state t;
                ASSERT_EQ(cc_test::load(t.L, src, "=t", "t"), LUA_OK);
                EXPECT_EQ(cc_listing(cc_test::top_proto(s.L), true), cc_listing(cc_test::top_proto(t.L), true));
            }
            std::string expect = cc_test::run(src);
            EXPECT_EQ(expect.rfind("error:", 0), std::string::npos) << expect;
            EXPECT_EQ(run_loaded(s.L), expect) << src;
        }
    }
}

TEST(cc_chunk, header_checks) {
    std::string good = dump("return 1", 0);
    struct {
        size_t offset;
        char byte;
        const char* why;
    } cases[] = {
        {1, 'X', "not a binary chunk"},       {4, 0x53, "version mismatch"},
        {5, 1, "format mismatch"},            {8, 0, "corrupted chunk"},
        {12, 8, "Instruction size mismatch"}, {13, 4, "lua_Integer size mismatch"},
        {14, 4, "lua_Number size mismatch"},  {15, 0x79, "integer format mismatch"},
        {30, 0x41, "float format mismatch"},
    };
    for (auto& c : cases) {
        std::string bytes = good;
        bytes[c.offset] = c.byte;
        std::string msg;
        EXPECT_EQ(load_bin(bytes, &msg), LUA_ERRSYNTAX);
        EXPECT_EQ(msg, std::string("t: bad binary format (") + c.why + ")");
    }
    std::string msg;
    load_bin(good.substr(0, 10), &msg, "@dir/f.luac");
    EXPECT_EQ(msg, "dir/f.luac: bad binary format (truncated chunk)");
    load_bin(good.substr(0, 10), &msg, "\x1bLua...");
    EXPECT_EQ(msg, "binary string: bad binary format (truncated chunk)");
    load_bin(good.substr(0, 10), &msg, "plain");
    EXPECT_EQ(msg, "plain: bad binary format (truncated chunk)");
}

// Every proper prefix of a chunk is refused as truncated.
TEST(cc_chunk, truncated) {
    std::string good = dump(k_sources[3], 0);
    for (size_t n = 1; n < good.size(); n++) {
        std::string msg;
        ASSERT_EQ(load_bin(good.substr(0, n), &msg), LUA_ERRSYNTAX) << n;
        ASSERT_EQ(msg, "t: bad binary format (truncated chunk)") << n;
    }
}

TEST(cc_chunk, bad_counts_and_strings) {
    std::string head = dump("return 1", 0).substr(0, 31);
    std::string msg;
    // upvalue count, then a source string size with too many 7-bit groups
    EXPECT_EQ(load_bin(head + "\x01" + std::string(12, '\x7f') + "\x80", &msg), LUA_ERRSYNTAX);
    EXPECT_EQ(msg, "t: bad binary format (integer overflow)");
    // no source, lines 0 0, 0 params, vararg, 2 slots, 1 instruction, then
    // a line count above the int range
    std::string fn = std::string("\x01\x80\x80\x80\x00\x01\x02\x81", 8) + std::string(4, '\0');
    EXPECT_EQ(load_bin(head + fn + std::string("\x7f\x7f\x7f\x7f\x7f\x80", 6), &msg), LUA_ERRSYNTAX);
    EXPECT_EQ(msg, "t: bad binary format (integer overflow)");
    // one constant: a string that is absent
    EXPECT_EQ(load_bin(head + fn + std::string("\x81\x04\x80", 3), &msg), LUA_ERRSYNTAX);
    EXPECT_EQ(msg, "t: bad binary format (bad format for constant string)");
}

// A stripped chunk of "local a = 1\nreturn a + 41" from a stock 5.4 compiler:
// the header is the same, so it loads; its opcodes keep their numbers and
// so take the dialect's meanings. Renumbered, it is byte for byte what this
// compiler writes for the same source.
TEST(cc_chunk, stock_chunk) {
    const unsigned char stock[] = {
        0x1b, 0x4c, 0x75, 0x61, 0x54, 0x00, 0x19, 0x93, 0x0d, 0x0a, 0x1a, 0x0a, 0x04, 0x08, 0x08, 0x78, 0x56,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x77, 0x40, 0x01, 0x80, 0x80,
        0x80, 0x00, 0x01, 0x02, 0x86, 0x51, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x95, 0x00, 0x00, 0xa8,
        0x2f, 0x00, 0xa8, 0x06, 0xc6, 0x00, 0x02, 0x01, 0xc6, 0x00, 0x01, 0x01, 0x80, 0x81, 0x01, 0x00, 0x00,
        0x80, 0x80, 0x80, 0x80, 0x80};
    cc_test::state s;
    ASSERT_EQ(cc_test::load(s.L, std::string((const char*)stock, sizeof stock), "=b", "b"), LUA_OK);
    Proto* p = clLvalue(s2v(s.L->top - 1))->p;
    ASSERT_EQ(p->sizecode, 6);
    EXPECT_EQ(GET_OPCODE(p->code[0]), OP_TFORLOOP);  // stock VARARGPREP (81)
    for (int i = 0; i < p->sizecode; i++) {
        int o = GET_OPCODE(p->code[i]);
        if (o >= OP_PEEK) SET_OPCODE(p->code[i], o + 4);
    }
    std::string renumbered;
    ASSERT_EQ(luaU_dump(s.L, p, writer, &renumbered, 1), 0);
    EXPECT_EQ(renumbered, dump("local a = 1\nreturn a + 41", 1));
}

// Corrupt chunks: random byte changes are loaded or refused, never crash.
TEST(cc_chunk, mutated_bytes) {
    std::mt19937 rng(99);
    for (const char* src : k_sources) {
        std::string good = dump(src, 0);
        for (int it = 0; it < 200; it++) {
            std::string bytes = good;
            int changes = 1 + (int)(rng() % 4);
            for (int c = 0; c < changes; c++) bytes[31 + rng() % (bytes.size() - 31)] = (char)rng();
            if (rng() % 8 == 0) bytes.resize(31 + rng() % (bytes.size() - 31));
            std::string msg;
            int st = load_bin(bytes, &msg);
            // absurd sizes end in the memory error
            if (st != LUA_OK && st != LUA_ERRMEM) {
                EXPECT_NE(msg.find("bad binary format"), std::string::npos) << msg;
            }
        }
    }
}

}  // namespace
