// The virtual file system: paths, the file table (RAM files and folders, open
// host files), the mount table, opening/reading/writing/closing, listing,
// making, deleting and copying, cartridge mounts and their write-back, and
// the ROM cartridge format.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct buffer;

// ---- paths ----------------------------------------------------------------

constexpr int PATH_MAX_SEGMENT = 254;  // longest segment a path may hold

int is_path_char(int c);
int is_legal_path(const char* text);
// Absolute normal form in a new buffer, or NULL when the text is illegal or
// has a segment longer than PATH_MAX_SEGMENT.
buffer* normalise_fernwick_path(const char* text);
// The same into *out as a string; false (and *out untouched) when illegal.
bool normalised_path(const char* text, std::string* out);
// Folds ".", ".." and runs of '/'; keeps a "name://" prefix. Never NULL.
buffer* collapse_path(const char* text, int length, int trace);
const char* get_prot(const char* text);     // static text, or NULL
const char* get_ext(const char* text);      // last one or two extensions, lowercase, static
const char* get_ext_old(const char* text);  // last extension, lowercase, static
int count_slashes(const char* text);
// Cartridge kinds, by the path's extension.
enum fwc_kind : int { FWC_KIND_NONE = 0, FWC_KIND_TEXT = 1, FWC_KIND_ROM = 2, FWC_KIND_PNG = 3 };
fwc_kind fwc_path_kind(const char* text);
int get_path_parent_match_depth(const char* prefix, const char* path);

// Listing order: folders (ending in '/') first, digit runs by value, letters
// without regard to case. A strict weak ordering; 0 only for equal names.
int compare_str_item(const char* a, const char* b);

// ---- tables ---------------------------------------------------------------

constexpr int PFILE_SLOTS = 16384;
// RAM files and folders one process may have made and not yet deleted
// (entries unpacked from cartridges belong to none), and the entries kept
// free of RAM entries so that host files can still be opened.
constexpr int PFILE_PROCESS_SHARE = 4096;
constexpr int PFILE_HOST_RESERVE = 256;
constexpr int PMOUNT_SLOTS = 2048;

enum : uint32_t { PFILE_KIND_FREE = 0, PFILE_KIND_HOST = 1, PFILE_KIND_RAM = 2 };
enum : uint32_t { MOUNT_KIND_HOST = 1, MOUNT_KIND_RAM = 2 };
constexpr uint32_t PFILE_FLAG_FOLDER = 1;

// A RAM file's bytes (contents, and previous while a write is open) may be
// listed by a cartridge write handed to the writer thread (cart_writer.h)
// until the writer has copied them. So they are freed only through
// destroy_contents, which waits for that copy, and never changed in place:
// a write ('w') gives the file a new buffer and keeps the old one as
// previous until the close, and there is no append mode.
struct pfile_slot {
    uint32_t kind;
    buffer* path;      // normalised path it was opened or made under
    buffer* origin;    // resolved origin; RAM entries are found by it
    FILE* stream;      // a host file opened for writing: the temporary file
    buffer* contents;  // the whole file; empty for a folder
    uint32_t flags;    // PFILE_FLAG_FOLDER
    char mode[3];      // mode characters of the current open
    buffer* temp_path; // host temporary file renamed over the origin on close
    uint64_t owner;    // process that opened a host file for writing, or made a RAM entry (0 none)
    buffer* previous;  // a RAM file's contents before the current write, until it closes
    int64_t counted;   // bytes of a RAM file counted in the RAM disk total
};

// Bounds of one run: the bytes all RAM files may hold together, and the
// bytes that may be written to host files (files, cartridges, history
// blobs). The environment variables FERNWICK_RAM_DISK_MAX and
// FERNWICK_HOST_WRITE_MAX (bytes) set lower ones, for tests.
constexpr int64_t RAM_DISK_MAX = 256ll * 1024 * 1024;
constexpr int64_t HOST_WRITE_MAX = 4ll * 1024 * 1024 * 1024;
int64_t ram_disk_bytes();
// Counts n bytes about to be written to a host file; false (reported once)
// when that would pass the run's bound, and nothing may be written.
bool host_write_allowed(int64_t n);
// Gives back bytes counted by host_write_allowed that were not written (a
// write counted at its bound, or one that failed).
void host_write_refund(int64_t n);

