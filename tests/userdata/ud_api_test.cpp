// Typed-array methods driven through the embedding API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "userdata/userdata.h"

namespace {

// Backs the states that `state` opens: a zero new size frees the block and returns null, and any
// other size goes through realloc, which also allocates when ptr is null; the old size and the two
// trailing arguments are ignored.
void* test_alloc(void*, void* ptr, size_t, size_t nsize, int, size_t) {
    if (nsize == 0) { free(ptr); return nullptr; }
    return realloc(ptr, nsize);
}

// Owns one script state for a test, with the array metatable functions installed; the destructor
// closes it and frees every array made in it, so headers read through `at` must not outlive the
// object.
struct state {
    lua_State* L;
    state() {
        L = lua_newstate(test_alloc, nullptr);
        add_userdata_metatable_functions(L);
    }
    ~state() { lua_close(L); }
};

// Creates an array from a type text, width, height (0 = 1-D) and init text.
userdata_header* mk(lua_State* L, const char* type, int w, int h = 0, const char* init = nullptr) {
    // A nonzero height makes a 2-D array, and a zero height becomes -1 with one dimension; mk(L,
    // "f64", 3, 4) asks for 3 columns by 4 rows.
    return create_userdata(L, type, h ? 2 : 1, w, h ? h : -1, 1, init);
}

// Copies element i byte for byte instead of casting the data pointer, so storage of any alignment
// reads without aliasing trouble; there is no bounds check, so callers keep i below the element
// count.
template <class T> T at(const userdata_header* u, int i) {
    T v;
    memcpy(&v, userdata_data(u) + i * sizeof(T), sizeof(T));
    return v;
}

// Pushes args (already on the stack above fn), calls fn, returns result count.
int call(lua_State* L, lua_CFunction fn, int nargs) {
    // Base is the slot under the first argument: with 5 values on the stack and nargs 2, base is
    // 3, fn goes to slot 4 under the two arguments, and every value above slot 3 after the call is
    // a result.
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, fn);
    lua_insert(L, base + 1);
    lua_call(L, nargs, LUA_MULTRET);
    return lua_gettop(L) - base;
}

int64_t cycles_of(lua_State* L, lua_CFunction fn, int nargs, int* nres) {
    // cpu_cycles is a shared global counter, so zeroing it first makes the return value exactly
    // what this one call charged.
    cpu_cycles = 0;
    *nres = call(L, fn, nargs);
    return cpu_cycles;
}

} // namespace

TEST(UdRecord, TypeTextsAndNames) {
    // Null, empty and unknown texts all give the same code as "u8".
    struct { const char* text; uint8_t code; } rows[] = {
        {nullptr, 3}, {"", 3}, {"f64", 22}, {"f32", 13}, {"u16", 12}, {"i8", 14}, {"u8", 3}, {"xyz", 3}, {"i16", 12},
    };
    for (auto& r : rows) EXPECT_EQ(str_to_utype(r.text), r.code) << (r.text ? r.text : "null");
    EXPECT_STREQ(get_utype_string(23), "?");
    EXPECT_STREQ(get_utype_string(7), "?");
    EXPECT_STREQ(get_utype_string(-1), "?");
    EXPECT_STREQ(get_utype_string(14), "i64");
}

TEST(UdRecord, ShapesAndLimits) {
    state s;
    lua_State* L = s.L;
    userdata_header* u = mk(L, "u8", 3);
    ASSERT_TRUE(u);
    // Three u8 elements take a 24-byte block, 16 plus 8, and lua_rawlen reports the whole block.
    EXPECT_EQ(lua_rawlen(L, -1), 16u + 8u);
    EXPECT_EQ(ud_check(L, -1), u);
    // The passing rows each hold exactly 16,777,216 bytes of data (4096 by 4096 one-byte elements,
    // or 2097152 eight-byte ones); one column or element more is refused, as are a zero width, a
    // negative width and 65536 by 65536.
    struct { const char* t; int w, h; bool ok; } rows[] = {
        {"u8", 4096, 4096, true}, {"u8", 4097, 4096, false}, {"f64", 2097152, 0, true},
        {"f64", 2097153, 0, false}, {"u8", 0, 0, false}, {"u8", 65536, 65536, false}, {"i32", -1, 0, false},
    };
    for (auto& r : rows) {
        int top = lua_gettop(L);
        userdata_header* x = mk(L, r.t, r.w, r.h);
        EXPECT_EQ(x != nullptr, r.ok) << r.t << " " << r.w << "x" << r.h;
        // A refused shape must leave the stack as it was, and an accepted one pushes exactly one
        // value.
        EXPECT_EQ(lua_gettop(L), top + (r.ok ? 1 : 0));
        lua_settop(L, top);
    }
    // Three dimensions are refused.
    EXPECT_FALSE(create_userdata(L, "u8", 3, 4, 4, 1, nullptr));
    // A userdata that is not a typed array is never taken for one.
    lua_newuserdatauv(L, 8, 0);
    EXPECT_FALSE(ud_check(L, -1));
    // Header fields written into a plain userdata of a matching size still fail the check, so the
    // check does not rest on the block's contents.
    auto* fake = (userdata_header*)lua_newuserdatauv(L, 24, 0);
    *fake = {UTYPE_F64, 1, 100, 1, 1};
    EXPECT_FALSE(ud_check(L, -1));
}

