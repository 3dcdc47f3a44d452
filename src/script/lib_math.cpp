// Math library, with xoshiro256** random numbers kept per script state.
#include <cfloat>
#include <cmath>
#include <ctime>

#include "base/rng.h"
#include "script/lib_args.h"
#include "script/lualib.h"

// Used for math.pi and by deg and rad.
static constexpr double PI = 3.141592653589793238462643383279502884;

// Float with an exact integer value in range to an integer.
static bool float_to_int(lua_Number d, lua_Integer *p) {
    // The bounds are -2^63, exact in a double, and 2^63, the first value past the integer range,
    // so the cast below is defined; NaN and infinities fail both tests and give false. Callers
    // pass only results of floor or ceil, which are already whole.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        *p = (lua_Integer)d;
        return true;
    }
    return false;
}

// Gives an integer when the value fits and keeps the float otherwise: floor(3.7) = 3.0 becomes
// integer 3, while 1e300 or NaN stay floats.
static void push_num_int(lua_State *L, lua_Number d) {
    lua_Integer n;
    if (float_to_int(d, &n))
        lua_pushinteger(L, n);
    else
        lua_pushnumber(L, d);
}

static int math_abs(lua_State *L) {
    if (lua_isinteger(L, 1)) {
        lua_Integer n = lua_tointeger(L, 1);
        // Negating through unsigned avoids signed overflow; mininteger, which has no positive
        // counterpart, comes back as itself.
        if (n < 0) n = (lua_Integer)(0u - (lua_Unsigned)n);
        lua_pushinteger(L, n);
    } else {
        lua_pushnumber(L, std::fabs(libarg_checknumber(L, 1)));
    }
    return 1;
}

static int math_sin(lua_State *L) { lua_pushnumber(L, std::sin(libarg_checknumber(L, 1))); return 1; }
static int math_cos(lua_State *L) { lua_pushnumber(L, std::cos(libarg_checknumber(L, 1))); return 1; }
static int math_tan(lua_State *L) { lua_pushnumber(L, std::tan(libarg_checknumber(L, 1))); return 1; }
static int math_asin(lua_State *L) { lua_pushnumber(L, std::asin(libarg_checknumber(L, 1))); return 1; }
static int math_acos(lua_State *L) { lua_pushnumber(L, std::acos(libarg_checknumber(L, 1))); return 1; }

static int math_atan(lua_State *L) {
    lua_Number y = libarg_checknumber(L, 1);
    // x defaults to 1, so a single argument gives the plain arctangent of y.
    lua_Number x = luaL_optnumber(L, 2, 1);
    lua_pushnumber(L, std::atan2(y, x));
    return 1;
}

static int math_toint(lua_State *L) {
    int valid;
    lua_Integer n = lua_tointegerx(L, 1, &valid);
    // valid is set only when the argument converts to an integer; otherwise luaL_checkany still
    // makes a missing argument an error, and any other value gives fail.
    if (valid) {
        lua_pushinteger(L, n);
    } else {
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

static int math_floor(lua_State *L) {
    // one float argument, the usual call
    if (L->top - L->ci->func == 2 && ttisfloat(s2v(L->top - 1))) {
        // Top minus func equal to 2 means exactly one argument, so it is read straight from the
        // top slot.
        lua_Number d = fltvalue(s2v(L->top - 1));
        // The argument is popped so the result takes its slot.
        L->top--;
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            // truncation, one down for a negative fraction: exact in range
            lua_Integer n = (lua_Integer)d;
            // For example, -2.5 truncates to -2, which is above -2.5, giving -3; 2.5 gives 2; -3.0
            // stays -3. n - 1 cannot overflow: n is mininteger only when d is exactly -2^63, and
            // then n equals d.
            lua_pushinteger(L, (lua_Number)n > d ? n - 1 : n);
        } else {
            // Outside the integer range, NaN and infinities included, the result stays a float.
            lua_pushnumber(L, std::floor(d));
        }
        return 1;
    }
    // Integers, and calls that miss the fast path, land here; an integer argument is returned
    // unchanged.
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);
    } else {
        push_num_int(L, std::floor(libarg_checknumber(L, 1)));
    }
    return 1;
}

static int math_ceil(lua_State *L) {
    // An integer is returned as is; a float is rounded up, becoming an integer when the result
    // fits.
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);
    } else {
        push_num_int(L, std::ceil(libarg_checknumber(L, 1)));
    }
    return 1;
}

