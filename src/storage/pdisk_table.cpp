// The file table (entries, their counts and the RAM index), the mount table,
// finding a path's origin, and the run's bounds on RAM and host bytes.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/buffer.h"
#include "base/fw_assert.h"
#include "base/cpu.h"
#include "storage/cart_writer.h"
#include "storage/pdisk.h"
#include "storage/pdisk_internal.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"

using namespace pdisk_internal;

// Invariants of the file table (asserted in checked builds: the counts at
// claim_slot and clear_slot, the whole table by pdisk_tables_check at a reset
// and when a process's host writes are dropped):
//  F1. used_slots == entries whose kind is not PFILE_KIND_FREE, and
//      ram_slots == entries of PFILE_KIND_RAM; 0 <= ram_slots <= used_slots
//      <= PFILE_SLOTS. The counts stand in for scans on every open.
//  F2. A free entry is all zero (clear_slot wipes it): no buffer, stream or
//      temporary file outlives its entry.
//  F3. ram_index maps an origin to the slot of a RAM entry with that origin;
//      a RAM entry is found by its origin only through it.
//  F4. ram_bytes == the sum of `counted` over the entries, >= 0: the RAM
//      disk's bound is checked against it without a scan.
//  F5. ram_by_owner[o] == RAM entries made by process o, and > 0 (an owner
//      whose last entry goes is erased), so the per-process share holds.
pfile_slot pfile[PFILE_SLOTS];
// Invariants of the mount table (asserted in checked builds by
// pmount_table_check after every mount added or removed):
//  T1. 0 <= pmounts <= PMOUNT_SLOTS; pmount[0 .. pmounts) each have a mount
//      point and an origin buffer and kind MOUNT_KIND_HOST or MOUNT_KIND_RAM;
//      pmount[pmounts ..) are all zero (a removal shifts the tail down and
//      wipes the slot it frees). Pointers into the table are therefore
//      valid only until the next removal: code that may remove (write-back,
//      pruning) finds its mount again by mount point.
//  T2. A clean mount has no due time (due != 0 only while dirty), and a
//      read-only mount is never dirty: it is never written back.
//  T3. Alias mounts (owner != 0) number at most PMOUNT_ALIAS_MAX, at most
//      PMOUNT_PROCESS_SHARE per process, so cartridge mounts always find
//      room in the rest of the table.
pmount_slot pmount[PMOUNT_SLOTS];
int pmounts = 0;
int pending_prune = 0;
int block_automounting = 0;
int block_early_clearing = 0;

namespace {

int next_pfile_index = -1;
bool pfile_initialised = false;

// Entries in use, and RAM entries by origin; kept in step with the table by
// claim_slot and clear_slot.
int used_slots = 0;
int ram_slots = 0;
// The storage floor's keyed containers (besides the cartridge mounts' list
// of refused files): the RAM index is looked up by origin on every open and
// the owners are process ids without bound, so neither fits a fixed table;
// both are rebuilt from the file table's entries alone.
std::unordered_map<std::string, int> ram_index;
// RAM entries by the process that made them.
std::unordered_map<uint64_t, int> ram_by_owner;

int64_t env_bound(const char* name, int64_t dflt) {
    const char* v = getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    long long n = strtoll(v, &end, 10);
    return end && *end == 0 && n > 0 && n < dflt ? (int64_t)n : dflt;
}


// Bytes written to the host in this run.
int64_t host_written = 0;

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

}  // namespace

