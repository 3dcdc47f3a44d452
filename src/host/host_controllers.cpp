// Game controllers: the slot table, mapping rows, hot-plugging, the at-rest
// validation of sticks and buttons, and the button bytes of each player
// (player 0 also gets the keyboard).
#include <cstdio>
#include <cstring>

#include "host/host_api.h"
#include "host/host_input.h"
#include "base/kato.h"
#include "base/config.h"

controller_slot metacon[MAX_CONTROLLER_SLOTS];
uint32_t kato_joystick_inited;

static uint32_t attached_error_shown;
static uint32_t button_validated_error_shown;

// Built-in mapping rows, written for this program. SDL carries its own
// database of common pads, so only a few rows live here: pads on the open
// pid.codes test ids (USB and Bluetooth), one with a hat d-pad and one with
// its d-pad on two axes.
static const char* const controller_db_mapping[] = {
    "03000000091200000100000000000000,Fernwick Test Pad,a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,start:b7,"
    "leftstick:b9,rightstick:b10,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5,platform:Linux,",
    "05000000091200000100000000000000,Fernwick Test Pad,a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,start:b7,"
    "leftstick:b9,rightstick:b10,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5,platform:Linux,",
    "03000000091200000200000000000000,Fernwick Axis Pad,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,"
    "leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,dpleft:-a4,dpright:+a4,dpup:-a5,"
    "dpdown:+a5,leftx:a0,lefty:a1,rightx:a2,righty:a3,platform:Linux,",
    nullptr,
};

static const char* const DEFAULT_USER_MAPPINGS = "// add SDL2 game controller mappings to this file\n";
constexpr int MAPPING_LINE_MAX = 1022;

static bool slot_occupied(const controller_slot& s) { return s.controller || s.joystick; }

static void close_slot(controller_slot& s) {
    if (s.controller) SDL_GameControllerClose(s.controller);
    else if (s.joystick) SDL_JoystickClose(s.joystick);
    s = controller_slot{};
}

static void log_counts(SDL_Joystick* j) {
    kato_debugf(" Number of Axes: %d\n", SDL_JoystickNumAxes(j));
    kato_debugf(" Number of Buttons: %d\n", SDL_JoystickNumButtons(j));
    kato_debugf(" Number of Balls: %d\n", SDL_JoystickNumBalls(j));
}

void connect_joystick(int index) {
    if (index < 0 || index >= MAX_CONTROLLER_SLOTS) return;
    controller_slot& s = metacon[index];
    close_slot(s);  // a handle left in the slot would never be closed
    kato_debugf("connecting joystick %d\n", index);
    if (SDL_IsGameController(index)) {
        if (SDL_GameController* c = SDL_GameControllerOpen(index)) {
            s.controller = c;
            const char* name = SDL_GameControllerNameForIndex(index);
            kato_debugf("Controller %d: %s\n", index, name ? name : "");
            SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
            if (!j) return;
            s.instance_id = (uint32_t)SDL_JoystickInstanceID(j);
            log_counts(j);
            char* mapping = SDL_GameControllerMapping(c);
            kato_debugf(" Mapping: %s\n", mapping ? mapping : "");
            SDL_free(mapping);
            return;
        }
    }
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (!j) return;
    s.joystick = j;
    s.instance_id = (uint32_t)SDL_JoystickInstanceID(j);
    const char* name = SDL_JoystickNameForIndex(index);
    kato_debugf("Unmapped Joystick %d: %s\n", index, name ? name : "");
    log_counts(j);
}

// ---- mapping lines

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads 1-3 digits of a value up to max; advances p.
static bool small_number(const char*& p, const char* end, int max) {
    int v = 0, n = 0;
    while (p < end && is_digit(*p)) {
        if (++n > 3) return false;
        v = v * 10 + (*p++ - '0');
    }
    return n > 0 && v <= max;
}

