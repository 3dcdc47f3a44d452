// File and mount tables, opening and closing files, folder operations.
#include "storage/pdisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/buffer.h"
#include "base/cpu.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"

// A slot whose kind is PFILE_KIND_FREE is unused; claim_slot and clear_slot keep the counters
// below in step with the kinds here.
pfile_slot pfile[PFILE_SLOTS];
pmount_slot pmount[PMOUNT_SLOTS];
// Mounts fill pmount from index 0; append_mount writes pmount[pmounts] and bumps it.
int pmounts = 0;
// Set to 1 whenever early clearing ran in get_empty_pfile_slot_for.
int pending_prune = 0;
// While nonzero, resolve_to_origin does not automount, pmkdir does not mount cartridge-named
// folders, and new RAM entries get no owner.
int block_automounting = 0;
// While nonzero, get_empty_pfile_slot_for skips early clearing, so the write-back it runs does not
// start another clearing.
int block_early_clearing = 0;

namespace {

constexpr int PDISK_TAG = 41;
constexpr int64_t HOST_CHUNK = 16384;
// Mode "rm" stops reading after this many bytes; it is a multiple of HOST_CHUNK, so a larger file
// stops after exactly four chunks.
constexpr int64_t METADATA_READ = 65536;
// A fixed charge added to every host write at close, on top of len / 8.
constexpr int64_t HOST_WRITE_CYCLES = 69905;
// Caps the names pflist_names gathers, counted before duplicates are removed.
constexpr int MAX_LISTED_NAMES = 65536;

// The slot last handed out; the search for a free slot starts just after it, and -1 makes the
// first search start at 0.
int next_pfile_index = -1;
bool pfile_initialised = false;

// Entries in use, and RAM entries by origin; kept in step with the table by
// claim_slot and clear_slot.
int used_slots = 0;
int ram_slots = 0;
// Origin text to slot index, so a RAM file is found by its origin without scanning the table.
std::unordered_map<std::string, int> ram_index;
// RAM entries by the process that made them.
std::unordered_map<uint64_t, int> ram_by_owner;

// Accepts only a whole decimal number strictly between 0 and dflt, so the environment can lower a
// limit but never raise it: with dflt 1000, "500" gives 500, while "2000", "5x" and "" give 1000.
int64_t env_bound(const char* name, int64_t dflt) {
    const char* v = getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    long long n = strtoll(v, &end, 10);
    return end && *end == 0 && n > 0 && n < dflt ? (int64_t)n : dflt;
}

// Bytes held by RAM files, and written to the host in this run.
int64_t ram_bytes = 0;
int64_t host_written = 0;

// Read once at the first call; later changes to the environment do not apply.
int64_t ram_disk_max() {
    static const int64_t v = env_bound("FERNWICK_RAM_DISK_MAX", RAM_DISK_MAX);
    return v;
}
// Scratch space pfopen reads host files through, one chunk at a time.
uint8_t host_chunk[HOST_CHUNK];

// A NULL buffer reads as "".
inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }

// Only ever points at string literals, so it is never freed.
const char* last_error = "";

buffer* buf_from(const char* s) {
    buffer* b = create_buffer_2((int64_t)strlen(s) + 1, PDISK_TAG);
    bappend_str(b, s);
    return b;
}

// The mount point matches the text exactly (the root stored as "" matches "/").
bool mount_point_is(const pmount_slot& m, const char* np) {
    // mount_host_path stores "/" as "" after dropping its trailing slash, hence the second test.
    const char* mp = cstr(m.mount_point);
    if (strcmp(mp, np) == 0) return true;
    return mp[0] == 0 && strcmp(np, "/") == 0;
}

// Closes the stream, then deletes the temporary file; the host file it would have replaced is left
// untouched.
void remove_temp(pfile_slot& s) {
    if (s.stream) {
        fclose(s.stream);
        s.stream = nullptr;
    }
    if (s.temp_path) {
        unlink(cstr(s.temp_path));
        destroy_buffer(s.temp_path);
        s.temp_path = nullptr;
    }
}

// The inverse of claim_slot: counters, the owner count and ram_index are adjusted from kind, owner
// and origin before those are destroyed and zeroed. pfopen and pmkdir call it on the free slot
// they found before filling it.
void clear_slot(pfile_slot& s) {
    if (s.kind != PFILE_KIND_FREE) used_slots--;
    // Takes back what pfclose last counted for this entry.
    ram_bytes -= s.counted;
    destroy_buffer(s.previous);
    if (s.kind == PFILE_KIND_RAM) {
        ram_slots--;
        // Re-arms the one-time table-full message once RAM entries drop below their limit again.
        if (ram_slots < PFILE_SLOTS - PFILE_HOST_RESERVE) storage_once_clear(ONCE_FILE_TABLE_FULL);
        if (s.owner) {
            auto it = ram_by_owner.find(s.owner);
            // An owner whose count reaches 0 is erased, so the map holds only owners with entries.
            if (it != ram_by_owner.end() && --it->second <= 0) ram_by_owner.erase(it);
        }
    }
    if (s.kind == PFILE_KIND_RAM && s.origin) {
        auto it = ram_index.find(std::string((const char*)s.origin->data, (size_t)s.origin->len));
        // Erased only if the index still names this slot: a later claim for the same origin
        // overwrites it.
        if (it != ram_index.end() && &pfile[it->second] == &s) ram_index.erase(it);
    }
    remove_temp(s);
    destroy_buffer(s.path);
    destroy_buffer(s.origin);
    destroy_buffer(s.contents);
    memset(&s, 0, sizeof s);
}

void free_mount(pmount_slot& m) {
    destroy_buffer(m.mount_point);
    destroy_buffer(m.origin);
    memset(&m, 0, sizeof m);
}

// Mounts are only appended here; a full table logs once, sets last_error and returns NULL, and a
// success re-arms that message.
pmount_slot* append_mount(uint32_t kind, const char* mount_point, const char* origin, uint32_t isr) {
    if (pmounts >= PMOUNT_SLOTS) {
        storage_say_once(ONCE_MOUNT_TABLE_FULL, 0, "** too many mounts; could not mount %s\n", mount_point);
        last_error = "too many mounts";
        return nullptr;
    }
    storage_once_clear(ONCE_MOUNT_TABLE_FULL);
    pmount_slot& m = pmount[pmounts++];
    memset(&m, 0, sizeof m);
    m.kind = kind;
    m.mount_point = buf_from(mount_point);
    m.origin = buf_from(origin);
    m.isr = isr;
    return &m;
}