TEST(UdRecord, InitTexts) {
    state s;
    lua_State* L = s.L;
    // The init text alone sets the shape: width 3, height 2, then one hex digit per element, so a
    // to f read back as 10 to 15.
    userdata_header* g = create_userdata(L, "[gfx]0302abcdef", 1, 0, 0, 1, nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->dims, 2);
    EXPECT_EQ(g->width, 3u);
    EXPECT_EQ(g->height, 2u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(at<uint8_t>(g, i), 10 + i);

    // Hex text fills from element 0 and leaves the elements it does not reach at zero.
    userdata_header* h = mk(L, "u8", 4, 0, "hex:0102ff");
    EXPECT_EQ(at<uint8_t>(h, 0), 1);
    EXPECT_EQ(at<uint8_t>(h, 2), 255);
    EXPECT_EQ(at<uint8_t>(h, 3), 0);
    // Each i16 element takes four hex digits, high byte first: ffff is -1 and 8000 is -32768.
    userdata_header* i16 = mk(L, "i16", 2, 0, "ffff8000");
    EXPECT_EQ(at<int16_t>(i16, 0), -1);
    EXPECT_EQ(at<int16_t>(i16, 1), -32768);
    // Two digits are too few for one i16 element, so nothing is written.
    userdata_header* i16s = mk(L, "i16", 2, 0, "ff");
    EXPECT_EQ(at<int16_t>(i16s, 0), 0);

    // Commas separate numbers, an empty field reads as 0, and the quote stops reading, which
    // leaves element 3 at zero.
    const char* f = "1.5,,2\"tail";
    userdata_header* f64 = mk(L, "f64", 4, 0, f);
    EXPECT_EQ(at<double>(f64, 0), 1.5);
    EXPECT_EQ(at<double>(f64, 1), 0);
    EXPECT_EQ(at<double>(f64, 2), 2);
    EXPECT_EQ(at<double>(f64, 3), 0);
    // A space is not a separator, so only 7 is read.
    userdata_header* f2 = mk(L, "f64", 4, 0, "7 8");
    EXPECT_EQ(at<double>(f2, 0), 7);
    EXPECT_EQ(at<double>(f2, 1), 0);
    // Leading spaces, exponents, hex notation, inf and nan are all read.
    userdata_header* f3 = mk(L, "f64", 4, 0, " -2.5e1, 0x10, inf,nan");
    EXPECT_EQ(at<double>(f3, 0), -25);
    EXPECT_EQ(at<double>(f3, 1), 16);
    EXPECT_TRUE(std::isinf(at<double>(f3, 2)));
    EXPECT_TRUE(std::isnan(at<double>(f3, 3)));

    // Filling 100 i32 elements from text charges 100 cycles.
    cpu_cycles = 0;
    mk(L, "i32", 100, 0, "00");
    EXPECT_EQ(cpu_cycles, 100);
}

TEST(UdRecord, DuplicateAndMetatable) {
    state s;
    lua_State* L = s.L;
    userdata_header* a = mk(L, "u8", 3, 0, "010203");
    // The duplicate matches the original byte for byte over header and data.
    userdata_header* b = push_duplicate_userdata(L, a);
    EXPECT_EQ(memcmp(a, b, 16 + 8), 0);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_getglobal(L, "USERDATA");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) { n++; lua_pop(L, 1); }
    // The metatable is the table in global USERDATA, with 58 entries, and add and __add are the
    // same function.
    EXPECT_EQ(n, 58);
    lua_getfield(L, -1, "add");
    lua_getfield(L, -2, "__add");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // Once the global is cleared, new arrays get no metatable, so the table is looked up each time
    // an array is made.
    lua_pushnil(L);
    lua_setglobal(L, "USERDATA");
    mk(L, "u8", 3);
    EXPECT_FALSE(lua_getmetatable(L, -1));
}

