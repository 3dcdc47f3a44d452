/*
 * Tests for the system API's bindings, run inside a real process. Each test's fixture resets the
 * machine, creates the system processes, then creates one process running the step loop. Tests run
 * script text in that process for one slice and read back the globals it set, through the
 * accessors. The cases cover which globals are registered, peek/poke and mapping arrays into the
 * address space, process control, stamped messages and the receiver's memory limit, flip flags and
 * time, signals, settings, object text, and the cycles a call is charged.
 */
#include "api/api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "base/config.h"
#include "base/cpu.h"
#include "base/kato.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "../support/process_fixture.h"
#include "userdata/userdata.h"

namespace {

struct Api : testing::Test {
    // Owned by the process table, which TearDown resets; the fixture never frees it directly.
    process_record* proc = nullptr;  // runs the code given to exec
    void SetUp() override {
        // The machine is reset before any process exists, so each test starts from the same ids
        // and memory.
        fwt::reset_machine();
        fwt::make_system_processes();
        proc = create_process_from_code(fwt::STEP_LOOP, "t", "/apps/t.lua");
        // No process is current outside a slice; helpers that need one set cproc themselves and
        // restore it.
        cproc = nullptr;
        // A first slice runs before the test body; its flip already sets the escape marker that
        // TextAndSettings clears.
        exec("");
    }
    // Resetting the process table also drops every child process a test created.
    void TearDown() override { processes_init(); }

