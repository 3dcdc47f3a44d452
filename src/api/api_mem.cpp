// Memory bindings: peek and poke in four widths, copies between processes,
// memcpy and memset, and mapping typed arrays into the address space.
#include "api/api.h"
#include "api/api_args.h"
#include "api/api_draw.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "userdata/userdata.h"

namespace {

// A peek returns at most 65536 values; a poke takes the address plus up to 65536 values.
constexpr int64_t MAX_PEEK = 65536;
constexpr int MAX_POKE_ARGS = 65537;

// Reads n values of the given width from addr; pushes them as integers.
template <int W>
int peek_n(lua_State* L, int32_t addr) {
    int64_t n = fwc_intp(L, 2, 1);
    // The count comes from argument 2 (default 1). A count outside 1..65536, no current process or
    // a failed stack grow returns nothing.
    if (n < 1 || n > MAX_PEEK || !cproc) return 0;
    if (!lua_checkstack(L, (int)n)) return 0;
    fwc_page_table* pt = &cproc->mem;
    uint32_t a = (uint32_t)addr;
    // The address is unsigned and wraps; each value is read W bytes after the last.
    for (int64_t i = 0; i < n; i++, a += W) {
        // Widths 2 and 4 are sign-extended, so a peek2 of bytes FF FF gives -1; width 8 is the raw
        // 64 bits.
        if (W == 1) lua_pushinteger(L, mem_peek(pt, a));
        else if (W == 2) lua_pushinteger(L, (int16_t)mem_peek2(pt, a));
        else if (W == 4) lua_pushinteger(L, (int32_t)mem_peek4(pt, a));
        else lua_pushinteger(L, (lua_Integer)mem_peek8(pt, a));
    }
    // Both branches charge n - 1 cycles, so a single value costs nothing here.
    if (W == 1) spend_cpu(n - 1);
    else if (n > 1) spend_cpu(n - 1);
    return (int)n;
}

// Writes the values from argument 2 on; read_value reads one.
template <int W, int64_t (*read_value)(lua_State*, int)>
int poke_n(lua_State* L, int32_t addr) {
    int top = lua_gettop(L);
    // More than 65537 arguments writes nothing.
    if (top > MAX_POKE_ARGS || !cproc) return 0;
    fwc_page_table* pt = &cproc->mem;
    uint32_t a = (uint32_t)addr;
    for (int i = 2; i <= top; i++, a += W) {
        int64_t v = read_value(L, i);
        // Each value is cut to the width: poke(a, 257) stores 1.
        if (W == 1) mem_poke(pt, a, (uint8_t)v);
        else if (W == 2) mem_poke2(pt, a, (uint32_t)v);
        else if (W == 4) mem_poke4(pt, a, (uint32_t)v);
        else mem_poke8(pt, a, (uint64_t)v);
    }
    // As with peek, the first value is free and each further one costs a cycle.
    if (top - 1 > 1) spend_cpu(top - 2);
    return 0;
}

int64_t intp0(lua_State* L, int i) { return fwc_intp(L, i, 0); }

// Takes the low 32 bits of argument 1 as a signed value.
int32_t intp_addr(lua_State* L) { return (int32_t)(uint32_t)(uint64_t)fwc_intp(L, 1, 0); }

// Lengths convert alike from integers and floats; longer than the space is the space.
int32_t clamp_len(int64_t n) { return n > 0x1000000 ? 0x1000000 : (int32_t)n; }

}  // namespace

