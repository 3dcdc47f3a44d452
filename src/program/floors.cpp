// Connects the floors: sets the hooks through which a lower floor reaches
// the floors above it. This file is linked as an object into the program
// and into every test and benchmark, so the hooks are in place before main.
#include "base/kato.h"
#include "host/host_api.h"
#include "kernel/process.h"

static uint64_t current_process_id() { return cproc ? cproc->id : 0; }

static bool connect_floors() {
    kato_set_env({os_host_ticks, current_process_id});
    return true;
}

static const bool floors_connected = connect_floors();
