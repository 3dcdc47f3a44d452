// Host input internals shared by the event pump, the controller table and
// their tests. Carries SDL types: only src/host and host tests include it.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

constexpr int KEY_STATE_COUNT = 512;
constexpr int MAX_CONTROLLER_SLOTS = 32;

// The pump behind start_frame: keyboard snapshot, events, mouse.
void handle_sdl_messages();
// Forgets the keyboard snapshot, the last mouse message and the lock state
// (the start of a run; tests use it between cases).
void input_reset();

// Controller table (host_controllers).
struct controller_slot {
    SDL_GameController* controller;
    SDL_Joystick* joystick;  // raw device without a mapping
    uint32_t instance_id;
    uint32_t axis_validated[32];
    uint32_t buttons_seen_released;
};

extern controller_slot metacon[MAX_CONTROLLER_SLOTS];
extern uint32_t kato_joystick_inited;

void connect_joystick(int index);
void add_sdl_controllers();
// Adds one mapping text of a user file (trimmed, comments skipped); returns
// SDL's result, or 2 when the line was skipped.
int add_controller_mapping_line(char* line);
// Hot-plug: device index for added devices, instance id for removed ones.
// raw: the joystick-level event (only devices without a mapping are handled).
void controller_device_added(int device_index, bool raw);
void controller_device_removed(SDL_JoystickID instance_id, bool raw);
// Closes every slot and forgets the start-up (exit; tests between cases).
void os_controllers_shutdown();
void kato_get_joystick_axes(int player, int axis_a, int axis_b, int32_t* out_a, int32_t* out_b);