TEST(UdAccess, IndexNewindexLenTostring) {
    state s;
    lua_State* L = s.L;
    // Four i16 elements 1, 2, 3, 4; a is the array's stack slot, which both lambdas use.
    mk(L, "i16", 4, 0, "0001000200030004");
    int a = lua_gettop(L);
    // Reads a[key] through the index function and returns it as text, or "nil" when there is no
    // result or the result is nil.
    auto get = [&](auto key) {
        lua_pushvalue(L, a);
        if constexpr (std::is_same_v<decltype(key), const char*>) lua_pushstring(L, key);
        else if constexpr (std::is_same_v<decltype(key), double>) lua_pushnumber(L, key);
        else lua_pushinteger(L, key);
        int n = call(L, lua54_ud_index, 2);
        std::string r = n == 0 || lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_pop(L, n);
        return r;
    };
    // Index 3 is the last element; 4 and -1 fall outside and read nil.
    EXPECT_EQ(get(3), "4");
    EXPECT_EQ(get(4), "nil");
    EXPECT_EQ(get(-1), "nil");
    // Of the names tried, only "x" reads a value (element 0); "w" and the two-letter "xy" read
    // nil.
    EXPECT_EQ(get("w"), "nil");
    EXPECT_EQ(get("x"), "1");
    EXPECT_EQ(get("xy"), "nil");
    EXPECT_EQ(get(1.5), "1"); // a float that is not an integer reads element 0
    // Writes a[key] = val through the newindex function, pushing each value by its C type as get
    // does.
    auto set = [&](auto key, auto val) {
        lua_pushvalue(L, a);
        if constexpr (std::is_same_v<decltype(key), const char*>) lua_pushstring(L, key);
        else if constexpr (std::is_same_v<decltype(key), double>) lua_pushnumber(L, key);
        else lua_pushinteger(L, key);
        if constexpr (std::is_same_v<decltype(val), const char*>) lua_pushstring(L, val);
        else if constexpr (std::is_same_v<decltype(val), double>) lua_pushnumber(L, val);
        else lua_pushinteger(L, val);
        call(L, lua54_ud_newindex, 3);
    };
    set(1.5, 9);
    EXPECT_EQ(get(1), "9");
    set(0, 70000);
    // 70000 wraps to 70000 - 65536 = 4464 in an i16 element.
    EXPECT_EQ(get(0), "4464");
    set(2, "12");
    // Numeric text is stored as the number it spells.
    EXPECT_EQ(get(2), "12");
    set(3, 3.7);
    // 3.7 stored in an i16 element reads back as 3.
    EXPECT_EQ(get(3), "3");
    set("q", 1);
    set(10, 1);

    // Length is the element count, 4.
    lua_pushvalue(L, a);
    ASSERT_EQ(call(L, lua54_ud_len, 1), 1);
    EXPECT_EQ(lua_tointeger(L, -1), 4);
    lua_pop(L, 1);

    mk(L, "f64", 3, 0, "1,2.5,3");
    ASSERT_EQ(call(L, lua54_ud_tostring, 1), 1);
    // A 1-D f64 array prints as a parenthesised list.
    EXPECT_STREQ(lua_tostring(L, -1), "(1, 2.5, 3)");
    lua_pop(L, 1);
    mk(L, "f64", 3, 4, "1,2,3,4,5,6,7,8,9,10,11,12");
    call(L, lua54_ud_tostring, 1);
    // A 2-D array prints one parenthesised row per line, with rows joined by a comma and a
    // newline; width 3 and height 4 give four rows.
    EXPECT_STREQ(lua_tostring(L, -1), "(1, 2, 3),\n(4, 5, 6),\n(7, 8, 9),\n(10, 11, 12)");
    lua_pop(L, 1);
    mk(L, "u8", 3);
    call(L, lua54_ud_tostring, 1);
    // A u8 array prints in the standard userdata form.
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("userdata: 0x", 0), 0u);
}

