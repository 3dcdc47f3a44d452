// Program entry: data file, settings, command line, boot, then frames.
#include <cstdio>
#include <cstring>

#include "host/host_api.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "base/datfile.h"
#include "program/fernwick.h"

int main(int argc, char** argv) {
    memset(kato_argv0, 0, sizeof kato_argv0);
    if (argc > 0) snprintf(kato_argv0, sizeof kato_argv0, "%s", argv[0]);
    config_set_defaults();
    // The command line comes first so that -home decides where the log goes.
    int answered = process_arguments(argc, argv);
    if (answered >= 0) return answered;
    load_fernwick_dat_files();
    kato_debugf("booting fernwick %s\n", "0.2.0c");
    kato_debugf("build: %s\n", "250329-114129");
    fernwick_install_hooks();
    machine_memory_init();
    reset_app_state(1);
    // Whatever the system holds runs, program or not: it decides when to end.
    bool running = true;
    while (running) running = fernwick_frame();
    os_audio_device_close();
    kato_debug_close();
    return app.exit_status;
}
