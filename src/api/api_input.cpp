// Button bindings: the per-process button state refreshed once per frame
// from the host, btn, and btnp with its auto-repeat.
#include <cmath>
#include <cstring>

#include "api/api.h"
#include "api/api_input.h"
#include "host/host_api.h"
#include "kernel/process.h"

// Layout of process_record::button_state: 8 players x 16 buttons each,
// player-major, as current bytes, previous bytes, block flags and the btnp
// repeat counters (i32).
constexpr int BUTTONS = 128;
// Each region holds one byte per button at index 16 x player + button. The countdowns are the
// exception, at 4 bytes each: 384 + 128 x 4 = 896 bytes, the size the assertion checks.
constexpr int BS_CURRENT = 0;
constexpr int BS_PREVIOUS = 128;
constexpr int BS_BLOCKED = 256;
constexpr int BS_COUNTDOWN = 384;
static_assert(BS_COUNTDOWN + BUTTONS * 4 <= PROC_BUTTON_STATE_BYTES);


// The counters sit at byte offsets inside a byte array, so they are read and written through
// memcpy rather than through an int32_t pointer, which needs no alignment.
static int32_t countdown(const process_record* p, int i) {
    int32_t v;
    memcpy(&v, p->button_state + BS_COUNTDOWN + 4 * i, 4);
    return v;
}

static void set_countdown(process_record* p, int i, int32_t v) { memcpy(p->button_state + BS_COUNTDOWN + 4 * i, &v, 4); }

void api_buttons_block(process_record* p, bool history) {
    if (!p) return;
    memset(p->button_state + BS_CURRENT, 0, BUTTONS);
    // lua54__update_buttons clears a flag only on a frame when the host reports that button as 0,
    // so a button still held reads as released until it is let go.
    memset(p->button_state + BS_BLOCKED, 1, BUTTONS);
    if (history) {
        memset(p->button_state + BS_PREVIOUS, 0, BUTTONS);
        memset(p->button_state + BS_COUNTDOWN, 0, BUTTONS * 4);
    }
}