// Two integers never raise: a divisor of 0 or -1 gives 0.
static int math_fmod(lua_State *L) {
    if (lua_isinteger(L, 1) && lua_isinteger(L, 2)) {
        lua_Integer d = lua_tointeger(L, 2);
        // (unsigned)d + 1 is 1 for d = 0 and wraps to 0 for d = -1, so the test catches just those
        // two: 0 would divide by zero and mininteger % -1 would overflow. Other divisors use C's
        // %, whose result takes the dividend's sign, e.g. fmod(-7, 3) = -1.
        if ((lua_Unsigned)d + 1u <= 1u)
            lua_pushinteger(L, 0);
        else
            lua_pushinteger(L, lua_tointeger(L, 1) % d);
    } else {
        // Mixed or float arguments use std::fmod, whose result is also signed like the dividend.
        lua_pushnumber(L, std::fmod(libarg_checknumber(L, 1), libarg_checknumber(L, 2)));
    }
    return 1;
}

// Integral part toward zero (an integer when it fits) and fractional part.
static int math_modf(lua_State *L) {
    if (lua_isinteger(L, 1)) {
        // An integer is its own integral part, with a float 0.0 as its fraction.
        lua_settop(L, 1);
        lua_pushnumber(L, 0);
    } else {
        lua_Number n = libarg_checknumber(L, 1);
        // Rounds toward zero: -2.5 gives -2 and a fraction of -0.5.
        lua_Number ip = n < 0 ? std::ceil(n) : std::floor(n);
        push_num_int(L, ip);
        // The equality test gives a fraction of 0.0 for infinities, where n - ip would be NaN.
        lua_pushnumber(L, n == ip ? 0.0 : n - ip);
    }
    return 2;
}

static int math_sqrt(lua_State *L) { lua_pushnumber(L, std::sqrt(libarg_checknumber(L, 1))); return 1; }

static int math_ult(lua_State *L) {
    lua_Integer a = libarg_checkinteger(L, 1);
    lua_Integer b = libarg_checkinteger(L, 2);
    // Compares as unsigned 64-bit values, so -1 counts as the largest: ult(1, -1) is true.
    lua_pushboolean(L, (lua_Unsigned)a < (lua_Unsigned)b);
    return 1;
}

static int math_log(lua_State *L) {
    lua_Number x = libarg_checknumber(L, 1);
    lua_Number res;
    if (lua_isnoneornil(L, 2)) {
        res = std::log(x);
    } else {
        lua_Number base = libarg_checknumber(L, 2);
        // Bases 2 and 10 use the dedicated functions rather than a quotient of two rounded
        // logarithms.
        if (base == 2.0)
            res = std::log2(x);
        else if (base == 10.0)
            res = std::log10(x);
        else
            res = std::log(x) / std::log(base);
    }
    lua_pushnumber(L, res);
    return 1;
}

static int math_exp(lua_State *L) { lua_pushnumber(L, std::exp(libarg_checknumber(L, 1))); return 1; }
static int math_deg(lua_State *L) { lua_pushnumber(L, libarg_checknumber(L, 1) * (180.0 / PI)); return 1; }
static int math_rad(lua_State *L) { lua_pushnumber(L, libarg_checknumber(L, 1) * (PI / 180.0)); return 1; }

static int math_min(lua_State *L) {
    int n = lua_gettop(L);
    int imin = 1;
    luaL_argcheck(L, n >= 1, 1, "value expected");
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, i, imin, LUA_OPLT)) imin = i;
    lua_pushvalue(L, imin);
    return 1;
}

static int math_max(lua_State *L) {
    int n = lua_gettop(L);
    int imax = 1;
    luaL_argcheck(L, n >= 1, 1, "value expected");
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, imax, i, LUA_OPLT)) imax = i;
    lua_pushvalue(L, imax);
    return 1;
}