TEST(UdAccess, MutateAndClear) {
    state s;
    lua_State* L = s.L;
    // An i32 array of 4 by 3 holds 48 bytes; u keeps the header, which mutate rewrites in place.
    userdata_header* u = mk(L, "i32", 4, 3);
    int a = lua_gettop(L);
    // Calls mutate with a type and an optional width and height (0 leaves them out) and returns
    // its message, or an empty string when it returned nothing.
    auto mutate = [&](const char* t, int w, int h) {
        lua_pushvalue(L, a);
        lua_pushstring(L, t);
        int nargs = 2;
        if (w) { lua_pushinteger(L, w); nargs++; }
        if (h) { lua_pushinteger(L, h); nargs++; }
        int n = call(L, lua54_ud_mutate, nargs);
        std::string r = n ? lua_tostring(L, -1) : "";
        lua_pop(L, n);
        return r;
    };
    // Without a size, u8 keeps height 3 and widens to 48 bytes / 3 rows = 16.
    EXPECT_EQ(mutate("u8", 0, 0), "");
    EXPECT_EQ(u->width, 16u);
    EXPECT_EQ(u->height, 3u);
    // An i16 array of 4 by 6 is again 48 bytes, so the reshape is accepted.
    EXPECT_EQ(mutate("i16", 4, 6), "");
    EXPECT_EQ(u->width, 4u);
    EXPECT_EQ(u->height, 6u);
    EXPECT_EQ(mutate("f64", 0, 0), "can not mutate between integer and float data types");
    // An i64 array of 4 by 4 needs 128 bytes, more than 48; a refused call leaves the shape
    // unchanged.
    EXPECT_EQ(mutate("i64", 4, 4), "new size is larger than old size");
    EXPECT_EQ(mutate("i64", 65536, 65536), "new size is larger than old size");
    EXPECT_EQ(u->width, 4u);

    mk(L, "i32", 1000);
    int n;
    // Clearing 1000 i32 elements charges 62 cycles and returns nothing.
    EXPECT_EQ(cycles_of(L, lua54_ud_clear, 1, &n), 62);
    EXPECT_EQ(n, 0);
}

TEST(UdElementwise, ProtocolCases) {
    state s;
    lua_State* L = s.L;
    // u8 + u8 wraps; a + 1.9 adds 1 on u8.
    userdata_header* a = mk(L, "u8", 3, 0, "c8ff01");
    int ai = lua_gettop(L);
    mk(L, "u8", 3, 0, "64ff02");
    int bi = lua_gettop(L);
    lua_pushvalue(L, ai);
    lua_pushvalue(L, bi);
    ASSERT_EQ(call(L, lua54_ud_add, 2), 1);
    userdata_header* r = ud_check(L, -1);
    // c8 is 200 and 64 is 100, so 300 wraps to 44; ff + ff is 510, which wraps to 254.
    EXPECT_EQ(at<uint8_t>(r, 0), 44);
    EXPECT_EQ(at<uint8_t>(r, 1), 254);
    EXPECT_EQ(at<uint8_t>(r, 2), 3);
    lua_pop(L, 1);
    lua_pushvalue(L, ai);
    lua_pushnumber(L, 1.9);
    call(L, lua54_ud_add, 2);
    // The float 1.9 is cut to 1 before adding, so 200 becomes 201.
    EXPECT_EQ(at<uint8_t>(ud_check(L, -1), 0), 201);
    lua_pop(L, 1);
    // add with a missing second operand refuses; mod takes it as 0.
    lua_pushvalue(L, ai);
    EXPECT_EQ(call(L, lua54_ud_add, 1), 0);
    lua_pushvalue(L, ai);
    lua_pushnil(L);
    lua_pushboolean(L, 1);
    // With true in the destination slot the result goes into a itself, whose element 0 then reads
    // 0.
    EXPECT_EQ(call(L, lua54_ud_mod, 3), 1);
    EXPECT_EQ(at<uint8_t>(a, 0), 0);
    lua_pop(L, 1);

    // 5 - a on f64.
    mk(L, "f64", 2, 0, "1,2");
    int fi = lua_gettop(L);
    lua_pushinteger(L, 5);
    lua_pushvalue(L, fi);
    // A number on the left makes the operation 5 - f, giving 4 and 3.
    call(L, lua54_ud_sub, 2);
    EXPECT_EQ(at<double>(ud_check(L, -1), 1), 3);
    lua_pop(L, 1);

    // A destination of another element type or height is refused untouched.
    mk(L, "i32", 2);
    int di = lua_gettop(L);
    lua_pushvalue(L, fi);
    lua_pushinteger(L, 1);
    lua_pushvalue(L, di);
    // The refusal returns no result instead of raising an error.
    EXPECT_EQ(call(L, lua54_ud_add, 3), 0);
    // Different types of operands are refused.
    lua_pushvalue(L, fi);
    lua_pushvalue(L, di);
    EXPECT_EQ(call(L, lua54_ud_mod, 2), 0);
    // Bitwise members refuse f64 without charging.
    lua_pushvalue(L, fi);
    lua_pushinteger(L, 1);
    int n;
    // band on f64 charges zero cycles and returns no results.
    EXPECT_EQ(cycles_of(L, lua54_ud_band, 2, &n), 0);
    EXPECT_EQ(n, 0);

    // Charges: a % 3 on 1000 i16 elements costs 7 for the copy and 250 for the work.
    mk(L, "i16", 1000);
    lua_pushinteger(L, 3);
    EXPECT_EQ(cycles_of(L, lua54_ud_mod, 2, &n), 257);
    // Drops everything above the f64 array, so slot fi stays valid.
    lua_settop(L, fi);

    // copy: fill, move within/into a destination, gather through i32.
    mk(L, "i16", 6);
    int ci = lua_gettop(L);
    lua_pushvalue(L, ci);
    lua_pushinteger(L, 7);
    // A number as the second argument fills every element with it.
    call(L, lua54_ud_copy, 2);
    EXPECT_EQ(at<int16_t>(ud_check(L, -1), 5), 7);
    lua_pop(L, 1);
    userdata_header* src = mk(L, "i16", 6, 0, "000100020003000400050006");
    int si = lua_gettop(L);
    userdata_header* dst = mk(L, "i16", 6);
    int dsti = lua_gettop(L);
    lua_pushvalue(L, si);
    lua_pushnil(L);
    lua_pushvalue(L, dsti);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 4);
    lua_pushinteger(L, 2);
    // Elements 0 and 1 of src land at 4 and 5 of dst, and element 3 of dst keeps its zero.
    call(L, lua54_ud_copy, 6);
    EXPECT_EQ(at<int16_t>(dst, 4), 1);
    EXPECT_EQ(at<int16_t>(dst, 5), 2);
    EXPECT_EQ(at<int16_t>(dst, 3), 0);
    (void)src;
}

