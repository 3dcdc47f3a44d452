// What the kernel asks of the floors above it (the API, the host layer,
// storage and the program), reached through one table of hooks set at
// start-up. Every member has a default that does nothing, so the kernel also
// runs on its own: bare script states, no audio device, no files.
#pragma once
#include <cstdint>

struct lua_State;

struct kernel_env {
    // Installs the system API, the host globals and the typed-array
    // metatable into a new process's script state (after its standard libraries).
    void (*open_libraries)(lua_State* L);
    // The nesting audio-device lock, held while the mixer's state changes.
    void (*lock_audio)();
    void (*unlock_audio)();
    // Drops the unfinished host-file writes of a process being killed.
    void (*drop_host_writes)(uint64_t pid);
    // Ends and frees the downloads a process asked for (kill or restart).
    void (*release_downloads)(uint64_t pid);
    // Bytes of download bodies a process holds, counted in its memory.
    uint64_t (*download_bytes)(uint64_t pid);
    // Bounds the bytes all download bodies may hold together.
    void (*limit_downloads)(uint64_t total_bytes);
    // Writes back every dirty mount before a kernel error stops the program.
    void (*flush_mounts)();
    // Applies process 3's mouse-lock registers after each frame.
    void (*lock_mouse)(int flags, int event_sensitivity, int move_sensitivity);
    // Undoes the mounts a process made (kill or restart); the start-up
    // mounts and the cartridges' own are no process's.
    void (*release_mounts)(uint64_t pid);
};

extern kernel_env kernel_hooks;

// Installs hooks; a null member takes the default.
void kernel_set_env(const kernel_env& env);