namespace pdisk_internal {

const char* last_error = "";
int64_t ram_bytes = 0;

int64_t ram_disk_max() {
    static const int64_t v = env_bound("FERNWICK_RAM_DISK_MAX", RAM_DISK_MAX);
    return v;
}

buffer* buf_from(const char* s) {
    buffer* b = create_buffer_2((int64_t)strlen(s) + 1, PDISK_TAG);
    bappend_str(b, s);
    return b;
}

void clear_slot(pfile_slot& s) {
    if (s.kind != PFILE_KIND_FREE) used_slots--;
    ram_bytes -= s.counted;
    destroy_contents(s.previous);
    if (s.kind == PFILE_KIND_RAM) {
        ram_slots--;
        if (ram_slots < PFILE_SLOTS - PFILE_HOST_RESERVE) storage_once_clear(ONCE_FILE_TABLE_FULL);
        if (s.owner) {
            auto it = ram_by_owner.find(s.owner);
            if (it != ram_by_owner.end() && --it->second <= 0) ram_by_owner.erase(it);
        }
    }
    if (s.kind == PFILE_KIND_RAM && s.origin) {
        auto it = ram_index.find(std::string((const char*)s.origin->data, (size_t)s.origin->len));
        if (it != ram_index.end() && &pfile[it->second] == &s) ram_index.erase(it);
    }
    remove_temp(s);
    destroy_buffer(s.path);
    destroy_buffer(s.origin);
    destroy_contents(s.contents);
    memset(&s, 0, sizeof s);
    FW_ASSERT(used_slots >= 0 && ram_slots >= 0 && ram_slots <= used_slots);  // F1
    FW_ASSERT(ram_bytes >= 0);                                              // F4
}

void destroy_contents(buffer* b) {
    if (b) cart_writer_release(b->data);
    destroy_buffer(b);
}

void claim_slot(pfile_slot& s) {
    FW_ASSERT(s.kind == PFILE_KIND_HOST || s.kind == PFILE_KIND_RAM);  // F1: only a filled entry is claimed
    used_slots++;
    if (s.kind == PFILE_KIND_RAM) {
        ram_slots++;
        if (s.owner) ram_by_owner[s.owner]++;
    }
    if (s.kind == PFILE_KIND_RAM && s.origin)
        ram_index[std::string((const char*)s.origin->data, (size_t)s.origin->len)] = (int)(&s - pfile);
    FW_ASSERT(used_slots <= PFILE_SLOTS && ram_slots <= used_slots);  // F1
}

uint64_t new_ram_owner() { return block_automounting ? 0 : storage_hooks.process_id(); }

bool may_make_ram_entry(uint64_t owner, const char* what) {
    if (ram_slots >= PFILE_SLOTS - PFILE_HOST_RESERVE) {
        storage_say_once(ONCE_FILE_TABLE_FULL, 0, "%s\n", what);
        return false;
    }
    if (owner) {
        auto it = ram_by_owner.find(owner);
        if (it != ram_by_owner.end() && it->second >= PFILE_PROCESS_SHARE) {
            storage_say_once(ONCE_PROCESS_FILES, owner, "** too many files made by process %llu (%d) **\n",
                             (unsigned long long)owner, PFILE_PROCESS_SHARE);
            return false;
        }
    }
    return true;
}

}  // namespace pdisk_internal

void pdisk_tables_check() {
#if FW_ASSERTS_ON
    int used = 0, ram = 0;
    int64_t counted = 0;
    std::unordered_map<uint64_t, int> owners;
    for (const pfile_slot& s : pfile) {
        if (s.kind == PFILE_KIND_FREE) {
            FW_ASSERT(!s.path && !s.origin && !s.stream && !s.contents && !s.temp_path && !s.previous);  // F2
            FW_ASSERT(s.counted == 0 && s.owner == 0);
            continue;
        }
        used++;
        counted += s.counted;
        if (s.kind == PFILE_KIND_RAM) {
            ram++;
            if (s.owner) owners[s.owner]++;
        }
    }
    FW_ASSERT(used == used_slots && ram == ram_slots);  // F1
    FW_ASSERT(counted == ram_bytes && ram_bytes >= 0);  // F4
    FW_ASSERT(owners.size() == ram_by_owner.size());    // F5
    for (const auto& [o, n] : ram_by_owner) {
        auto it = owners.find(o);
        FW_ASSERT(n > 0 && it != owners.end() && it->second == n);
    }
    for (const auto& [origin, i] : ram_index) {  // F3
        FW_ASSERT(i >= 0 && i < PFILE_SLOTS && pfile[i].kind == PFILE_KIND_RAM && pfile[i].origin);
        FW_ASSERT(origin == std::string_view((const char*)pfile[i].origin->data, (size_t)pfile[i].origin->len));
    }
#endif
    pmount_table_check();
}

