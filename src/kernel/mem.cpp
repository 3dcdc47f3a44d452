// Per-process 16 MB paged memory: mapping, peek, poke, copies and fills.
#include "kernel/mem.h"

#include <cstdlib>
#include <cstring>

#include "base/fw_assert.h"
#include "kernel/process.h"

// Running sum of page_bytes over every live table (M4); mem_own_block raises it and mem_free_pages
// lowers it, by MEM_PAGE_SIZE per block.
int64_t mem_total_page_bytes = 0;

// The page number is masked to 12 bits, so 0x1005 names page 5. A block is allocated only on the
// first call for a page, and later calls return it. A page that is already mapped (page_len > 0)
// keeps its mapping, and the block serves only the bytes above page_len; an unmapped page is
// pointed at the block so M1 and M2 hold.
uint8_t* mem_own_block(fwc_page_table* pt, uint32_t page) {
    page &= 0xFFF;
    uint8_t* own = pt->page_own[page];
    if (!own) {
        own = (uint8_t*)calloc(MEM_PAGE_SIZE, 1);
        if (!own) abort();  // nothing sensible to read or write without it
        pt->page_own[page] = own;
        pt->page_bytes += MEM_PAGE_SIZE;
        mem_total_page_bytes += MEM_PAGE_SIZE;
        if (pt->page_len[page] == 0) {
            pt->page_ptr[page] = own;
            pt->page_len[page] = MEM_PAGE_SIZE;
        }
        FW_ASSERT(pt->page_bytes > 0 && pt->page_bytes <= (int64_t)MEM_PAGE_COUNT * MEM_PAGE_SIZE);  // M3
        FW_ASSERT(mem_total_page_bytes >= pt->page_bytes);                                           // M4
        FW_ASSERT(pt->page_ptr[page] != nullptr && pt->page_len[page] > 0);                          // M1
    }
    return own;
}

uint32_t mem_peek2(fwc_page_table* pt, uint32_t a) {
    int32_t room;
    uint8_t* p = mem_ptr(pt, a, &room);
    // room is 1 when a is the last byte of a page or of a partial mapping. For a = 0x1FFF, the low
    // byte comes from page 1 and the high byte from 0x2000 on page 2. At 0xFFFFFF the high byte
    // wraps to address 0 through mem_ptr's page mask.
    if (room >= 2) return (uint32_t)p[0] | (uint32_t)p[1] << 8;
    return (uint32_t)p[0] | (uint32_t)mem_peek(pt, a + 1) << 8;
}

// Little-endian read of N bytes; a value that straddles the end of a page
// (or of a mapping) is gathered byte by byte through the page table.
template <class T> static inline T peek_n(fwc_page_table* pt, uint32_t a) {
    int32_t room;
    uint8_t* p = mem_ptr(pt, a, &room);
    T v;
    // The memcpy fast path yields little-endian values only on a little-endian host, the same
    // assumption poke_n makes.
    if (room >= (int32_t)sizeof(T)) {
        memcpy(&v, p, sizeof(T));
        return v;
    }
    v = p[0];
    // Each byte is cast to T before the shift, so for T = uint64_t a shift of up to 56 stays
    // within 64 bits.
    for (uint32_t i = 1; i < sizeof(T); i++) v |= (T)mem_peek(pt, a + i) << (8 * i);
    return v;
}

uint32_t mem_peek4(fwc_page_table* pt, uint32_t a) { return peek_n<uint32_t>(pt, a); }
uint64_t mem_peek8(fwc_page_table* pt, uint32_t a) { return peek_n<uint64_t>(pt, a); }

// mem_ptr_w marks only the first page written. Straddling bytes go through mem_poke, which marks
// each page they land on. Only the low n bytes of v are stored.
static inline void poke_n(fwc_page_table* pt, uint32_t a, uint64_t v, int n) {
    int32_t room;
    uint8_t* p = mem_ptr_w(pt, a, &room);
    if (room >= n) {
        memcpy(p, &v, (size_t)n);  // little-endian host
        return;
    }
    *p = (uint8_t)v;
    for (int i = 1; i < n; i++) mem_poke(pt, a + (uint32_t)i, (uint8_t)(v >> (8 * i)));
}

