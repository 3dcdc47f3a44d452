// Object model: number to text, string interning, table keys and borders,
// type names in messages, threads.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "rt_util.h"
#include "script/rt_core.h"

namespace {

// lua_tolstring gives NULL for values that are neither strings nor numbers, shown as "(null)"; the
// length keeps any embedded zeros.
std::string tostr(lua_State *L, int idx) {
    size_t n;
    const char *s = lua_tolstring(L, idx, &n);
    return s ? std::string(s, n) : "(null)";
}

TEST(RtObject, NumbersToText) {
    rt_state s;
    struct {
        bool isint;
        lua_Integer i;
        double f;
        const char *text;
    } cases[] = {
        {true, 3, 0, "3"},
        {true, LLONG_MIN, 0, "-9223372036854775808"},
        {false, 0, 3.0, "3.0"},
        {false, 0, -0.0, "-0.0"},
        {false, 0, 1e100, "1e+100"},
        {false, 0, 9007199254740992.0, "9.007199254741e+15"},
        {false, 0, 9223372036854775808.0, "9.2233720368548e+18"},
        {false, 0, 1.0 / 0.0, "inf"},
        {false, 0, -1.0 / 0.0, "-inf"},
        {false, 0, 1.7976931348623157e308, "1.7976931348623e+308"},
        {false, 0, 0.1, "0.1"},
    };
    // lua_tolstring turns a number into a string in place on the stack, so each value is popped
    // after its check.
    for (auto &c : cases) {
        if (c.isint)
            lua_pushinteger(s.L, c.i);
        else
            lua_pushnumber(s.L, c.f);
        EXPECT_EQ(tostr(s.L, -1), c.text);
        lua_pop(s.L, 1);
    }
    EXPECT_STREQ(lua_pushfstring(s.L, "%d|%I|%f|%s|%c|%U|%%", -5, (long long)1 << 40, 2.5, "z", 'q', 0x20AC),
                 "-5|1099511627776|2.5|z|q|\xE2\x82\xAC|%");
}

// Floats take a shortcut past the formatter when they are short decimals;
// whatever the path, the text must be the formatter's "%.14g".
TEST(RtObject, FloatTextMatchesFormatter) {
    // A negative return means the shortcut declined the value, so there is nothing to compare;
    // otherwise the text and its length must both match snprintf.
    auto check = [](double v) {
        char want[64], got[64];
        snprintf(want, sizeof want, "%.14g", v);
        int n = luaO_flt14g_fast(v, got);
        if (n >= 0) {
            EXPECT_STREQ(got, want) << "value " << v;
            EXPECT_EQ(n, (int)strlen(want));
        }
    };
    // The edges sit where "%.14g" switches between fixed and exponent form (exponents below -4 or
    // at least 14), on rounding ties, and on zeros, the smallest subnormal, infinity and NaN.
    const double edges[] = {1e-4,  9.9999999999999e-5, 1e-5,  0.1,   0.3,   1.0 / 3,  2.5,   -2.5,   100.0,
                            1e13,  99999999999999.0,  1e14,  1e14 - 0.5, 123456789012.345, 0.000123,
                            0.1 + 0.2, 1.005, 2.675, 12345.5, -7e-4, 4503599627370495.5, 0.0, -0.0,
                            5e-324, 1.0 / 0.0, 0.0 / 0.0, 99999999999999.5, 9999999999999.95, 0.00010000000000001};
    for (double v : edges) check(v);
    char buf[64];
    // 12345.5 prints as "12345.5", seven characters, so the shortcut must handle it rather than
    // decline.
    EXPECT_EQ(luaO_flt14g_fast(12345.5, buf), 7);  // the shortcut is taken at all
    // A fixed seed and xorshift steps make every run test the same 200000 values.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 200000; k++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // digits runs from 1 to 15, point from 0 to 18.
        int digits = (int)(x % 15) + 1, point = (int)((x >> 8) % 19);
        long long m = (long long)((x >> 16) % 100000000000000ull);
        // The loop divides 15 - digits times; for digits 13, m is divided twice, and point further
        // divisions by 10 then give a short decimal.
        for (int d = 15; d > digits; d--) m /= 10;
        double v = (double)m;
        for (int d = 0; d < point; d++) v /= 10;
        check((x >> 60) & 1 ? -v : v);
        check(v * (1 + 1e-15));                      // a neighbour that is no short decimal
        // x >> 11 keeps 53 bits, which 2^-53 scales into [0, 1) before multiplying by 1e6.
        check((double)(x >> 11) * 0x1.0p-53 * 1e6);  // arbitrary doubles
    }
}