TEST(UdMath, TakeConvertRowColumnTranspose) {
    state s;
    lua_State* L = s.L;
    mk(L, "f64", 3, 0, "10,20,30");
    int src = lua_gettop(L);
    mk(L, "i32", 3, 0, "000000020000000000000002");
    int idx = lua_gettop(L);
    lua_pushvalue(L, src);
    lua_pushvalue(L, idx);
    // Indices 2, 0, 2 pick 30, 10, 30 from src into a new array with one element per index.
    ASSERT_EQ(call(L, lua54_ud_take, 2), 1);
    userdata_header* t = ud_check(L, -1);
    EXPECT_EQ(at<double>(t, 0), 30);
    EXPECT_EQ(at<double>(t, 1), 10);
    EXPECT_EQ(at<double>(t, 2), 30);
    lua_pop(L, 1);
    // copy with an i32 second argument is take.
    lua_pushvalue(L, src);
    lua_pushvalue(L, idx);
    call(L, lua54_ud_copy, 2);
    EXPECT_EQ(at<double>(ud_check(L, -1), 0), 30);
    lua_pop(L, 1);
    // Out-of-range indices copy nothing.
    mk(L, "i32", 2, 0, "ffffffff00000003");
    int bad = lua_gettop(L);
    lua_pushvalue(L, src);
    lua_pushvalue(L, bad);
    // Indices -1 and 3 are outside src's three elements, so both results stay 0.
    call(L, lua54_ud_take, 2);
    EXPECT_EQ(at<double>(ud_check(L, -1), 0), 0);
    EXPECT_EQ(at<double>(ud_check(L, -1), 1), 0);
    lua_pop(L, 1);

    mk(L, "f64", 3, 0, "1.5,-1.5,300.7");
    int fs = lua_gettop(L);
    lua_pushvalue(L, fs);
    lua_pushstring(L, "i32");
    // f64 to i32 rounds down: 1.5 gives 1 and -1.5 gives -2.
    call(L, lua54_ud_convert, 2);
    EXPECT_EQ(at<int32_t>(ud_check(L, -1), 0), 1);
    EXPECT_EQ(at<int32_t>(ud_check(L, -1), 1), -2);
    lua_pop(L, 1);
    lua_pushvalue(L, fs);
    lua_pushstring(L, "u8");
    // To u8 the value wraps: 300.7 drops its fraction to 300, and 300 - 256 = 44.
    call(L, lua54_ud_convert, 2);
    EXPECT_EQ(at<uint8_t>(ud_check(L, -1), 2), 44);
    lua_pop(L, 1);
    // Here the new array is itself the first argument, not a pushed copy.
    mk(L, "i32", 3, 0, "000000070000000700000009");
    lua_pushstring(L, "u8");
    lua_pushboolean(L, 1);
    // With true the conversion returns two arrays: indices into a table of distinct values, so 7,
    // 7, 9 becomes 0, 0, 1 over a two-entry table holding 7 and 9.
    ASSERT_EQ(call(L, lua54_ud_convert, 3), 2);
    userdata_header* ix = ud_check(L, -2);
    userdata_header* pal = ud_check(L, -1);
    EXPECT_EQ(at<uint8_t>(ix, 1), 0);
    EXPECT_EQ(at<uint8_t>(ix, 2), 1);
    EXPECT_EQ(pal->width, 2u);
    EXPECT_EQ(at<int32_t>(pal, 1), 9);
    lua_pop(L, 2);
    // 300 distinct values: later ones map to 255, palette of 256.
    userdata_header* many = mk(L, "i32", 300);
    for (int i = 0; i < 300; i++) memcpy(userdata_data(many) + i * 4, &i, 4);
    lua_pushstring(L, "u8");
    lua_pushboolean(L, 1);
    call(L, lua54_ud_convert, 3);
    // Past 256 distinct values the index saturates at 255, and the table stops at 256 entries.
    EXPECT_EQ(at<uint8_t>(ud_check(L, -2), 299), 255);
    EXPECT_EQ(ud_check(L, -1)->width, 256u);
    lua_pop(L, 2);

    mk(L, "u8", 5);
    lua_pushinteger(L, 0);
    // Row 0 of a 1-D array comes back as a 2-D array of width 5.
    call(L, lua54_ud_row, 2);
    EXPECT_EQ(ud_check(L, -1)->dims, 2);
    EXPECT_EQ(ud_check(L, -1)->width, 5u);
    lua_pop(L, 1);
    mk(L, "u8", 5);
    lua_pushinteger(L, 1);
    // A 1-D array has no row 1, so there is no result.
    EXPECT_EQ(call(L, lua54_ud_row, 2), 0);

    userdata_header* m = mk(L, "i16", 3, 2, "000100020003000400050006");
    int mi = lua_gettop(L);
    lua_pushvalue(L, mi);
    // A 3 by 2 array transposes to 2 by 3, with the columns of the source becoming rows.
    call(L, lua54_ud_transpose, 1);
    userdata_header* tr = ud_check(L, -1);
    EXPECT_EQ(tr->width, 2u);
    EXPECT_EQ(tr->height, 3u);
    int16_t want[] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; i++) EXPECT_EQ(at<int16_t>(tr, i), want[i]);
    lua_pop(L, 1);
    lua_pushvalue(L, mi);
    lua_pushboolean(L, 1);
    call(L, lua54_ud_transpose, 2);
    int16_t want2[] = {1, 4, 3, 2, 5, 6};
    for (int i = 0; i < 6; i++) EXPECT_EQ(at<int16_t>(m, i), want2[i]);
}