// Marks a cleared entry as used, with its kind and origin already set.
void claim_slot(pfile_slot& s) {
    // Call only after kind, owner and origin are set, since the counters and ram_index are derived
    // from them and clear_slot undoes exactly these steps.
    used_slots++;
    if (s.kind == PFILE_KIND_RAM) {
        ram_slots++;
        if (s.owner) ram_by_owner[s.owner]++;
    }
    if (s.kind == PFILE_KIND_RAM && s.origin)
        ram_index[std::string((const char*)s.origin->data, (size_t)s.origin->len)] = (int)(&s - pfile);
}

// The process a new RAM entry is made for: none while a cartridge unpacks.
uint64_t new_ram_owner() { return block_automounting ? 0 : storage_hooks.process_id(); }

// Whether a new RAM entry may be made now; a refusal is printed and logged
// once (until there is room again), and named by pdisk_last_error.
bool may_make_ram_entry(uint64_t owner, const char* what) {
    // RAM entries may not take the last PFILE_HOST_RESERVE slots, which stay for host entries.
    if (ram_slots >= PFILE_SLOTS - PFILE_HOST_RESERVE) {
        storage_say_once(ONCE_FILE_TABLE_FULL, 0, "%s\n", what);
        return false;
    }
    if (owner) {
        auto it = ram_by_owner.find(owner);
        // A process may hold at most PFILE_PROCESS_SHARE RAM entries; owner 0 has no share limit.
        if (it != ram_by_owner.end() && it->second >= PFILE_PROCESS_SHARE) {
            storage_say_once(ONCE_PROCESS_FILES, owner, "** too many files made by process %llu (%d) **\n",
                             (unsigned long long)owner, PFILE_PROCESS_SHARE);
            return false;
        }
    }
    return true;
}