// One binding value: [+|-](a|b)N[~] or hN.M, with small numbers only.
static bool binding_ok(const char* p, const char* end) {
    if (p < end && (*p == '+' || *p == '-')) p++;
    if (p >= end) return false;
    char kind = *p++;
    if (kind == 'h') {
        if (!small_number(p, end, 63) || p >= end || *p++ != '.') return false;
        return small_number(p, end, 15) && p == end;
    }
    if (kind != 'a' && kind != 'b') return false;
    if (!small_number(p, end, 255)) return false;
    if (p < end && *p == '~' && kind == 'a') p++;
    return p == end;
}

// Fields that carry text rather than a binding.
static bool metadata_key(const char* k, size_t n) {
    static const char* const keys[] = {"platform", "crc", "hint", "sdk>=", "sdk<="};
    for (const char* key : keys)
        if (strlen(key) == n && !memcmp(k, key, n)) return true;
    return false;
}

// A mapping line: 32 hex digits, a name, then key:value fields; every field
// but the metadata ones must be a well-formed binding.
static bool mapping_line_ok(const char* s) {
    for (int i = 0; i < 32; i++)
        if (!is_hex(s[i])) return false;
    if (s[32] != ',') return false;
    const char* name_end = strchr(s + 33, ',');
    if (!name_end) return false;
    for (const char* f = name_end + 1; *f;) {
        const char* end = strchr(f, ',');
        if (!end) end = f + strlen(f);
        if (end > f) {
            const char* colon = (const char*)memchr(f, ':', (size_t)(end - f));
            if (!colon || colon == f) return false;
            if (!metadata_key(f, (size_t)(colon - f)) && !binding_ok(colon + 1, end)) return false;
        }
        f = *end ? end + 1 : end;
    }
    return true;
}

int add_controller_mapping_line(char* line) {
    // Trim bytes of signed value 32 or less (blanks, controls, bytes 128-255).
    size_t n = strlen(line);
    while (n > 0 && (signed char)line[n - 1] <= 32) line[--n] = 0;
    char* s = line;
    while (*s && (signed char)*s <= 32) s++;
    if (!*s || *s == '/') return 2;
    int r = mapping_line_ok(s) ? SDL_GameControllerAddMapping(s) : -1;
    if (r == 1) kato_debugf(" added controller mapping: %s\n", s);
    else if (r == 0) kato_debugf(" updated controller mapping: %s\n", s);
    else if (r == -1) kato_debugf(" failed to add controller mapping: %s\n", s);
    return r;
}

// Reads mapping lines; a line longer than the buffer, or with a NUL byte in
// it, is skipped whole rather than cut into pieces.
static void read_mapping_file(FILE* f, const char* path) {
    kato_debugf("Reading controller mappings: %s\n", path);
    char line[MAPPING_LINE_MAX + 2];
    for (;;) {
        int n = 0, c = 0;
        bool too_long = false, has_nul = false;
        while ((c = fgetc(f)) != EOF && c != '\n') {
            if (c == 0) has_nul = true;
            if (n < MAPPING_LINE_MAX) line[n++] = (char)c;
            else too_long = true;
        }
        line[n] = 0;
        if (too_long || has_nul) kato_debugf(" skipped a controller mapping line (%s)\n", too_long ? "too long" : "NUL byte");
        else if (n > 0) add_controller_mapping_line(line);
        if (c == EOF) break;
    }
}

void add_sdl_controllers() {
    char path_a[KATO_PATH_LEN], path_b[KATO_PATH_LEN];
    kato_prefix_with_program_path("sdl_controllers.txt", path_a);
    // The data directory (the -home root when given).
    kato_prefix_with_appdata_path("sdl_controllers.txt", path_b);
    if (FILE* a = fopen(path_a, "rb")) {
        read_mapping_file(a, path_a);
        fclose(a);
    }
    if (FILE* b = fopen(path_b, "rb")) {
        read_mapping_file(b, path_b);
        fclose(b);
    } else if (FILE* w = fopen(path_b, "wb")) {
        fputs(DEFAULT_USER_MAPPINGS, w);
        fclose(w);
    }
}