TEST(UdMath, SortLerpVectors) {
    state s;
    lua_State* L = s.L;
    userdata_header* a = mk(L, "i32", 3, 0, "000000030000000100000002");
    // Sorts the only array on the stack in place, ascending.
    call(L, lua54_ud_sort, 1);
    EXPECT_EQ(at<int32_t>(a, 0), 1);
    EXPECT_EQ(at<int32_t>(a, 2), 3);
    lua_settop(L, 0);
    userdata_header* r = mk(L, "i32", 2, 3, "000000050000000000000001000000010000000300000002");
    lua_pushinteger(L, 1);
    // Argument 1 sorts rows by column 1; rows (5,0), (1,1), (3,2) are already ascending there, so
    // they stay, whereas sorting by column 0 would reorder them.
    call(L, lua54_ud_sort, 2);
    int32_t want[] = {5, 0, 1, 1, 3, 2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(at<int32_t>(r, i), want[i]);
    lua_settop(L, 0);
    // NaN keys: stays in bounds and finishes.
    userdata_header* f = mk(L, "f64", 64);
    for (int i = 0; i < 64; i++) {
        // Every third key is NaN, the next one negative zero, and the rest count down from 63.
        double v = i % 3 == 0 ? NAN : (i % 3 == 1 ? -0.0 : 64 - i);
        memcpy(userdata_data(f) + i * 8, &v, 8);
    }
    ASSERT_EQ(call(L, lua54_ud_sort, 1), 1);
    // The call must end and return one positive number.
    EXPECT_GT(lua_tointeger(L, -1), 0);
    lua_settop(L, 0);

    userdata_header* l = mk(L, "f64", 5, 0, "0,0,0,0,10");
    // With no other arguments, lerp fills between the first and last elements: 0 to 10 over four
    // steps gives 2.5, 5 and 7.5.
    call(L, lua54_ud_lerp, 1);
    EXPECT_EQ(at<double>(l, 1), 2.5);
    EXPECT_EQ(at<double>(l, 3), 7.5);
    lua_settop(L, 0);
    userdata_header* lu = mk(L, "u8", 3, 0, "c80064");
    call(L, lua54_ud_lerp, 1);
    EXPECT_EQ(at<uint8_t>(lu, 1), 22);
    lua_settop(L, 0);
    mk(L, "u8", 10);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 10);
    // Arguments 0 and 10 on a 10-element array give no result.
    EXPECT_EQ(call(L, lua54_ud_lerp, 3), 0);
    lua_settop(L, 0);

    mk(L, "f64", 1, 0, "0.1");
    mk(L, "f64", 1, 0, "0");
    call(L, lua54_ud_distance, 2);
    // The expected value squares 0.1 as a float, which pins distance to single-precision
    // arithmetic.
    EXPECT_DOUBLE_EQ(lua_tonumber(L, -1), std::sqrt((double)(0.1f * 0.1f)));
    lua_settop(L, 0);
    mk(L, "f64", 3, 0, "1,0,0");
    mk(L, "f64", 3, 0, "0,1,0");
    call(L, lua54_ud_cross, 2);
    // x cross y gives z, so element 2 is 1.
    EXPECT_EQ(at<double>(ud_check(L, -1), 2), 1);
}