TEST(RtObject, ShortStringsInternedLongOnesNot) {
    rt_state s;
    std::string s40(40, 'x'), s41(41, 'x');
    lua_pushlstring(s.L, s40.data(), 40);
    lua_pushstring(s.L, s40.c_str());
    // Two 40-character strings are one object.
    EXPECT_EQ(lua_topointer(s.L, -1), lua_topointer(s.L, -2));
    lua_pushlstring(s.L, s41.data(), 41);
    lua_pushstring(s.L, s41.c_str());
    // At 41 characters each push makes a separate object.
    EXPECT_NE(lua_topointer(s.L, -1), lua_topointer(s.L, -2));
    // The two still compare equal by contents.
    EXPECT_TRUE(lua_rawequal(s.L, -1, -2));
    EXPECT_TRUE(lua_compare(s.L, -1, -2, LUA_OPEQ));
    // A long string works as a table key by contents.
    lua_newtable(s.L);
    // Index -3 is the first 41-character string, used as the key for 7.
    lua_pushvalue(s.L, -3);
    lua_pushinteger(s.L, 7);
    lua_rawset(s.L, -3);
    // The second 41-character string is another object with the same contents, and the lookup
    // still finds 7.
    lua_pushvalue(s.L, -2);
    EXPECT_EQ(lua_rawget(s.L, -2), LUA_TNUMBER);
    EXPECT_EQ(lua_tointeger(s.L, -1), 7);
}

TEST(RtObject, TableKeysBordersAndTraversal) {
    rt_state s;
    // 1.0 and 2^53 are floats with integer values, so they are stored under integer keys; keys 3
    // to 1002 are filled and then cleared again.
    ASSERT_EQ(rt_load(s.L, "local t = {}\n"
                           "t[1.0] = 'a'; t[2] = 'b'; t[2^53] = 'c'; t['k'] = 'd'; t[true] = 'e'\n"
                           "local n = 0 for i = 1, 1000 do t[i + 2] = i end\n"
                           "for i = 1, 1000 do t[i + 2] = nil end\n"
                           "local grow = {} for i = 1, 100 do grow[#grow + 1] = i end\n"
                           "return t[1], t[2], t[9007199254740992], #t, t.k, t[true], #grow, grow[100]"),
              LUA_OK);
    rt_set_budget(0, INT32_MAX);
    ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), LUA_OK) << lua_tostring(s.L, -1);
    EXPECT_EQ(tostr(s.L, 1), "a");
    EXPECT_EQ(tostr(s.L, 2), "b");
    EXPECT_EQ(tostr(s.L, 3), "c");
    // t[3] is nil again after the clearing loop, so the border is 2.
    EXPECT_EQ(lua_tointeger(s.L, 4), 2);
    EXPECT_EQ(tostr(s.L, 5), "d");
    EXPECT_EQ(tostr(s.L, 6), "e");
    EXPECT_EQ(lua_tointeger(s.L, 7), 100);
    EXPECT_EQ(lua_tointeger(s.L, 8), 100);
    // next: every key once, array part first; a foreign key is an error.
    lua_settop(s.L, 0);
    lua_newtable(s.L);
    // Keys 1 to 5 hold 10 to 50; "x" is a string key.
    for (int i = 1; i <= 5; i++) {
        lua_pushinteger(s.L, i * 10);
        lua_rawseti(s.L, 1, i);
    }
    lua_pushstring(s.L, "v");
    lua_setfield(s.L, 1, "x");
    int count = 0;
    lua_Integer sum = 0;
    lua_pushnil(s.L);
    // lua_next replaces the key with the next key and pushes its value; popping only the value
    // leaves the key for the next step.
    while (lua_next(s.L, 1)) {
        if (lua_isinteger(s.L, -2)) {
            EXPECT_EQ(lua_tointeger(s.L, -2), count + 1);  // array part in order
            sum += lua_tointeger(s.L, -1);
        }
        count++;
        lua_pop(s.L, 1);
    }
    // Five integer keys plus "x" make 6; 10 + 20 + 30 + 40 + 50 = 150.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(sum, 150);
    // "nokey" is not in the table, so lua_next raises an error, which the pcall below catches.
    lua_pushcfunction(s.L, [](lua_State *L) -> int {
        lua_pushstring(L, "nokey");
        return lua_next(L, 1);
    });
    lua_pushvalue(s.L, 1);
    EXPECT_EQ(lua_pcall(s.L, 1, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "invalid key to 'next'");
}

