// Whole host files replaced so that a crash at any moment leaves the old file
// or the new one: a temporary file beside the file (beside the file a link
// names), its data synced before it is renamed over the old one and the
// folder synced after; and the removal of temporaries a crash left behind.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

// The prefix of every temporary file the machine makes; mkstemp adds six
// letters or digits.
constexpr const char* HOST_TEMP_PREFIX = ".fwtmp-";

// The file a whole write of host_path replaces: the file a symbolic link
// there names (links followed to the end), so that the link stays; host_path
// itself when it is no link or its link leads nowhere.
std::string host_write_target(const char* host_path);

// Where writes to host_path land, as one name for each file whatever links
// lead to it (folders and the file itself resolved where they exist), so
// that waits for a file's writes find them by any of its names.
std::string host_path_key(const char* host_path);

// Syncs the data of the temporary file fd, closes fd, renames temp over
// target and syncs target's folder. "" when the new file is on the disk, else
// why not (the temporary file is then removed). Safe on any thread.
std::string host_commit_temp(int fd, const std::string& temp, const std::string& target);

// The whole of target (no link is followed) replaced by the bytes, as above,
// the new file with the given mode. "" when done, else why not.
std::string host_replace_target(const std::string& target, mode_t mode, const void* data, int64_t len);

// The whole of host_path replaced by the bytes, as above, with the mode of
// the file it replaces (or the usual one). "" when done, else why not.
std::string host_replace_file(const char* host_path, const void* data, int64_t len);

// What identifies the file's current contents: size, modification time and
// inode ("-" when there is no file). A replaced file has another inode.
std::string host_file_stamp(const char* path);

// Whether name is one the machine gives a temporary file.
bool host_temp_name(const char* name);

// Removes the machine's temporary files in folder and the folders below it
// (links not followed, at most max_depth levels, at most max_entries names
// read); the number removed.
int host_remove_leftover_temps(const char* folder, int max_depth, int64_t max_entries);