TEST(UdMath, MatmulMatchesNaiveLoopAndAliases) {
    state s;
    lua_State* L = s.L;
    // A linear congruential step makes the values repeatable: seed >> 8 is below 2^24, so each
    // value lies from -100 up to just under 156.
    auto fill = [](userdata_header* u, unsigned seed) {
        for (uint32_t i = 0; i < userdata_count(u); i++) {
            seed = seed * 1103515245u + 12345u;
            double v = (double)(seed >> 8) / 65536.0 - 100.0;
            memcpy(userdata_data(u) + i * 8, &v, 8);
        }
    };
    // Reference product that sums k from 0 upward; the exact equality below needs matmul to add in
    // the same order.
    auto naive = [](const userdata_header* a, const userdata_header* b) {
        std::vector<double> out(a->height * b->width);
        for (uint32_t r = 0; r < a->height; r++)
            for (uint32_t c = 0; c < b->width; c++) {
                double sum = 0.0;
                for (uint32_t k = 0; k < a->width; k++) sum += at<double>(a, r * a->width + k) * at<double>(b, k * b->width + c);
                out[r * b->width + c] = sum;
            }
        return out;
    };
    userdata_header* a = mk(L, "f64", 7, 5);
    fill(a, 1);
    // a is 7 wide and 5 high and b is 9 by 7, so a's width matches b's height and the product is 9
    // by 5.
    userdata_header* b = mk(L, "f64", 9, 7);
    fill(b, 2);
    auto want = naive(a, b);
    ASSERT_EQ(call(L, lua54_ud_matmul, 2), 1);
    userdata_header* d = ud_check(L, -1);
    EXPECT_EQ(d->width, 9u);
    EXPECT_EQ(d->height, 5u);
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(at<double>(d, (int)i), want[i]);
    lua_settop(L, 0);

    // a:matmul(a, a) reads the old values.
    userdata_header* q = mk(L, "f64", 6, 6);
    fill(q, 3);
    auto sq = naive(q, q);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 1);
    // q is both operands and the destination, yet the result must equal the product of the old
    // values, so elements cannot be overwritten while they are still read.
    ASSERT_EQ(call(L, lua54_ud_matmul, 3), 1);
    for (size_t i = 0; i < sq.size(); i++) ASSERT_EQ(at<double>(q, (int)i), sq[i]);
    lua_settop(L, 0);
    // Shape mismatch gives nothing.
    mk(L, "f64", 3, 2);
    mk(L, "f64", 3, 2);
    // Width 3 does not match height 2, so there is no result.
    EXPECT_EQ(call(L, lua54_ud_matmul, 2), 0);
    lua_settop(L, 0);

    mk(L, "f64", 2, 0, "1,2");
    mk(L, "f64", 2, 3, "1,0,0,1,10,20");
    // The third row acts as a translation: (1,2) gives 1*1 + 2*0 + 10 = 11 and 1*0 + 2*1 + 20 =
    // 22.
    call(L, lua54_ud_matmul2d, 2);
    EXPECT_EQ(at<double>(ud_check(L, -1), 0), 11);
    EXPECT_EQ(at<double>(ud_check(L, -1), 1), 22);
    lua_settop(L, 0);
    mk(L, "f64", 2, 0, "1,2");
    mk(L, "f64", 2, 4);
    // A 2 by 4 matrix is refused for a 2-element vector.
    EXPECT_EQ(call(L, lua54_ud_matmul2d, 2), 0);
    lua_settop(L, 0);

    // A 3x4 transform squared in place uses the old values throughout.
    userdata_header* t = mk(L, "f64", 3, 4, "1,2,0,0,1,3,2,0,1,5,6,7");
    std::vector<double> old(12);
    for (int i = 0; i < 12; i++) old[i] = at<double>(t, i);
    lua_pushvalue(L, 1);
    lua_pushboolean(L, 1);
    ASSERT_EQ(call(L, lua54_ud_matmul3d, 3), 1);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) {
            // The top three rows multiply as a 3 by 3 matrix, and the fourth row also adds the old
            // translation row.
            double v = old[r * 3] * old[c] + old[r * 3 + 1] * old[3 + c] + old[r * 3 + 2] * old[6 + c];
            if (r == 3) v += old[9 + c];
            EXPECT_EQ(at<double>(t, r * 3 + c), v);
        }
}

