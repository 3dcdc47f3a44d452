// End to end: the stand-in system boots in-process, SDL events are pushed
// between frames, and the app reports what it saw: buttons through btn and
// btnp, events as the window manager (process 3) forwarded them.
#include <sys/stat.h>

#include <fstream>

#include "input_fixture.h"
#include "base/datfile.h"
#include "program/fernwick.h"
#include "../support/scratch_dir.h"

namespace {

// The probe runs one loop pass per frame, with flip() yielding until the next one. Each btnp(4)
// prints a running count, so repeats show up as separate numbered lines. btn(0) and btn(1) print
// only while true, and each pass drains every queued message, printing all but "startup" with its
// sender id and fod text.
const char* APP = R"(-- input probe
local frame, presses = 0, 0
while true do
  frame = frame + 1
  _update_buttons(true)
  if btnp(4) then
    presses = presses + 1
    _printh("app: btnp 4 #" .. presses)
  end
  if btn(0) then _printh("app: btn 0 = " .. btn(0)) end
  if btn(1) then _printh("app: btn 1 = " .. btn(1)) end
  local m = _read_message()
  while m do
    if m.event ~= "startup" then _printh("app: from " .. m._from .. " " .. fod(m)) end
    m = _read_message()
  end
  flip()
end
)";

// Skips when sysrom.dat was not built; the config copy taken at construction is put back in
// TearDown.
struct InputE2E : testing::Test {
    host_config saved = config;
    std::string home;
    void SetUp() override {
        std::string dat = std::string(FW_BINARY_DIR) + "/sysrom.dat";
        struct stat st;
        if (stat(dat.c_str(), &st) != 0) GTEST_SKIP() << "no sysrom.dat built";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        config_set_defaults();
        config.headless = 1;
        home = fwt::fresh_named_dir("fw_input_e2e");
        snprintf(config.home_path, sizeof config.home_path, "%s", home.c_str());
        std::string app = home + "/probe.lua";
        std::ofstream(app) << APP;
        snprintf(config.startup_path, sizeof config.startup_path, "%s", app.c_str());
        kato_debug_close();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("input e2e", 0, 0, 480, 270, 0);
        ASSERT_NE(sdl_window, nullptr);
        // Clears the shared SDL keyboard snapshot so keys set by an earlier test do not read as
        // held.
        memset(InputHost::keyboard(), 0, SDL_NUM_SCANCODES);
        while (SDL_GetTicks() < 150) SDL_Delay(10);
        free_dat_files();
        ASSERT_TRUE(load_dat_file_from_path(dat.c_str()));
        fernwick_install_hooks();
        reset_app_state(1);
    }
    void TearDown() override {
        processes_init();
        free_dat_files();
        os_controllers_shutdown();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
        config = saved;
    }
    void frames(int n) {
        // An ASSERT inside this helper returns only from frames, so the calling test keeps running
        // after a failed frame.
        for (int i = 0; i < n; i++) ASSERT_TRUE(fernwick_frame());
        // Zeroing focus_time after each batch keeps the 100 ms key-ignore window from swallowing
        // the keys pushed next.
        app.focus_time = 0;  // window events of the first frame gain focus
    }
};

// Splits on newlines, including a final line without one, and keeps each line that contains every
// part; an empty parts list matches every line.
std::vector<std::string> lines_with(const std::string& out, std::initializer_list<const char*> parts) {
    std::vector<std::string> hits;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        bool all = true;
        for (const char* p : parts) all = all && line.find(p) != std::string::npos;
        if (all) hits.push_back(line);
        start = end + 1;
    }
    return hits;
}

TEST_F(InputE2E, ScriptsSeeKeysButtonsAndMouse) {
    testing::internal::CaptureStdout();
    frames(4);  // boot: display ready, probe started
    ASSERT_NE(get_process(3), nullptr);

    InputHost::press(SDL_SCANCODE_Z);  // held 40 frames: a press and two repeats
    frames(40);
    InputHost::release(SDL_SCANCODE_Z);
    InputHost::tap(SDL_SCANCODE_LEFT);  // down for exactly one frame
    frames(2);

    // Only a button-down is pushed, so mb=1 shows for one frame and the next frame reports mb=0,
    // giving one line of each.
    SDL_WarpMouseInWindow(sdl_window, 100, 50);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    InputHost::push(e);
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    // A quote and a closing brace in the text test that forwarding through process 3 still yields
    // one parsable textinput message.
    snprintf(t.text.text, sizeof t.text.text, "%s", "q\"}");
    InputHost::push(t);
    frames(2);
    // Both directions at once cancel: the app sees neither.
    InputHost::press(SDL_SCANCODE_LEFT);
    // With LEFT and RIGHT held together, btn(0) stays false, so the only "btn 0 = 255" line comes
    // from the tap.
    InputHost::press(SDL_SCANCODE_RIGHT);
    frames(2);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(lines_with(out, {"app: btnp 4 #"}).size(), 3u) << out;  // frames 1, 31 and 39
    EXPECT_EQ(lines_with(out, {"app: btn 0 = 255"}).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, {"app: btn 1"}).size(), 0u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "keydown", "scancode=29"}).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "keyup", "scancode=29"}).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "keydown", "scancode=80"}).size(), 2u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "mouse", "mx=100", "my=50", "mb=1"}).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "mouse", "mx=100", "my=50", "mb=0"}).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, {"app: from 3 ", "textinput"}).size(), 1u) << out;
}

}  // namespace