// Text with one trailing '/' dropped.
std::string without_trailing_slash(const char* s) {
    // Just one slash goes: "a//" gives "a/", and "/" gives "", the form the root mount is stored
    // in.
    std::string t = s ? s : "";
    if (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

// Text after '#' only ever reaches a host name or a RAM entry when it is made
// of path characters.
bool path_tail_is_safe(const char* np) {
    // Only text after the first '#' is checked, and further '#' are allowed in it; a tail holding
    // a character is_path_char rejects, such as a line break, fails.
    const char* h = strchr(np, '#');
    if (!h) return true;
    for (const char* p = h + 1; *p; p++)
        if (*p != '#' && !is_path_char((unsigned char)*p)) return false;
    return true;
}

// The host folder with every link followed, cached by the folder text.
std::unordered_map<std::string, std::string> real_roots;

// Following a path on the host costs a look-up per folder on it: charged per
// part of the path, for every walk.
constexpr int64_t CYCLES_PER_HOST_PART = 48;

// Counts '/' plus one: "/a/b" gives 3.
int64_t host_path_parts(std::string_view p) { return std::count(p.begin(), p.end(), '/') + 1; }

// realpath, charged per part walked. errno tells why it failed.
bool real_path(const std::string& p, std::string& out) {
    // Charged before the walk, so a failed walk costs the same.
    spend_cpu(host_path_parts(p) * CYCLES_PER_HOST_PART);
    // With a NULL buffer realpath allocates the result, which is freed below.
    char* r = realpath(p.c_str(), nullptr);
    if (!r) return false;
    out = r;
    free(r);
    return true;
}

// Whether host_path, with every link along it followed, stays inside the
// host folder root. A part that does not exist yet is judged by the
// deepest part that does: if a prefix of the path does not resolve, no
// longer one does, so that prefix is found by halving, in a few walks
// however many missing parts the path names.
bool host_path_within(const char* root, const char* host_path) {
    std::string rroot;
    auto it = real_roots.find(root);
    if (it != real_roots.end()) {
        rroot = it->second;
    } else {
        if (!real_path(root, rroot)) return true;  // no folder: nothing to follow
        // Emptied all at once past 256 entries to bound its size.
        if (real_roots.size() > 256) real_roots.clear();
        real_roots[root] = rroot;
    }
    const std::string whole = host_path;
    std::string real;
    // Only a missing part (ENOENT or ENOTDIR) leads to the prefix search; any other failure
    // rejects the path.
    if (!real_path(whole, real)) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Ends of the shorter prefixes, each just before a '/'.
        std::vector<size_t> ends;
        // Starting at 1 skips the leading '/', so no prefix is empty.
        for (size_t i = 1; i < whole.size(); i++)
            if (whole[i] == '/') ends.push_back(i);
        // Find the longest prefix that resolves: lo resolves (or is -1), hi does not.
        ptrdiff_t lo = -1, hi = (ptrdiff_t)ends.size();
        std::string lo_real, r;
        // For "/h/a/b/c" where only "/h/a" exists: ends are 2, 4, 6; mid 1 tests "/h/a", which
        // resolves, so lo = 1; mid 2 tests "/h/a/b", which fails, so hi = 2; the loop stops with
        // the real path of "/h/a".
        while (hi - lo > 1) {
            const ptrdiff_t mid = lo + (hi - lo) / 2;
            if (real_path(whole.substr(0, ends[(size_t)mid]), r)) {
                lo = mid;
                lo_real = r;
            } else {
                if (errno != ENOENT && errno != ENOTDIR) return false;
                hi = mid;
            }
        }
        // Not even the first part resolves: rejected.
        if (lo < 0) return false;
        real = lo_real;
    }
    // A root that resolves to "/" holds every path.
    if (rroot == "/") return true;
    // The match must end at a '/' boundary, so a root "/data" does not accept "/database".
    return real == rroot || (real.size() > rroot.size() && real.compare(0, rroot.size(), rroot) == 0 &&
                             real[rroot.size()] == '/');
}

// stat follows links, so a link to a folder counts as a folder.
bool is_host_dir(const char* host_path) {
    struct stat st;
    return stat(host_path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the temporary file beside host_path that a write goes to first.
FILE* open_host_temp(const char* host_path, buffer** temp_out) {
    // The folder part (up to and including the last '/'), then the pattern.
    const char* slash = strrchr(host_path, '/');
    // The length includes the slash; with no slash the temporary file is made in the current
    // folder.
    const size_t dir_len = slash ? (size_t)(slash - host_path) + 1 : 0;
    static const char pattern[] = ".fwtmp-XXXXXX";
    // sizeof pattern counts its NUL, which ends the name.
    std::vector<char> name(dir_len + sizeof pattern);
    if (dir_len) memcpy(name.data(), host_path, dir_len);
    memcpy(name.data() + dir_len, pattern, sizeof pattern);
    // mkstemp replaces the six X, creates the file exclusively and opens it.
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    // Keep the mode of the file being replaced, else the usual one for new files.
    struct stat st;
    mode_t mode;
    if (stat(host_path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put back at once.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Applied because mkstemp creates the file with owner-only permissions.
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(name.data());
        return nullptr;
    }
    *temp_out = buf_from(name.data());
    return f;
}

// Writes the data to the open temporary file and renames it over host_path.
int finish_host_write(FILE* f, const char* temp_path, const char* host_path, const uint8_t* data, int64_t len) {
    // The budget is checked before any byte is written; on refusal the temporary file is removed
    // and the target stays as it was.
    if (!host_write_allowed(len)) {
        fclose(f);
        unlink(temp_path);
        last_error = "host write limit reached";
        return -1;
    }
    bool ok = true;
    if (len > 0 && fwrite(data, 1, (size_t)len, f) != (size_t)len) ok = false;
    // fflush and ferror catch failures of buffered writes before the rename.
    if (fflush(f) != 0 || ferror(f)) ok = false;
    if (fclose(f) != 0) ok = false;
    // The rename runs only after a complete write and close, so the target is replaced by a whole
    // file or not at all; the temporary file sits in the same folder as the target.
    if (ok && rename(temp_path, host_path) != 0) ok = false;
    if (!ok) {
        unlink(temp_path);
        storage_sayf("** could not write file: %s\n", host_path);
        last_error = "could not write file";
        return -1;
    }
    return 0;
}

}  // namespace

// ---- tables ---------------------------------------------------------------

void pfile_init() {
    // Only the first call clears the tables; later calls return at once.
    if (pfile_initialised) return;
    pfile_initialised = true;
    memset(pfile, 0, sizeof pfile);
    memset(pmount, 0, sizeof pmount);
    pmounts = 0;
    next_pfile_index = -1;
    used_slots = 0;
    ram_slots = 0;
    ram_index.clear();
    ram_by_owner.clear();
}

// Drops every entry (open host ones too: their temporary files must not
// outlive a reboot) and every mount.
void pfile_reset() {
    // next_pfile_index is left as it is here; pfile_shutdown resets it too.
    for (auto& s : pfile)
        if (s.kind != PFILE_KIND_FREE) clear_slot(s);
    for (int i = 0; i < pmounts; i++) free_mount(pmount[i]);
    pmounts = 0;
    pending_prune = 0;
    block_automounting = 0;
    storage_once_reset();
}

void pfile_shutdown() {
    pfile_reset();
    next_pfile_index = -1;
}

// Only host entries with an open temporary file count; owner 0 selects all of them. Each dropped
// write loses its temporary file and leaves the host file as it was.
int pfile_drop_host_writes(uint64_t owner) {
    int n = 0;
    for (auto& s : pfile) {
        if (s.kind != PFILE_KIND_HOST || !s.stream) continue;
        if (owner != 0 && s.owner != owner) continue;
        clear_slot(s);
        n++;
    }
    return n;
}

int pdisk_count_slots_by_kind(uint32_t kind) {
    // Free slots come from used_slots without a scan; other kinds are counted by scanning.
    if (kind == PFILE_KIND_FREE) return PFILE_SLOTS - used_slots;
    int n = 0;
    for (const auto& s : pfile) n += s.kind == kind;
    return n;
}

int64_t ram_disk_bytes() { return ram_bytes; }

// n is added to the run's total only when allowed, so a refused write uses none of the budget:
// with a limit of 100 and 90 written, 10 more is allowed and 11 is refused.
bool host_write_allowed(int64_t n) {
    static const int64_t max = env_bound("FERNWICK_HOST_WRITE_MAX", HOST_WRITE_MAX);
    if (n < 0) n = 0;
    if (host_written + n > max) {
        storage_say_once(ONCE_HOST_WRITE_LIMIT, 0,
                         "** host write limit reached (%lld bytes this run); nothing more is written\n", (long long)max);
        return false;
    }
    host_written += n;
    return true;
}

int pdisk_ram_entries_of(uint64_t owner) {
    auto it = ram_by_owner.find(owner);
    return it == ram_by_owner.end() ? 0 : it->second;
}

int get_empty_pfile_slot() { return get_empty_pfile_slot_for(nullptr); }

// Above half full, dirty mounts are written back and clean RAM mounts other than the one holding
// origin are dropped; then free slots are searched round-robin after the last one handed out, so
// with 8 slots and next 6 the order is 7, 0, 1 and on.
int get_empty_pfile_slot_for(const char* origin) {
    int used = PFILE_SLOTS - pdisk_count_slots_by_kind(PFILE_KIND_FREE);
    // The write-back below opens files itself; those opens must not clear again.
    if (used > PFILE_SLOTS / 2 && !block_early_clearing) {
        block_early_clearing++;
        flush_dirty_mounts_immediately();
        delete_clean_ram_mounts_except(origin);
        int after = PFILE_SLOTS - pdisk_count_slots_by_kind(PFILE_KIND_FREE);
        storage_printf("@@@@ early clearing; %d -> %d\n", used, after);
        pending_prune = 1;
        block_early_clearing--;
    }
    // The slot is only found here, not claimed; -1 when every slot is in use.
    for (int t = 0; t < PFILE_SLOTS; t++) {
        int i = (next_pfile_index + 1 + t) % PFILE_SLOTS;
        if (pfile[i].kind == PFILE_KIND_FREE) {
            next_pfile_index = i;
            return i;
        }
    }
    return -1;
}

// Never returns NULL: a failure gives an empty buffer, which callers test by len. The deepest
// matching mount wins, and among equal depths the earliest in the table, since only a greater
// depth replaces best.
buffer* resolve_to_origin(const char* path, int* kind, int skip_exact) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return create_buffer_2(0, PDISK_TAG);
    const char* p = cstr(np);
    // A len of 1 is the root "/", which is not automounted.
    if (!block_automounting && np->len > 1) automount_p_path(p);

    int best = -1, best_depth = -1, exact = -1;
    for (int i = 0; i < pmounts; i++) {
        // With skip_exact a mount sitting exactly at the path is passed over, so what lies beneath
        // it is reached through the enclosing mount; it is kept as the fallback.
        if (skip_exact && mount_point_is(pmount[i], p)) {
            if (exact < 0) exact = i;
            continue;
        }
        int d = get_path_parent_match_depth(cstr(pmount[i].mount_point), p);
        if (d > best_depth) {
            best_depth = d;
            best = i;
        }
    }
    // Nothing lies under the mount point (the root): the mount itself.
    if (best < 0) best = exact;
    if (best < 0) {
        storage_printf("** could not resolve file to origin: %s (no matching mount found; / not mounted?)\n", p);
        destroy_buffer(np);
        return create_buffer_2(0, PDISK_TAG);
    }
    const pmount_slot& m = pmount[best];
    // Checked for RAM too: a tail with a line break or a section marker would
    // inject or hide entries when the folder is packed as a text cartridge.
    if (!path_tail_is_safe(p)) {
        destroy_buffer(np);
        return create_buffer_2(0, PDISK_TAG);
    }
    // Mount "/home" with origin "/srv/h" and path "/home/a.txt" give "/srv/h" plus "/a.txt", that
    // is "/srv/h/a.txt".
    buffer* out = create_buffer_2(m.origin->len + np->len + 1, PDISK_TAG);
    bwrite(m.origin->data, 1, m.origin->len, out);
    size_t mp_len = (size_t)m.mount_point->len;
    if (mp_len < (size_t)np->len) bwrite(np->data + mp_len, 1, np->len - (int64_t)mp_len, out);
    to_cstr(out);
    // A link inside a host folder must not lead out of it.
    if (m.kind == MOUNT_KIND_HOST && mp_len < (size_t)np->len && !host_path_within(cstr(m.origin), cstr(out))) {
        destroy_buffer(out);
        destroy_buffer(np);
        return create_buffer_2(0, PDISK_TAG);
    }
    // kind is set only on success.
    if (kind) *kind = (int)m.kind;
    destroy_buffer(np);
    return out;
}

int mount_host_path(const char* mount_point, const char* host_folder) {
    std::string mp = without_trailing_slash(mount_point);
    std::string hf = without_trailing_slash(host_folder);
    return append_mount(MOUNT_KIND_HOST, mp.c_str(), hf.c_str(), 0) ? 0 : -1;
}

// The RAM folder is mounted onto its own path with isr 1; 1 when the path does not normalise, -1
// when the mount table is full.
int mount_ram_folder(const char* path) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 1;
    pmount_slot* m = append_mount(MOUNT_KIND_RAM, cstr(np), cstr(np), 1);
    destroy_buffer(np);
    return m ? 0 : -1;
}

pmount_slot* mount_p_path(const char* mount_point, const char* target) {
    last_error = "";
    const uint64_t owner = storage_hooks.process_id();
    // Mounts a process made are limited per process and, for all owned mounts together, by
    // PMOUNT_ALIAS_MAX; owner 0 is not limited.
    if (owner) {
        int mine = 0, aliases = 0;
        for (int i = 0; i < pmounts; i++) {
            aliases += pmount[i].owner != 0;
            mine += pmount[i].owner == owner;
        }
        if (mine >= PMOUNT_PROCESS_SHARE || aliases >= PMOUNT_ALIAS_MAX) {
            storage_say_once(ONCE_PROCESS_MOUNTS, owner, "** too many mounts made by process %llu; could not mount %s\n",
                             (unsigned long long)owner, mount_point ? mount_point : "");
            last_error = "too many mounts";
            return nullptr;
        }
    }
    buffer* np = normalise_fernwick_path(mount_point);
    if (!np) return nullptr;
    int kind = 0;
    buffer* origin = resolve_to_origin(target, &kind, 0);
    // Cleared again so only the outcome of this mount is reported.
    last_error = "";
    pmount_slot* m = nullptr;
    // An illegal or unresolvable target must not become a mount of the host root.
    if (origin->len > 0 && kind != 0) m = append_mount((uint32_t)kind, cstr(np), cstr(origin), 0);
    if (m) m->owner = owner;
    destroy_buffer(origin);
    destroy_buffer(np);
    return m;
}

// kind 0 accepts any kind; the first match in table order is returned.
pmount_slot* get_mount_by_mount_point(const char* text, uint32_t kind) {
    if (!text) return nullptr;
    for (int i = 0; i < pmounts; i++) {
        if (strcmp(cstr(pmount[i].mount_point), text) != 0) continue;
        if (kind != 0 && pmount[i].kind != kind) continue;
        return &pmount[i];
    }
    return nullptr;
}

const char* get_mount_description(const char* path) {
    // The result points into this static buffer, so the next call overwrites it.
    static char desc[1024];
    buffer* np = normalise_fernwick_path(path);
    if (!np) return nullptr;
    const char* result = nullptr;
    for (int i = 0; i < pmounts; i++) {
        if (!mount_point_is(pmount[i], cstr(np))) continue;
        if (pmount[i].kind == MOUNT_KIND_HOST) snprintf(desc, sizeof desc, "host:%s", cstr(pmount[i].origin));
        else snprintf(desc, sizeof desc, "%s", cstr(pmount[i].origin));
        result = desc;
        break;
    }
    destroy_buffer(np);
    return result;
}

void print_mounts() {
    for (int i = 0; i < pmounts; i++)
        storage_printf("mount %d kind: %d isr:%d mount_point: %-10s origin: %-20s\n", i, (int)pmount[i].kind,
                       (int)pmount[i].isr, cstr(pmount[i].mount_point), cstr(pmount[i].origin));
}

// Matches the exact origin text only.
pfile_slot* get_ram_file_by_name(const char* origin) {
    if (!origin) return nullptr;
    auto it = ram_index.find(origin);
    return it == ram_index.end() ? nullptr : &pfile[it->second];
}

pfile_slot* get_ram_file_by_index(int index) {
    if (index < 0 || index >= PFILE_SLOTS || pfile[index].kind != PFILE_KIND_RAM) return nullptr;
    return &pfile[index];
}

// For origin "/a": "/a/b" gives 1, "/ab" gives 0, and "/a" gives accept_equal; for origin "/",
// "/x" gives 1 because the origin ends in '/'.
int ram_path_is_inside_origin(const char* path, const char* origin, int accept_equal) {
    if (!path || !origin) return 0;
    size_t n = strlen(origin);
    if (strncmp(path, origin, n) != 0) return 0;
    if (path[n] == 0) return accept_equal ? 1 : 0;
    if (path[n] == '/') return 1;
    // The origin "/" holds every absolute path.
    return n > 0 && origin[n - 1] == '/' ? 1 : 0;
}

// Returns the new length; pos is pulled back so it never lies beyond len.
int remove_trailing_slash(buffer* b) {
    if (!b) return 0;
    if (b->len > 0 && b->data[b->len - 1] == '/') {
        b->len--;
        if (b->pos > b->len) b->pos = b->len;
        to_cstr(b);
    }
    return b->len;
}

// ---- files ----------------------------------------------------------------

int host_write_file_atomic(const char* host_path, const uint8_t* data, int64_t len) {
    // A folder is never replaced: -1.
    if (is_host_dir(host_path)) return -1;
    buffer* temp = nullptr;
    FILE* f = open_host_temp(host_path, &temp);
    if (!f) {
        storage_printf("** could not write file: %s\n", host_path);
        return -1;
    }
    int r = finish_host_write(f, cstr(temp), host_path, data, len);
    destroy_buffer(temp);
    return r;
}

// Every mode starts at position 0; a write to a non-empty file keeps the old contents in previous,
// so pfclose can restore them, while an empty file is just cleared.
pfile_slot* pfopen_ram_file(const char* origin, const char* mode) {
    pfile_slot* f = get_ram_file_by_name(origin);
    if (!f) return nullptr;
    // A missing or empty mode reads as "r".
    const char m0 = mode && mode[0] ? mode[0] : 'r';
    const char m1 = mode && mode[0] ? mode[1] : 0;
    if (!f->contents) f->contents = create_buffer_2(0, PDISK_TAG);
    f->contents->pos = 0;
    if (m0 == 'w' && f->contents->len > 0) {
        // Kept until the close: a write the RAM disk cannot hold leaves the
        // file as it was.
        destroy_buffer(f->previous);
        f->previous = f->contents;
        f->contents = create_buffer_2(0, PDISK_TAG);
    } else if (m0 == 'w') {
        bclear(f->contents);
    }
    f->mode[0] = m0;
    f->mode[1] = m1;
    f->mode[2] = 0;
    return f;
}

const char* pdisk_last_error() { return last_error; }

pfile_slot* pfopen(const char* path, const char* mode) {
    last_error = "";
    // The second mode character is a modifier: 'f' skips a mount at the exact path, 'e' opens a
    // host file without reading it, 'm' reads only the first METADATA_READ bytes.
    if (!mode || !mode[0]) mode = "r";
    const char m0 = mode[0];
    const char m1 = mode[1];
    // Only reading and writing; any other mode is refused before the path is resolved.
    if (m0 != 'r' && m0 != 'w') return nullptr;

    buffer* np = normalise_fernwick_path(path);
    if (!np) return nullptr;
    int kind = 0;
    buffer* origin = resolve_to_origin(cstr(np), &kind, m1 == 'f');
    if (origin->len == 0 || kind == 0) {
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }
    // A read through 'f' reaches the file under a mount, so dirty mounts are written back first.
    if (m0 == 'r' && m1 == 'f') flush_dirty_mounts_immediately();
    if (m0 == 'w' && kind == MOUNT_KIND_RAM && origin_is_readonly(cstr(origin))) {
        last_error = "read-only cartridge";
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }

    // An existing RAM entry is reopened in place rather than given a new slot; a folder entry is
    // never opened.
    if (pfile_slot* f = get_ram_file_by_name(cstr(origin))) {
        destroy_buffer(origin);
        destroy_buffer(np);
        if (f->flags & PFILE_FLAG_FOLDER) return nullptr;
        return pfopen_ram_file(cstr(f->origin), mode);
    }
    // Reading a RAM file that has no entry fails without making one.
    if (kind == MOUNT_KIND_RAM && m0 == 'r') {
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }
    if (kind == MOUNT_KIND_HOST && is_host_dir(cstr(origin))) {
        // A folder never opens as a file.
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }

    // Host files take a slot too; only RAM entries get an owner and the RAM limits.
    int slot = get_empty_pfile_slot_for(cstr(origin));
    const uint64_t owner = kind == MOUNT_KIND_RAM ? new_ram_owner() : 0;
    if (slot < 0 || (kind == MOUNT_KIND_RAM && !may_make_ram_entry(owner, "** too many files **"))) {
        if (slot < 0) storage_say_once(ONCE_FILE_TABLE_FULL, 0, "** too many files **\n");
        last_error = "too many files";
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }
    pfile_slot& f = pfile[slot];
    // The found slot is cleared before it is filled, then claimed once kind, origin and owner are
    // set.
    clear_slot(f);
    f.mode[0] = m0;
    f.mode[1] = m1;
    f.path = np;
    f.origin = origin;
    f.kind = kind == MOUNT_KIND_HOST ? PFILE_KIND_HOST : PFILE_KIND_RAM;
    f.owner = owner;
    claim_slot(f);

    if (f.kind == PFILE_KIND_HOST) {
        const char* hp = cstr(f.origin);
        if (m0 == 'w') {
            // A write goes to a temporary file beside the target; the bytes gather in contents,
            // set below, until pfclose writes and renames them.
            f.stream = open_host_temp(hp, &f.temp_path);
            f.owner = storage_hooks.process_id();
            if (!f.stream) {
                clear_slot(f);
                return nullptr;
            }
        } else {
            FILE* h = fopen(hp, "rb");
            // Only regular files: a pipe or device could block or never end.
            struct stat st;
            if (h && (fstat(fileno(h), &st) != 0 || !S_ISREG(st.st_mode))) {
                fclose(h);
                h = nullptr;
            }
            if (!h) {
                clear_slot(f);
                return nullptr;
            }
            // The existence check opens and checks the file but reads nothing.
            if (m1 == 'e') {
                fclose(h);
                f.contents = create_buffer_2(0, PDISK_TAG);
                spend_cpu(16);
                return &f;
            }
            f.contents = create_buffer_2(HOST_CHUNK, PDISK_TAG);
            bool failed = false;
            for (;;) {
                size_t n = fread(host_chunk, 1, sizeof host_chunk, h);
                // A short bwrite counts as a failure and stops the loop.
                if (n > 0 && bwrite(host_chunk, 1, (int64_t)n, f.contents) != (int64_t)n) failed = true;
                if (n == 0 || failed) break;
                if (m1 == 'm' && f.contents->len >= METADATA_READ) break;
            }
            if (ferror(h)) failed = true;
            fclose(h);
            if (failed) {
                clear_slot(f);
                return nullptr;
            }
            f.contents->pos = 0;
            // Charged one cycle per 8 bytes read: a 64 KiB read costs 8192.
            spend_cpu(f.contents->len / 8);
            return &f;
        }
    }
    f.contents = create_buffer_2(0, PDISK_TAG);
    return &f;
}

// Reads come from the bytes loaded at open; the host file is not read again.
int64_t pfread(void* dst, int64_t size, int64_t count, pfile_slot* f) {
    if (!f || !f->contents) return 0;
    return bread(dst, size, count, f->contents);
}

int64_t pfwrite(const void* src, int64_t size, int64_t count, pfile_slot* f) {
    if (!f) return 0;
    // A whole file written into an empty entry gets a block of its size: growing
    // to it would zero and copy twice as much.
    const int64_t n = size > 0 && count > 0 && count <= INT32_MAX / size ? size * count : 0;
    // Replaced only while nothing has been written and the buffer cannot hold n plus one byte: a
    // first write of 100000 bytes into an empty entry gets a buffer made for 100000.
    if (!f->contents || (f->contents->len == 0 && f->contents->pos == 0 && (uint64_t)n + 1 > f->contents->size)) {
        destroy_buffer(f->contents);
        f->contents = create_buffer_2(n, PDISK_TAG);
    }
    return bwrite(src, size, count, f->contents);
}

int pfclose(pfile_slot* f) {
    last_error = "";
    if (!f || f->kind == PFILE_KIND_FREE) return 0;
    int result = 0;
    if (f->kind == PFILE_KIND_HOST && f->stream) {
        const int64_t len = f->contents ? f->contents->len : 0;
        FILE* s = f->stream;
        // finish_host_write closes the stream on every path, so the entry stops holding it first.
        f->stream = nullptr;
        result = finish_host_write(s, cstr(f->temp_path), cstr(f->origin), f->contents ? f->contents->data : nullptr,
                                   len);
        destroy_buffer(f->temp_path);
        f->temp_path = nullptr;
        spend_cpu(len / 8);
        // Both charges apply even when the write failed.
        spend_cpu(HOST_WRITE_CYCLES);
        // Only a host file actually replaced is reported.
        if (result == 0) storage_hooks.history_event(0, cstr(f->path), cstr(f->origin));
    }
    if (f->kind == PFILE_KIND_RAM) {
        if (f->mode[0] == 'w') {
            const int64_t len = f->contents ? f->contents->len : 0;
            spend_cpu(len / 8);
            // The new total counts this file at its new length instead of its old one: with a
            // limit of 1000, 900 in use including this file's 100, and a new length of 250, the
            // total would be 1050, so the old contents come back.
            if (ram_bytes - f->counted + len > ram_disk_max()) {
                storage_say_once(ONCE_RAM_DISK_FULL, 0, "** RAM disk full (%lld bytes) **\n", (long long)ram_disk_max());
                destroy_buffer(f->contents);
                // With no previous contents (the file was empty) the file becomes empty.
                f->contents = f->previous ? f->previous : create_buffer_2(0, PDISK_TAG);
                f->previous = nullptr;
                f->contents->pos = 0;
                result = -1;
            } else {
                destroy_buffer(f->previous);
                f->previous = nullptr;
            }
            const int64_t now_len = f->contents->len;
            ram_bytes += now_len - f->counted;
            f->counted = now_len;
            // Re-arms the RAM-full message once use falls below seven eighths of the limit.
            if (ram_bytes < ram_disk_max() - ram_disk_max() / 8) storage_once_clear(ONCE_RAM_DISK_FULL);
            // Marked dirty whether the write was kept or refused.
            mark_parent_mount_dirty(cstr(f->origin));
        }
        // A RAM entry stays in the table after close with its mode cleared; every other kind is
        // cleared below.
        f->mode[0] = f->mode[1] = f->mode[2] = 0;
        if (result != 0) last_error = "RAM disk full";
        return result;
    }
    clear_slot(*f);
    return result;
}

// 0 for a path that does not resolve, a folder entry, a missing file or an empty one alike.
int64_t pfile_size(const char* path, int skip_exact) {
    int kind = 0;
    buffer* origin = resolve_to_origin(path, &kind, skip_exact);
    int64_t size = 0;
    if (origin->len > 0) {
        if (kind == MOUNT_KIND_RAM) {
            pfile_slot* f = get_ram_file_by_name(cstr(origin));
            if (f && !(f->flags & PFILE_FLAG_FOLDER) && f->contents) size = f->contents->len;
        } else if (kind == MOUNT_KIND_HOST) {
            struct stat st;
            if (stat(cstr(origin), &st) == 0) size = st.st_size;
        }
    }
    destroy_buffer(origin);
    return size;
}

int pdisk_file_exists(const char* path) {
    // "re" checks the file without reading its bytes.
    pfile_slot* f = pfopen(path, "re");
    if (!f) return 0;
    pfclose(f);
    return 1;
}

int pdisk_directory_exists(const char* path, int count_ram_mounts) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    int kind = 0;
    buffer* origin = resolve_to_origin(cstr(np), &kind, 0);
    int result = 0;
    if (origin->len > 0) {
        pfile_slot* f = get_ram_file_by_name(cstr(origin));
        if (f && (f->flags & PFILE_FLAG_FOLDER)) result = 1;
        else if (kind == MOUNT_KIND_HOST && is_host_dir(cstr(origin))) result = 1;
    }
    if (!result && count_ram_mounts) {
        pmount_slot* m = get_mount_by_mount_point(cstr(np), MOUNT_KIND_RAM);
        // A RAM mount at the path counts as a folder when isr is set, else when its origin is one;
        // count_ram_mounts 0 stops a second step.
        if (m) result = m->isr ? 1 : pdisk_directory_exists(cstr(m->origin), 0);
    }
    destroy_buffer(origin);
    destroy_buffer(np);
    return result;
}

