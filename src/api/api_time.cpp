// Calendar dates and the host window icon.
#include <cstring>
#include <ctime>

#include "api/api.h"
#include "gfx/gfx.h"
#include "host/host_api.h"
#include "script/lauxlib.h"
#include "userdata/userdata.h"

namespace {

// The leading '!' makes lua54_date use gmtime_r and is stripped before formatting; a format
// without it uses local time.
constexpr const char* DEFAULT_DATE_FORMAT = "!%Y-%m-%d %H:%M:%S";
// Room reserved in the buffer for each conversion; strftime returns 0 when its result does not
// fit, so that conversion then adds nothing.
constexpr size_t CONVERSION_MAX = 250;

// The conversions strftime may be given: single characters, then the E and
// O modified pairs.
constexpr const char* SINGLE_CONVERSIONS = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
// E takes only these second characters: "%Ey" is accepted, "%Ea" is rejected.
constexpr const char* E_CONVERSIONS = "cCxXyY";
constexpr const char* O_CONVERSIONS = "deHImMSuUVwWy";

// Length of the valid conversion at s (after the '%'), 0 when invalid.
size_t conversion_length(const char* s) {
    // A format that ends in a lone '%' arrives here at the terminating zero and is rejected.
    if (!*s) return 0;
    // A trailing "%E" with nothing after it falls through to the single-character test, which
    // rejects 'E' and 'O'.
    if ((s[0] == 'E' || s[0] == 'O') && s[1]) {
        const char* set = s[0] == 'E' ? E_CONVERSIONS : O_CONVERSIONS;
        return strchr(set, s[1]) ? 2 : 0;
    }
    return strchr(SINGLE_CONVERSIONS, s[0]) ? 1 : 0;
}

// A decimal digit at a fixed 0-based position; missing bytes read as 0.
int digit_at(const char* s, size_t len, size_t i) { return i < len ? (unsigned char)s[i] - '0' : 0; }

// "YYYY-MM-DD HH:MM:SS" read by position as a UTC moment.
time_t parse_date_text(const char* s, size_t len) {
    auto field = [&](size_t at, int n) {
        int v = 0;
        // Bytes are not checked to be digits; each one adds its value minus '0', and positions
        // past len add 0.
        for (int k = 0; k < n; k++) v = v * 10 + digit_at(s, len, at + (size_t)k);
        return v;
    };
    struct tm tm = {};
    // Fields come from fixed offsets, so text of only 7 bytes yields day 0, which timegm
    // normalises to the last day of the month before.
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(5, 2) - 1;
    tm.tm_mday = field(8, 2);
    tm.tm_hour = field(11, 2);
    tm.tm_min = field(14, 2);
    tm.tm_sec = field(17, 2);
    // timegm reads the fields as UTC and folds out-of-range values into the neighbouring fields.
    return timegm(&tm);
}

void set_field(lua_State* L, const char* key, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

}  // namespace

int lua54_date(lua_State* L) {
    size_t flen = 0;
    const char* format = luaL_optlstring(L, 1, DEFAULT_DATE_FORMAT, &flen);
    const char* fend = format + flen;

    time_t t;
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t len = 0;
        const char* text = lua_tolstring(L, 2, &len);
        t = parse_date_text(text, len);
    } else if (lua_isnoneornil(L, 2)) {
        t = time(nullptr);
    } else {
        // Any other type must be an integer count of seconds, or luaL_checkinteger raises an
        // error.
        t = (time_t)luaL_checkinteger(L, 2);
    }
    if (!lua_isnoneornil(L, 3)) {
        time_t shift = (time_t)luaL_checkinteger(L, 3);
        // The third argument shifts the moment by that many seconds, and a sum that would overflow
        // time_t raises an error instead of wrapping.
        if (__builtin_add_overflow(t, shift, &t))
            return luaL_error(L, "time result cannot be represented in this installation");
    }
    // (time_t)-1 is what timegm returns on failure, and this test refuses that value whatever its
    // source.
    if (t == (time_t)-1) return luaL_error(L, "time result cannot be represented in this installation");

    struct tm tm;
    struct tm* stm;
    if (*format == '!') {
        stm = gmtime_r(&t, &tm);
        format++;
    } else {
        stm = localtime_r(&t, &tm);
    }
    if (!stm) return luaL_error(L, "date result cannot be represented in this installation");

    // Compared as a C string, so "*t" (or "!*t") matches only when nothing follows it.
    if (strcmp(format, "*t") == 0) {
        lua_createtable(L, 0, 9);
        set_field(L, "year", (lua_Integer)stm->tm_year + 1900);
        set_field(L, "month", stm->tm_mon + 1);
        set_field(L, "day", stm->tm_mday);
        set_field(L, "hour", stm->tm_hour);
        set_field(L, "min", stm->tm_min);
        set_field(L, "sec", stm->tm_sec);
        // tm_yday and tm_wday count from 0 while the table counts from 1, so a Sunday gives wday
        // 1.
        set_field(L, "yday", stm->tm_yday + 1);
        set_field(L, "wday", stm->tm_wday + 1);
        // isdst is left out of the table when the C library reports the flag as unknown, that is,
        // negative.
        if (stm->tm_isdst >= 0) {
            lua_pushboolean(L, stm->tm_isdst);
            lua_setfield(L, -2, "isdst");
        }
        return 1;
    }

    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The loop runs to fend rather than to a zero byte, so zero bytes in the format are copied
    // through literally.
    while (format < fend) {
        if (*format != '%') {
            luaL_addchar(&b, *format++);
            continue;
        }
        format++;
        size_t n = conversion_length(format);
        if (n == 0)
            return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", format));
        // Builds a zero-terminated spec for strftime from only this conversion, such as "%d" or
        // "%Ey", so literal text never goes through strftime.
        char spec[4] = {'%', format[0], n == 2 ? format[1] : '\0', '\0'};
        format += n;
        char* out = luaL_prepbuffsize(&b, CONVERSION_MAX);
        // Only the bytes strftime reports are committed to the buffer; the rest of the reserved
        // room is reused.
        luaL_addsize(&b, strftime(out, CONVERSION_MAX, spec, stm));
    }
    luaL_pushresult(&b);
    return 1;
}

int lua54__set_host_window_icon(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u) {
        // With no userdata argument, the host icon is reset by passing null pointers.
        os_set_window_icon(nullptr, nullptr);
        return 0;
    }
    // Only a 16 by 16 u8 array is used, its bytes serving as indices into system_palette; any
    // other type or shape leaves the icon unchanged.
    if (userdata_is_type(u, UTYPE_U8) && u->width == 16 && u->height == 16)
        os_set_window_icon(userdata_data(u), system_palette);
    return 0;
}
