// File history entry points. File operations report their events through
// storage_hooks.history_event, which the kernel routes here; recording is not
// kept yet, so these do nothing (and must never call that hook back).
#pragma once

struct buffer;

// 0 written (path, host path), 1 deleted (path), 2 folder made (path),
// 3 time stamp (label or NULL), 4 prepare the store.
void tidemark_event(int type, const char* path, const char* host_path);
// Start of a session (start-up and reboot).
void tidemark_open();
// End of a session (reboot and exit).
void tidemark_close();
// A file's content as of "path@YYYY-MM-DD_HH:MM:SS"; NULL while no history
// is kept.
buffer* tidemark_fetch(const char* text);
