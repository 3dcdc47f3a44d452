// fwlua: command-line runner for dialect scripts in a bare state with the
// standard libraries, `load` and `print`, a 16 MB test memory behind the
// memory-read operators, and optional budgeted slices.
//
//   fwlua [options] [script [args]]
//     -e stat          run the statement
//     -v               print the version
//     -                run standard input
//     --               stop handling options
//     --slices=N       run each chunk under lua_resume with N cycles a slice
//     --slices=random:A-B   a random budget from A to B each slice
//     --seed=N         seed for the random budgets
//     --mem-limit=B    refuse allocations past B charged bytes
//     --stats          print cycles, slices and peak charged memory to stderr
//     --list           print the compiled code of the script instead of running it
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/cpu.h"
#include "script/cc_undump.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "script/rt_core.h"
#include "script/gc_pool.h"

static const char *progname = "fwlua";

// ---------------------------------------------------------------------------
// Charged allocator: each block carries the charge it was billed.

struct fwlua_alloc_state {
    size_t limit;    // 0 = none
    size_t charged;  // sum of live charges
    size_t peak;
    fwc_pool pool;   // small blocks of the state, released whole at close
};

static fwlua_alloc_state alloc_state;
constexpr size_t HDR = 16;

static void *fwlua_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    (void)last_try;
    fwlua_alloc_state *st = (fwlua_alloc_state *)ud;
    char *blk = ptr ? (char *)ptr - HDR : NULL;
    size_t old_charge = blk ? *(size_t *)blk : 0;
    size_t old_total = blk ? osize + HDR : 0;
    if (nsize == 0) {
        if (blk) {
            st->charged -= old_charge;
            fwc_pool_realloc(&st->pool, blk, old_total, 0);
        }
        return NULL;
    }
    if (st->limit && st->charged - old_charge + charge > st->limit) return NULL;
    char *nb = (char *)fwc_pool_realloc(&st->pool, blk, old_total, nsize + HDR);
    if (nb == NULL) return NULL;
    *(size_t *)nb = charge;
    st->charged = st->charged - old_charge + charge;
    if (st->charged > st->peak) st->peak = st->charged;
    return nb + HDR;
}

// Without a limit or statistics nothing needs the charges: plain blocks.
static void *fwlua_alloc_plain(void *ud, void *ptr, size_t osize, size_t nsize, int last_try, size_t charge) {
    (void)last_try;
    (void)charge;
    return fwc_pool_realloc(&((fwlua_alloc_state *)ud)->pool, ptr, osize, nsize);
}

// ---------------------------------------------------------------------------
// Test memory for the memory-read operators: 16 MB, addresses wrap at 24 bits.

constexpr uint32_t MEM_SIZE = 1u << 24;
static uint8_t *test_mem;

static inline uint8_t mem_rd(uint32_t a) { return test_mem[a & (MEM_SIZE - 1)]; }
static inline void mem_wr(uint32_t a, uint8_t v) { test_mem[a & (MEM_SIZE - 1)] = v; }

static uint64_t mem_read_n(int32_t addr, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | mem_rd((uint32_t)addr + (uint32_t)i);
    return v;
}

static int peek1(int32_t a) { return mem_rd((uint32_t)a); }
static int peek2(int32_t a) { return (int)(int16_t)mem_read_n(a, 2); }
static int peek4(int32_t a) { return (int)(int32_t)mem_read_n(a, 4); }
static int64_t peek8(int32_t a) { return (int64_t)mem_read_n(a, 8); }