struct pmount_slot {
    uint32_t kind;        // MOUNT_KIND_*
    buffer* mount_point;  // where it is seen
    buffer* origin;       // where it lives
    uint32_t isr;         // a RAM folder made by mount_ram_folder
    uint32_t dirty;       // changed since the last write-back
    uint64_t due;         // host ms when the write-back is due; 0 none
    uint32_t readonly;    // a cartridge that did not read whole: never written back
    uint64_t owner;       // process that made an alias mount (0: the system)
};

// Alias mounts (script mount requests) one process may hold, and all
// processes together, so that cartridge mounts always find room.
constexpr int PMOUNT_PROCESS_SHARE = 256;
constexpr int PMOUNT_ALIAS_MAX = 1024;

extern pfile_slot pfile[PFILE_SLOTS];
extern pmount_slot pmount[PMOUNT_SLOTS];
extern int pmounts;
extern int pending_prune;
extern int block_automounting;  // set through automount_block
extern int block_early_clearing;  // set while writing back: the mount table must hold still

// Blocks automounting for a scope and restores what was set before, on
// every way out of it.
struct automount_block {
    int saved;
    automount_block() : saved(block_automounting) { block_automounting = 1; }
    ~automount_block() { block_automounting = saved; }
    automount_block(const automount_block&) = delete;
    automount_block& operator=(const automount_block&) = delete;
};

// Assert the invariants of the file table and the mount table (stated in
// pdisk_table.cpp) in checked builds; nothing elsewhere.
void pdisk_tables_check();
void pmount_table_check();

void pfile_init();   // once per run
void pfile_reset();  // drops RAM files and every mount (start and reboot)
void pfile_shutdown();  // frees everything, host entries included
// Drops host files opened for writing and never closed, by the process owner
// (0: every one): the temporary file is removed, the old file stays as it
// was. Returns how many were dropped.
int pfile_drop_host_writes(uint64_t owner);
int get_empty_pfile_slot();
// The same, but an early clearing keeps the cartridge mount holding origin
// (the caller is about to make an entry there).
int get_empty_pfile_slot_for(const char* origin);
int pdisk_count_slots_by_kind(uint32_t kind);
// RAM entries made by the process (see PFILE_PROCESS_SHARE).
int pdisk_ram_entries_of(uint64_t owner);

// New buffer with the origin of the deepest mount covering path and the
// mount's kind in *kind. An illegal path, or one that no mount covers, gives
// an empty origin with *kind unchanged. skip_exact passes over a mount whose
// mount point is the path itself (a cartridge file seen as its file). A
// lookup only: nothing is mounted.
buffer* find_origin(const char* path, int* kind, int skip_exact);
// The same after mounting the cartridge files named along the path
// (automount_p_path; nothing while automounting is blocked), so that what
// lies inside a cartridge resolves into its folder: for opening, listing,
// making and copying things at a path a script gave.
buffer* resolve_and_mount(const char* path, int* kind, int skip_exact);

int mount_host_path(const char* mount_point, const char* host_folder);  // 0, or -1 when full
int mount_ram_folder(const char* path);  // 0; 1 illegal path; -1 table full
// NULL also when the table, or the calling process's share of it, is full
// (reported once; pdisk_last_error says which).
pmount_slot* mount_p_path(const char* mount_point, const char* target);
// The mount whose mount point is text exactly, of the kind (0: any kind), or
// NULL: the one lookup of a mount by its mount point.
pmount_slot* get_mount_by_mount_point(const char* text, uint32_t kind);
const char* get_mount_description(const char* path);
void print_mounts();
pfile_slot* get_ram_file_by_name(const char* origin);
pfile_slot* get_ram_file_by_index(int index);
int ram_path_is_inside_origin(const char* path, const char* origin, int accept_equal);
int remove_trailing_slash(buffer* b);

// ---- files ----------------------------------------------------------------

