// The button bindings fed by the host: _update_buttons, btn, btnp with its
// repeat registers, direction shaping, the memory mirror and signal 23.
#include "input_fixture.h"

namespace {

using Buttons = InputHost;

// Each case writes the delay and interval into 0x5F5C and 0x5F5D, holds Z (button 4) for 60 frames
// and lists the frames where btnp(4) is true. With delay 5 and interval 2, the first press is
// frame 1, the first repeat is frame 1+5=6, and then every 2 frames. A delay of 0 gives the first
// repeat at frame 31, and with interval 0 the repeats then come every 8 frames. A delay of 255
// gives only the first press.
TEST_F(Buttons, BtnpRepeatTiming) {
    struct Case {
        int delay, interval;
        std::vector<int> frames;  // 1-based frames of holding that give true
    };
    const Case cases[] = {
        {0, 0, {1, 31, 39, 47, 55}},
        {255, 0, {1}},
        {0, 255, {1, 31}},
        {5, 2, {1, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54,
                56, 58, 60}},
    };
    for (const Case& c : cases) {
        // Both registers are written on every case because they keep their values from the case
        // before.
        exec("poke(0x5F5C, " + std::to_string(c.delay) + ") poke(0x5F5D, " + std::to_string(c.interval) + ")");
        press(SDL_SCANCODE_Z);
        std::vector<int> got;
        for (int f = 1; f <= 60; f++) {
            frame("_update_buttons(true) r = btnp(4)");
            if (truth("r")) got.push_back(f);
        }
        EXPECT_EQ(got, c.frames) << c.delay << "/" << c.interval;
        // The release frame must give false, and it also ends the hold, so the next case starts
        // counting from frame 1 again.
        release(SDL_SCANCODE_Z);
        frame("_update_buttons(true) r = btnp(4)");
        EXPECT_FALSE(truth("r"));
    }
}

// Left and right held together cancel in btn(), while the bytes at 0x5580 and 0x5581 stay at 255.
// The right stick held up and right at once is scaled down on each axis.
TEST_F(Buttons, OppositesCancelAndDiagonalsScale) {
    press(SDL_SCANCODE_LEFT);
    press(SDL_SCANCODE_RIGHT);
    press(SDL_SCANCODE_W);  // right stick up
    press(SDL_SCANCODE_D);  // and right
    // Keys W and D drive buttons 10 and 9, the right stick's up and right.
    frame("_update_buttons(true) l, r, m0, m1 = btn(0), btn(1), peek(0x5580), peek(0x5581) u, d = btn(10), btn(9)");
    EXPECT_FALSE(truth("l"));
    EXPECT_FALSE(truth("r"));
    EXPECT_EQ(num("m0"), 255);  // memory keeps the bytes as they came
    EXPECT_EQ(num("m1"), 255);
    EXPECT_EQ(num("u"), 181);  // 255 x 256 / 360.62
    EXPECT_EQ(num("d"), 181);
    // Left with up is also a diagonal, so each of the two is scaled to 181 as well.
    release(SDL_SCANCODE_RIGHT);
    press(SDL_SCANCODE_UP);
    frame("_update_buttons(true) l, u = btn(0), btn(2)");
    EXPECT_EQ(num("l"), 181);
    EXPECT_EQ(num("u"), 181);
}

// btn() and btnp() with no arguments return a bit mask of player 0's first 8 buttons, so button 12
// is missing from the mask but still reads 255 through btn(12). A string index "4" works like 4,
// and 4.7 reads as button 4. Player 1, index 16, player 8 and index -2 all read false. btn(-1, 3)
// returns the same mask as btn().
TEST_F(Buttons, BitMasksAndArguments) {
    press(SDL_SCANCODE_Z);      // button 4
    press(SDL_SCANCODE_RETURN);  // button 6
    press(SDL_SCANCODE_F);      // button 12: outside the mask's 8 buttons
    frame(R"(_update_buttons(true)
        all, new = btn(), btnp()
        all2 = btn(-1, 3)
        a = btn(4) b = btn("4", 0) c = btn(4, 1) d = btn(16) e = btn(0, 8) f = btn(-2) g = btn(12)
        h = btnp(4.7) i = btnp(4, -1))");
    EXPECT_EQ(num("all"), (1 << 4) | (1 << 6));
    EXPECT_EQ(num("new"), (1 << 4) | (1 << 6));
    EXPECT_EQ(num("all2"), (1 << 4) | (1 << 6));
    EXPECT_EQ(num("a"), 255);
    EXPECT_EQ(num("b"), 255);
    for (const char* n : {"c", "d", "e", "f", "i"}) EXPECT_FALSE(truth(n)) << n;
    EXPECT_EQ(num("g"), 255);
    EXPECT_TRUE(truth("h"));
    // This second frame keeps the keys held, so btn() keeps both bits and btnp() has none.
    frame("_update_buttons(true) all, new = btn(), btnp()");
    EXPECT_EQ(num("all"), (1 << 4) | (1 << 6));
    EXPECT_EQ(num("new"), 0);  // held, not new
}

// The pad attached first takes slot 0, so the pad driven here is player 1. In the mask, player 1's
// button 1 is bit 8+1=9, and X adds player 0's bit 5. The byte at 0x5591 is 0x5580 + 16 + 1, which
// is player 1's byte 1. The background-events hint lets SDL deliver the pad's events without
// window focus. The first frame reads the pads while they are at rest, before any input is set.
TEST_F(Buttons, SecondPlayerFromAPad) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    int i1 = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    SDL_Joystick* pad = SDL_JoystickOpen(i1);
    os_controllers_init();
    frame("_update_buttons(true)");
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    press(SDL_SCANCODE_X);
    frame("_update_buttons(true) all = btn() p1 = btn(1, 1) p0 = btn(1) m = peek(0x5591)");
    EXPECT_EQ(num("all"), (1ll << 5) | (1ll << 9));
    EXPECT_EQ(num("p1"), 255);
    EXPECT_FALSE(truth("p0"));
    EXPECT_EQ(num("m"), 255);
    SDL_JoystickClose(pad);
}

// _signal(23) clears btn() at once and keeps a button that is still held blocked, for both btn()
// and btnp(), until it is released. The memory mirror is not blocked. After a release and a new
// press, both btn() and btnp() report the button again.
TEST_F(Buttons, BlockedUntilReleased) {
    press(SDL_SCANCODE_Z);
    frame("_update_buttons(true) a = btn(4)");
    EXPECT_EQ(num("a"), 255);
    exec("_signal(23) a = btn(4)");
    EXPECT_FALSE(truth("a"));
    frame("_update_buttons(true) a, p, m = btn(4), btnp(4), peek(0x5584)");
    EXPECT_FALSE(truth("a"));  // still held: blocked
    EXPECT_FALSE(truth("p"));
    EXPECT_EQ(num("m"), 255);  // the mirror shows the raw byte
    release(SDL_SCANCODE_Z);
    frame("_update_buttons(true) a = btn(4)");
    EXPECT_FALSE(truth("a"));
    press(SDL_SCANCODE_Z);
    frame("_update_buttons(true) a, p = btn(4), btnp(4)");
    EXPECT_EQ(num("a"), 255);
    EXPECT_TRUE(truth("p"));

    // Inactive: cleared and blocked, history too.
    exec("_update_buttons(false) a, n = btn(4), btn()");
    EXPECT_FALSE(truth("a"));
    EXPECT_EQ(num("n"), 0);
    frame("_update_buttons(true) a = btn(4)");
    EXPECT_FALSE(truth("a"));
}

}  // namespace