int host_directory_exists(const char* host_path) {
    if (!host_path) return 0;
    DIR* d = opendir(host_path);
    if (!d) return 0;
    closedir(d);
    return 1;
}

int trace_pfopen(const char* path, const char* mode) {
    if (!mode) mode = "r";
    storage_printf("@@ tracing pfopen %s\n", path ? path : "");
    buffer* np = normalise_fernwick_path(path);
    if (!np) {
        storage_printf("  ** could not normalise path\n");
        return 0;
    }
    storage_printf("  p_path: %s\n", cstr(np));
    int kind = 0;
    buffer* origin = resolve_to_origin(cstr(np), &kind, mode[0] && mode[1] == 'f');
    if (origin->len == 0) {
        storage_printf("  ** could not resolve to origin\n");
    } else {
        storage_printf("  resolved_origin: %s (kind: %d)\n", cstr(origin), kind);
        pfile_slot* f = get_ram_file_by_name(cstr(origin));
        storage_printf("  get_ram_file_by_name result: %d\n", f ? 1 : 0);
        if (f) {
            storage_printf((f->flags & PFILE_FLAG_FOLDER) ? "  ** can not open a directory\n" : "  --> return ram file\n");
        } else if (kind == MOUNT_KIND_RAM && mode[0] == 'r') {
            storage_printf("  ** could not find ram file: %s\n", cstr(origin));
        } else if (kind == MOUNT_KIND_HOST) {
            storage_printf("  --> looking for host file (... trace ends here ...))\n");
        }
    }
    destroy_buffer(origin);
    destroy_buffer(np);
    return 0;
}

