// The kernel's hooks to the floors above it, filled before main.
#include "kernel/kernel_env.h"

// Do-nothing defaults; no_download_bytes reports 0, so downloads add nothing to a process's memory
// account.
static void no_libraries(lua_State*) {}
static void no_lock() {}
static void no_host_writes(uint64_t) {}
static void no_downloads(uint64_t) {}
static uint64_t no_download_bytes(uint64_t) { return 0; }
static void no_flush() {}
static void no_mouse_lock(int, int, int) {}

// Filled by position, so the order must follow kernel_env's members: both audio-lock hooks share
// no_lock, release_downloads and limit_downloads share no_downloads, and drop_host_writes and
// release_mounts share no_host_writes.
static const kernel_env default_env = {no_libraries, no_lock, no_lock, no_host_writes, no_downloads, no_download_bytes, no_downloads, no_flush, no_mouse_lock, no_host_writes};
kernel_env kernel_hooks = default_env;

// Copies member by member, so a partly filled table is allowed; a later call resets any hook it
// leaves null to its default.
void kernel_set_env(const kernel_env& env) {
    kernel_hooks.open_libraries = env.open_libraries ? env.open_libraries : default_env.open_libraries;
    kernel_hooks.lock_audio = env.lock_audio ? env.lock_audio : default_env.lock_audio;
    kernel_hooks.unlock_audio = env.unlock_audio ? env.unlock_audio : default_env.unlock_audio;
    kernel_hooks.drop_host_writes = env.drop_host_writes ? env.drop_host_writes : default_env.drop_host_writes;
    kernel_hooks.release_downloads = env.release_downloads ? env.release_downloads : default_env.release_downloads;
    kernel_hooks.download_bytes = env.download_bytes ? env.download_bytes : default_env.download_bytes;
    kernel_hooks.limit_downloads = env.limit_downloads ? env.limit_downloads : default_env.limit_downloads;
    kernel_hooks.flush_mounts = env.flush_mounts ? env.flush_mounts : default_env.flush_mounts;
    kernel_hooks.lock_mouse = env.lock_mouse ? env.lock_mouse : default_env.lock_mouse;
    kernel_hooks.release_mounts = env.release_mounts ? env.release_mounts : default_env.release_mounts;
}
