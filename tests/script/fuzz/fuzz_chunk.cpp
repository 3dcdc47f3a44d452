// Compiles any text as a chunk and runs it in short budgeted slices in a
// state with a memory limit, then closes the state: no input may crash,
// hang or leak. Everything a script can reach is open except the blocking
// debug prompt; print only converts its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/cpu.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"

namespace {

struct fuzz_account {
    size_t charged;
};

constexpr size_t k_mem_limit = 8u << 20;
constexpr int32_t k_slice = 20000;
constexpr int k_slices = 12;
constexpr size_t k_hdr = 16;

void* fuzz_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    fuzz_account* acct = (fuzz_account*)ud;
    char* blk = ptr ? (char*)ptr - k_hdr : nullptr;
    size_t old = blk ? *(size_t*)blk : 0;
    if (nsize == 0) {
        if (blk) {
            acct->charged -= old;
            free(blk);
        }
        return nullptr;
    }
    if (acct->charged - old + charge > k_mem_limit || nsize > k_mem_limit) return nullptr;
    char* nb = (char*)realloc(blk, nsize + k_hdr);
    if (!nb) return nullptr;
    *(size_t*)nb = charge;
    acct->charged = acct->charged - old + charge;
    return nb + k_hdr;
}

int peek_zero(int32_t) { return 0; }
int64_t peek8_zero(int32_t) { return 0; }

int quiet_print(lua_State* L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
    }
    return 0;
}

int setup(lua_State* L) {
    luaL_openlibs(L);
    lua_pushcfunction(L, luaB_load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, quiet_print);
    lua_setglobal(L, "print");
    lua_getglobal(L, "debug");
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_peek_hook = lua_peek2_hook = lua_peek4_hook = peek_zero;
    lua_peek8_hook = peek8_zero;
    fuzz_account acct{};
    lua_State* L = lua_newstate(fuzz_alloc, &acct);
    if (!L) return 0;
    cpu_cycles = 0;
    cpu_cycles_max = k_slice;
    cpu_superyielding = 0;
    lua_pushcfunction(L, setup);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        return 0;
    }
    // Text only: binary chunks are trusted input of the loader.
    if (luaL_loadbufferx(L, (const char*)data, size, "=fuzz", "t") == LUA_OK) {
        for (int s = 0; s < k_slices; s++) {
            cpu_cycles = 0;
            cpu_cycles_max = k_slice;
            cpu_superyielding = 0;
            int nres = 0;
            int status = lua_resume(L, L, 0, &nres);
            if (status == LUA_YIELD) {
                lua_pop(L, nres);
                continue;
            }
            // The error report as the runners build it.
            if (status != LUA_OK && luaL_safetraceback(L, L, lua_tostring(L, -1), 0)) lua_pop(L, 1);
            break;
        }
    }
    // Closing runs pending closers and finalizers under the same budget.
    cpu_cycles = 0;
    cpu_cycles_max = k_slice;
    cpu_superyielding = 0;
    lua_close(L);
    return 0;
}