    // Runs code inside proc during one slice.
    void exec(const std::string& code) { fwt::exec(proc, code); }
    std::string str(const char* name) { return fwt_str(proc->vm, name); }
    int64_t num(const char* name) { return fwt_num(proc->vm, name); }
    bool truth(const char* name) { return fwt_truth(proc->vm, name); }
    double real(const char* name) {
        // One stack slot for the pushed global, which is popped again so proc's stack stays
        // balanced.
        lua_checkstack(proc->vm, 1);
        lua_getglobal(proc->vm, name);
        // A global that is not a number reads as 0.
        double v = (double)lua_tonumberx(proc->vm, -1, nullptr);
        lua_pop(proc->vm, 1);
        return v;
    }
    // A typed array made in proc's state and stored in a global.
    userdata_header* array(const char* global, const char* type, int dims, int w, int h) {
        // cproc is switched to proc for the call and restored after, so the array is made while
        // proc is current.
        process_record* saved = cproc;
        cproc = proc;
        lua_checkstack(proc->vm, 2);
        userdata_header* u = create_userdata(proc->vm, type, dims, w, h, 1, nullptr);
        // create_userdata leaves the array on the stack, and lua_setglobal pops it into the named
        // global.
        lua_setglobal(proc->vm, global);
        cproc = saved;
        return u;
    }
};

// The global functions of a process are the system API's listed here, the
// host's and the language's own: one registered outside the list, or
// missing from it, fails; aliases are the same function.
TEST_F(Api, RegistrationAndAliases) {
    // Every name here must be a function global in proc, and every function global must be here or
    // in the language's own set.
    const std::set<std::string> api = {
        "deli", "add", "del", "count", "time", "t", "stat", "date", "cls", "fillp", "pset", "pget", "fset",
        "fget", "mset", "mget", "camera", "clip", "rectfill", "rect", "ovalfill", "circfill", "oval", "circ",
        "line", "tline3d", "sspr", "spr", "_draw_map", "blit", "_print_twscii", "_printh", "cursor", "color",
        "pal", "palt", "note", "sfx", "music", "fod", "_fod", "unfod", "create_delta", "apply_delta", "fetch",
        "store", "_fetch_local", "_store_local", "_cache_store", "_cache_fetch", "_fetch_tidemark",
        "_fetch_remote", "_fetch_remote_result", "_fetch_metadata_from_file", "_store_metadata_str_to_file",
        "_ls", "_mkdir", "_fstat", "_fullpath", "ls", "mkdir", "fstat", "fullpath", "cp", "_fcopy", "_fdelete",
        "pid", "_send_message", "send_message", "_read_message", "chr", "ord", "tokenoid", "rnd", "srand",
        "abs", "sgn", "max", "min", "mid", "sqrt", "cos", "sin", "atan2", "flr", "ceil", "userdata", "vec",
        "get", "set", "_flip", "flip", "split", "_get_userland_clipboard_text", "_set_userland_clipboard_text",
        "_yielded_to_escape_slice", "_create_process_from_code", "_run_process_slice", "_kill_process",
        "_halt", "_mount", "mount", "_set_draw_target", "_pwd", "_cd", "pwd", "cd", "_normalise_userland_path",
        "norm", "_is_well_formed_bbs_path", "load", "_blit_process_video", "_process_state",
        "_get_process_display_size", "_get_process_list", "_apply_system_settings", "_signal", "_warp_mouse",
        "_set_spr", "_map_ram", "_unmap_ram", "_update_buttons", "_set_host_window_icon",
        "_set_host_window_title", "_strindex", "btn", "btnp", "peek", "poke", "peek2", "poke2", "peek4",
        "poke4", "peek8", "poke8", "_ppeek", "_ppeek4", "memcpy", "memset",
        // the host layer's
        "_req_host_clipboard_text", "_get_host_clipboard_text", "_set_host_clipboard_text", "_open_host_path"};
    // The language's own globals, from a state with nothing but its libraries.
    std::set<std::string> language;
    // A fresh state with only the standard libraries yields exactly the language's globals, so
    // they need no hand-written list.
    lua_State* bare = luaL_newstate();
    ASSERT_NE(bare, nullptr);
    luaL_openlibs(bare);
    lua_pushglobaltable(bare);
    lua_pushnil(bare);
    // lua_next needs the previous key on top; popping only the value keeps it there for the next
    // step.
    while (lua_next(bare, -2)) {
        if (lua_type(bare, -2) == LUA_TSTRING) language.insert(lua_tostring(bare, -2));
        lua_pop(bare, 1);
    }
    lua_close(bare);

    std::set<std::string> functions;
    lua_State* L = proc->vm;
    // Room for the global table, a key, a value, and lua_next's working slot.
    ASSERT_TRUE(lua_checkstack(L, 4));
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Only string keys with function values count, so plain data globals never trip the check.
        if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) functions.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    // Pops the global table, the only thing left once lua_next returns 0.
    lua_pop(L, 1);
    for (const std::string& n : api) EXPECT_TRUE(functions.count(n)) << n << " is not registered";
    for (const std::string& n : functions)
        EXPECT_TRUE(api.count(n) || language.count(n)) << n << " is registered outside the list";

    // Aliases must compare equal as the same function; peek/poke and time/stat must stay distinct.
    // fetch() with no argument returns no values at all.
    exec(R"(
        aliases = (t == time and _fod == fod and _fetch_local == fetch and _store_local == store and ls == _ls
          and mkdir == _mkdir and fstat == _fstat and fullpath == _fullpath and _fcopy == cp
          and send_message == _send_message and flip == _flip and mount == _mount and pwd == _pwd and cd == _cd)
        distinct = (peek ~= poke and time ~= stat)
        nothing = select("#", fetch())
    )");
    EXPECT_TRUE(truth("aliases"));
    EXPECT_TRUE(truth("distinct"));
    EXPECT_EQ(num("nothing"), 0);
}

