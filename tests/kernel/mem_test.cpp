/*
 * Exercises the page table behind mem_peek and mem_poke: a 24-bit address space of 4 KB pages.
 * Each page is either backed by an own block, made on first touch and counted in page_bytes, or
 * mapped onto caller memory for a set length. Wide access is little-endian and wraps at 16 MB.
 * Copies and fills split at page edges and return a cycle cost, and the forms without a table act
 * on cproc's memory.
 */
#include "kernel/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/process.h"

namespace {

// Owns a zeroed page table. The destructor frees its pages before unique_ptr frees the table, and
// the conversion passes it straight to the mem_ functions.
struct Mem {
    std::unique_ptr<fwc_page_table> pt{new fwc_page_table{}};
    ~Mem() { mem_free_pages(pt.get()); }
    fwc_page_table* operator->() { return pt.get(); }
    operator fwc_page_table*() { return pt.get(); }
};

TEST(Mem, StartPagesAndFirstTouch) {
    Mem m;
    mem_init_process_pages(m);
    // Pages 0 to 15 get own 4096-byte blocks, 16 * 4096 = 65536 bytes, with pages 8 to 11 flagged
    // 0x02.
    EXPECT_EQ(m->page_bytes, 65536);
    for (int p = 0; p < 16; p++) {
        EXPECT_EQ(m->page_len[p], 4096);
        EXPECT_EQ(m->page_ptr[p], m->page_own[p]);
    }
    for (int p = 0; p < 16; p++) EXPECT_EQ(m->page_flags[p], (p >= 8 && p < 12) ? 0x02 : 0) << p;
    EXPECT_EQ(m->page_ptr[16], nullptr);

    // Reading an untouched page allocates its own block, maps it, and reads 0.
    EXPECT_EQ(mem_peek(m, 0x123456), 0);
    // 0x123456 >> 12 is page 0x123, now backed by its own block, so 4096 more bytes are counted.
    EXPECT_EQ(m->page_bytes, 65536 + 4096);
    EXPECT_EQ(m->page_len[0x123], 4096);
    EXPECT_EQ(m->page_flags[0x123], 0);  // reads don't mark
    mem_poke(m, 0x123457, 9);
    EXPECT_EQ(m->page_flags[0x123], 0xFF);
    EXPECT_EQ(m->page_bytes, 65536 + 4096);
}

TEST(Mem, WrapAndStraddle) {
    Mem m;
    struct Case {
        uint32_t addr;
        int width;
        uint64_t value;
    };
    const Case cases[] = {
        {0xFFFFFF, 2, 0x1234},
        {0xFFFFFE, 4, 0xA1B2C3D4},
        {0xFFFFFB, 8, 0x0102030405060708ull},
        {0x10FFE, 4, 0xCAFEBABE},
        {0x20FFF, 8, 0xFFEEDDCCBBAA9988ull},
        {0x5000, 4, 0x00FF8040},
    };
    // The first three cases run past 0xFFFFFF into page 0, and 0x10FFE and 0x20FFF cross a page
    // edge. Each value is read back wide and then byte by byte.
    for (const Case& c : cases) {
        if (c.width == 2) mem_poke2(m, c.addr, (uint32_t)c.value);
        else if (c.width == 4) mem_poke4(m, c.addr, (uint32_t)c.value);
        else mem_poke8(m, c.addr, c.value);
        uint64_t got = c.width == 2 ? mem_peek2(m, c.addr) : c.width == 4 ? mem_peek4(m, c.addr) : mem_peek8(m, c.addr);
        EXPECT_EQ(got, c.value) << std::hex << c.addr;
        // Byte by byte, little-endian, wrapping at 16 MB.
        for (int i = 0; i < c.width; i++)
            EXPECT_EQ(mem_peek(m, (c.addr + i) & 0xFFFFFF), (uint8_t)(c.value >> (8 * i))) << std::hex << c.addr;
    }
    // Only the low 24 bits of an address count.
    EXPECT_EQ(mem_peek(m, 0x1000000 + 0xFFFFFB), 0x08);
    // 0xFF010FFE and 0x1FFFFFB mask to 0x10FFE and 0xFFFFFB, whose low bytes 0xBE and 0x08 were
    // written above.
    EXPECT_EQ(mem_peek(m, 0xFF000000 + 0x10FFE), 0xBE);
}

TEST(Mem, PartialMappingAndUnmap) {
    Mem m;
    std::vector<uint8_t> arr(100 + 8192, 0);
    for (size_t i = 0; i < arr.size(); i++) arr[i] = (uint8_t)(i + 1);
    // Two full pages and 100 bytes of a third at 0x200000.
    mem_map_range(m, 0x200000, arr.data(), (int64_t)arr.size());
    EXPECT_EQ(m->page_len[0x200], 4096);
    EXPECT_EQ(m->page_len[0x202], 100);
    EXPECT_EQ(m->page_flags[0x202], 0xFF);
    EXPECT_EQ(m->page_bytes, 0);

    EXPECT_EQ(mem_peek(m, 0x202000 + 99), arr[8192 + 99]);
    EXPECT_EQ(m->page_bytes, 0);
    // Offsets past the mapping live in an own block at the same offsets.
    EXPECT_EQ(mem_peek(m, 0x202000 + 100), 0);
    // Offset 100 is past the mapped length, so an own block is made for the page.
    EXPECT_EQ(m->page_bytes, 4096);
    EXPECT_EQ(m->page_len[0x202], 100);  // still mapped onto the array
    mem_poke(m, 0x202000 + 100, 77);
    // The write went to the own block, so arr[8291] still holds 8292 & 0xFF = 100.
    EXPECT_EQ(arr[8192 + 99], (uint8_t)(8192 + 100));
    mem_poke(m, 0x202000 + 99, 55);
    EXPECT_EQ(arr[8192 + 99], 55);

    // A straddling write goes half to the array, half to the own block.
    mem_poke2(m, 0x202000 + 99, 0xBBAA);
    // The low byte 0xAA lands in the array at offset 99 and the high byte 0xBB in the own block.
    EXPECT_EQ(arr[8192 + 99], 0xAA);
    EXPECT_EQ(mem_peek(m, 0x202000 + 100), 0xBB);

    // Unmapped, the page falls back to its own block, which kept its bytes.
    mem_unmap_range(m, 0x200000, (int64_t)arr.size());
    EXPECT_EQ(mem_peek(m, 0x202000 + 100), 0xBB);
    EXPECT_EQ(mem_peek(m, 0x202000 + 99), 0);
    EXPECT_EQ(mem_peek(m, 0x200000), 0);
    EXPECT_EQ(arr[0], 1);
}

TEST(Mem, CopyCostsAndDirections) {
    struct Case {
        int32_t dst, src, n;
        uint32_t cost;
    };
    const Case cases[] = {
        {0x20000, 0x30000, 4096, 33},           // one chunk
        {0x20010, 0x30010, 4096, 33},           // two chunks: 31 + 1 and 0 + 1
        {0x20000, 0x30010, 4096, 33},           // source splits
        {0x20008, 0x30010, 4096, 34},           // rooms 4088/4080: chunks 4080, 8, 8
        {0x10001, 0x10000, 16, 2},              // overlap, backwards
        {0x10000, 0x10001, 16, 2},              // overlap, forwards
        {0x10000, 0x10800, 4096, 512},          // overlap: n / 8
        {0x7000, 0x7000, 100, 0},               // same address
        {0x7000, 0x9000, -5, 0},
        {0x7000, 0x9000, 0, 0},
        {0x7000, 0x9000, 1, 1},
    };
    // Costs follow n / 128 + 1 per chunk, where a chunk ends at the nearer page edge of source or
    // destination. For example 4080 bytes give 32 and the 16 left give 1, 33 in all. Overlapping
    // copies cost n / 8. The source is read before the copy, so overlaps must come out as with
    // memmove.
    for (const Case& c : cases) {
        Mem m;
        for (int i = 0; i < 0x2000; i++) {
            mem_poke(m, (uint32_t)(0x10000 + i), (uint8_t)(i * 3 + 1));
            mem_poke(m, (uint32_t)(0x30000 + i), (uint8_t)(i * 5 + 2));
        }
        std::vector<uint8_t> src(c.n > 0 ? (size_t)c.n : 0);
        mem_read_bytes(m, (uint32_t)c.src, src.data(), (int64_t)src.size());
        EXPECT_EQ(mem_memcpy(m, c.dst, c.src, c.n), c.cost) << std::hex << c.dst << " " << c.src;
        std::vector<uint8_t> dst(src.size());
        mem_read_bytes(m, (uint32_t)c.dst, dst.data(), (int64_t)dst.size());
        EXPECT_EQ(dst, src) << std::hex << c.dst << " " << c.src;
    }
}

TEST(Mem, CopyAndFillWrapPastTop) {
    Mem m;
    for (int i = 0; i < 32; i++) mem_poke(m, (uint32_t)(0x50000 + i), (uint8_t)(i + 1));
    mem_memcpy(m, 0xFFFFF0, 0x50000, 32);
    for (int i = 0; i < 16; i++) EXPECT_EQ(mem_peek(m, (uint32_t)(0xFFFFF0 + i)), i + 1);
    for (int i = 0; i < 16; i++) EXPECT_EQ(mem_peek(m, (uint32_t)i), i + 17);

    struct Case {
        int32_t dst, n;
        uint32_t cost;
    };
    const Case fills[] = {
        {0x60000, 100, 1},
        {0x60000, 4096, 33},
        {0x60F00, 512, 6},  // 256 + 256 across a page
        {0x60000, 0, 0},
        {0x60000, -1, 0},
        {0xFFFFF8, 16, 2},
    };
    for (const Case& c : fills) {
        // Only the low byte 0xAB is stored. A fill at 0x60F00 splits at 0x61000 into 256 + 256,
        // each 256 / 128 + 1 = 3. A fill at 0xFFFFF8 splits 8 + 8 across the wrap.
        EXPECT_EQ(mem_memset(m, c.dst, 0x1AB, c.n), c.cost) << std::hex << c.dst;
        for (int i = 0; i < c.n; i++) ASSERT_EQ(mem_peek(m, (uint32_t)(c.dst + i) & 0xFFFFFF), 0xAB);
    }
    EXPECT_EQ(m->page_flags[0], 0xFF);  // the wrapped fill marked page 0
}

TEST(Mem, CurrentProcessAccessors) {
    process_record* saved = cproc;
    std::unique_ptr<process_record> p(new process_record{});
    cproc = p.get();
    poke4(0x5000, -2);
    EXPECT_EQ(peek4(0x5000), -2);
    EXPECT_EQ(peek2(0x5000), 0xFFFEu);
    EXPECT_EQ(peek(0x1005000), 0xFE);
    // Address -8 keeps its low 24 bits, 0xFFFFF8.
    poke8(-8, INT64_MIN);
    EXPECT_EQ(peek8(0xFFFFF8), INT64_MIN);
    EXPECT_EQ(peek_proc(nullptr, 0x5000), 0);
    EXPECT_EQ(peek4_proc(p.get(), 0x5000), -2);
    poke2_proc(p.get(), 0x6000, 0x1234);
    EXPECT_EQ(peek2_proc(p.get(), 0x6000), 0x1234u);
    EXPECT_EQ(fwc_memset(0x6000, 7, 2), 1u);
    EXPECT_EQ(fwc_memcpy(0x6100, 0x6000, 2), 1u);
    EXPECT_EQ(peek2(0x6100), 0x0707u);
    // Frees the pages the accessors made on the bare record and restores cproc for later tests.
    mem_free_pages(&p->mem);
    cproc = saved;
}

}  // namespace