void pmount_table_check() {
#if FW_ASSERTS_ON
    FW_ASSERT(pmounts >= 0 && pmounts <= PMOUNT_SLOTS);  // T1
    int aliases = 0;
    std::unordered_map<uint64_t, int> mine;
    for (int i = 0; i < pmounts; i++) {
        const pmount_slot& m = pmount[i];
        FW_ASSERT(m.mount_point && m.origin);                                  // T1
        FW_ASSERT(m.kind == MOUNT_KIND_HOST || m.kind == MOUNT_KIND_RAM);
        FW_ASSERT(m.dirty || m.due == 0);                                      // T2
        FW_ASSERT(!(m.readonly && m.dirty));
        if (m.owner) {
            aliases++;
            FW_ASSERT(++mine[m.owner] <= PMOUNT_PROCESS_SHARE);                // T3
        }
    }
    FW_ASSERT(aliases <= PMOUNT_ALIAS_MAX);                                    // T3
    static const pmount_slot zero{};
    for (int i = pmounts; i < PMOUNT_SLOTS; i++)                               // T1
        FW_ASSERT(memcmp(&pmount[i], &zero, sizeof zero) == 0);
#endif
}

namespace {

// The mount point matches the text exactly (the root stored as "" matches "/").
bool mount_point_is(const pmount_slot& m, const char* np) {
    const char* mp = cstr(m.mount_point);
    if (strcmp(mp, np) == 0) return true;
    return mp[0] == 0 && strcmp(np, "/") == 0;
}

void free_mount(pmount_slot& m) {
    destroy_buffer(m.mount_point);
    destroy_buffer(m.origin);
    memset(&m, 0, sizeof m);
}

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
    pmount_table_check();
    return &m;
}

// Text with one trailing '/' dropped.
std::string without_trailing_slash(const char* s) {
    std::string t = s ? s : "";
    if (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

// Text after '#' only ever reaches a host name or a RAM entry when it is made
// of path characters.
bool path_tail_is_safe(const char* np) {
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

int64_t host_path_parts(std::string_view p) { return std::count(p.begin(), p.end(), '/') + 1; }

// realpath, charged per part walked. errno tells why it failed.
bool real_path(const std::string& p, std::string& out) {
    spend_cpu(host_path_parts(p) * CYCLES_PER_HOST_PART);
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
        if (real_roots.size() > 256) real_roots.clear();
        real_roots[root] = rroot;
    }
    const std::string whole = host_path;
    std::string real;
    if (!real_path(whole, real)) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Ends of the shorter prefixes, each just before a '/'.
        std::vector<size_t> ends;
        for (size_t i = 1; i < whole.size(); i++)
            if (whole[i] == '/') ends.push_back(i);
        // Find the longest prefix that resolves: lo resolves (or is -1), hi does not.
        ptrdiff_t lo = -1, hi = (ptrdiff_t)ends.size();
        std::string lo_real, r;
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
        if (lo < 0) return false;
        real = lo_real;
    }
    if (rroot == "/") return true;
    return real == rroot || (real.size() > rroot.size() && real.compare(0, rroot.size(), rroot) == 0 &&
                             real[rroot.size()] == '/');
}

}  // namespace

// ---- tables ---------------------------------------------------------------

void pfile_init() {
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
    wait_write_backs(nullptr);  // reported while their mounts still exist
    pdisk_tables_check();
    for (auto& s : pfile)
        if (s.kind != PFILE_KIND_FREE) clear_slot(s);
    for (int i = 0; i < pmounts; i++) free_mount(pmount[i]);
    pmounts = 0;
    pending_prune = 0;
    block_automounting = 0;
    storage_once_reset();
    pdisk_tables_check();
}

void pfile_shutdown() {
    pfile_reset();
    next_pfile_index = -1;
}

int pfile_drop_host_writes(uint64_t owner) {
    int n = 0;
    for (auto& s : pfile) {
        if (s.kind != PFILE_KIND_HOST || !s.stream) continue;
        if (owner != 0 && s.owner != owner) continue;
        clear_slot(s);
        n++;
    }
    pdisk_tables_check();
    return n;
}