TEST_F(Api, PeekAndPoke) {
    exec(R"(
        n0 = select("#", peek(0x5000, 0))
        n_over = select("#", peek(0x5000, 65537))
        n_max = select("#", peek(0x5000, 65536))
        poke(0x1000, 1.9)
        a = peek(0x1000)
        poke4(0x1004, 1.5)
        b = peek4(0x1004)
        poke4(0x1008, 7)
        c = peek4(0x1008)
        poke(0, 33)
        d = peek(-0.5)
        poke(0x1010, 0xff, 0xff, 0xff, 0xff)
        e16 = peek2(0x1010)
        e32 = peek4(0x1010)
        poke2(0x1020, 1, 2, 3)
        x1, x2, x3 = peek2(0x1020, 3)
        poke8(0x1030, -2)
        e64 = peek8(0x1030)
        poke(0x1040)
        memset(0x1050, 7, -1)
        m = peek(0x1050)
        memset(0x1050, 9, 4)
        memcpy(0x1060, 0x1050, 4)
        m2 = peek4(0x1060)
        other = _ppeek(3, 0x547f)
        none = select("#", _ppeek(99, 0))
    )");
    // A count of 0 and a count above 65536 both return nothing, while exactly 65536 returns that
    // many values.
    EXPECT_EQ(num("n0"), 0);
    EXPECT_EQ(num("n_over"), 0);
    EXPECT_EQ(num("n_max"), 65536);
    // poke truncates 1.9 to 1, but poke4 of 1.5 stores 0. A negative fractional address such as
    // -0.5 reads address 0.
    EXPECT_EQ(num("a"), 1);
    EXPECT_EQ(num("b"), 0);
    EXPECT_EQ(num("c"), 7);
    EXPECT_EQ(num("d"), 33);
    // Four 0xff bytes read back signed: -1 as two bytes and as four.
    EXPECT_EQ(num("e16"), -1);
    EXPECT_EQ(num("e32"), -1);
    EXPECT_EQ(num("x3"), 3);
    EXPECT_EQ(num("e64"), -2);
    // A negative memset length writes nothing, so the byte keeps its 0.
    EXPECT_EQ(num("m"), 0);
    EXPECT_EQ(num("m2"), 0x09090909);
    // Another process's flags byte reads 0, and an unknown process id returns no values.
    EXPECT_EQ(num("other"), 0);
    EXPECT_EQ(num("none"), 0);
}

TEST_F(Api, MapRam) {
    userdata_header* video = array("video", "u8", 2, 480, 270);
    userdata_header* small = array("small", "u8", 1, 6000, 1);
    array("floats", "f64", 1, 8, 1);
    array("map", "i16", 2, 16, 16);
    ASSERT_TRUE(video && small);
    exec(R"(
        r_video = _map_ram(video, 0x10000)
        r_small = _map_ram(small, 0x8000)
        n_floats = select("#", _map_ram(floats, 0x20000))
        _map_ram(map, 0x100000)
    )");
    // Pages are 4096 bytes, and page n covers addresses n*4096 upward, so 0x10000 starts at page
    // 0x10.
    fwc_page_table* pt = &proc->mem;
    EXPECT_EQ(num("r_video"), 129600);
    // 480*270 = 129600 bytes fill 31 pages (126976 bytes) and leave 2624 bytes on the 32nd.
    for (int page = 0x10; page < 0x10 + 31; page++) EXPECT_EQ(pt->page_len[page], 4096);
    EXPECT_EQ(pt->page_len[0x10 + 31], 2624);
    EXPECT_EQ(pt->page_ptr[0x10], userdata_data(video));
    // small's 6000 bytes fill page 8 (0x8000). The remaining 1904 bytes do not get page 9, which
    // keeps its own block.
    EXPECT_EQ(pt->page_ptr[8], userdata_data(small));
    EXPECT_EQ(pt->page_ptr[9], pt->page_own[9]);  // the partial page stays its own
    // An f64 array is not mapped and returns no values. The i16 map array sets current_map.
    EXPECT_EQ(num("n_floats"), 0);
    EXPECT_NE(proc->current_map, nullptr);

    // Bytes past the mapped part of the last page come from its own block.
    userdata_data(video)[129599] = 5;
    // 129599 is the array's last byte; one past it falls in the last page's own block, which reads
    // 0.
    exec("a = peek(0x10000 + 129599) b = peek(0x10000 + 129600)");
    EXPECT_EQ(num("a"), 5);
    EXPECT_EQ(num("b"), 0);

    // small is mapped at a second address before being unmapped without a range, which drops both
    // mappings. video's range unmap reports false while the 0x40000 mapping remains.
    exec(R"(
        _map_ram(small, 0x40000)
        gone_all = _unmap_ram(small)
        _map_ram(video, 0x40000)
        partly = _unmap_ram(video, 0x10000, 4096)
    )");
    EXPECT_TRUE(truth("gone_all"));
    EXPECT_EQ(pt->page_ptr[8], pt->page_own[8]);
    EXPECT_FALSE(truth("partly"));
    EXPECT_EQ(pt->page_ptr[0x10], pt->page_own[0x10]);
    // Only the first page of the range goes back to its own block; the next still points 4096
    // bytes into video.
    EXPECT_EQ(pt->page_ptr[0x11], userdata_data(video) + 4096);
}

