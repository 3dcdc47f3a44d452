// A process memory with the built-in font loaded, for printer tests.
#pragma once
#include <cstring>

#include "gfx/twscii.h"
#include "gfx_fixture.h"
#include "kernel/mem.h"

// Owns a page table with the built-in font written at 0x4000. env ties the memory, print context
// and a copy of the view together for print_twscii_env. Copying is deleted because the page table
// is owned.
struct test_printer {
    fwc_page_table* pt;
    print_context ctx{};
    print_env env{};
    test_state st{0x3F, 0x3F, 0x3F, 0x3F};

    test_printer() {
        pt = new fwc_page_table{};
        mem_init_process_pages(pt);
        mem_write_bytes(pt, 0x4000, lil_font_dat, sizeof lil_font_dat);
        // 0x5F56 holds the high byte of the font address, so 0x40 names 0x4000.
        mem_poke(pt, 0x5F56, 0x40);
        mem_poke(pt, 0x5F57, 0x56);
        st.opaque_tables();
        st.load();
        env.mem = pt;
        env.ctx = &ctx;
        // env.view is a copy of st.v, so any later change to st needs sync_view before printing.
        env.view = st.v;
        env.draw_target = nullptr;
    }
    ~test_printer() {
        // The print buffer is freed first, then the pages, then the table itself.
        destroy_print_buffer(&ctx);
        mem_free_pages(pt);
        delete pt;
    }
    test_printer(const test_printer&) = delete;
    test_printer& operator=(const test_printer&) = delete;

    void sync_view() { env.view = st.v; }
    int print(userdata_header* target, const std::string& text, int flags = 0, int colours = 7) {
        return print_twscii_env(env, target, reinterpret_cast<const uint8_t*>(text.data()), (int32_t)text.size(),
                                flags, colours);
    }
    int32_t reg32(uint32_t a) { return (int32_t)mem_peek4(pt, a); }
    void set32(uint32_t a, int32_t v) { mem_poke4(pt, a, (uint32_t)v); }
    void set8(uint32_t a, uint8_t v) { mem_poke(pt, a, v); }
};
