// Controllers through SDL's virtual joysticks: validation at rest, button
// and stick bytes, hot-plugging, the keyboard as player 0 and mapping files.
#include <fstream>
#include <sstream>

#include "input_fixture.h"

namespace {

// handles holds the test's own opens of the virtual devices, which are used to set their inputs.
// They are closed before the base TearDown runs.
struct Controllers : InputHost {
    std::vector<SDL_Joystick*> handles;  // our own handles, to drive the devices
    void TearDown() override {
        for (SDL_Joystick* j : handles) SDL_JoystickClose(j);
        InputHost::TearDown();
    }
    // Attaches a virtual pad and returns a handle that sets its inputs.
    SDL_Joystick* attach(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER, Uint16 product = 0,
                         const char* name = nullptr) {
        // SDL_zero leaves every field that is not set below at zero or null. The vendor is 0x1209
        // only when a product id is given; otherwise both ids are 0.
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = (Uint16)type;
        d.naxes = 6;
        d.nbuttons = 15;
        d.vendor_id = product ? 0x1209 : 0;
        d.product_id = product;
        d.name = name;
        int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        handles.push_back(j);
        return j;
    }
    // SDL_JoystickUpdate makes the new value visible to the next read.
    static void set(SDL_Joystick* j, int button, bool down) {
        SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    static void axis(SDL_Joystick* j, int a, int v) {
        SDL_JoystickSetVirtualAxis(j, a, (Sint16)v);
        SDL_JoystickUpdate();
    }
    // Reads the 16 state bytes of one player. Each read also matters by itself, because the tests
    // use a read at rest to validate a newly opened pad.
    static std::vector<int> bytes(int player) {
        uint8_t out[16] = {0};
        os_get_button_states(player, out);
        return std::vector<int>(out, out + 16);
    }
    // Counts the metacon slots that hold either a game controller or a raw joystick.
    static int occupied() {
        int n = 0;
        for (const controller_slot& s : metacon) n += (s.controller || s.joystick) ? 1 : 0;
        return n;
    }
    static std::string guid_of(SDL_Joystick* j) {
        char g[64];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), g, sizeof g);
        return g;
    }
};