// ---- folders --------------------------------------------------------------

namespace {

std::string join_child(const char* folder, const char* name) {
    std::string s = folder;
    // Adds a slash only when folder does not end in one, so "/" and "a" give "/a".
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
    return s;
}

bool is_mount_point(const std::string& p) { return get_mount_by_mount_point(p.c_str(), 0) != nullptr; }

// The extension text comes from get_ext, so "fwc.rom" and "fwc.png" are compared whole.
bool is_cart_ext(const char* e) { return !strcmp(e, "fwc") || !strcmp(e, "fwc.rom") || !strcmp(e, "fwc.png"); }

}  // namespace

bool pflist_names(const char* path, std::vector<std::string>& names, int* folder_count) {
    names.clear();
    if (folder_count) *folder_count = 0;
    buffer* np = normalise_fernwick_path(path);
    if (!np) return false;
    int kind = 0;
    buffer* origin = resolve_to_origin(cstr(np), &kind, 0);
    const std::string listed = cstr(np);
    const std::string org = cstr(origin);
    destroy_buffer(np);
    destroy_buffer(origin);
    if (org.empty() || kind == 0) return false;

    std::vector<std::string> found;
    auto add = [&](std::string s) {
        // The cap applies before duplicates are dropped.
        if ((int)found.size() < MAX_LISTED_NAMES) found.push_back(std::move(s));
    };

    if (kind == MOUNT_KIND_HOST) {
        DIR* d = opendir(org.c_str());
        if (!d) return false;
        while (struct dirent* e = readdir(d)) {
            // Names starting with '.' are skipped, the temporary files among them.
            if (e->d_name[0] == '.') continue;
            // Names where a mount sits are skipped here; the mount loop below lists them.
            if (is_mount_point(join_child(listed.c_str(), e->d_name))) continue;
            bool dir = e->d_type == DT_DIR;
            // For an unknown type or a link, stat decides, following the link.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) dir = is_host_dir(join_child(org.c_str(), e->d_name).c_str());
            std::string n = e->d_name;
            // A folder named like a cartridge is listed as a file.
            if (dir && !is_cart_ext(get_ext(e->d_name))) n += '/';
            add(std::move(n));
        }
        closedir(d);
    } else {
        // Direct children only: the origin must start with the prefix and the rest hold no further
        // '/'.
        const std::string prefix = org == "/" ? "/" : org + "/";
        for (const auto& s : pfile) {
            if (s.kind != PFILE_KIND_RAM || !s.origin) continue;
            const char* o = cstr(s.origin);
            if (strncmp(o, prefix.c_str(), prefix.size()) != 0) continue;
            const char* rest = o + prefix.size();
            if (!*rest || strchr(rest, '/') || rest[0] == '.') continue;
            if (is_mount_point(o)) continue;
            std::string n = rest;
            if (s.flags & PFILE_FLAG_FOLDER) n += '/';
            add(std::move(n));
        }
    }
    const std::string mprefix = listed == "/" ? "/" : listed + "/";
    for (int i = 0; i < pmounts; i++) {
        const char* mp = cstr(pmount[i].mount_point);
        // A mount point shorter than 2 characters is the root, never a child.
        if (strlen(mp) < 2 || strncmp(mp, mprefix.c_str(), mprefix.size()) != 0) continue;
        const char* rest = mp + mprefix.size();
        if (!*rest || strchr(rest, '/')) continue;
        std::string n = rest;
        // A mount point with no extension is listed as a folder; a cartridge mount is listed as a
        // file.
        if (!get_ext(mp)[0]) n += '/';
        add(std::move(n));
    }

    // Sorting brings equal names together, so the loop below drops repeats by comparing
    // neighbours.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return compare_str_item(a.c_str(), b.c_str()) < 0; });
    int folders = 0;
    for (size_t i = 0; i < found.size(); i++) {
        if (i > 0 && found[i] == found[i - 1]) continue;
        std::string n = found[i];
        // The trailing '/' marks a folder in the sorted list; it is counted and dropped from the
        // name.
        if (!n.empty() && n.back() == '/') {
            n.pop_back();
            folders++;
        }
        names.push_back(std::move(n));
    }
    if (folder_count) *folder_count = folders;
    return true;
}

