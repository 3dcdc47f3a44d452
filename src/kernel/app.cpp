// Machine-wide state: the app record cleared at every reboot.
#include "kernel/app.h"

app_state app;

int64_t boot_get_time() {
    if (!app.boot_clock_started) {
        app.boot_clock_started = 1;
        app.boot_frame = app.frame;
    }
    return (int64_t)((double)(app.frame - app.boot_frame) * 16.6);
}

void boot_clock_restart() {
    app.boot_clock_started = 0;
    app.boot_frame = app.frame;
}