// Opens a file: mode[0] 'r' reads (the whole file is in contents), 'w'
// writes (written out on pfclose). mode[1], when given:
//   'f' the file itself: a cartridge file that is mounted opens as its file,
//       not as its folder; with 'r' dirty cartridges are written back first,
//       so that the bytes read hold their changes ("rf", "wf");
//   'e' only whether it exists: a host file is not read (contents empty);
//   'm' metadata: a host file is read only up to its first 64 KiB;
//   anything else ('b') reads or writes the whole file.
// Cartridges named along the path are mounted first (resolve_and_mount).
pfile_slot* pfopen(const char* path, const char* mode);
// Why the last pfopen or pfclose failed ("" when it did not, or no reason is
// known): a short text for the caller's result.
const char* pdisk_last_error();
int64_t pfread(void* dst, int64_t size, int64_t count, pfile_slot* f);
int64_t pfwrite(const void* src, int64_t size, int64_t count, pfile_slot* f);
// 0, or -1 when a host file could not be written (the old file stays).
int pfclose(pfile_slot* f);
int64_t pfile_size(const char* path, int skip_exact);
int pdisk_file_exists(const char* path);
int pdisk_directory_exists(const char* path, int count_ram_mounts);
// The same two questions as the mounts stand now: cartridges named along
// the path are not mounted, so automounting asks these.
int pdisk_file_exists_as_mounted(const char* path);
int pdisk_directory_exists_as_mounted(const char* path, int count_ram_mounts);
int host_directory_exists(const char* host_path);
int trace_pfopen(const char* path, const char* mode);
pfile_slot* pfopen_ram_file(const char* origin, const char* mode);

// Whole host file written through a temporary file in the same folder and a
// rename; 0, or -1 with the old file left as it was.
int host_write_file_atomic(const char* host_path, const uint8_t* data, int64_t len);

// ---- folders --------------------------------------------------------------

// The sorted listing of a folder: folder names first (without '/'), then
// file names; no duplicates. False for an illegal path or an unreadable
// host folder.
bool pflist_names(const char* path, std::vector<std::string>& names, int* folder_count);
// Pushes that listing as a table (1..n, no holes) and the folder count: 2
// results; none (0) for an illegal path or an unreadable host folder.
struct lua_State;
int pflist(const char* path, lua_State* L);
int pmkdir(const char* path);
// 1 when something was removed, else 0.
int delete_path(const char* path);
int delete_ram_files_in_path(const char* origin);
int64_t fcopy(const char* source, const char* destination);

// ---- cartridge mounts and write-back ----------------------------------------

// Readers and writers of the text and image cartridge forms (the text and
// image codecs of fwc_cart.h by default). A kind without a writer is not
// mounted (so no change made inside one can be lost).
struct fwc_cart_codec {
    // Unpacks the cartridge file's bytes (position 0) into the RAM folder
    // `folder`. 0, or -1 when the file is not readable as that kind: the
    // mount is then refused, so that no write-back can replace the file.
    int (*read)(const char* folder, buffer* contents);
    // Appends the cartridge of the RAM folder origin to out; 0 or -1.
    int (*write)(buffer* out, const char* folder_origin);
};
void fwc_set_cart_codec(fwc_kind kind, const fwc_cart_codec& codec);  // FWC_KIND_TEXT or FWC_KIND_PNG

// Called by the cartridge readers for each part of the file that is not
// taken in whole (a skipped entry or line, a cut name, bytes past the end).
// A cartridge read with any is mounted read-only, so that no write-back
// replaces the file with less than it held.
void fwc_read_loss(const char* why);
// The mount holding a RAM origin (the deepest origin containing it), or NULL.
pmount_slot* mount_holding_origin(const char* origin);
// 1 when origin lies in a read-only cartridge mount (reported once per mount).
int origin_is_readonly(const char* origin);