// 0 on success; 1 when the path does not normalise, the entry exists or nothing resolves; 2 for a
// read-only origin or a full table; -1 when the host mkdir fails.
int pmkdir(const char* path) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 1;
    const std::string p = cstr(np);
    destroy_buffer(np);

    // While a cartridge is being unpacked (automounting blocked) a folder
    // entry named like a cartridge is a plain folder: mounting it would put
    // entries outside the folder being unpacked.
    if (is_cart_ext(get_ext(p.c_str())) && !block_automounting) {
        pmount_slot* m = get_mount_by_mount_point(p.c_str(), 0);
        if (!m && !(storage_hooks.app_flags() & STORAGE_APP_NO_AUTOMOUNT)) m = mount_fwc_path(p.c_str());
        if (m) {
            m->dirty = 1;
            // The mount is marked dirty and due 300 ms from now.
            m->due = (uint64_t)storage_hooks.time_ms() + 300;
        }
        return 0;
    }

    int kind = 0;
    buffer* origin = resolve_to_origin(p.c_str(), &kind, 0);
    int result = 1;
    if (origin->len > 0 && kind == MOUNT_KIND_HOST) {
        // The mode is further reduced by the process umask.
        result = mkdir(cstr(origin), 0755) == 0 ? 0 : -1;
        if (result == 0) storage_hooks.history_event(2, p.c_str(), cstr(origin));
    } else if (origin->len > 0 && kind == MOUNT_KIND_RAM) {
        if (get_ram_file_by_name(cstr(origin))) {
            result = 1;
        } else if (origin_is_readonly(cstr(origin))) {
            result = 2;
        } else {
            int slot = get_empty_pfile_slot_for(cstr(origin));
            const uint64_t owner = new_ram_owner();
            if (slot < 0 || !may_make_ram_entry(owner, "** too many files (during mkdir) **")) {
                if (slot < 0) storage_say_once(ONCE_FILE_TABLE_FULL, 0, "** too many files (during mkdir) **\n");
                result = 2;
            } else {
                pfile_slot& f = pfile[slot];
                clear_slot(f);
                f.kind = PFILE_KIND_RAM;
                f.owner = owner;
                f.origin = origin;
                // The entry now owns the origin buffer; nulling it keeps the destroy below from
                // freeing it.
                origin = nullptr;
                f.flags = PFILE_FLAG_FOLDER;
                f.contents = create_buffer_2(0, PDISK_TAG);
                claim_slot(f);
                result = 0;
            }
        }
    }
    destroy_buffer(origin);
    return result;
}