void os_controllers_init() {
    if (kato_joystick_inited) return;
    // Headless runs have no event system and so no controllers.
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    }
    kato_joystick_inited = 1;
    for (controller_slot& s : metacon) s = controller_slot{};
    for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);
    add_sdl_controllers();
    kato_debug(">searching for joysticks\n");
    int n = SDL_NumJoysticks();
    kato_debugf("found %d joysticks\n", n);
    for (int i = 0; i < n && i < MAX_CONTROLLER_SLOTS; i++) connect_joystick(i);
    kato_debug("<ok\n");
}

void os_controllers_shutdown() {
    for (controller_slot& s : metacon) close_slot(s);
    kato_joystick_inited = 0;
}

// ---- hot-plugging

static void compact_slots() {
    int to = 0;
    for (int from = 0; from < MAX_CONTROLLER_SLOTS; from++) {
        if (!slot_occupied(metacon[from])) continue;
        if (from != to) {
            metacon[to] = metacon[from];
            metacon[from] = controller_slot{};
        }
        to++;
    }
}

void controller_device_added(int index, bool raw) {
    if (!kato_joystick_inited) return;
    // Controllers come with their own event; the joystick-level one is only
    // for devices without a mapping.
    if (raw && SDL_IsGameController(index)) return;
    compact_slots();
    if (index < 0 || index >= MAX_CONTROLLER_SLOTS) return;
    // A device gone again before its event arrived: nothing to open.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) return;
    // Devices present at start-up announce themselves again: already open.
    for (const controller_slot& s : metacon)
        if (slot_occupied(s) && s.instance_id == (uint32_t)id) return;
    connect_joystick(index);
}

void controller_device_removed(SDL_JoystickID id, bool raw) {
    if (!kato_joystick_inited) return;
    bool found = false;
    for (controller_slot& s : metacon) {
        if (!slot_occupied(s) || s.instance_id != (uint32_t)id) continue;
        if (raw && s.controller) return;  // its controller event does this
        close_slot(s);
        found = true;
        break;
    }
    if (!found) {
        if (raw) return;
        kato_debug("** failed to disconnect joystick\n");
    }
    compact_slots();
}

// ---- reading

static void read_axes(int player, int axis_a, int axis_b, int32_t* out_a, int32_t* out_b) {
    controller_slot& s = metacon[player];
    int32_t v[2] = {0, 0};
    int axes[2] = {axis_a, axis_b};
    bool read = true;
    if (s.controller && SDL_GameControllerGetAttached(s.controller)) {
        for (int i = 0; i < 2; i++) v[i] = SDL_GameControllerGetAxis(s.controller, (SDL_GameControllerAxis)axes[i]);
    } else if (s.joystick) {
        for (int i = 0; i < 2; i++) v[i] = SDL_JoystickGetAxis(s.joystick, axes[i]);
    } else {
        read = false;
        if (!attached_error_shown) {
            attached_error_shown = 1;
            kato_debugf("** could not read joystick %d (not attached)\n", player);
        }
    }
    if (read) {
        for (int i = 0; i < 2; i++) {
            if (axes[i] < 0 || axes[i] >= 32) {
                v[i] = 0;
                continue;
            }
            // Ignored until once seen at rest (a trigger parked at one end).
            if (v[i] >= -8191 && v[i] <= 8191) s.axis_validated[axes[i]] = 1;
            else if (!s.axis_validated[axes[i]]) v[i] = 0;
        }
    }
    if (out_a) *out_a = v[0];
    if (out_b) *out_b = v[1];
}