TEST_F(Api, ProcessBindings) {
    exec(R"(
        me = pid()
        n_zero = select("#", _run_process_slice(2, 0))
        n_neg = select("#", _run_process_slice(2, -1))
        bad1, bad2, bad3 = _run_process_slice(999, 0.5)
        child = _create_process_from_code("while true do flip() end", "c", "/apps/c.lua")
        done1, frac1 = _run_process_slice(child, 0.5)
        done2, frac2 = _run_process_slice(child, 0.5)
        no_child = select("#", _create_process_from_code("x = = 1", "c", "/apps/c.lua"))
        halter = _create_process_from_code("_halt() x = 1", "h", "/apps/h.lua")
        _run_process_slice(halter, 0.5)
        halted = _process_state(halter)
        missing = _process_state(12345)
        list = _get_process_list()
        first_id, first_name, first_prog = list[1].id, list[1].name, list[1].prog
        mine_pwd = list[4].pwd
        _kill_process(child)
        child_gone = _process_state(child)
    )");
    // A zero or negative fraction returns nothing. An unknown id returns three values: a truthy
    // first value and the error text third.
    EXPECT_EQ(num("me"), (int64_t)proc->id);
    EXPECT_EQ(num("n_zero"), 0);
    EXPECT_EQ(num("n_neg"), 0);
    EXPECT_TRUE(truth("bad1"));
    EXPECT_EQ(str("bad3"), "_run_process_slice: bad process id");
    // frac1 is the share of the slice the child used before flipping; a flipped child is not run
    // again and reports 0.
    EXPECT_TRUE(truth("done1"));   // it flipped within its slice
    EXPECT_GT(real("frac1"), 0.0);
    EXPECT_TRUE(truth("done2"));   // flipped already: not run again
    EXPECT_EQ(real("frac2"), 0.0);
    // Code that does not compile makes no process. A halted process reports state 1, and an
    // unknown or killed id reports -1.
    EXPECT_EQ(num("no_child"), 0);
    EXPECT_EQ(num("halted"), 1);
    EXPECT_EQ(num("missing"), -1);
    // The first list entry is the root process, with id 1 and "[root]" as both name and program.
    EXPECT_EQ(num("first_id"), 1);
    EXPECT_EQ(str("first_name"), "[root]");
    EXPECT_EQ(str("first_prog"), "[root]");
    EXPECT_EQ(str("mine_pwd"), "/");
    EXPECT_EQ(num("child_gone"), -1);
}

