// Machine-wide state: the app record cleared at every reboot, and the hold.
#include "kernel/app.h"

#include "base/cpu.h"
#include "base/kato.h"
#include "kernel/process.h"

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

void hold_take(process_record* p) {
    if (!p) {
        hold_release();
        return;
    }
    if (p->hold_lapsed || app.hold_pid == p->id) return;
    int64_t now = cpu_now_us();
    // Handing the hold on, or taking it again soon after it ended, keeps
    // its time running: holds in turn last no longer than one.
    bool fresh = !app.hold_pid && (!app.hold_ended_us || now - app.hold_ended_us > HOLD_RUN_GAP_US);
    if (fresh) app.hold_since_us = now;
    app.hold_pid = p->id;
}

void hold_release() {
    if (app.hold_pid) app.hold_ended_us = cpu_now_us();
    app.hold_pid = 0;
}

uint64_t hold_in_force() {
    if (!app.hold_pid) return 0;
    int64_t held = cpu_now_us() - app.hold_since_us;
    if (held <= HOLD_MAX_US) return app.hold_pid;
    kato_debugf("hold of process %llu lapsed after %lld ms\n", (unsigned long long)app.hold_pid,
                (long long)(held / 1000));
    if (process_record* p = get_process(app.hold_pid)) p->hold_lapsed = 1;
    hold_release();
    return 0;
}