pmount_slot* mount_fwc_path(const char* path);
void automount_p_path(const char* path);
void mark_parent_mount_dirty(const char* origin);
void flush_dirty_mount(pmount_slot* m, int honour_due);
// Write-back of a cartridge kept in a host file is handed to a writer thread:
// the delayed flush (each frame) hands over what is due and reports what has
// been written since; the immediate one returns once every file is written.
void flush_dirty_mounts_delayed();
void flush_dirty_mounts_immediately();
void flush_dirty_mounts_ex(int honour_due);
// Waits for the write-backs to host_path or to files below it (every one for
// NULL), then reports each finished write-back; what reads, replaces or
// removes a host file calls it first.
void wait_write_backs(const char* host_path);
// Hands every dirty mount's write-back to the writer thread now, without
// waiting for it: a host file replaced after this lands after them.
void hand_over_dirty_mounts();
void delete_clean_ram_mounts();
void delete_clean_ram_mounts_except(const char* origin);  // keeps the mount holding origin
void prune_mounts();
int delete_mount_point(const char* path);
// 1 when deleting path would remove a mount point (other than a cartridge
// file's), a folder holding one, or the system's own folders.
int path_is_protected(const char* path);
// 1 when path is, or leads to, what only the system may change: its scripts
// (/system) and the person's system settings (/appdata/system), by their own
// names or through another mount onto them.
int path_is_system_owned(const char* path);
// Why a program (process owner) may not mount at mount_point, or NULL when it
// may: the system's folders, the folder cartridges open into, a folder holding
// one of those, and another's mount point are refused.
const char* mount_point_refusal(const char* mount_point, uint64_t owner);
// Undoes the mount owner made at exactly path, freeing its slot; what it
// showed is left as it is. 1 when one was undone.
int delete_own_mount(const char* path, uint64_t owner);
// Undoes every mount owner made (its process has ended); returns how many.
int release_own_mounts(uint64_t owner);

// ---- ROM cartridges ---------------------------------------------------------

constexpr int FWC_ROM_MAX_NAME = 400;
constexpr int64_t FWC_ROM_MAX_LIST = 64ll * 1024 * 1024;
constexpr int FWC_ROM_MAX_ENTRIES = 16384;
constexpr int FWC_ROM_SKIP_LABEL = 4;  // leave out label.png / label.qoi at the top

struct fwc_rom_entry {
    const char* name;     // relative path; a folder's name ends in '/'
    const uint8_t* data;  // files only
    int64_t len;
};

// Appends a ROM cartridge of the entries to out. 0, or -1 (out unchanged)
// when an entry would not read back: an empty name or one over 400 bytes, a
// ".." in a name, a list over 64 MiB or more than 16,384 entries.
int fwc_rom_write_entries(buffer* out, const fwc_rom_entry* entries, int count);
// Its parts. The size of the uncompressed entry list, or -1 (with the
// message) when the entries would not read back. Then, touching no shared
// state (any thread): the list written to `list` (list_len bytes); the
// cartridge made from a list, written to out, which holds
// fwc_rom_packed_bound(list_len) bytes (its length, or -1); and both at once.
int64_t fwc_rom_list_size(const fwc_rom_entry* entries, int count);
int64_t fwc_rom_packed_bound(int64_t list_len);
void fwc_rom_list_write(const fwc_rom_entry* entries, int count, uint8_t* list);
int64_t fwc_rom_pack_list(const uint8_t* list, int64_t list_len, uint8_t* out);
int64_t fwc_rom_pack(const fwc_rom_entry* entries, int count, int64_t list_len, uint8_t* out);
// The same into a host file (written whole or not at all).
int fwc_rom_write_host_file(const char* host_path, const fwc_rom_entry* entries, int count);
// Appends the ROM cartridge of every RAM entry below folder_origin; 0 or -1.
int write_fwc_rom_from_ram_files(buffer* out, const char* folder_origin, int flags);
// Unpacks a ROM cartridge (or legacy packed code, or plain text as main.lua)
// from b's position into RAM files under folder ("" puts each entry at its
// own absolute path). Entries only land in RAM folders, inside folder.
// Returns the number of entries unpacked, -1 when nothing could be. No path
// met while unpacking automounts (an entry may itself be a cartridge file).
int populate_ram_folder_from_fwc_rom_buffer(const char* folder, buffer* b);
// The normalised path where an unpacked entry named name (a folder's name
// ends in '/', is_folder set) lands below folder, or empty when it would
// leave the folder or not be a RAM entry.
std::string fwc_entry_target(const std::string& folder, const char* name, size_t name_len, bool is_folder);
