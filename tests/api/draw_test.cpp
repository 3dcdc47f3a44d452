// Drawing bindings inside a real process: CPU charges, arrays kept alive
// while the kernel uses them, and the picture the stand-in display draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/api_draw.h"
#include "gfx/gfx.h"
#include "gfx/png_glue.h"
#include "kernel/app.h"
#include "base/buffer.h"
#include "base/config.h"
#include "base/cpu.h"
#include "kernel/process.h"
#include "kernel/message.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "../support/process_fixture.h"

namespace {

struct Draw : testing::Test {
    process_record* proc = nullptr;
    void SetUp() override {
        fwt::reset_machine();
        init_default_coltabs();
        proc = create_process_from_code(fwt::STEP_LOOP, "t", "/apps/t.lua");
        cproc = nullptr;
        exec("");
    }
    void TearDown() override { processes_init(); }

    // Runs code inside proc during one slice; returns the cycles it used.
    int64_t exec(const std::string& code) { return fwt::exec(proc, code); }
    // Cycles charged by the binding call in `call` (a global function name
    // and its arguments as script text), measured around the native call
    // alone so no interpreter steps count.
    int64_t charge(const std::string& setup, const std::string& call) {
        size_t paren = call.find('(');
        exec(setup + "\n charge_args = table.pack(" + call.substr(paren + 1) + "\n charge_fn = " +
             call.substr(0, paren));
        lua_State* L = proc->vm;
        lua_checkstack(L, 3);
        lua_getglobal(L, "charge_fn");
        lua_getglobal(L, "charge_args");
        lua_getfield(L, -1, "n");
        int n = (int)lua_tointegerx(L, -1, nullptr);
        lua_pop(L, 1);
        lua_checkstack(L, n);
        for (int i = 1; i <= n; i++) lua_rawgeti(L, -1 - (i - 1), i);
        lua_remove(L, -1 - n);
        process_record* saved = cproc;
        cproc = proc;
        int32_t before = cpu_cycles;
        lua_call(L, n, 0);
        int32_t spent = cpu_cycles - before;
        cproc = saved;
        return spent;
    }
    int64_t num(const char* name) { return fwt_num(proc->vm, name); }
};

const char* kTarget = R"(
    t = userdata("u8", 480, 270)
    _set_draw_target(t)
    poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
)";

TEST_F(Draw, ChargesFollowTheWorkDone) {
    struct row {
        const char* setup;
        const char* call;
        int64_t cycles;
    } rows[] = {
        {"", "cls(7)", 2025},                                  // 129600 / 64
        {"", "pal()", 32 + 2},                                 // four changed tables, map, palettes
        {"pal()", "pal()", 2},                                 // tables unchanged since
        {"pal()", "pal({[1] = 2, [2] = 3, x = 4})", 6},        // two cycles per pair
        {"b = userdata('f64', 3, 100)", "pset(b)", 300},       // batch: 3 per row
        {"b = userdata('f64', 3, 100)", "pset(b, 0, 0)", 1},   // no rows
        {"a = userdata('u8', 4, 2)", "get(a, 0, 0, 0)", 1},
        {"a = userdata('u8', 5, 2)", "get(a)", 5},             // 10 values / 2
        {"a = userdata('u8', 64, 64) b = userdata('u8', 64, 64)", "blit(a, b)", 64},
        {"a = userdata('u8', 4) b = userdata('i16', 4)", "blit(a, b)", 1},
        {"", "rectfill(0, 0, 479, 269, 1)", 480 * 270 / 3},  // a third of the pixels
        {"", "circ(10, 10, -1)", 0},
        {"", "pset(5, 5, 1)", 0},
        {"s = userdata('u8', 8, 8) _set_spr(1, s)", "spr(1, 10, 10)", 64 / 3},
        {"s = userdata('u8', 8, 8) _set_spr(1, s)", "sspr(1, 0, 0, 8, 8, 0, 0, 16, 16)", 256 / 3},
        {"_set_spr(1, userdata('u8', 8, 8)) m = userdata('i16', 2, 2) set(m, 0, 0, 1, 1, 1, 1)",
         "_draw_map(m, 0, 0, 0, 0, 2, 2, 0, 8, 8)", 2 * 4 + 256 / 3},
        {"s = userdata('u8', 8, 8)", "tline3d(s, 0, 0, 7, 0, 0, 0)", 8 / 2},  // u8 shortcut: half the steps
        {"", "_print_twscii('AB')", 2 * (1 + (8 * 8 + 1) / 3) + 1},            // two glyphs and the newline
    };
    for (const row& r : rows) {
        exec(kTarget);
        EXPECT_EQ(charge(r.setup, r.call), r.cycles) << r.setup << " / " << r.call;
    }
}

TEST_F(Draw, ProcessVideoCopiesChargeByAreaAndMask) {
    // The test process copies from itself: its own video memory at 0x10000.
    exec(std::string(kTarget) + R"(
        poke2(0x5478, 480, 270)
        memset(0x10000, 9, 480 * 270)
        me = pid()
    )");
    EXPECT_EQ(charge("", "_blit_process_video(me)"), 0);
    EXPECT_EQ(charge("", "_blit_process_video(me, 0, 0, 100, 100)"), 2500 / 64);
    EXPECT_EQ(charge("poke(0x547d, 0x3f)", "_blit_process_video(me)"), 480 * 270 / 4 / 8);
    exec("v = pget(479, 269)");
    EXPECT_EQ(num("v"), 9);
}