int pdisk_count_slots_by_kind(uint32_t kind) {
    if (kind == PFILE_KIND_FREE) return PFILE_SLOTS - used_slots;
    int n = 0;
    for (const auto& s : pfile) n += s.kind == kind;
    return n;
}

int64_t ram_disk_bytes() { return ram_bytes; }

bool host_write_allowed(int64_t n) {
    static const int64_t max = env_bound("FERNWICK_HOST_WRITE_MAX", HOST_WRITE_MAX);
    if (n < 0) n = 0;
    if (host_written + n > max) {
        storage_tell_once(ONCE_HOST_WRITE_LIMIT, 0,
                         "** host write limit reached (%lld bytes this run); nothing more is written\n", (long long)max);
        return false;
    }
    host_written += n;
    return true;
}

void host_write_refund(int64_t n) {
    if (n > 0) host_written = n < host_written ? host_written - n : 0;
}

int pdisk_ram_entries_of(uint64_t owner) {
    auto it = ram_by_owner.find(owner);
    return it == ram_by_owner.end() ? 0 : it->second;
}

int get_empty_pfile_slot() { return get_empty_pfile_slot_for(nullptr); }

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
    for (int t = 0; t < PFILE_SLOTS; t++) {
        int i = (next_pfile_index + 1 + t) % PFILE_SLOTS;
        if (pfile[i].kind == PFILE_KIND_FREE) {
            next_pfile_index = i;
            return i;
        }
    }
    return -1;
}

namespace {

// The origin of the normalised path np, which it takes and frees.
buffer* origin_of_normalised(buffer* np, int* kind, int skip_exact) {
    const char* p = cstr(np);

    int best = -1, best_depth = -1, exact = -1;
    for (int i = 0; i < pmounts; i++) {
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
    if (kind) *kind = (int)m.kind;
    destroy_buffer(np);
    return out;
}

}  // namespace

buffer* find_origin(const char* path, int* kind, int skip_exact) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return create_buffer_2(0, PDISK_TAG);
    return origin_of_normalised(np, kind, skip_exact);
}

buffer* resolve_and_mount(const char* path, int* kind, int skip_exact) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return create_buffer_2(0, PDISK_TAG);
    if (!block_automounting && np->len > 1) automount_p_path(cstr(np));
    return origin_of_normalised(np, kind, skip_exact);
}

int mount_host_path(const char* mount_point, const char* host_folder) {
    std::string mp = without_trailing_slash(mount_point);
    std::string hf = without_trailing_slash(host_folder);
    return append_mount(MOUNT_KIND_HOST, mp.c_str(), hf.c_str(), 0) ? 0 : -1;
}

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
    buffer* origin = resolve_and_mount(target, &kind, 0);
    last_error = "";
    pmount_slot* m = nullptr;
    // An illegal or unresolvable target must not become a mount of the host root.
    if (origin->len > 0 && kind != 0) m = append_mount((uint32_t)kind, cstr(np), cstr(origin), 0);
    if (m) m->owner = owner;
    pmount_table_check();  // T3 with the owner set
    destroy_buffer(origin);
    destroy_buffer(np);
    return m;
}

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

pfile_slot* get_ram_file_by_name(const char* origin) {
    if (!origin) return nullptr;
    auto it = ram_index.find(origin);
    return it == ram_index.end() ? nullptr : &pfile[it->second];
}

pfile_slot* get_ram_file_by_index(int index) {
    if (index < 0 || index >= PFILE_SLOTS || pfile[index].kind != PFILE_KIND_RAM) return nullptr;
    return &pfile[index];
}

int ram_path_is_inside_origin(const char* path, const char* origin, int accept_equal) {
    if (!path || !origin) return 0;
    size_t n = strlen(origin);
    if (strncmp(path, origin, n) != 0) return 0;
    if (path[n] == 0) return accept_equal ? 1 : 0;
    if (path[n] == '/') return 1;
    // The origin "/" holds every absolute path.
    return n > 0 && origin[n - 1] == '/' ? 1 : 0;
}

int remove_trailing_slash(buffer* b) {
    if (!b) return 0;
    if (b->len > 0 && b->data[b->len - 1] == '/') {
        b->len--;
        if (b->pos > b->len) b->pos = b->len;
        to_cstr(b);
    }
    return b->len;
}
