// What the three parts of the file system core share (pdisk_table.cpp,
// pdisk_file.cpp, pdisk_folder.cpp): slot bookkeeping, the RAM disk total,
// the last error and host-file helpers. Internal to storage.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/buffer.h"
#include "storage/pdisk.h"

namespace pdisk_internal {

constexpr int PDISK_TAG = 41;

inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }
// A new buffer holding the text.
buffer* buf_from(const char* s);

// Why the last pfopen, pfclose or mount_p_path failed (pdisk_last_error).
extern const char* last_error;

// Bytes held by RAM files (each entry's part in its `counted`), and their bound.
extern int64_t ram_bytes;
int64_t ram_disk_max();

// Empties an entry, keeping the counts and the RAM index in step.
void clear_slot(pfile_slot& s);
// Frees a file's bytes, once a cartridge write-back that still has to copy
// them has done so.
void destroy_contents(buffer* b);
// Marks a cleared entry as used, with its kind and origin already set.
void claim_slot(pfile_slot& s);
// The process a new RAM entry is made for: none while a cartridge unpacks.
uint64_t new_ram_owner();
// Whether a new RAM entry may be made now; a refusal is said once (until
// there is room again), and named by pdisk_last_error.
bool may_make_ram_entry(uint64_t owner, const char* what);

bool is_host_dir(const char* host_path);

// The mode a whole write gives the file at host_path: that of the file it
// replaces, else the usual one for a new file. Frame thread (it reads the
// umask by setting it).
mode_t host_write_mode(const char* host_path);
// Creates the temporary file beside host_path that a whole write goes to
// before it is renamed over host_path; its descriptor and name, or -1. Safe
// on any thread.
int host_temp_fd(const char* host_path, mode_t mode, std::string* temp);

// Whether the commit of host_path failed since the last call (said as it
// was collected); clears it.
bool take_commit_failure(const char* host_path);

}  // namespace pdisk_internal