void mem_poke2(fwc_page_table* pt, uint32_t a, uint32_t v) { poke_n(pt, a, v, 2); }
void mem_poke4(fwc_page_table* pt, uint32_t a, uint32_t v) { poke_n(pt, a, v, 4); }
void mem_poke8(fwc_page_table* pt, uint32_t a, uint64_t v) { poke_n(pt, a, v, 8); }

uint32_t mem_memcpy(fwc_page_table* pt, int32_t dst, int32_t src, int32_t n) {
    if (dst == src) return 0;
    int64_t d = dst, s = src, len = n;
    // The test uses the signed int64 values before masking, and it can only hold for n > 0. For
    // dst=100, src=104, n=8, both sides hold and d < s, so bytes are copied forward.
    if (d + len > s && s + len > d) {
        // Overlapping as plain integers: byte steps in the safe direction.
        if (d > s) {
            for (int64_t i = len - 1; i >= 0; i--)
                mem_poke(pt, (uint32_t)(d + i), mem_peek(pt, (uint32_t)(s + i)));
        } else {
            for (int64_t i = 0; i < len; i++)
                mem_poke(pt, (uint32_t)(d + i), mem_peek(pt, (uint32_t)(s + i)));
        }
        // The overlap path costs len/8, so 20 bytes cost 2.
        return (uint32_t)(len / 8);
    }
    if (n < 1) return 0;
    uint32_t cost = 0;
    uint32_t da = (uint32_t)dst, sa = (uint32_t)src;
    int32_t left = n;
    while (left > 0) {
        int32_t sroom, droom;
        // Addresses are masked at every chunk, so a copy that runs past 16 MB goes on from address
        // 0. Each chunk is the least of the bytes left, the source room and the destination room,
        // so one memmove never leaves a page on either side.
        uint8_t* sp = mem_ptr(pt, sa & MEM_ADDR_MASK, &sroom);
        uint8_t* dp = mem_ptr_w(pt, da & MEM_ADDR_MASK, &droom);
        int32_t chunk = left;
        if (sroom < chunk) chunk = sroom;
        if (droom < chunk) chunk = droom;
        // After masking, distinct integers can name the same bytes (0 and 0x1000000), so source
        // and destination may overlap here.
        memmove(dp, sp, (size_t)chunk);
        // Each chunk costs chunk/128 + 1: a page-aligned 4096-byte chunk costs 33, and a 10-byte
        // chunk costs 1.
        cost += (uint32_t)chunk / 128 + 1;
        sa += (uint32_t)chunk;
        da += (uint32_t)chunk;
        left -= chunk;
    }
    return cost;
}

// Uses the same chunking and cost as mem_memcpy. Only the low byte of value fills memory (0x1FF
// fills 0xFF), and n < 1 writes nothing and costs 0.
uint32_t mem_memset(fwc_page_table* pt, int32_t dst, int32_t value, int32_t n) {
    if (n < 1) return 0;
    uint32_t cost = 0;
    uint32_t da = (uint32_t)dst;
    int32_t left = n;
    while (left > 0) {
        int32_t room;
        uint8_t* dp = mem_ptr_w(pt, da & MEM_ADDR_MASK, &room);
        int32_t chunk = left < room ? left : room;
        memset(dp, value & 0xFF, (size_t)chunk);
        cost += (uint32_t)chunk / 128 + 1;
        da += (uint32_t)chunk;
        left -= chunk;
    }
    return cost;
}

// Has no cost, but a read of an untouched page allocates its own block through mem_ptr and so
// charges the account. n may exceed 16 MB, in which case the read wraps.
void mem_read_bytes(fwc_page_table* pt, uint32_t addr, void* out, int64_t n) {
    uint8_t* o = (uint8_t*)out;
    while (n > 0) {
        int32_t room;
        uint8_t* p = mem_ptr(pt, addr & MEM_ADDR_MASK, &room);
        int64_t chunk = n < room ? n : room;
        memcpy(o, p, (size_t)chunk);
        o += chunk;
        addr += (uint32_t)chunk;
        n -= chunk;
    }
}