// The origin itself counts (accept_equal 1), along with everything under it.
int delete_ram_files_in_path(const char* origin) {
    if (!origin) return 0;
    int n = 0;
    for (auto& s : pfile) {
        if (s.kind != PFILE_KIND_RAM || !s.origin) continue;
        if (!ram_path_is_inside_origin(cstr(s.origin), origin, 1)) continue;
        clear_slot(s);
        n++;
    }
    return n;
}

int delete_path(const char* path) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    const std::string p = cstr(np);
    destroy_buffer(np);

    // The mount at the path goes first; what lies under the path is then resolved and deleted with
    // automounting blocked.
    int removed = delete_mount_point(p.c_str());
    automount_block no_automount;
    int kind = 0;
    buffer* origin = resolve_to_origin(p.c_str(), &kind, 0);
    if (origin->len > 0 && kind == MOUNT_KIND_RAM && origin_is_readonly(cstr(origin))) {
        removed = 0;
    } else if (origin->len > 0 && kind == MOUNT_KIND_RAM) {
        int n = delete_ram_files_in_path(cstr(origin));
        if (n > 0) {
            mark_parent_mount_dirty(cstr(origin));
            removed = 1;
        }
    } else if (origin->len > 0 && kind == MOUNT_KIND_HOST) {
        const char* hp = cstr(origin);
        // unlink handles files; rmdir only succeeds on an empty folder.
        if (unlink(hp) == 0 || rmdir(hp) == 0) {
            removed = 1;
            storage_hooks.history_event(1, p.c_str(), hp);
        }
    }
    destroy_buffer(origin);
    return removed;
}