// Opposite directions cancel, and a diagonal longer than full deflection is
// scaled back to length 256.
static void shape_direction_group(uint8_t* g) {
    // Bytes 0-1 and 2-3 are opposite pairs; dx and dy count g[1] and g[3] as positive. Example
    // {0,255,0,255}: d2 = 130050, which is over 65536 (256 squared), len is about 360.6, and each
    // 255 becomes trunc(255 x 256 / 360.6) = 181. A single 255 gives d2 = 65025 and stays as it
    // is.
    if (g[0] && g[1]) g[0] = g[1] = 0;
    if (g[2] && g[3]) g[2] = g[3] = 0;
    int dx = g[1] - g[0], dy = g[3] - g[2];
    int d2 = dx * dx + dy * dy;
    if (d2 <= 65536) return;
    double len = std::sqrt((double)d2);
    for (int i = 0; i < 4; i++) {
        double v = std::trunc(g[i] * 256.0 / len);
        g[i] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

int lua54__update_buttons(lua_State* L) {
    process_record* p = cproc;
    if (!p) return 0;
    // A false or missing argument blocks every button and clears the history.
    if (!lua_toboolean(L, 1)) {
        api_buttons_block(p, true);
        return 0;
    }
    uint8_t* cur = p->button_state + BS_CURRENT;
    uint8_t* blocked = p->button_state + BS_BLOCKED;
    // Previous is taken before the refresh, so btnp compares this frame against the last one.
    memcpy(p->button_state + BS_PREVIOUS, cur, BUTTONS);
    memset(cur, 0, BUTTONS);
    for (int pl = 0; pl < 8; pl++) os_get_button_states(pl, cur + 16 * pl);
    // Memory gets the host's bytes before shaping and blocking, so scripts reading it see the raw
    // values.
    mem_write_bytes(&p->mem, MEM_BUTTON_BYTES, cur, BUTTONS);
    for (int pl = 0; pl < 8; pl++) {
        // Each player's bytes 0-3 and 8-11 are the two direction groups.
        shape_direction_group(cur + 16 * pl);
        shape_direction_group(cur + 16 * pl + 8);
    }
    for (int i = 0; i < BUTTONS; i++) {
        // A blocked button is forced to 0 while it reads nonzero, and the block lifts on the first
        // frame it reads 0. This runs after shaping, so a pair cancelled there also counts as
        // released.
        if (!blocked[i]) continue;
        if (cur[i]) cur[i] = 0;
        else blocked[i] = 0;
    }
    return 0;
}

// Button index for (b, pl), or -1 when out of range.
static int button_index(int64_t b, int64_t pl) {
    if (b < 0 || b > 15 || pl < 0 || pl > 7) return -1;
    return (int)(pl * 16 + b);
}

int lua54_btn(lua_State* L) {
    int64_t b = fwc_intp(L, 1, -1), pl = fwc_intp(L, 2, 0);
    process_record* p = cproc;
    if (!p) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const uint8_t* cur = p->button_state + BS_CURRENT;
    // With no button (-1), the result is a bitmask of buttons 0-7 for all 8 players, with player q
    // at bits 8q to 8q+7: player 1 holding button 2 sets bit 10.
    if (b == -1) {
        uint64_t bits = 0;
        for (int q = 0; q < 8; q++)
            for (int j = 0; j < 8; j++)
                if (cur[16 * q + j]) bits |= 1ull << (8 * q + j);
        lua_pushinteger(L, (lua_Integer)bits);
        return 1;
    }
    int i = button_index(b, pl);
    // A held button returns its byte (1-255), not true.
    if (i >= 0 && cur[i]) lua_pushinteger(L, cur[i]);
    else lua_pushboolean(L, 0);
    return 1;
}

// Register value to repeat count: 0 gives the default, 255 never (-1).
static int32_t repeat_count(process_record* p, uint32_t addr, int32_t def) {
    int v = mem_peek(&p->mem, addr);
    // For the delay and interval registers, 0 selects the default and 255 gives -1, which the
    // countdown test below never counts down.
    return v == 0 ? def : (v == 255 ? -1 : v);
}

int lua54_btnp(lua_State* L) {
    int64_t b = fwc_intp(L, 1, -1), pl = fwc_intp(L, 2, 0);
    process_record* p = cproc;
    if (!p) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const uint8_t* cur = p->button_state + BS_CURRENT;
    const uint8_t* prev = p->button_state + BS_PREVIOUS;
    if (b == -1) {
        uint64_t bits = 0;
        for (int q = 0; q < 8; q++)
            for (int j = 0; j < 8; j++) {
                int i = 16 * q + j;
                // btnp counts a button as down only at 64 or more, so a light deflection never
                // triggers it.
                if (cur[i] >= 64 && prev[i] < 64) bits |= 1ull << (8 * q + j);
            }
        lua_pushinteger(L, (lua_Integer)bits);
        return 1;
    }
    int i = button_index(b, pl);
    bool result = false;
    if (i >= 0) {
        // Example with defaults: the pressing call returns true and loads 30. Each later call
        // while held takes one off; the 30th returns true and reloads 8, and then every 8th call
        // repeats. The count moves once per btnp call for that button, not once per frame.
        if (prev[i] < 64 && cur[i] >= 64) {
            set_countdown(p, i, repeat_count(p, MEM_BTNP_DELAY, 30));
            result = true;
        } else if (cur[i] >= 64) {
            int32_t k = countdown(p, i);
            // A countdown of 0 or -1 stays as it is, so no repeat fires.
            if (k > 0) {
                k--;
                if (k == 0) {
                    k = repeat_count(p, MEM_BTNP_INTERVAL, 8);
                    result = true;
                }
                set_countdown(p, i, k);
            }
        }
    }
    lua_pushboolean(L, result);
    return 1;
}