static int math_type(lua_State *L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, 1) ? "integer" : "float");
    } else {
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Random numbers

struct rand_state {
    // 256-bit xoshiro state, held in a userdata that random and randomseed share as their upvalue.
    uint64_t s[4];
};

// Smallest all-ones mask covering n; draws again while the masked value
// lies above n.
static lua_Unsigned project(lua_Unsigned ran, lua_Unsigned n, rand_state *st) {
    // When n is one less than a power of two, masking alone is uniform; n = 2^64 - 1 qualifies
    // because n + 1 wraps to 0.
    if ((n & (n + 1)) == 0) return ran & n;
    lua_Unsigned lim = n;
    // The shifts spread n's top bit down through every lower bit: for n = 5, lim becomes 7.
    lim |= lim >> 1;
    lim |= lim >> 2;
    lim |= lim >> 4;
    lim |= lim >> 8;
    lim |= lim >> 16;
    lim |= lim >> 32;
    while ((ran &= lim) > n) ran = xoshiro256ss(st->s);
    // Each draw is kept with probability above one half, and each redraw advances the shared
    // state; for n = 5, masked values 6 and 7 are drawn again.
    return ran;
}

static int math_random(lua_State *L) {
    rand_state *g = (rand_state *)lua_touserdata(L, lua_upvalueindex(1));
    // Drawn before the arguments are checked, so every call advances the state, even one that
    // raises an error.
    uint64_t rv = xoshiro256ss(g->s);
    lua_Integer low, up;
    switch (lua_gettop(L)) {
    case 0:
        // The top 53 bits scaled by 2^-53 give a float in [0, 1).
        lua_pushnumber(L, (lua_Number)(rv >> 11) * 0x1.0p-53);
        return 1;
    case 1:
        low = 1;
        up = libarg_checkinteger(L, 1);
        if (up == 0) {
            // random(0) returns all 64 random bits as an integer.
            lua_pushinteger(L, (lua_Integer)rv);
            return 1;
        }
        break;
    case 2:
        low = libarg_checkinteger(L, 1);
        up = libarg_checkinteger(L, 2);
        break;
    default:
        return luaL_error(L, "wrong number of arguments");
    }
    luaL_argcheck(L, low <= up, 1, "interval is empty");
    // The span is taken in unsigned arithmetic so it cannot overflow: random(3, 8) gives n = 5 and
    // results 3 to 8, while mininteger to maxinteger gives n = 2^64 - 1, which keeps rv unmasked.
    lua_Unsigned p = project(rv, (lua_Unsigned)up - (lua_Unsigned)low, g);
    lua_pushinteger(L, (lua_Integer)(p + (lua_Unsigned)low));
    return 1;
}

// Seeds with (x, 0xff, y, 0), drops 16 outputs and pushes x and y.
static void set_seed(lua_State *L, rand_state *g, lua_Unsigned n1, lua_Unsigned n2) {
    g->s[0] = n1;
    // The fixed word keeps the state from being all zeros even when both seeds are 0; the 16
    // dropped outputs spread the seeds through all four words.
    g->s[1] = 0xff;
    g->s[2] = n2;
    g->s[3] = 0;
    for (int i = 0; i < 16; i++) xoshiro256ss(g->s);
    // The seeds are pushed so randomseed can return them, letting a script replay the same
    // sequence later.
    lua_pushinteger(L, (lua_Integer)n1);
    lua_pushinteger(L, (lua_Integer)n2);
}

// Host time and the state's address: states alive together differ.
static void random_seed(lua_State *L, rand_state *g) {
    set_seed(L, g, (lua_Unsigned)time(NULL), (lua_Unsigned)(size_t)L);
}

static int math_randomseed(lua_State *L) {
    rand_state *g = (rand_state *)lua_touserdata(L, lua_upvalueindex(1));
    // Only a call with no arguments reseeds from the host; either way set_seed has pushed the two
    // seeds returned below.
    if (lua_isnone(L, 1)) {
        random_seed(L, g);
    } else {
        lua_Integer n1 = libarg_checkinteger(L, 1);
        lua_Integer n2 = luaL_optinteger(L, 2, 0);
        set_seed(L, g, (lua_Unsigned)n1, (lua_Unsigned)n2);
    }
    return 2;
}

static const luaL_Reg rand_funcs[] = {{"random", math_random}, {"randomseed", math_randomseed}, {NULL, NULL}};

static void set_rand_funcs(lua_State *L) {
    rand_state *st = (rand_state *)lua_newuserdatauv(L, sizeof(rand_state), 0);
    random_seed(L, st);
    // random_seed pushed two seeds, popped here; the userdata left on top becomes the one upvalue
    // of both functions, so randomseed changes what random draws.
    lua_pop(L, 2);
    luaL_setfuncs(L, rand_funcs, 1);
}

// The NULL entries only reserve fields; luaopen_math fills in the constants and set_rand_funcs the
// two random functions.
static const luaL_Reg math_funcs[] = {
    {"abs", math_abs},     {"acos", math_acos},   {"asin", math_asin},
    {"atan", math_atan},   {"ceil", math_ceil},   {"cos", math_cos},
    {"deg", math_deg},     {"exp", math_exp},     {"tointeger", math_toint},
    {"floor", math_floor}, {"fmod", math_fmod},   {"ult", math_ult},
    {"log", math_log},     {"max", math_max},     {"min", math_min},
    {"modf", math_modf},   {"rad", math_rad},     {"sin", math_sin},
    {"sqrt", math_sqrt},   {"tan", math_tan},     {"type", math_type},
    {"random", NULL},      {"randomseed", NULL},  {"pi", NULL},
    {"huge", NULL},        {"maxinteger", NULL},  {"mininteger", NULL},
    {NULL, NULL},
};

LUAMOD_API int luaopen_math(lua_State *L) {
    luaL_newlib(L, math_funcs);
    lua_pushnumber(L, PI);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, HUGE_VAL);
    lua_setfield(L, -2, "huge");
    lua_pushinteger(L, LUA_MAXINTEGER);
    lua_setfield(L, -2, "maxinteger");
    lua_pushinteger(L, LUA_MININTEGER);
    lua_setfield(L, -2, "mininteger");
    set_rand_funcs(L);
    return 1;
}

// The interpreter runs these in place for their usual arguments.
extern const lua_CFunction lua54_math_floor = math_floor, lua54_math_sqrt = math_sqrt, lua54_math_abs = math_abs;