// The metatable seen from scripts: operators, methods, components and the
// script language's own errors for what arrays do not support.
namespace {
// Script-side constructor taking a type, a width, an optional height (nil gives 1-D) and an init
// text; it returns the array, or nothing when creation is refused.
int script_userdata(lua_State* L) {
    const char* t = lua_tostring(L, 1);
    int w = (int)lua_tointeger(L, 2);
    int h = lua_isnoneornil(L, 3) ? -1 : (int)lua_tointeger(L, 3);
    const char* init = lua_tostring(L, 4);
    return create_userdata(L, t, h < 0 ? 1 : 2, w, h, 1, init) ? 1 : 0;
}
} // namespace

TEST(UdScript, OperatorsMethodsAndErrors) {
    // Uses the standard allocator and libraries, so pairs, assert and pcall are available to the
    // script.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    add_userdata_metatable_functions(L);
    lua_register(L, "userdata", script_userdata);
    // Among other checks, the script confirms that height() is nil for a 1-D array while attribs
    // reports 1, that unary minus and concatenation raise errors while & on f64 gives nil, that
    // unknown keys are neither stored nor read, that methods added to USERDATA reach arrays that
    // already exist, and that arrays made after USERDATA is cleared cannot be indexed.
    const char* script = R"lua(
        local n = 0
        for k in pairs(USERDATA) do n = n + 1 end
        assert(n == 58)
        assert(USERDATA.add == USERDATA.__add and USERDATA.shr == USERDATA.__shr)
        local a = userdata("u8", 3, nil, "c8ff01")
        local b = userdata("u8", 3, nil, "64ff02")
        local c = a + b
        assert(c[0] == 44 and c[1] == 254 and c[2] == 3 and #c == 3)
        assert(a:width() == 3 and a:height() == nil)
        local w, h, t, d = a:attribs()
        assert(w == 3 and h == 1 and t == "u8" and d == 1)
        local f = userdata("f64", 2, nil, "1,2")
        local g = 5 - f
        assert(g.x == 4 and g.y == 3)
        assert(tostring(f) == "(1, 2)")
        assert(a == a and a ~= b)
        assert(not pcall(function() return -a end))
        assert(not pcall(function() return a .. "x" end))
        assert((f & f) == nil)
        a.q = 1
        assert(a.width ~= nil and a.q == nil)
        USERDATA.twice = function(x) return x * 2 end
        assert(a:twice()[2] == 2)
        USERDATA = nil
        local late = userdata("u8", 2)
        local ok, err = pcall(function() return late:add(1) end)
        assert(not ok and err:find("attempt to index"), err)
        assert(a:add(1, true)[2] == 2)
        return true
    )lua";
    int rc = luaL_dostring(L, script);
    // On failure, the script's error message is printed with the test failure.
    EXPECT_EQ(rc, 0) << (rc ? lua_tostring(L, -1) : "");
    lua_close(L);
}
