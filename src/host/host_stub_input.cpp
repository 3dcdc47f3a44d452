// Input layer not written yet: no events, keys or buttons arrive.
#include "host/host_api.h"

void start_frame() {}
void os_warp_mouse_pointer(int x, int y) {}
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity) {}
int os_key_state(int scancode) { return 0; }
const char* os_scancode_name(int scancode) { return nullptr; }
void os_controllers_init() {}
void os_get_button_states(int player, uint8_t* out) {}