// Where object and float keys land decides the traversal order: the
// address mixed by a multiply (its high word's low bits), or the float's
// hash modulo (nodes - 1) | 1, in hash parts of every size up to 2^12 nodes.
TEST(RtObject, ObjectAndFloatKeysLandAtTheirHashModulo) {
    rt_state s;
    // The mantissa from frexp, in [0.5, 1), is scaled by 2^31 and added to the exponent, then
    // complemented if above INT_MAX; for 0.5 that is 2^30, which with 8 nodes (d = 7) lands in
    // slot 1.
    auto float_hash = [](double n) -> unsigned {
        int e;
        n = frexp(n, &e) * -(double)INT_MIN;
        lua_Integer ni = (lua_Integer)n;
        unsigned u = (unsigned)e + (unsigned)ni;
        return u <= (unsigned)INT_MAX ? u : ~u;
    };
    // Table 1 keeps all 300 keys alive, so their addresses stay fixed while they are used.
    lua_newtable(s.L);  // keeps the key objects alive
    const int nkeys = 300;
    // The keys cycle through tables, 8-byte userdata and native closures with one upvalue; all of
    // them are keyed by address.
    for (int i = 0; i < nkeys; i++) {
        if (i % 3 == 0) lua_newtable(s.L);
        else if (i % 3 == 1) lua_newuserdatauv(s.L, 8, 0);
        else {
            lua_pushinteger(s.L, i);
            lua_pushcclosure(s.L, [](lua_State *) -> int { return 0; }, 1);
        }
        lua_rawseti(s.L, 1, i + 1);
    }
    const double floats[] = {0.5, -0.5, 1e300, -1e-300, 3.25, 123456.789, 2.5e15, -7.75, 1.0 / 3.0};
    for (int lsize = 0; lsize <= 12; lsize++) {
        // d is always odd and never 0: 1 for one node, 7 for eight.
        unsigned nodes = 1u << lsize, d = (nodes - 1) | 1;
        lua_createtable(s.L, 0, (int)nodes);
        Table *t = hvalue(s2v(s.L->top - 1));
        // The requested node count is a power of two, so lsizenode must come out as lsize exactly.
        ASSERT_EQ(t->lsizenode, lsize);
        for (int i = 1; i <= nkeys; i++) {
            lua_rawgeti(s.L, 1, i);
            const TValue *k = s2v(s.L->top - 1);
            // The address is multiplied modulo 2^64, bits 32 to 63 of the product are taken, and
            // the mask nodes - 1 keeps their low bits.
            unsigned expect =
                (unsigned)(((uint64_t)(uintptr_t)gcvalue(k) * UINT64_C(0x9E3779B97F4A7C15)) >> 32) & (nodes - 1);
            EXPECT_EQ(luaH_mainposition(t, k) - t->node, (ptrdiff_t)expect) << "size " << nodes << " key " << i;
            lua_pop(s.L, 1);
        }
        // Float keys are built as TValues and only placed, never inserted.
        for (double f : floats) {
            TValue k;
            setfltvalue(&k, f);
            EXPECT_EQ(luaH_mainposition(t, &k) - t->node, (ptrdiff_t)(float_hash(f) % d)) << "size " << nodes << " " << f;
        }
        lua_pop(s.L, 1);
    }
    // Objects of one kind lie a block size apart in their pool (tables 56
    // bytes), and 63 = 7 * 9: placed by remainder, 100 of them would share 9
    // of 64 nodes.
    {
        // 64 nodes; the pointers below are light userdata, placed by the multiply.
        lua_createtable(s.L, 0, 64);
        Table *t = hvalue(s2v(s.L->top - 1));
        // A static pool with 56-byte strides spaces the addresses as tables would lie in their
        // pool.
        static char pool[56 * 100];
        std::set<ptrdiff_t> used;
        for (int i = 0; i < 100; i++) {
            TValue k;
            setpvalue(&k, pool + 56 * i);
            used.insert(luaH_mainposition(t, &k) - t->node);
        }
        // More than 30 distinct main positions out of 64 shows that addresses a multiple of 56
        // apart still spread out.
        EXPECT_GT(used.size(), 30u);
        lua_pop(s.L, 1);
    }
    // Found again by identity, also after others have gone.
    lua_newtable(s.L);
    for (int i = 1; i <= nkeys; i++) {
        lua_rawgeti(s.L, 1, i);
        lua_pushinteger(s.L, i);
        lua_rawset(s.L, 2);
    }
    // Odd keys are removed by setting them to nil.
    for (int i = 1; i <= nkeys; i += 2) {
        lua_rawgeti(s.L, 1, i);
        lua_pushnil(s.L);
        lua_rawset(s.L, 2);
    }
    // Even keys are still found by identity after their neighbours are gone.
    for (int i = 1; i <= nkeys; i++) {
        lua_rawgeti(s.L, 1, i);
        lua_rawget(s.L, 2);
        if (i % 2 == 1) EXPECT_TRUE(lua_isnil(s.L, -1)) << i;
        else EXPECT_EQ(lua_tointeger(s.L, -1), i);
        lua_pop(s.L, 1);
    }
}

