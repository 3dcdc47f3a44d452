// Per-process 16 MB paged memory. Addresses keep their low 24 bits: page =
// bits 12-23, offset = bits 0-11; values are little-endian and may straddle
// pages and wrap at 16 MB. A page is either mapped onto other storage (a
// typed array's elements) for page_len bytes or backed by its own zeroed
// block, allocated on first touch (reads included).
#pragma once
#include <cstdint>

#include "base/mem_map.h"

constexpr int MEM_PAGE_COUNT = 4096;
constexpr int MEM_PAGE_SIZE = 4096;
constexpr uint32_t MEM_ADDR_MASK = 0xFFFFFF;

// Invariants of a page table and its memory account (asserted in checked
// builds where they change: mem_own_block, the map and unmap loops and
// mem_free_pages):
//  M1. 0 <= page_len[i] <= MEM_PAGE_SIZE, and page_len[i] == 0 exactly when
//      page_ptr[i] is null: a page reads through page_ptr below page_len and
//      through its own block above it, so mem_ptr needs no other test.
//  M2. page_own[i], once set, is a zeroed MEM_PAGE_SIZE block that stays
//      until mem_free_pages; an unmapped page with an own block has
//      page_ptr[i] == page_own[i] and page_len[i] == MEM_PAGE_SIZE.
//  M3. page_bytes == MEM_PAGE_SIZE x (pages with page_own set): the account
//      pays for own blocks only, never for mapped storage (a typed array
//      pays for its elements itself).
//  M4. mem_total_page_bytes is the sum of page_bytes over every live table,
//      so it is >= 0 and >= any one table's page_bytes.
struct fwc_page_table {
    uint8_t* page_ptr[MEM_PAGE_COUNT];    // mapped bytes; null while unmapped
    int32_t page_len[MEM_PAGE_COUNT];     // valid bytes at page_ptr
    uint8_t page_flags[MEM_PAGE_COUNT];   // 0xFF on every write; bit 0 audio dirty, bit 1 colour-table reset (pages 8-11)
    uint8_t* page_own[MEM_PAGE_COUNT];    // own zeroed block, once touched
    int64_t page_bytes;                   // 4096 per own block allocated
};

// Own page blocks of every page table together, in bytes.
extern int64_t mem_total_page_bytes;

// Own block of a page, allocated zeroed on first need; an unmapped page then
// maps onto it. Returns the block.
uint8_t* mem_own_block(fwc_page_table* pt, uint32_t page);

// Pointer to the byte at addr and how many bytes from there are contiguous
// within the same page (the mapped part below page_len, else the own block).
// mem_ptr_w also marks the page written.
inline uint8_t* mem_ptr(fwc_page_table* pt, uint32_t addr, int32_t* room) {
    uint32_t page = (addr >> 12) & 0xFFF, off = addr & 0xFFF;
    int32_t len = pt->page_len[page];
    if ((int32_t)off < len) {
        if (room) *room = len - (int32_t)off;
        return pt->page_ptr[page] + off;
    }
    if (room) *room = MEM_PAGE_SIZE - (int32_t)off;
    uint8_t* own = pt->page_own[page];
    if (!own) own = mem_own_block(pt, page);
    return own + off;
}
inline uint8_t* mem_ptr_w(fwc_page_table* pt, uint32_t addr, int32_t* room) {
    pt->page_flags[(addr >> 12) & 0xFFF] = 0xFF;
    return mem_ptr(pt, addr, room);
}

inline uint8_t mem_peek(fwc_page_table* pt, uint32_t addr) { return *mem_ptr(pt, addr, nullptr); }
inline void mem_poke(fwc_page_table* pt, uint32_t addr, uint8_t v) { *mem_ptr_w(pt, addr, nullptr) = v; }
uint32_t mem_peek2(fwc_page_table* pt, uint32_t addr);
uint32_t mem_peek4(fwc_page_table* pt, uint32_t addr);
uint64_t mem_peek8(fwc_page_table* pt, uint32_t addr);
void mem_poke2(fwc_page_table* pt, uint32_t addr, uint32_t v);
void mem_poke4(fwc_page_table* pt, uint32_t addr, uint32_t v);
void mem_poke8(fwc_page_table* pt, uint32_t addr, uint64_t v);

// Bulk copy and fill; they return the cycle cost and charge nothing. The
// caller clamps n to 16 MiB.
uint32_t mem_memcpy(fwc_page_table* pt, int32_t dst, int32_t src, int32_t n);
uint32_t mem_memset(fwc_page_table* pt, int32_t dst, int32_t value, int32_t n);

// Copies n bytes out of / into memory (no cost, page flags set on writes).
void mem_read_bytes(fwc_page_table* pt, uint32_t addr, void* out, int64_t n);
void mem_write_bytes(fwc_page_table* pt, uint32_t addr, const void* in, int64_t n);

// Start-up pages: 0-15 get own blocks (64 KB), pages 8-11 flagged 0x02.
void mem_init_process_pages(fwc_page_table* pt);
// Frees every own block and clears the table.
void mem_free_pages(fwc_page_table* pt);
// Draw registers as a fresh drawing context wants them: the four masks at
// MEM_MASK_ALL, the line state and end point cleared.
void mem_reset_draw_registers(fwc_page_table* pt);

// Points pages from addr (page-aligned; low bits dropped) at len bytes of
// external storage; the last page may be partial. Flags become 0xFF.
void mem_map_range(fwc_page_table* pt, uint32_t addr, uint8_t* ptr, int64_t len);
// Removes mappings of len bytes from addr; pages fall back to their own block.
void mem_unmap_range(fwc_page_table* pt, uint32_t addr, int64_t len);

// The same accessors on the current process (cproc) or a given record.
struct process_record;
uint8_t peek(int32_t addr);
uint32_t peek2(int32_t addr);
int32_t peek4(int32_t addr);
int64_t peek8(int32_t addr);
void poke(int32_t addr, int64_t v);
void poke2(int32_t addr, int64_t v);
void poke4(int32_t addr, int64_t v);
void poke8(int32_t addr, int64_t v);
uint8_t peek_proc(process_record* p, int32_t addr);   // 0 for null
uint32_t peek2_proc(process_record* p, int32_t addr);
int32_t peek4_proc(process_record* p, int32_t addr);
void poke_proc(process_record* p, int32_t addr, int64_t v);
void poke2_proc(process_record* p, int32_t addr, int64_t v);
uint32_t fwc_memcpy(int32_t dst, int32_t src, int32_t n);
uint32_t fwc_memset(int32_t dst, int32_t value, int32_t n);