void kato_get_joystick_axes(int player, int axis_a, int axis_b, int32_t* out_a, int32_t* out_b) {
    if (out_a) *out_a = 0;
    if (out_b) *out_b = 0;
    if (!kato_joystick_inited || player < 0 || player >= MAX_CONTROLLER_SLOTS || player >= SDL_NumJoysticks()) return;
    read_axes(player, axis_a, axis_b, out_a, out_b);
}

static uint8_t axis_byte(int32_t v, bool negative) {
    int32_t d = negative ? (-8192 - v) : (v - 8192);
    int32_t b = d * 256 / 22528;
    return (uint8_t)(b < 0 ? 0 : (b > 255 ? 255 : b));
}

static void stick_bytes(int32_t x, int32_t y, uint8_t* out, int base_x, int base_y) {
    if (x < 0) out[base_x] = axis_byte(x, true);
    if (x > 0) out[base_x + 1] = axis_byte(x, false);
    if (y < 0) out[base_y] = axis_byte(y, true);
    if (y > 0) out[base_y + 1] = axis_byte(y, false);
}

// Controller button number -> byte (-1 unused).
static constexpr int8_t BUTTON_BYTE[15] = {4, 12, 5, 13, -1, 6, 6, -1, -1, 14, 15, 2, 3, 0, 1};

struct key_byte {
    int scancode;
    int byte;
};
static constexpr key_byte KEYBOARD_BYTES[] = {
    {SDL_SCANCODE_LEFT, 0}, {SDL_SCANCODE_RIGHT, 1}, {SDL_SCANCODE_UP, 2}, {SDL_SCANCODE_DOWN, 3},
    {SDL_SCANCODE_Z, 4},    {SDL_SCANCODE_C, 4},     {SDL_SCANCODE_X, 5},  {SDL_SCANCODE_V, 5},
    {SDL_SCANCODE_A, 8},    {SDL_SCANCODE_D, 9},     {SDL_SCANCODE_W, 10}, {SDL_SCANCODE_S, 11},
    {SDL_SCANCODE_F, 12},   {SDL_SCANCODE_G, 13},    {SDL_SCANCODE_Q, 14}, {SDL_SCANCODE_E, 15},
};

void os_get_button_states(int player, uint8_t* out) {
    if (!out) return;
    if (kato_joystick_inited && player >= 0 && player < MAX_CONTROLLER_SLOTS && player < SDL_NumJoysticks()) {
        int32_t lx, ly, rx, ry;
        read_axes(player, 0, 1, &lx, &ly);
        read_axes(player, 2, 3, &rx, &ry);
        stick_bytes(lx, ly, out, 0, 2);
        stick_bytes(rx, ry, out, 8, 10);
        controller_slot& s = metacon[player];
        if (slot_occupied(s)) {
            bool attached = s.controller && SDL_GameControllerGetAttached(s.controller);
            for (int b = 0; b < 15; b++) {
                bool pressed = false;
                if (attached) pressed = SDL_GameControllerGetButton(s.controller, (SDL_GameControllerButton)b);
                else if (s.joystick) pressed = SDL_JoystickGetButton(s.joystick, b);
                if (!pressed) {
                    s.buttons_seen_released |= 1u << b;
                    continue;
                }
                // A button held since the device arrived waits for a release.
                if (!(s.buttons_seen_released & (1u << b))) {
                    if (s.controller && !button_validated_error_shown) {
                        button_validated_error_shown = 1;
                        kato_debugf("** button %d not validated on joystick %d\n", b, player);
                    }
                    continue;
                }
                if (BUTTON_BYTE[b] >= 0) out[BUTTON_BYTE[b]] = 255;
            }
        }
    }
    if (player != 0) return;
    for (const key_byte& k : KEYBOARD_BYTES)
        if (os_key_state(k.scancode)) out[k.byte] = 255;
    // Alt+Return stays free for the host.
    if (os_key_state(SDL_SCANCODE_RETURN) && !os_key_state(SDL_SCANCODE_LALT) && !os_key_state(SDL_SCANCODE_RALT))
        out[6] = 255;
}