// peek, peek2 and poke take their address through api_trunc_i32, the others through intp_addr.
// poke4 and poke8 read their values with api_exact_int, while poke and poke2 use fwc_intp.
int lua54_peek(lua_State* L) { return peek_n<1>(L, api_trunc_i32(L, 1)); }
int lua54_peek2(lua_State* L) { return peek_n<2>(L, api_trunc_i32(L, 1)); }
int lua54_peek4(lua_State* L) { return peek_n<4>(L, intp_addr(L)); }
int lua54_peek8(lua_State* L) { return peek_n<8>(L, intp_addr(L)); }
int lua54_poke(lua_State* L) { return poke_n<1, intp0>(L, api_trunc_i32(L, 1)); }
int lua54_poke2(lua_State* L) { return poke_n<2, intp0>(L, intp_addr(L)); }
int lua54_poke4(lua_State* L) { return poke_n<4, api_exact_int>(L, intp_addr(L)); }
int lua54_poke8(lua_State* L) { return poke_n<8, api_exact_int>(L, intp_addr(L)); }

int lua54__ppeek(lua_State* L) {
    // Reads another process's memory by id; an unknown id returns nothing.
    process_record* p = get_process((uint64_t)api_exact_int(L, 1));
    if (!p) return 0;
    lua_pushinteger(L, peek_proc(p, api_trunc_i32(L, 2)));
    return 1;
}

int lua54__ppeek4(lua_State* L) {
    process_record* p = get_process((uint64_t)api_exact_int(L, 1));
    if (!p) return 0;
    lua_pushinteger(L, peek4_proc(p, api_trunc_i32(L, 2)));
    return 1;
}

int lua54_memcpy(lua_State* L) {
    int64_t n = api_trunc_i64(L, 3);
    // A negative length or no current process does nothing; the cycle cost is whatever mem_memcpy
    // returns.
    if (n < 0 || !cproc) return 0;
    spend_cpu(mem_memcpy(&cproc->mem, api_trunc_i32(L, 1), api_trunc_i32(L, 2), clamp_len(n)));
    return 0;
}

int lua54_memset(lua_State* L) {
    int64_t n = api_trunc_i64(L, 3);
    if (n < 0 || !cproc) return 0;
    spend_cpu(mem_memset(&cproc->mem, api_trunc_i32(L, 1), api_trunc_i32(L, 2), clamp_len(n)));
    return 0;
}

// mapped_ram holds 4096 bits, one per page whose bytes point into an array.
static inline bool mapped_bit(process_record* p, uint32_t page) { return (p->mapped_ram[page >> 6] >> (page & 63)) & 1; }
static inline void set_mapped_bit(process_record* p, uint32_t page, bool on) {
    // The word is page >> 6 and the bit is page & 63, so page 70 is bit 6 of word 1.
    uint64_t bit = 1ull << (page & 63);
    p->mapped_ram[page >> 6] = on ? p->mapped_ram[page >> 6] | bit : p->mapped_ram[page >> 6] & ~bit;
}