// Every page written to is flagged 0xFF through mem_ptr_w.
void mem_write_bytes(fwc_page_table* pt, uint32_t addr, const void* in, int64_t n) {
    const uint8_t* s = (const uint8_t*)in;
    while (n > 0) {
        int32_t room;
        uint8_t* p = mem_ptr_w(pt, addr & MEM_ADDR_MASK, &room);
        int64_t chunk = n < room ? n : room;
        memcpy(p, s, (size_t)chunk);
        s += chunk;
        addr += (uint32_t)chunk;
        n -= chunk;
    }
}

// Gives the first 64 KB own blocks, charged from the start. Pages 8-11 then have their flags set
// to 0x02 outright, not ORed in.
void mem_init_process_pages(fwc_page_table* pt) {
    for (uint32_t page = 0; page < 16; page++) mem_own_block(pt, page);
    for (uint32_t page = 8; page < 12; page++) pt->page_flags[page] = 0x02;
}

void mem_free_pages(fwc_page_table* pt) {
#if FW_ASSERTS_ON
    // Checked builds recount own blocks and check M1 and M3 before anything is freed.
    int64_t own_pages = 0;
    for (int i = 0; i < MEM_PAGE_COUNT; i++) {
        own_pages += pt->page_own[i] != nullptr;
        FW_ASSERT(pt->page_len[i] >= 0 && pt->page_len[i] <= MEM_PAGE_SIZE);  // M1
        FW_ASSERT((pt->page_len[i] == 0) == (pt->page_ptr[i] == nullptr));
    }
    FW_ASSERT(pt->page_bytes == own_pages * MEM_PAGE_SIZE);  // M3
#endif
    // free of a null own pointer does nothing, so unowned pages are only cleared. Mappings are
    // dropped too, while page_flags keep their values.
    for (int i = 0; i < MEM_PAGE_COUNT; i++) {
        if (pt->page_own[i]) mem_total_page_bytes -= MEM_PAGE_SIZE;
        free(pt->page_own[i]);
        pt->page_own[i] = nullptr;
        pt->page_ptr[i] = nullptr;
        pt->page_len[i] = 0;
    }
    pt->page_bytes = 0;  // M3: the table holds no own block any more
    FW_ASSERT(mem_total_page_bytes >= 0);  // M4
}

// The loop stops at 16 MB, so no page is mapped twice in one call, and the page index wraps from
// 4095 to 0. For len 10000, the pages get 4096, 4096 and 1808 bytes, and the bytes above 1808 read
// the own block.
void mem_map_range(fwc_page_table* pt, uint32_t addr, uint8_t* ptr, int64_t len) {
    uint32_t page = (addr >> 12) & 0xFFF;
    for (int64_t done = 0; done < len && done < (int64_t)MEM_PAGE_COUNT * MEM_PAGE_SIZE; done += MEM_PAGE_SIZE) {
        int64_t n = len - done < MEM_PAGE_SIZE ? len - done : MEM_PAGE_SIZE;
        pt->page_ptr[page] = ptr + done;
        pt->page_len[page] = (int32_t)n;
        FW_ASSERT(ptr != nullptr && n > 0 && n <= MEM_PAGE_SIZE);  // M1
        pt->page_flags[page] = 0xFF;
        page = (page + 1) & 0xFFF;
    }
}

void mem_unmap_range(fwc_page_table* pt, uint32_t addr, int64_t len) {
    uint32_t page = (addr >> 12) & 0xFFF;
    // Any len above zero takes whole pages, so len 1 unmaps one full page.
    for (int64_t done = 0; done < len && done < (int64_t)MEM_PAGE_COUNT * MEM_PAGE_SIZE; done += MEM_PAGE_SIZE) {
        // A page with an own block reads it again, as it would at the next touch.
        pt->page_ptr[page] = pt->page_own[page];
        pt->page_len[page] = pt->page_own[page] ? MEM_PAGE_SIZE : 0;  // M2
        pt->page_flags[page] = 0xFF;
        page = (page + 1) & 0xFFF;
    }
}