TEST_F(Api, MessagesCarryStamps) {
    const int64_t before = (int64_t)os_get_time();
    exec(R"(
        send_message(pid(), {_from = 99, _flags = 7, text = "hi", list = {1, 2}})
        m = _read_message()
        from, flags, text, second, stamp = m._from, m._flags, m.text, m.list[2], m._sent_t
        empty = select("#", _read_message())
        nobody = select("#", send_message(9999, {}))
        ok = pcall(send_message, pid(), 5)
    )");
    // The sender's _from and _flags are overwritten with its own id and 0, and the other fields
    // arrive unchanged.
    EXPECT_EQ(num("from"), (int64_t)proc->id);
    EXPECT_EQ(num("flags"), 0);
    EXPECT_EQ(str("text"), "hi");
    EXPECT_EQ(num("second"), 2);
    // the host's milliseconds when it was sent: between the reads around the slice
    EXPECT_GE(num("stamp"), before);
    // The stamp is os_get_time when sent, so it lies between the readings taken before and after
    // the slice.
    EXPECT_LE(num("stamp"), (int64_t)os_get_time());
    // An empty inbox and a missing receiver both return no values.
    EXPECT_EQ(num("empty"), 0);
    EXPECT_EQ(num("nobody"), 0);
    EXPECT_FALSE(truth("ok"));  // a message that is not a table raises
}

TEST_F(Api, FlipFlagsAndTime) {
    struct Case {
        const char* call;
        int before, after;       // byte at 0x547F
        int64_t frame_time_delta;
    };
    const Case cases[] = {
        {"flip(1)", 2, 2, -1},
        {"flip()", 2, 0, 0},
        {"flip(2)", 3, 1, -1},
    };
    // Each row sets the flags byte, runs one flip call, then checks the byte and frame_time's
    // change.
    for (const Case& c : cases) {
        mem_poke(&proc->mem, MEM_PROC_FLAGS, (uint8_t)c.before);
        uint64_t ft = proc->frame_time;
        exec(c.call);
        EXPECT_EQ(mem_peek(&proc->mem, MEM_PROC_FLAGS), c.after) << c.call;
        // The difference is taken unsigned, then cast, so -1 means frame_time went back by one.
        EXPECT_EQ((int64_t)(proc->frame_time - ft), c.frame_time_delta) << c.call;
        EXPECT_TRUE(proc->flipped);
    }
    // 90 frames read back as 1.5 seconds: t() is frame_time divided by 60.
    proc->frame_time = 90;
    exec("now = t()");
    EXPECT_EQ(real("now"), 1.5);
}

TEST_F(Api, Signals) {
    // 33, 34 and 37 each set one app flag, and 40 holds the calling process's id.
    exec("_signal(33) _signal(34) _signal(37) _signal(40)");
    EXPECT_EQ(app.exit_requested, 1u);
    EXPECT_EQ(app.reboot_requested, 1u);
    EXPECT_EQ(app.display_ready, 1u);
    EXPECT_EQ(app.hold_pid, proc->id);
    // 41 clears the hold, and 999 changes none of these fields.
    exec("_signal(41) _signal(999)");
    EXPECT_EQ(app.hold_pid, 0u);
    exec("_signal(38)");
    // Signal 38 records the VM's byte count as a baseline.
    int64_t baseline = proc->vm_bytes_baseline;
    EXPECT_GT(baseline, 0);
    // A second 38 after allocating leaves the first baseline in place.
    exec("junk = {} for i = 1, 1000 do junk[i] = {} end _signal(38)");
    EXPECT_EQ(proc->vm_bytes_baseline, baseline);  // set once
}

