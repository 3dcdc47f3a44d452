// Converter not written yet: the bytes arrive as one string.
#include "api/api_convert.h"

int unfod_from_fetched_buffer(lua_State* L, buffer* b, const char* name) {
    if (!b) return 0;
    lua_pushlstring(L, (const char*)b->data, (size_t)b->len);
    return 1;
}

buffer* clean_windows_text_file(const buffer* b) { return nullptr; }
