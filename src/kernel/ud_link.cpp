/*
 * Finds and describes typed arrays on the script stack. ud_at checks the header's type, dims and
 * storage size unless the weak ud_check is linked in, which then decides alone.
 */
#include "kernel/ud_link.h"

#include "script/lua.h"

uint64_t ud_bytes(const userdata_header* u) {
    uint64_t n = (uint64_t)userdata_count(u) * utype_elem_bytes(u->type);
    // Rounds up to a multiple of 8, so 13 bytes become 16.
    return (n + 7) & ~(uint64_t)7;
}

const char* ud_type_name(uint8_t type) {
    // Only the low 5 bits carry the type code.
    switch (type & 31) {
    case UTYPE_U8: return "u8";
    case UTYPE_I16: return "i16";
    case UTYPE_I32: return "i32";
    case UTYPE_I64: return "i64";
    case UTYPE_F64: return "f64";
    default: return "";
    }
}

userdata_header* ud_at(lua_State* L, int idx) {
    if (ud_check) return ud_check(L, idx);
    if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;
    auto* u = (userdata_header*)lua_touserdata(L, idx);
    size_t len = (size_t)lua_rawlen(L, idx);
    if (!u || len < sizeof(userdata_header)) return nullptr;
    uint8_t t = u->type & 31;
    if (t != UTYPE_U8 && t != UTYPE_I16 && t != UTYPE_I32 && t != UTYPE_I64 && t != UTYPE_F64) return nullptr;
    if (u->dims != 1 && u->dims != 2) return nullptr;
    // The rounded element storage must fit in the bytes after the header.
    if (ud_bytes(u) > len - sizeof(userdata_header)) return nullptr;
    return u;
}