TEST_F(Controllers, HeldAtPlugInCountsOnlyAfterRest) {
    SDL_Joystick* j = attach();
    // The sticks and A are held while os_controllers_init runs, so two reads in a row still give
    // all zeros.
    axis(j, 0, 32767);  // a stick pushed over while plugging in
    axis(j, 3, -32768);
    set(j, SDL_CONTROLLER_BUTTON_A, true);
    os_controllers_init();
    ASSERT_EQ(occupied(), 1);
    EXPECT_EQ(bytes(0), std::vector<int>(16, 0));
    EXPECT_EQ(bytes(0), std::vector<int>(16, 0));  // still ignored while held

    // Inputs back near rest (|100| and |-8000| lie inside the dead zone) validate the pad. Pushing
    // again then gives byte 1 (left x positive), byte 10 (right y negative) and byte 4 (A).
    axis(j, 0, 100);
    axis(j, 3, -8000);
    set(j, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(bytes(0), std::vector<int>(16, 0));
    axis(j, 0, 32767);
    axis(j, 3, -32768);
    set(j, SDL_CONTROLLER_BUTTON_A, true);
    std::vector<int> b = bytes(0);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(b[10], 255);
    EXPECT_EQ(b[4], 255);
}

// Each stick axis fills a pair of bytes, negative side first. Magnitudes up to 8192 give 0. The
// table fits a truncated linear ramp from 8192 to 30632: (19456-8192)/22440*255 = 128,
// (30000-8192)/22440*255 = 247.8, which gives 247, and 8300 gives 1.
TEST_F(Controllers, StickBytesAndDeadZone) {
    SDL_Joystick* j = attach();
    os_controllers_init();
    bytes(0);  // everything at rest: validated
    struct Case {
        int v, neg, pos;
    };
    const Case cases[] = {
        {0, 0, 0},        {8192, 0, 0},      {-8192, 0, 0},     {8300, 0, 1},    {19456, 0, 128},
        {-19456, 128, 0}, {30632, 0, 255},   {32767, 0, 255},   {-32768, 255, 0}, {-30000, 247, 0},
    };
    const int first_byte[4] = {0, 2, 8, 10};  // left x, left y, right x, right y
    for (int a = 0; a < 4; a++) {
        for (const Case& c : cases) {
            axis(j, a, c.v);
            std::vector<int> b = bytes(0);
            EXPECT_EQ(b[first_byte[a]], c.neg) << "axis " << a << " value " << c.v;
            EXPECT_EQ(b[first_byte[a] + 1], c.pos) << "axis " << a << " value " << c.v;
        }
        // Each axis is set back to 0 so it does not show up in the next axis's bytes.
        axis(j, a, 0);
    }
}

TEST_F(Controllers, ButtonBytes) {
    SDL_Joystick* j = attach();
    os_controllers_init();
    bytes(0);
    // The table is indexed by SDL controller button. Guide and Start both land on byte 6; Back and
    // both stick clicks set no byte.
    const int want[15] = {4, 12, 5, 13, -1, 6, 6, -1, -1, 14, 15, 2, 3, 0, 1};
    for (int b = 0; b < 15; b++) {
        set(j, b, true);
        std::vector<int> expect(16, 0);
        if (want[b] >= 0) expect[want[b]] = 255;
        EXPECT_EQ(bytes(0), expect) << "button " << b;
        EXPECT_EQ(bytes(1), std::vector<int>(16, 0));  // no second pad
        set(j, b, false);
    }
}

// Only the keyboard drives player 0 here. Return together with either Alt sets nothing, and B is
// not mapped. Player 1 stays at zero throughout.
TEST_F(Controllers, KeyboardIsPlayerZero) {
    struct Case {
        std::vector<int> keys;
        int byte;  // -1: nothing
    };
    const Case cases[] = {
        {{SDL_SCANCODE_LEFT}, 0},  {{SDL_SCANCODE_RIGHT}, 1}, {{SDL_SCANCODE_UP}, 2},   {{SDL_SCANCODE_DOWN}, 3},
        {{SDL_SCANCODE_Z}, 4},     {{SDL_SCANCODE_C}, 4},     {{SDL_SCANCODE_X}, 5},    {{SDL_SCANCODE_V}, 5},
        {{SDL_SCANCODE_RETURN}, 6}, {{SDL_SCANCODE_A}, 8},    {{SDL_SCANCODE_D}, 9},    {{SDL_SCANCODE_W}, 10},
        {{SDL_SCANCODE_S}, 11},    {{SDL_SCANCODE_F}, 12},    {{SDL_SCANCODE_G}, 13},   {{SDL_SCANCODE_Q}, 14},
        {{SDL_SCANCODE_E}, 15},    {{SDL_SCANCODE_RETURN, SDL_SCANCODE_LALT}, -1},
        {{SDL_SCANCODE_RETURN, SDL_SCANCODE_RALT}, -1},        {{SDL_SCANCODE_B}, -1},
    };
    for (const Case& c : cases) {
        for (int k : c.keys) press(k);
        pump();
        std::vector<int> expect(16, 0);
        if (c.byte >= 0) expect[c.byte] = 255;
        EXPECT_EQ(bytes(0), expect) << c.keys[0];
        EXPECT_EQ(bytes(1), std::vector<int>(16, 0));
        for (int k : c.keys) release(k);
        pump();
    }
}

// Slots are filled in attach order. Each pad is read once at rest so its later presses count.
TEST_F(Controllers, HotPlugKeepsSlotsPacked) {
    SDL_Joystick* a = attach();
    os_controllers_init();
    pump();  // devices present at start-up announce themselves again
    ASSERT_EQ(occupied(), 1);
    SDL_Joystick* b = attach();
    SDL_Joystick* c = attach();
    pump();
    ASSERT_EQ(occupied(), 3);
    EXPECT_EQ(metacon[0].instance_id, (uint32_t)SDL_JoystickInstanceID(a));
    EXPECT_EQ(metacon[1].instance_id, (uint32_t)SDL_JoystickInstanceID(b));
    EXPECT_EQ(metacon[2].instance_id, (uint32_t)SDL_JoystickInstanceID(c));
    bytes(0), bytes(1), bytes(2);

    // Unplugging the first moves the others down: b becomes player 0's pad.
    SDL_JoystickDetachVirtual(0);
    pump();
    ASSERT_EQ(occupied(), 2);
    EXPECT_EQ(metacon[0].instance_id, (uint32_t)SDL_JoystickInstanceID(b));
    EXPECT_EQ(metacon[1].instance_id, (uint32_t)SDL_JoystickInstanceID(c));
    set(b, SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(bytes(0)[12], 255);
    EXPECT_EQ(bytes(1)[12], 0);
    set(c, SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(bytes(1)[13], 255);
    EXPECT_EQ(bytes(2), std::vector<int>(16, 0));  // beyond the device count

    // A plug-in arrives in the next free slot.
    SDL_Joystick* d = attach();
    pump();
    ASSERT_EQ(occupied(), 3);
    EXPECT_EQ(metacon[2].instance_id, (uint32_t)SDL_JoystickInstanceID(d));

    // Repeated or stale announcements, and removals of unknown devices,
    // leave the table as it is.
    for (int which : {1, 7, 40, -3}) {
        // The added events reuse indices that are already open or do not exist. The removals use
        // instance ids 1000+which, which match no open pad.
        SDL_Event e{};
        e.type = SDL_CONTROLLERDEVICEADDED;
        e.cdevice.which = which;
        push(e);
        e.type = SDL_JOYDEVICEADDED;
        push(e);
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = 1000 + which;
        push(e);
    }
    pump();
    ASSERT_EQ(occupied(), 3);
    EXPECT_EQ(metacon[0].instance_id, (uint32_t)SDL_JoystickInstanceID(b));
    EXPECT_EQ(metacon[1].instance_id, (uint32_t)SDL_JoystickInstanceID(c));
    EXPECT_EQ(metacon[2].instance_id, (uint32_t)SDL_JoystickInstanceID(d));
}

// An unknown joystick type with no vendor gets no game-controller mapping, so its slot holds only
// a raw joystick.
TEST_F(Controllers, UnmappedJoystickReadsRawButtons) {
    os_controllers_init();
    SDL_Joystick* j = attach(SDL_JOYSTICK_TYPE_UNKNOWN);
    pump();
    ASSERT_EQ(occupied(), 1);
    EXPECT_EQ(metacon[0].controller, nullptr);
    ASSERT_NE(metacon[0].joystick, nullptr);
    bytes(0);
    set(j, 0, true);  // raw button 0 counts as A
    // Raw axis 1 pushed negative sets byte 2, which is up.
    axis(j, 1, -32768);
    std::vector<int> b = bytes(0);
    EXPECT_EQ(b[4], 255);
    EXPECT_EQ(b[2], 255);
    // Unplugging frees the slot.
    SDL_JoystickDetachVirtual(0);
    pump();
    EXPECT_EQ(occupied(), 0);
}

// Init registers a built-in mapping row for this GUID. It also writes a default user file in home
// that holds only a 50-byte comment line.
TEST_F(Controllers, BuiltInRowsAndDefaultUserFile) {
    os_controllers_init();
    char* m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000091200000100000000000000"));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m).find("Fernwick Test Pad"), std::string::npos);
    SDL_free(m);
    std::ifstream f(home + "/sdl_controllers.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "// add SDL2 game controller mappings to this file\n");
    EXPECT_EQ(s.str().size(), 50u);
}

// add_controller_mapping_line returns 2 for blank or comment lines, 1 for a new mapping, 0 for an
// update and -1 for a rejected line. A lone leading slash also counts as a comment. The 0 case
// relies on the 1 case having added the same GUID first. The accepted line shows that a trailing
// comma, "~", "h0.1" and "-a4" are allowed. Rejected lines include a GUID that is not 32 hex
// digits, out-of-range or negative numbers, a bad or empty hat mask, trailing junk, a key or value
// missing, and a GUID alone.
TEST_F(Controllers, HostileMappingLines) {
    const std::string g = "03000000091200000500000000000000";
    struct Case {
        std::string line;
        int result;  // 2: skipped as blank or comment
    };
    const Case cases[] = {
        {"", 2},
        {"   \t\r", 2},
        {"  // a comment", 2},
        {"/" + g + ",Pad,a:b0,platform:Linux", 2},
        {g + ",Pad,a:b0,b:b1,leftx:a0~,dpup:h0.1,dpleft:-a4,platform:Linux,", 1},
        {"\x90  " + g + ",Pad,a:b2,platform:Linux\xff\xfe", 0},  // trimmed, then an update
        {"xyz" + g.substr(3) + ",Pad,a:b0", -1},                  // not a GUID
        {g.substr(0, 31) + ",Pad,a:b0", -1},
        {g + "0,Pad,a:b0", -1},
        {g + ",Pad,a:b99999999999", -1},  // numbers out of range
        {g + ",Pad,a:b256", -1},
        {g + ",Pad,leftx:a-1", -1},
        {g + ",Pad,dpup:h0.99", -1},
        {g + ",Pad,dpup:h0.", -1},
        {g + ",Pad,a:b1x", -1},
        {g + ",Pad,a", -1},
        {g + ",Pad,:b1", -1},
        {g, -1},
    };
    os_controllers_init();
    for (const Case& c : cases) {
        // The line is copied into a writable buffer with a terminating NUL, which the function
        // takes as char*.
        std::vector<char> buf(c.line.begin(), c.line.end());
        buf.push_back(0);
        EXPECT_EQ(add_controller_mapping_line(buf.data()), c.result) << c.line;
    }
}

TEST_F(Controllers, UserFileRemapsAndSkipsBadLines) {
    SDL_Joystick* j = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x0003, "remap pad");
    std::string g = guid_of(j);
    std::string hidden = "03000000091200000900000000000000,Hidden,a:b0,platform:Linux";
    // A NUL byte after a whole mapping: read up to the NUL it would pass.
    std::string nul_line = "03000000091200000a00000000000000,Nul,a:b0,platform:Linux" + std::string(1, '\0') + "x";
    // The file must be written before os_controllers_init, which reads it.
    std::ofstream f(home + "/sdl_controllers.txt", std::ios::binary);
    f << "// my pads\n\n   \n";
    // An overlong line whose tail would read as a mapping if cut into pieces.
    f << std::string(1022, 'x') << hidden << "\n";
    f << nul_line << "\n";
    f << g << ",Remapped,a:b3,b:b1,x:b2,y:b0,leftx:a0,lefty:a1,platform:Linux\n";
    f << "03000000091200000b00000000000000,Last,a:b0,platform:Linux";  // no newline at the end
    f.close();
    os_controllers_init();
    // Neither the GUID in the tail of the overlong line nor the one before the NUL gets
    // registered. The final line is still read even though it has no newline at the end.
    for (const char* gs : {"03000000091200000900000000000000", "03000000091200000a00000000000000"}) {
        char* m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(gs));
        EXPECT_EQ(m, nullptr) << gs;
        SDL_free(m);
    }
    char* last = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000091200000b00000000000000"));
    EXPECT_NE(last, nullptr);
    SDL_free(last);

    ASSERT_EQ(occupied(), 1);
    ASSERT_NE(metacon[0].controller, nullptr);
    bytes(0);
    set(j, 3, true);  // raw button 3 is A on this pad
    EXPECT_EQ(bytes(0)[4], 255);
    set(j, 3, false);
    set(j, 0, true);  // raw button 0 is Y
    std::vector<int> b = bytes(0);
    EXPECT_EQ(b[13], 255);
    EXPECT_EQ(b[4], 0);
}

TEST_F(Controllers, NothingBeforeStartUp) {
    attach();
    int32_t a = 7, b = 7;
    // Before start-up, the axis query writes 0 to both outputs, and no slot is open.
    kato_get_joystick_axes(0, 0, 1, &a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(bytes(0), std::vector<int>(16, 0));
    pump();  // hot-plug events before start-up open nothing
    EXPECT_EQ(occupied(), 0);
    os_controllers_init();
    // After start-up, null outputs and players -1 and 40 are passed in, and a still reads 0
    // afterwards.
    kato_get_joystick_axes(0, 0, 1, nullptr, nullptr);
    kato_get_joystick_axes(-1, 0, 1, &a, nullptr);
    kato_get_joystick_axes(40, 0, 1, &a, nullptr);
    EXPECT_EQ(a, 0);
}

}  // namespace