int lua54__map_ram(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u || !cproc) return 0;
    int32_t addr = lua_type(L, 2) == LUA_TNUMBER ? api_trunc_i32(L, 2) : 0;
    // Mapping at MEM_MAP_ADDR makes an I16 array the current map and anchors it; any other type
    // clears the current map and its anchor.
    if (addr == MEM_MAP_ADDR) {
        bool is_map = userdata_is_type(u, UTYPE_I16);
        cproc->current_map = is_map ? (void*)u : nullptr;
        api_anchor(L, ANCHOR_MAP, is_map ? 1 : 0);  // alive while it is the current map
    }
    // F64 arrays stop here, after the current-map step, so none of their bytes reach the pages.
    if (userdata_is_type(u, UTYPE_F64)) return 0;
    int64_t offset = lua_type(L, 3) == LUA_TNUMBER ? (int64_t)api_trunc_i32(L, 3) : 0;
    // The offset rounds down to a multiple of 4, toward minus infinity: 6 gives 4 and -1 gives -4.
    offset &= ~(int64_t)3;
    int64_t size = (int64_t)userdata_count(u) * utype_elem_bytes(u->type);
    // An offset at or past the array's end maps nothing and returns nothing.
    if (size <= offset) return 0;
    // The length defaults to the rest of the array; the value returned is this requested length,
    // not the mapped one.
    int64_t len = lua_type(L, 4) == LUA_TNUMBER ? (int64_t)api_trunc_i32(L, 4) : size - offset;
    // Never past the array's end, never past the last page of the space.
    int64_t room = size - (offset < 0 ? 0 : offset);
    int64_t map_len = len < room ? len : room;
    if (offset < 0) map_len = 0;
    // Bits 12-23 of addr pick the first page, so the low 12 bits are ignored and mapping always
    // starts at a page boundary: 0x12345 gives page 0x12.
    uint32_t p0 = ((uint32_t)addr & 0xFFF000) >> 12;
    uint8_t* base = userdata_data(u) + (offset < 0 ? 0 : offset);
    // Maps one page per 4096 bytes, stopping at the end of the space, and the last page may be
    // partial. Example: map_len 10000 maps 4096, 4096 and 1808 bytes.
    for (int64_t k = 0; 4096 * k < map_len && p0 + k < MEM_PAGE_COUNT; k++) {
        uint32_t page = p0 + (uint32_t)k;
        int64_t rest = map_len - 4096 * k;
        // The test uses the first page, so a mapping that starts below 0x10000 drops its partial
        // tail even where that tail lies higher.
        if (p0 * 4096 < 0x10000 && rest < 4096) break;  // low pages: whole pages only
        cproc->mem.page_ptr[page] = base + 4096 * k;
        cproc->mem.page_len[page] = (int32_t)(rest < 4096 ? rest : 4096);
        cproc->mem.page_flags[page] = 0xFF;
        // The mapped bit lets unmapping find this page again.
        set_mapped_bit(cproc, page, true);
    }
    api_anchor_mapped(L, 1);  // alive while pages point into it; drops arrays mapped over
    lua_pushinteger(L, (lua_Integer)len);
    return 1;
}

int lua54__unmap_ram_by_userdata(lua_State* L) {
    userdata_header* u = ud_check(L, 1);
    if (!u || !cproc) return 0;
    int64_t size = (int64_t)userdata_count(u) * utype_elem_bytes(u->type);
    // A negative address, including the default -1, unmaps every page that points into the array,
    // wherever it sits.
    int64_t addr = fwc_intp(L, 2, -1);
    int64_t len = fwc_intp(L, 3, size);
    if (len > size) len = size;
    if (len < INT32_MIN) len = INT32_MIN;  // an empty range either way
    // A page counts as pointing into the array from the header's own address up to len bytes into
    // the data.
    const uint8_t* lo = (const uint8_t*)u;
    const uint8_t* hi = userdata_data(u) + (len > 0 ? len : 0);
    bool all_gone = true;
    // The range's last byte, held inside 64 bits for a huge address or length.
    int64_t end = 0;
    if (__builtin_add_overflow(addr, len - 1, &end)) end = addr < 0 ? INT64_MIN : INT64_MAX;
    // Arithmetic shifts turn the first and last byte addresses into page numbers.
    int64_t first = addr >> 12, last = end >> 12;
    for (uint32_t page = 0; page < MEM_PAGE_COUNT; page++) {
        if (!mapped_bit(cproc, page)) continue;
        const uint8_t* ptr = cproc->mem.page_ptr[page];
        if (ptr < lo || ptr >= hi) continue;
        if (addr < 0 || ((int64_t)page >= first && (int64_t)page <= last)) {
            // The page goes back to its own storage at full size, or to length 0 when it has none.
            cproc->mem.page_ptr[page] = cproc->mem.page_own[page];
            cproc->mem.page_len[page] = cproc->mem.page_own[page] ? MEM_PAGE_SIZE : 0;
            cproc->mem.page_flags[page] = 0xFF;
            set_mapped_bit(cproc, page, false);
        } else {
            // A page that points into the array but lies outside the range stays mapped, and that
            // makes the result false.
            all_gone = false;
        }
    }
    api_anchor_mapped(L, 0);
    spend_cpu(4);
    lua_pushboolean(L, all_gone);
    return 1;
}
