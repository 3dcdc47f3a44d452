// File history: every change to a file in a host folder, kept per UTC day as
// a text log of events and per month as a store of whole versions named by
// their hash; small changes are logged as deltas against the last whole
// version. Recording runs only while the tidemark setting is on. The events
// arrive through the storage history hook (whose default routes here); this
// module never calls that hook itself.
#pragma once
#include <ctime>

struct buffer;
struct htable;

// 0 written (path, host path), 1 deleted (path), 2 folder made (path),
// 3 time stamp (label or NULL), 4 only open or create the day log.
void tidemark_event(int type, const char* path, const char* host_path);
// Whether events are recorded now (the setting is on).
bool tidemark_on();
// Start of a session (start-up and reboot): a "__start_session" time stamp.
void tidemark_open();
// End of a session (reboot and exit).
void tidemark_close();
// A file's content as of "path@YYYY-MM-DD_HH:MM:SS" in a new buffer, or NULL.
buffer* tidemark_fetch(const char* text);

// Where the history lives: the folder holding the month folders ("" or NULL:
// "tidemark" in the per-user data folder).
void tidemark_set_root(const char* host_folder);
// The clock events are stamped with (NULL: the system clock).
void tidemark_set_clock(time_t (*now)());

constexpr int TIDEMARK_TABLE_SLOTS = 65536;
constexpr long TIDEMARK_MAX_FILE = 16 * 1024 * 1024;  // files this size or larger are not recorded
constexpr int TIDEMARK_DELTA_MAX = 8192;
constexpr int TIDEMARK_DELTA_SMALL = 512;
constexpr int TIDEMARK_MAX_DEPTH = 1024;

// The path -> last whole version table of the current day log.
extern htable* tidemark_tbl;
