// The empty sprite: a zeroed 16x16 bitmap drawn where a sprite is missing.
#include <cstring>

#include "userdata/userdata.h"
#include "userdata/userdata_header.h"

void* get_null_sprite() {
    alignas(8) static uint8_t null_sprite[272];
    memset(null_sprite, 0, sizeof null_sprite);
    userdata_header* h = (userdata_header*)null_sprite;
    h->type = 3;
    h->dims = 2;
    h->width = 16;
    h->height = 16;
    h->depth = 1;  // so the element count is 256, not 0
    return null_sprite;
}