TEST(RtObject, NameFieldInTypeErrors) {
    rt_state s;
    lua_newuserdatauv(s.L, 16, 1);
    lua_newtable(s.L);
    lua_pushstring(s.L, "thing");
    // "__name" in the metatable supplies the type name "thing" in the message.
    lua_setfield(s.L, -2, "__name");
    lua_setmetatable(s.L, -2);
    lua_setglobal(s.L, "u");
    ASSERT_EQ(rt_load(s.L, "return u + 1"), LUA_OK);
    rt_set_budget(0, INT32_MAX);
    EXPECT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "test:1: attempt to perform arithmetic on a thing value (global 'u')");
}

TEST(RtObject, UserdataAndUserValues) {
    rt_state s;
    void *p = lua_newuserdatauv(s.L, 100, 3);
    ASSERT_NE(p, nullptr);
    // The block is aligned to 8 bytes.
    EXPECT_EQ((uintptr_t)p % 8, 0u);
    // A full userdata's raw length is its block size, 100.
    EXPECT_EQ(lua_rawlen(s.L, -1), 100u);
    lua_pushinteger(s.L, 42);
    // Slot 3 exists, so the value is stored and 1 is returned.
    EXPECT_EQ(lua_setiuservalue(s.L, -2, 3), 1);
    lua_pushinteger(s.L, 1);
    // Slot 4 is beyond the three slots, so 0 is returned.
    EXPECT_EQ(lua_setiuservalue(s.L, -2, 4), 0);
    EXPECT_EQ(lua_getiuservalue(s.L, -1, 3), LUA_TNUMBER);
    EXPECT_EQ(lua_tointeger(s.L, -1), 42);
    lua_pop(s.L, 1);
    // An index out of range gives LUA_TNONE, and the value pushed for it moves the userdata to -2.
    EXPECT_EQ(lua_getiuservalue(s.L, -1, 4), LUA_TNONE);
    EXPECT_EQ(lua_touserdata(s.L, -2), p);
}

TEST(RtObject, ThreadsShareGlobalsAndExtraSpace) {
    rt_state s;
    *(int *)lua_getextraspace(s.L) = 1234;
    lua_State *co = lua_newthread(s.L);
    EXPECT_EQ(*(int *)lua_getextraspace(co), 1234);
    EXPECT_EQ(lua_getyieldedflag(co), 0);
    // lua_pushthread returns true only for the main thread.
    EXPECT_FALSE(lua_pushthread(co));
    EXPECT_TRUE(lua_pushthread(s.L));
    // A global set through co can be read through s.L, because both threads share one global
    // table.
    lua_pushinteger(co, 5);
    lua_setglobal(co, "shared");
    lua_getglobal(s.L, "shared");
    EXPECT_EQ(lua_tointeger(s.L, -1), 5);
    // The new thread can yield; the main thread cannot.
    EXPECT_TRUE(lua_isyieldable(co));
    EXPECT_FALSE(lua_isyieldable(s.L));
}

}  // namespace