TEST_F(Api, TextAndSettings) {
    config_set_defaults();
    config.headless = 1;
    exec(R"(
        clip0 = _get_userland_clipboard_text()
        _set_userland_clipboard_text("copied")
        clip1 = _get_userland_clipboard_text()
        _apply_system_settings({volume = 300, stretch = true, [1] = 5, pixel_scale = 2.5})
        _apply_system_settings(5)
        text = fod({a = 1, "x"})
        back = unfod(text)[1]
        nothing = select("#", unfod("{"))
        prefixed = fod(3, 0, "--")
        -- the fixture's flip already set the marker: clear it first
        esc_set = _yielded_to_escape_slice(0)
        esc_off = _yielded_to_escape_slice()
        _yielded_to_escape_slice(1)
        esc_on = _yielded_to_escape_slice()
        _yielded_to_escape_slice(1.5)
        esc_frac = _yielded_to_escape_slice()
        _yielded_to_escape_slice(1, 2)
        esc_two = _yielded_to_escape_slice()
    )");
    // A new process's clipboard reads as empty text.
    EXPECT_EQ(str("clip0"), "");
    EXPECT_EQ(str("clip1"), "copied");
    // A program changes only how the window shows the display.
    EXPECT_EQ(config.volume, 192);  // the default
    // Without system rights only stretch is applied: volume stays at its default and pixel_scale
    // at 0, even when the values are valid.
    EXPECT_EQ(config.stretch, 1u);
    EXPECT_EQ(config.pixel_scale, 0);
    // The system changes every setting, clamped.
    proc->is_system = 1;
    // is_system is set only around this slice and cleared right after, so later slices run as an
    // ordinary process.
    exec("_apply_system_settings({volume = 300, pixel_scale = 2})");
    proc->is_system = 0;
    // 300 clamps to 256.
    EXPECT_EQ(config.volume, 256);
    EXPECT_EQ(config.pixel_scale, 2);
    EXPECT_EQ(str("text"), "{a=1,\"x\"}");
    EXPECT_EQ(str("back"), "x");
    EXPECT_EQ(num("nothing"), 0);
    // The third argument of fod is put before the text.
    EXPECT_EQ(str("prefixed"), "--3");
    EXPECT_EQ(str("esc_set"), "<nil>");  // setting returns nothing
    EXPECT_FALSE(truth("esc_off"));
    EXPECT_TRUE(truth("esc_on"));
    // 1.5 is not an exact integer and clears the marker; a call with two arguments only reads it.
    EXPECT_FALSE(truth("esc_frac"));  // not an exact integer: cleared
    EXPECT_FALSE(truth("esc_two"));   // two arguments only read
    // Defaults are restored so later tests in the run see the same config.
    config_set_defaults();
    config.headless = 1;
}

TEST_F(Api, MemLengthsConvertAlike) {
    // Integer and float lengths beyond 32 bits both fill the whole space
    // (each call in its own slice, its debt forgiven: a 16 MB fill costs frames).
    for (const char* code : {"memset(0x20000, 7, 0x100000000)", "a = peek(0xFFFFFF) memset(0x20000, 0, 0x1000000)",
                             "memset(0x20000, 9, 4294967296.0)",
                             "b = peek(0xFFFFFF) memset(0x30000, 5, -1) c = peek(0x30000)",
                             "memcpy(0x40000, 0x20000, 0x100000001)", "d = peek(0x40000)"}) {
        // Each 16 MB fill leaves cycle debt; zeroing it lets the next call run in a slice of its
        // own.
        proc->cycle_debt = 0;
        exec(code);
    }
    // Lengths past 32 bits, whether integer or float, fill up to the last address 0xFFFFFF.
    EXPECT_EQ(num("a"), 7);
    EXPECT_EQ(num("b"), 9);
    // -1 writes nothing, so 0x30000 keeps the 9 from the float fill.
    EXPECT_EQ(num("c"), 9);  // negative: nothing
    EXPECT_EQ(num("d"), 9);
}

TEST_F(Api, LoadDepthComesBackAfterErrors) {
    exec(R"(
        ok1 = pcall(load, {})
        ok2 = pcall(load, "return 1", {})
        ok3 = pcall(load, "return 1", "x", {})
        f, msg = load(function() error("reader") end)
        g = load("return 2")
    )");
    EXPECT_FALSE(truth("ok1"));
    EXPECT_FALSE(truth("ok2"));
    EXPECT_FALSE(truth("ok3"));
    EXPECT_FALSE(truth("f"));
    EXPECT_TRUE(truth("g"));
    // Every failed load, including one whose reader function raises, returns load_depth to 0.
    EXPECT_EQ(proc->load_depth, 0);
    exec("e1 = select(2, pcall(load, {}))");
    EXPECT_NE(str("e1").find("bad argument #1 to 'load'"), std::string::npos) << str("e1");
}

