// Buffered input streams that feed chunks to the lexer.
#include <cstring>

#include "script/cc_parse.h"

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = nullptr;
}

int luaZ_fill(ZIO* z) {
    size_t size;
    const char* buff = z->reader(z->L, z->data, &size);
    if (buff == nullptr || size == 0) {
        z->n = 0;  // stays at the end: later reads see EOZ again
        return EOZ;
    }
    z->n = size - 1;  // the byte returned is consumed
    z->p = buff;
    return (unsigned char)(*(z->p++));
}

size_t luaZ_read(ZIO* z, void* b, size_t n) {
    while (n) {
        if (z->n == 0) {
            if (luaZ_fill(z) == EOZ) return n;  // bytes missing
            z->n++;  // put back the byte luaZ_fill consumed
            z->p--;
        }
        size_t m = (n <= z->n) ? n : z->n;
        memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b = (char*)b + m;
        n -= m;
    }
    return 0;
}