// Arrays handed to the kernel by address stay alive while in use, even when
// the script keeps no reference; collecting must not free them under it.
TEST_F(Draw, ArraysInUseSurviveCollection) {
    exec(R"(
        _map_ram(userdata("u8", 8192), 0x80000)
        _set_draw_target(userdata("u8", 64, 64))
        _set_spr(3, userdata("u8", 8, 8))
        _map_ram(userdata("i16", 16, 16), 0x100000)
        poke(0x5508, 0x3f, 0x3f, 0x3f, 0x3f)
        collectgarbage() collectgarbage()
        -- churn the allocator so freed blocks would be reused
        local junk = {}
        for i = 1, 200 do junk[i] = userdata("u8", 64, 64) end
        poke(0x80000, 77) poke(0x81fff, 78)
        mapped = peek(0x80000) + peek(0x81fff)
        pal() cls(5) spr(3, 0, 0)
        mset(1, 1, 42) cell = mget(1, 1)
    )");
    EXPECT_EQ(num("mapped"), 77 + 78);
    EXPECT_EQ(num("cell"), 42);
    // Unmapped and replaced arrays are let go again.
    exec(R"(
        local a = userdata("u8", 4096)
        _map_ram(a, 0x90000)
        weak = setmetatable({a}, {__mode = "v"})
        a = nil
        _unmap_ram(weak[1])
        collectgarbage() collectgarbage()
        gone = weak[1] == nil and 1 or 0
        local b = userdata("u8", 8, 8)
        weak2 = setmetatable({b}, {__mode = "v"})
        _set_draw_target(b)
        b = nil
        _set_draw_target(userdata("u8", 8, 8))
        collectgarbage() collectgarbage()
        gone2 = weak2[1] == nil and 1 or 0
    )");
    EXPECT_EQ(num("gone"), 1);
    EXPECT_EQ(num("gone2"), 1);
}

// Bitmap colours to RGBA and back through palette 0 of the current process.
TEST_F(Draw, BitmapColourConversions) {
    exec("pal() poke4(0x5000 + 4 * 7, 0x102030) poke4(0x5000 + 4 * 9, 0x102031)"
         " poke4(0x5000 + 4 * 21, 0xfff1e9) poke4(0x5000 + 4 * 22, 0xfff1e9)");
    process_record* saved = cproc;
    cproc = proc;
    const uint8_t px[4] = {7, 0x47, 0xC9, 63};
    uint8_t rgba[16];
    convert_bitmap_8_to_32(px, rgba, 4);
    const uint8_t want[16] = {0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x31, 255, 0, 0, 0, 255};
    EXPECT_EQ(memcmp(rgba, want, 16), 0);  // bytes of 64 and more use their low six bits
    const uint8_t in[12] = {0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x32, 9, 0xFF, 0xF1, 0xE9, 0};
    uint8_t idx[3];
    convert_bitmap_32_to_8(in, idx, 3);
    EXPECT_EQ(idx[0], 7);   // exact
    EXPECT_EQ(idx[1], 9);   // nearest
    EXPECT_EQ(idx[2], 21);  // equal distances: the lower index
    cproc = saved;
}

std::string display_code() {
    std::ifstream f(std::string(FW_SOURCE_DIR) + "/tests/api/draw_scene.lua");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs the scene's code for one slice, checks a few of its pixels and
// writes what it drew to draw_scene.png in the build folder.
TEST_F(Draw, SceneDrawsAPicture) {
    std::string code = display_code();
    ASSERT_FALSE(code.empty());
    process_record* p = create_process_from_code(code.c_str(), "scene", "/apps/scene.lua");
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++) {
        total_frame_cycles = 0;
        p->flipped = 0;
        run_process_slice(p, 1.0);
    }
    ASSERT_EQ(p->state, PROC_RUNNING);
    std::vector<uint8_t> px(480 * 270);
    mem_read_bytes(&p->mem, 0x10000, px.data(), (int64_t)px.size());
    auto at = [&](int x, int y) { return px[y * 480 + x]; };
    EXPECT_EQ(at(120, 170), 12);  // planet
    EXPECT_EQ(at(100, 120), 7);   // its highlight
    EXPECT_EQ(at(300, 5), 6);     // title bar
    EXPECT_EQ(at(274, 62), 10);   // first sprite, row 2
    EXPECT_EQ(at(471, 200), 13);  // frame
    int text = 0, pattern = 0;
    for (int x = 0; x < 200; x++)
        for (int y = 0; y < 10; y++) text += at(x, y) == 5;
    for (int x = 251; x < 259; x++) pattern += at(x, 100) == 13;
    EXPECT_GT(text, 30);
    EXPECT_EQ(pattern, 4);  // two-colour pattern: every other pixel
    std::vector<uint8_t> rgba(px.size() * 4);
    for (size_t i = 0; i < px.size(); i++) {
        uint8_t c = mem_peek(&p->mem, 0x5480 + (px[i] & 63));
        uint32_t e = mem_peek4(&p->mem, 0x5000 + 4 * (c & 63));
        rgba[4 * i] = (uint8_t)(e >> 16), rgba[4 * i + 1] = (uint8_t)(e >> 8), rgba[4 * i + 2] = (uint8_t)e;
        rgba[4 * i + 3] = 255;
    }
    buffer* b = create_buffer_2(1 << 16, 0);
    ASSERT_EQ(LodePNG_encode32_pbuffer(rgba.data(), 480, 270, b), 0u);
    std::string out = std::string(FW_BINARY_DIR) + "/draw_scene.png";
    FILE* f = fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b->data, 1, (size_t)b->len, f);
    fclose(f);
    destroy_buffer(b);
}

}  // namespace