// Dereferences cproc, so a current process must be set.
static inline fwc_page_table* cur() { return &cproc->mem; }

uint8_t peek(int32_t a) { return mem_peek(cur(), (uint32_t)a); }
uint32_t peek2(int32_t a) { return mem_peek2(cur(), (uint32_t)a); }
int32_t peek4(int32_t a) { return (int32_t)mem_peek4(cur(), (uint32_t)a); }
int64_t peek8(int32_t a) { return (int64_t)mem_peek8(cur(), (uint32_t)a); }
void poke(int32_t a, int64_t v) { mem_poke(cur(), (uint32_t)a, (uint8_t)v); }
void poke2(int32_t a, int64_t v) { mem_poke2(cur(), (uint32_t)a, (uint32_t)v); }
void poke4(int32_t a, int64_t v) { mem_poke4(cur(), (uint32_t)a, (uint32_t)v); }
void poke8(int32_t a, int64_t v) { mem_poke8(cur(), (uint32_t)a, (uint64_t)v); }
// Reads of another process's memory never touch its pages: a page it never
// used reads zero and stays unallocated (its account would pay for it).
static uint8_t peek_untouched(const fwc_page_table* pt, uint32_t a) {
    // Bytes above page_len read the own block if one exists, else 0, and nothing is allocated.
    uint32_t page = (a >> 12) & 0xFFF, off = a & 0xFFF;
    if ((int32_t)off < pt->page_len[page]) return pt->page_ptr[page][off];
    return pt->page_own[page] ? pt->page_own[page][off] : 0;
}
static uint32_t peek_untouched_n(const fwc_page_table* pt, uint32_t a, int n) {
    uint32_t v = 0;
    // Builds the value little-endian one byte at a time, so it handles page straddles and the wrap
    // at 16 MB.
    for (int i = 0; i < n; i++) v |= (uint32_t)peek_untouched(pt, a + (uint32_t)i) << (8 * i);
    return v;
}
uint8_t peek_proc(process_record* p, int32_t a) { return p ? peek_untouched(&p->mem, (uint32_t)a) : 0; }
uint32_t peek2_proc(process_record* p, int32_t a) { return p ? peek_untouched_n(&p->mem, (uint32_t)a, 2) : 0; }
int32_t peek4_proc(process_record* p, int32_t a) { return p ? (int32_t)peek_untouched_n(&p->mem, (uint32_t)a, 4) : 0; }
// Unlike the reads above, writes go through mem_poke, so they allocate the target process's pages
// on first touch and flag them.
void poke_proc(process_record* p, int32_t a, int64_t v) { mem_poke(&p->mem, (uint32_t)a, (uint8_t)v); }
void poke2_proc(process_record* p, int32_t a, int64_t v) { mem_poke2(&p->mem, (uint32_t)a, (uint32_t)v); }
uint32_t fwc_memcpy(int32_t dst, int32_t src, int32_t n) { return mem_memcpy(cur(), dst, src, n); }
uint32_t fwc_memset(int32_t dst, int32_t value, int32_t n) { return mem_memset(cur(), dst, value, n); }

void mem_reset_draw_registers(fwc_page_table* pt) {
    // Both bounds are inclusive, so every byte from GFX_REG_READ_MASK to GFX_REG_SHAPE_MASK takes
    // MEM_MASK_ALL. Since the writes use mem_poke, the pages touched are flagged 0xFF.
    for (uint32_t a = GFX_REG_READ_MASK; a <= GFX_REG_SHAPE_MASK; a++) mem_poke(pt, a, MEM_MASK_ALL);
    // Clears from DRAW_REG_LINE_STATE through the four bytes at DRAW_REG_LINE_Y.
    for (uint32_t a = DRAW_REG_LINE_STATE; a < DRAW_REG_LINE_Y + 4; a++) mem_poke(pt, a, 0);
}