int64_t fcopy(const char* source, const char* destination) {
    buffer* ns = normalise_fernwick_path(source);
    buffer* nd = normalise_fernwick_path(destination);
    if (!ns || !nd) {
        destroy_buffer(ns);
        destroy_buffer(nd);
        return 0;
    }
    int ks = 0, kd = 0;
    buffer* os = resolve_to_origin(cstr(ns), &ks, 0);
    buffer* od = resolve_to_origin(cstr(nd), &kd, 0);
    // Both paths lead to the same origin: the size is returned and nothing is copied.
    const bool same = os->len > 0 && ks == kd && strcmp(cstr(os), cstr(od)) == 0;
    destroy_buffer(os);
    destroy_buffer(od);

    int64_t copied = 0;
    if (same) {
        // Onto itself: nothing to do, and the file stays whole.
        copied = pfile_size(cstr(ns), 0);
    } else if (pfile_slot* fs = pfopen(cstr(ns), "r")) {
        // Take the bytes before opening the destination: making its entry may
        // clear clean cartridge mounts, the source's among them.
        buffer* data = create_buffer_from_buffer_2(fs->contents, PDISK_TAG);
        pfclose(fs);
        if (pfile_slot* fd = pfopen(cstr(nd), "w")) {
            copied = pfwrite(data->data, 1, data->len, fd);
            // A close that fails, such as a full RAM disk or a failed host write, reports 0 bytes
            // copied.
            if (pfclose(fd) != 0) copied = 0;
        }
        destroy_buffer(data);
    }
    destroy_buffer(ns);
    destroy_buffer(nd);
    return copied;
}