// poke(addr, v...), poke2, poke4, poke8: consecutive little-endian values.
template <int N>
static int l_poke(lua_State *L) {
    lua_Integer addr = luaL_checkinteger(L, 1);
    int top = lua_gettop(L);
    for (int i = 2; i <= top; i++) {
        uint64_t v = (uint64_t)luaL_checkinteger(L, i);
        for (int b = 0; b < N; b++) mem_wr((uint32_t)addr + (uint32_t)b, (uint8_t)(v >> (8 * b)));
        addr += N;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Slices.

struct slice_plan {
    int mode;  // 0 unsliced, 1 fixed, 2 random
    int32_t a, b;
    uint64_t rng;
};

static slice_plan plan;
static int64_t total_cycles;
static int64_t total_slices;

static int32_t next_budget() {
    if (plan.mode == 1) return plan.a;
    plan.rng ^= plan.rng << 13;
    plan.rng ^= plan.rng >> 7;
    plan.rng ^= plan.rng << 17;
    return plan.a + (int32_t)(plan.rng % (uint64_t)(plan.b - plan.a + 1));
}

static void l_message(const char *pname, const char *msg) {
    if (pname) fprintf(stderr, "%s: ", pname);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
}

// The error object on top as text, without allocating (memory may be what
// ran out, and this runs outside any protected call).
static const char *error_text(lua_State *L, char *buf, size_t n) {
    if (lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
    if (lua_isinteger(L, -1)) {
        snprintf(buf, n, "%lld", (long long)lua_tointeger(L, -1));
        return buf;
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
        snprintf(buf, n, LUAI_NUMFFORMAT, (double)lua_tonumber(L, -1));
        return buf;
    }
    return "(error object is not a string)";
}

static int report(lua_State *L, int status) {
    if (status != LUA_OK) {
        char buf[64];
        const char *msg = error_text(L, buf, sizeof buf);
        l_message(progname, msg);
        lua_pop(L, 1);
    }
    return status;
}

static int msghandler(lua_State *L) {
    const char *msg = lua_tostring(L, 1);
    if (msg == NULL) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Native frame under every chunk (as the stock runner has one), so
// tracebacks end the same way; it can yield through its continuation.
static int run_body_k(lua_State *L, int status, lua_KContext ctx) {
    (void)status;
    (void)ctx;
    return lua_gettop(L);
}

static int run_body(lua_State *L) {
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, run_body_k);
    return run_body_k(L, LUA_OK, 0);
}

// Runs the function below narg arguments on the stack; on failure leaves
// the message with a traceback on the stack.
static int docall(lua_State *L, int narg, int nres) {
    lua_pushcfunction(L, run_body);
    lua_insert(L, lua_gettop(L) - narg - 1);
    narg++;
    if (plan.mode == 0) {
        int base = lua_gettop(L) - narg;
        lua_pushcfunction(L, msghandler);
        lua_insert(L, base);
        cpu_cycles = 0;
        cpu_cycles_max = INT32_MAX;
        cpu_superyielding = 0;
        int status = lua_pcall(L, narg, nres, base);
        total_cycles += cpu_cycles;
        total_slices++;
        lua_remove(L, base);
        return status;
    }
    int nr = 0;
    int status;
    int nargs = narg;
    for (;;) {
        cpu_cycles = 0;
        cpu_cycles_max = next_budget();
        cpu_superyielding = 0;
        cpu_slice_start_us = cpu_now_us();  // calls that cannot yield may hold the slice a while, as in the machine
        status = lua_resume(L, L, nargs, &nr);
        total_cycles += cpu_cycles;
        total_slices++;
        nargs = 0;
        if (status != LUA_YIELD) break;
        lua_pop(L, nr);
    }
    if (status == LUA_OK) {
        lua_pop(L, nr);
        return LUA_OK;
    }
    char buf[64];
    const char *msg = error_text(L, buf, sizeof buf);
    // Out of memory the traceback may not be buildable: the bare message.
    if (luaL_safetraceback(L, L, msg, 0)) lua_remove(L, -2);
    return status;
}

static int dochunk(lua_State *L, int status) {
    if (status == LUA_OK) status = docall(L, 0, 0);
    return report(L, status);
}

static int dostring(lua_State *L, const char *s, const char *name) {
    return dochunk(L, luaL_loadbufferx(L, s, strlen(s), name, NULL));
}

// Reads a whole file (or standard input for NULL) and loads it.
static int loadfile(lua_State *L, const char *fname) {
    FILE *f = fname ? fopen(fname, "rb") : stdin;
    if (f == NULL) {
        lua_pushfstring(L, "cannot open %s", fname);
        return LUA_ERRRUN;
    }
    size_t cap = 1 << 16, len = 0;
    char *buf = (char *)malloc(cap);
    for (;;) {
        if (len == cap) {
            cap *= 2;
            buf = (char *)realloc(buf, cap);
        }
        size_t n = fread(buf + len, 1, cap - len, f);
        if (n == 0) break;
        len += n;
    }
    if (fname) fclose(f);
    // skip a first line starting with '#'
    size_t off = 0;
    if (len > 0 && buf[0] == '#') {
        while (off < len && buf[off] != '\n') off++;
    }
    const char *chunkname = fname ? lua_pushfstring(L, "@%s", fname) : lua_pushstring(L, "=stdin");
    int status = luaL_loadbufferx(L, buf + off, len - off, chunkname, NULL);
    lua_remove(L, -2);
    free(buf);
    return status;
}

static int pushargs(lua_State *L) {
    if (lua_getglobal(L, "arg") != LUA_TTABLE) luaL_error(L, "'arg' is not a table");
    int n = (int)luaL_len(L, -1);
    luaL_checkstack(L, n + 3, "too many arguments to script");
    int i;
    for (i = 1; i <= n; i++) lua_rawgeti(L, -i, i);
    lua_remove(L, -i);
    return n;
}

static bool want_list = false;

static int handle_script(lua_State *L, char **argv) {
    const char *fname = argv[0];
    if (strcmp(fname, "-") == 0 && strcmp(argv[-1], "--") != 0) fname = NULL;
    int status = loadfile(L, fname);
    if (status == LUA_OK && want_list) {
        const LClosure *cl = clLvalue(s2v(L->top - 1));
        fputs(cc_listing(cl->p, true).c_str(), stdout);
        lua_pop(L, 1);
        return LUA_OK;
    }
    if (status == LUA_OK) {
        int n = pushargs(L);
        status = docall(L, n, LUA_MULTRET);
    }
    return report(L, status);
}

static void createargtable(lua_State *L, char **argv, int argc, int script) {
    if (script == argc) script = 0;
    int narg = argc - (script + 1);
    lua_createtable(L, narg, script + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

static void print_usage(const char *badoption) {
    if (badoption[1] == 'e')
        fprintf(stderr, "%s: '%s' needs argument\n", progname, badoption);
    else
        fprintf(stderr, "%s: unrecognized option '%s'\n", progname, badoption);
    fprintf(stderr,
            "usage: %s [options] [script [args]]\n"
            "Available options are:\n"
            "  -e stat  execute string 'stat'\n"
            "  -v       show version information\n"
            "  --slices=N | --slices=random:A-B  run in budgeted slices\n"
            "  --seed=N  seed of the random budgets\n"
            "  --mem-limit=BYTES  limit of charged memory\n"
            "  --stats  print cycles, slices and peak memory\n"
            "  --list   list the compiled script instead of running it\n"
            "  --       stop handling options\n"
            "  -        stop handling options and execute stdin\n",
            progname);
}

static bool parse_slices(const char *s) {
    char *end;
    if (strncmp(s, "random:", 7) == 0) {
        long a = strtol(s + 7, &end, 10);
        if (*end != '-') return false;
        long b = strtol(end + 1, &end, 10);
        if (*end != '\0' || a < 1 || b < a || b > INT32_MAX / 2) return false;
        plan.mode = 2;
        plan.a = (int32_t)a;
        plan.b = (int32_t)b;
        return true;
    }
    long n = strtol(s, &end, 10);
    if (*end != '\0' || n < 1 || n > INT32_MAX / 2) return false;
    plan.mode = 1;
    plan.a = plan.b = (int32_t)n;
    return true;
}

int main(int argc, char **argv) {
    bool want_stats = false, has_e = false, has_v = false;
    int script = argc;
    plan.rng = 0x9E3779B97F4A7C15ull;
    // First pass: options.
    int i;
    for (i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            script = i;
            break;
        }
        if (strcmp(a, "-") == 0) {
            script = i;
            break;
        }
        if (strcmp(a, "--") == 0) {
            if (i + 1 < argc) script = i + 1;
            break;
        }
        if (strncmp(a, "--slices=", 9) == 0) {
            if (!parse_slices(a + 9)) {
                print_usage(a);
                return 1;
            }
        } else if (strncmp(a, "--seed=", 7) == 0) {
            plan.rng = strtoull(a + 7, NULL, 10) | 1;
        } else if (strncmp(a, "--mem-limit=", 12) == 0) {
            alloc_state.limit = (size_t)strtoull(a + 12, NULL, 10);
        } else if (strcmp(a, "--stats") == 0) {
            want_stats = true;
        } else if (strcmp(a, "--list") == 0) {
            want_list = true;
        } else if (strcmp(a, "-v") == 0) {
            has_v = true;
        } else if (strcmp(a, "-e") == 0) {
            has_e = true;
            if (++i >= argc) {
                print_usage(a);
                return 1;
            }
        } else if (strncmp(a, "-e", 2) == 0) {
            has_e = true;
        } else {
            print_usage(a);
            return 1;
        }
    }

    test_mem = (uint8_t *)calloc(MEM_SIZE, 1);
    lua_peek_hook = peek1;
    lua_peek2_hook = peek2;
    lua_peek4_hook = peek4;
    lua_peek8_hook = peek8;

    bool charged = want_stats || alloc_state.limit != 0;
    lua_State *L = lua_newstate(charged ? fwlua_alloc : fwlua_alloc_plain, &alloc_state);
    if (L == NULL) {
        l_message(progname, "cannot create state: not enough memory");
        return 1;
    }
    luaL_openlibs(L);
    lua_debug_console = 1;  // a terminal runner: debug.debug reads standard input
    lua_pushcfunction(L, luaB_load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, l_poke<1>);
    lua_setglobal(L, "poke");
    lua_pushcfunction(L, l_poke<2>);
    lua_setglobal(L, "poke2");
    lua_pushcfunction(L, l_poke<4>);
    lua_setglobal(L, "poke4");
    lua_pushcfunction(L, l_poke<8>);
    lua_setglobal(L, "poke8");
    createargtable(L, argv, argc, script);

    if (has_v) {
        printf("%s\n", LUA_COPYRIGHT);
        fflush(stdout);
    }
    int status = LUA_OK;
    // Second pass: run -e statements in order.
    for (i = 1; i < script && status == LUA_OK; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0) break;
        if (strncmp(a, "-e", 2) == 0) {
            const char *chunk = a[2] ? a + 2 : argv[++i];
            status = dostring(L, chunk, "=(command line)");
        }
    }
    if (status == LUA_OK) {
        if (script < argc)
            status = handle_script(L, argv + script);
        else if (!has_e && !has_v)
            status = dochunk(L, loadfile(L, NULL));
    }
    fflush(stdout);
    lua_close(L);
    // The pool's chunks stay until exit: handing tens of megabytes back
    // chunk by chunk costs more system time than the whole run.
    if (want_stats) {
        fprintf(stderr, "cycles: %" PRId64 "\nslices: %" PRId64 "\npeak memory: %zu\n", total_cycles,
                total_slices, alloc_state.peak);
    }
    free(test_mem);
    return status == LUA_OK ? 0 : 1;
}
