// What storage tells the user: a line printed and logged in one call, and the
// table of messages said once until their condition clears or a reboot.
#pragma once
#include <cstdint>

// Prints the line and writes it to the log.
void storage_sayf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the line to standard error and to the log: a failure the person
// must hear of even when the program's output is kept or piped.
void storage_tellf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The once-only messages: a refusal that would otherwise repeat on every try.
enum storage_once_id : int {
    ONCE_FILE_TABLE_FULL,    // no file entry left (cleared when there is room again)
    ONCE_PROCESS_FILES,      // a process's share of RAM entries, by process id
    ONCE_MOUNT_TABLE_FULL,   // no mount left (cleared by the next mount made)
    ONCE_PROCESS_MOUNTS,     // a process's share of alias mounts, by process id
    ONCE_RAM_DISK_FULL,      // cleared when RAM files hold 7/8 of the bound or less
    ONCE_HOST_WRITE_LIMIT,   // the run's bound on host writes
    ONCE_MOUNTS_UNPRUNABLE,  // the mount table stays full after a prune (cleared below it)
    ONCE_READONLY_CART,      // a refused write into a read-only cartridge, by mount point
    ONCE_UNWRITTEN,          // a store or mkdir that wrote nothing, by path (told on stderr)
    ONCE_COUNT
};

// Prints and logs the message unless it was said for (id, key) since the
// condition last cleared; true when it was said now. Past 512 keys of one id
// nothing more is said for it until it clears.
bool storage_say_once(storage_once_id id, uint64_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// As storage_say_once, but the line goes to standard error (and the log):
// a failure the person must hear of even when the program's output is
// kept or piped.
bool storage_tell_once(storage_once_id id, uint64_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The key of a text (a path) in the once-only table.
uint64_t storage_once_key(const char* text);
// The condition cleared: every key of the message may be said again.
void storage_once_clear(storage_once_id id);
// One key may be said again (its subject is gone).
void storage_once_forget(storage_once_id id, uint64_t key);
// Reboot: every message may be said again.
void storage_once_reset();