TEST_F(Api, SendMessageToMissingOrDyingReceiver) {
    exec(R"(
        m = {x = 1}
        send_message(999, m)
        untouched = m._from == nil and m._sent_t == nil and m._flags == nil
        local c = _create_process_from_code("while true do flip() end", "c", "/c.lua")
        -- stamping runs none of the table's metamethods
        send_message(c, setmetatable({}, {__newindex = function(t, k, v) _kill_process(c) rawset(t, k, v) end}))
        after = _process_state(c)
        receiver = c
    )");
    EXPECT_TRUE(truth("untouched"));
    EXPECT_EQ(num("after"), 0);
    // The receiver is looked up after the slice to read its inbox bytes directly.
    process_record* c = get_process((uint64_t)num("receiver"));
    ASSERT_TRUE(c);
    // The inbox holds the message as object text; _from carries the sender's id.
    const std::string text((const char*)c->inbox->data, (size_t)c->inbox->len);
    EXPECT_NE(text.find("_from=" + std::to_string(proc->id) + ","), std::string::npos) << text;
}

TEST_F(Api, InboxCountsAgainstReceiverMemory) {
    exec(R"(
        c = _create_process_from_code("while true do flip() end", "c", "/c.lua")
        big = string.rep("x", 1 << 20)
        sent, refused, why = 0, 0, nil
    )");
    // One 1 MB message a slice (each is charged its length).
    for (int i = 0; i < 40; i++) {
        // Each send charges the message's length, so each runs in a fresh slice with its debt
        // cleared.
        proc->cycle_debt = 0;
        exec(R"(
            local ok, msg = send_message(c, {big})
            if ok == false then refused = refused + 1 why = msg else sent = sent + 1 end
        )");
    }
    process_record* c = get_process((uint64_t)num("c"));
    ASSERT_TRUE(c);
    EXPECT_GT(num("refused"), 0);
    // The receiver takes fewer than 33 of the 40 one-MB messages before refusing.
    EXPECT_LT(num("sent"), 33);
    EXPECT_EQ(str("why"), "send_message: receiver's memory is full");
    // The receiver's account stays within the limit and includes its whole inbox.
    EXPECT_LE(process_memory_account(c), PROCESS_MEMORY_LIMIT);
    EXPECT_GE(process_memory_account(c), (int64_t)c->inbox->len);
}

TEST_F(Api, DeferredRestartKeepsParent) {
    // A process restarting itself is restarted after its slice, by then
    // with another process current.
    exec(R"lua(
        c = _create_process_from_code("_kill_process(pid(), 1) flip()", "c", "/c.lua")
        _run_process_slice(c, 0.1)
    )lua");
    // By the time the restart runs, another process is current; the restarted child must keep proc
    // as its parent.
    process_record* c = get_process((uint64_t)num("c"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent_id, proc->id);
}

TEST_F(Api, ChargesFollowTheWork) {
    // Cycles a call adds to the slice, less the VM's own instruction cost,
    // measured against an empty call of the same shape.
    auto cost = [&](const char* code) {
        // cycles_this_frame is read before and after a single slice.
        int32_t before = proc->cycles_this_frame;
        exec(code);
        return proc->cycles_this_frame - before;
    };
    // Both tables go to the same receiver in calls of the same shape, so the only difference is
    // the text's length.
    exec("c = _create_process_from_code('while true do flip() end', 'c', '/c.lua') small = {} big = {string.rep('x', 50000)}");
    int32_t small = cost("send_message(c, small)");
    int32_t big = cost("send_message(c, big)");
    // 50000 text bytes add at least that many cycles, but less than twice as many.
    EXPECT_GE(big - small, 50000);  // the text's length
    EXPECT_LT(big - small, 100000);
}

}  // namespace
