// Cartridge mounts: automounting a path that runs through a cartridge file,
// marking mounts dirty, writing them back and pruning clean ones.
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "base/buffer.h"
#include "base/cpu.h"
#include "base/fw_assert.h"
#include "storage/cart_writer.h"
#include "storage/fwc_cart.h"
#include "storage/host_replace.h"
#include "storage/pdisk.h"
#include "storage/pdisk_internal.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"

namespace {

constexpr const char* CART_MOUNT_ROOT = "/ram/mount";
constexpr uint32_t WRITE_BACK_DELAY = 300;
constexpr uint32_t WRITE_BACK_RETRY = 5000;
constexpr int PRUNE_ABOVE = 2040;
constexpr int MOUNTS_FATAL = 2046;

int read_text_cart(const char* folder, buffer* b) { return populate_ram_folder_from_fwc_buffer(folder, b) ? 0 : -1; }
int write_text_cart(buffer* out, const char* origin) { return write_fwc_from_ram_files(out, origin, 0); }
int read_png_cart(const char* folder, buffer* b) { return populate_ram_folder_from_fwc_png_buffer(folder, b); }

// By fwc_kind; ROM cartridges are read and written by pdisk_rom.cpp.
fwc_cart_codec cart_codecs[4] = {
    {nullptr, nullptr}, {read_text_cart, write_text_cart}, {nullptr, nullptr},
    {read_png_cart, write_fwc_png_from_ram_files},
};

// The kinds whose reader and writer are set through fwc_set_cart_codec.
inline bool has_codec(int kind) { return kind == FWC_KIND_TEXT || kind == FWC_KIND_PNG; }

inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }

// Whether the readers met a loss since the last cartridge began to unpack,
// and the first one met.
int read_losses = 0;
std::string first_loss;

// Cartridge files that could not be read, by path, with the stamp their file
// had then: they are not read again until the file changes.
std::unordered_map<std::string, std::string> refused_carts;
constexpr size_t REFUSED_CARTS_MAX = 1024;

// What identifies the current contents of the file at path: size, times and
// inode of a host file, length and hash of a RAM file. Empty when missing.
std::string cart_stamp(const std::string& path) {
    int kind = 0;
    buffer* o = find_origin(path.c_str(), &kind, 0);
    std::string st;
    if (o->len > 0 && kind == MOUNT_KIND_HOST) {
        struct stat s;
        if (stat(cstr(o), &s) == 0) {
            char t[128];
            snprintf(t, sizeof t, "h%lld:%lld:%lld:%lld:%lld", (long long)s.st_size, (long long)s.st_mtim.tv_sec,
                     (long long)s.st_mtim.tv_nsec, (long long)s.st_ctim.tv_nsec, (long long)s.st_ino);
            st = t;
        }
    } else if (o->len > 0 && kind == MOUNT_KIND_RAM) {
        pfile_slot* f = get_ram_file_by_name(cstr(o));
        if (f && !(f->flags & PFILE_FLAG_FOLDER) && f->contents) {
            const std::string_view v((const char*)f->contents->data, (size_t)f->contents->len);
            st = "r" + std::to_string(v.size()) + ":" + std::to_string(std::hash<std::string_view>{}(v));
        }
    }
    destroy_buffer(o);
    return st;
}

// Host cartridge files as the machine last read or wrote them, by the file
// a write replaces: a write-back checks that the file is still that one,
// and once it was changed on the host, the machine's copy goes to `copy`.
struct cart_host_state {
    std::string stamp;
    std::string copy;
};
std::unordered_map<std::string, cart_host_state> cart_hosts;
constexpr size_t CART_HOSTS_MAX = 4096;

// Records the stamp of the host file behind the cartridge at mp before it
// is read (a write to it under way first ends).
void note_cart_read(const std::string& mp) {
    int where = 0;
    buffer* o = find_origin(mp.c_str(), &where, 1);
    if (o->len > 0 && where == MOUNT_KIND_HOST) {
        wait_write_backs(cstr(o));
        const std::string target = host_write_target(cstr(o));
        if (cart_hosts.size() >= CART_HOSTS_MAX) cart_hosts.clear();
        cart_hosts[target] = {host_file_stamp(target.c_str()), {}};
    }
    destroy_buffer(o);
}

inline bool held() { return (storage_hooks.app_flags() & STORAGE_APP_HOLD) != 0; }
inline bool automount_off() { return (storage_hooks.app_flags() & STORAGE_APP_NO_AUTOMOUNT) != 0; }

// A cartridge's own mount (made by the storage, owner 0); a script's mount
// onto a cartridge's folder is an alias of it and never takes its files along.
inline bool is_cart_mount(const pmount_slot& m) {
    return m.owner == 0 && strncmp(cstr(m.origin), "/ram/mount/", 11) == 0;
}

// What only the system may change: its scripts and the person's settings.
constexpr const char* SYSTEM_PLACES[] = {"/system", "/appdata/system"};

// a is b, or a folder that holds b ("/" holds everything).
bool path_holds(const std::string& a, const char* b) {
    const size_t n = a.size();
    if (a == "/") return true;
    return strncmp(b, a.c_str(), n) == 0 && (b[n] == 0 || b[n] == '/');
}

inline bool due_now(const pmount_slot& m, uint32_t now) { return (int32_t)(now - (uint32_t)m.due) >= 0; }

// The key of a mount's once-only messages.
uint64_t mount_key(const pmount_slot& m) { return std::hash<std::string_view>{}(cstr(m.mount_point)); }

void remove_mount_at(int i) {
    storage_once_forget(ONCE_READONLY_CART, mount_key(pmount[i]));
    destroy_buffer(pmount[i].mount_point);
    destroy_buffer(pmount[i].origin);
    memmove(&pmount[i], &pmount[i + 1], sizeof(pmount_slot) * (size_t)(pmounts - i - 1));
    pmounts--;
    memset(&pmount[pmounts], 0, sizeof(pmount_slot));
    pmount_table_check();  // T1: the tail moved down, the freed slot is wiped
}

// A cartridge kind can be mounted only when it can also be written back.
bool cart_kind_supported(int kind) {
    if (kind == FWC_KIND_ROM) return true;
    if (has_codec(kind)) return cart_codecs[kind].write != nullptr;
    return false;
}

pmount_slot* find_mount(const std::string& mount_point) { return get_mount_by_mount_point(mount_point.c_str(), 0); }

// Keeps a mount's changes after its write-back failed, to be tried again later.
void write_back_later(const std::string& mp) {
    if (pmount_slot* again = find_mount(mp)) {
        if (!again->dirty) again->due = (uint64_t)(uint32_t)(storage_hooks.time_ms() + WRITE_BACK_RETRY);
        again->dirty = 1;
    }
}

// Where the cartridge file at mp lives, when that is a host file the writer
// thread may replace: a text cartridge with the usual writer, or a ROM one.
bool host_cart_file(const std::string& mp, int kind, std::string* host_path) {
    if (kind != FWC_KIND_ROM && !(kind == FWC_KIND_TEXT && cart_codecs[kind].write == write_text_cart)) return false;
    int where = 0;
    buffer* o = find_origin(mp.c_str(), &where, 1);
    const bool host = o->len > 0 && where == MOUNT_KIND_HOST;
    if (host) *host_path = cstr(o);
    destroy_buffer(o);
    return host;
}

// Hands the write-back of a cartridge kept in a host file to the writer
// thread: nothing is copied or packed here. false when nothing could be
// handed over (the file is then left as it was).
bool write_back_to_host(const std::string& mp, const std::string& origin, int kind, const std::string& host) {
    if (pdisk_internal::is_host_dir(host.c_str())) return false;
    int64_t bound = 0, bytes = 0;
    cart_write* w = cart_write_take(mp.c_str(), host.c_str(), kind, pdisk_internal::host_write_mode(host.c_str()),
                                    origin.c_str(), &bound, &bytes);
    if (!w) return false;
    if (!host_write_allowed(bound)) {
        cart_write_drop(w);
        return false;
    }
    auto it = cart_hosts.find(host_write_target(host.c_str()));
    if (it != cart_hosts.end()) cart_write_expect(w, it->second.stamp, it->second.copy);
    spend_cpu(bytes / 8);
    cart_writer_queue(w, bound);
    return true;
}

// Packs the folder into the cartridge file at mount_point; a host file is
// written by the writer thread, which reports how it went later. false when
// nothing could be written (the cartridge file is then left as it was).
bool write_back_core(const std::string& mp, const std::string& origin) {
    const int kind = fwc_path_kind(mp.c_str());
    std::string host;
    if (host_cart_file(mp, kind, &host)) {
        const bool ok = write_back_to_host(mp, origin, kind, host);
        if (!ok) storage_tellf("** could not write back cartridge %s\n", mp.c_str());
        return ok;
    }
    buffer* packed = create_buffer_2(4096, 0);
    int r = -1;
    if (kind == FWC_KIND_ROM) r = write_fwc_rom_from_ram_files(packed, origin.c_str(), 0);
    else if (has_codec(kind) && cart_codecs[kind].write) r = cart_codecs[kind].write(packed, origin.c_str());
    else r = 1;  // not a cartridge: nothing to write
    bool ok = r != -1;
    if (r == 0) {
        pfile_slot* f = pfopen(mp.c_str(), "wf");
        if (f && f->contents && f->contents->len == 0) {
            // The packed text becomes the file's contents as it is: a large
            // cartridge is not copied once more.
            destroy_buffer(f->contents);
            f->contents = packed;
            packed = nullptr;
            ok = pfclose(f) == 0;
        } else if (f) {
            bwrite(packed->data, 1, packed->len, f->contents);
            ok = pfclose(f) == 0;
        } else {
            ok = false;
        }
    }
    if (!ok) storage_tellf("** could not write back cartridge %s\n", mp.c_str());
    destroy_buffer(packed);
    return ok;
}

// Writes one mount back. The mount is marked clean first (a change made while
// it is written marks it dirty again), and the table is left as it was.
bool flush_core(pmount_slot& m) {
    const std::string mp = cstr(m.mount_point);
    const std::string origin = cstr(m.origin);
    m.dirty = 0;
    m.due = 0;
    if (m.readonly) return true;  // its file stays as it was
    block_early_clearing++;
    const bool ok = write_back_core(mp, origin);
    block_early_clearing--;
    if (!ok) write_back_later(mp);
    return ok;
}

// Reports the write-backs the writer thread has finished: history for what
// was written, the failures said and their mounts kept dirty.
// The last plain file whose commit failed, until a close that waited asks.
std::string failed_commit;

void settle_write_backs() {
    cart_write_result r;
    while (cart_writer_collect(&r)) {
        host_write_refund(r.charged - r.written);
        if (r.replaced) continue;
        if (r.commit) {
            if (!r.ok) {
                storage_tellf("** could not write file: %s (%s)\n", r.host_path.c_str(), r.why.c_str());
                failed_commit = r.host_path;
                continue;
            }
            // The machine replaced a cartridge file itself: its own file now.
            auto it = cart_hosts.find(host_write_target(r.host_path.c_str()));
            if (it != cart_hosts.end()) it->second.stamp = host_file_stamp(it->first.c_str());
            storage_hooks.history_event(0, r.mount_point.c_str(), r.host_path.c_str());
            continue;
        }
        if (r.ok && !r.copy_path.empty()) {
            auto it = cart_hosts.find(host_write_target(r.host_path.c_str()));
            if (it != cart_hosts.end()) {
                if (it->second.copy != r.copy_path)
                    storage_tellf("** cartridge %s changed on the host: kept %s; the machine's copy is %s\n",
                                  r.mount_point.c_str(), r.host_path.c_str(), r.copy_path.c_str());
                it->second.copy = r.copy_path;
            }
            continue;
        }
        if (r.ok) {
            auto it = cart_hosts.find(host_write_target(r.host_path.c_str()));
            if (it != cart_hosts.end()) it->second.stamp = r.stamp;
            storage_hooks.history_event(0, r.mount_point.c_str(), r.host_path.c_str());
            continue;
        }
        storage_tellf("** could not write file: %s (%s)\n", r.host_path.c_str(), r.why.c_str());
        storage_tellf("** could not write back cartridge %s\n", r.mount_point.c_str());
        write_back_later(r.mount_point);
    }
}

}  // namespace

void fwc_read_loss(const char* why) {
    if (read_losses == 0) first_loss = why ? why : "";
    read_losses = 1;
}

pmount_slot* mount_holding_origin(const char* origin) {
    if (!origin) return nullptr;
    int best = -1, best_depth = -1;
    for (int i = 0; i < pmounts; i++) {
        const char* o = cstr(pmount[i].origin);
        int d = get_path_parent_match_depth(o[0] ? o : "/", origin);
        if (d > best_depth) {
            best_depth = d;
            best = i;
        }
    }
    return best < 0 ? nullptr : &pmount[best];
}

int origin_is_readonly(const char* origin) {
    pmount_slot* m = mount_holding_origin(origin);
    if (!m || !m->readonly) return 0;
    storage_tell_once(ONCE_READONLY_CART, mount_key(*m), "** read-only cartridge (it did not read completely): %s\n",
                     cstr(m->mount_point));
    return 1;
}

void fwc_set_cart_codec(fwc_kind kind, const fwc_cart_codec& codec) {
    if (has_codec(kind)) cart_codecs[kind] = codec;
}

pmount_slot* mount_fwc_path(const char* path) {
    if (!path) return nullptr;
    if (pmount_slot* m = get_mount_by_mount_point(path, 0)) return m;
    if (automount_off()) return nullptr;
    const int kind = fwc_path_kind(path);
    if (!cart_kind_supported(kind)) return nullptr;
    std::string cart;
    if (!normalised_path(path, &cart)) return nullptr;

    // A cartridge inside another one needs the outer one mounted first.
    if (!block_automounting) {
        automount_p_path(cart.c_str());
        if (pmount_slot* m = find_mount(cart)) return m;
    }

    automount_block no_automount;

    // Cartridges unpack only into RAM.
    int root_kind = 0;
    buffer* root = find_origin(CART_MOUNT_ROOT, &root_kind, 0);
    const bool ram_root = root->len > 0 && root_kind == MOUNT_KIND_RAM;
    destroy_buffer(root);
    if (!ram_root) return nullptr;

    // A file that could not be read is not read again until it changes.
    const std::string stamp = cart_stamp(cart);
    {
        auto it = refused_carts.find(cart);
        if (it != refused_carts.end()) {
            if (!stamp.empty() && it->second == stamp) return nullptr;
            refused_carts.erase(it);
        }
    }
    // Inside a read-only cartridge a cartridge is read-only too: its file
    // could not be written.
    bool readonly = false;
    {
        int k = 0;
        buffer* fo = find_origin(cart.c_str(), &k, 0);
        if (fo->len > 0 && k == MOUNT_KIND_RAM) {
            pmount_slot* outer = mount_holding_origin(cstr(fo));
            readonly = outer && outer->readonly;
        }
        destroy_buffer(fo);
    }

    char folder[32];
    do {
        memcpy(folder, "/ram/mount/", 11);
        for (int i = 0; i < 8; i++) folder[11 + i] = (char)('a' + ((rand() % 65536) * 26) / 65536);
        folder[19] = 0;
    } while (pdisk_directory_exists_as_mounted(folder, 1));
    pmkdir(CART_MOUNT_ROOT);
    pmkdir(folder);

    note_cart_read(cart);
    if (pfile_slot* f = pfopen(cart.c_str(), "r")) {
        // Unpack from a copy: making the new entries may clear clean mounts,
        // and with them the entry of a cartridge that sits inside another.
        buffer* data = create_buffer_from_buffer(f->contents);
        pfclose(f);
        data->pos = 0;
        int r = 0;
        read_losses = 0;
        first_loss.clear();
        if (kind == FWC_KIND_ROM) {
            // Plain text and legacy packed code unpack as main.lua.
            if (data->len > 0 && populate_ram_folder_from_fwc_rom_buffer(folder, data) < 0) {
                storage_printf("** not a rom cartridge: %s\n", cart.c_str());
                r = -1;
            }
        } else if (cart_codecs[kind].read && data->len > 0) {
            r = cart_codecs[kind].read(folder, data);
        }
        destroy_buffer(data);
        if (r != 0) {
            // Mounting it would let a write-back replace what could not be read.
            delete_ram_files_in_path(folder);
            if (!stamp.empty()) {
                if (refused_carts.size() >= REFUSED_CARTS_MAX) refused_carts.clear();
                refused_carts[cart] = stamp;
            }
            return nullptr;
        }
        if (read_losses > 0) {
            readonly = true;
            storage_tellf("** cartridge did not read completely (%s); mounted read-only: %s\n", first_loss.c_str(),
                         cart.c_str());
        }
    }

    pmount_slot* m = nullptr;
    int mkind = 0;
    buffer* origin = find_origin(folder, &mkind, 0);
    if (origin->len > 0) {
        m = find_mount(cart);
        if (!m && pmounts < PMOUNT_SLOTS) {
            m = &pmount[pmounts++];
            memset(m, 0, sizeof *m);
            m->kind = (uint32_t)mkind;
            m->mount_point = create_buffer_from_str(cart.c_str());
            m->origin = origin;
            m->readonly = readonly ? 1 : 0;
            origin = nullptr;
            pmount_table_check();
        } else if (!m) {
            storage_printf("** too many mounts; could not mount %s\n", cart.c_str());
            delete_ram_files_in_path(folder);
        }
    }
    destroy_buffer(origin);
    return m;
}

void automount_p_path(const char* path) {
    if (block_automounting || !path || strlen(path) < 2) return;
    automount_block no_automount;
    const std::string p = path;
    size_t name = 1;  // where the path's current name begins
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        // the kind is the last name's: only that is read, not the whole prefix
        const fwc_kind kind = fwc_path_kind(p.substr(name, i - name).c_str());
        name = i + 1;
        if (!cart_kind_supported(kind) || automount_off()) continue;
        const std::string prefix = p.substr(0, i);
        if (get_mount_by_mount_point(prefix.c_str(), 0)) continue;
        // as the mounts stand: the outer cartridges are mounted already, left to right
        if (pdisk_directory_exists_as_mounted(prefix.c_str(), 1)) continue;
        if (!pdisk_file_exists_as_mounted(prefix.c_str())) continue;
        mount_fwc_path(prefix.c_str());
    }
}

void mark_parent_mount_dirty(const char* origin) {
    pmount_slot* found = mount_holding_origin(origin);
    if (!found || found->readonly) return;  // T2: a read-only mount never becomes dirty
    pmount_slot& m = *found;
    if (m.due == 0) m.due = (uint64_t)(uint32_t)(storage_hooks.time_ms() + WRITE_BACK_DELAY);
    m.dirty = 1;
}

void flush_dirty_mount(pmount_slot* m, int honour_due) {
    if (!m || !m->dirty || held()) return;
    if (honour_due && !due_now(*m, storage_hooks.time_ms())) return;
    flush_core(*m);
}

void wait_write_backs(const char* host_path) {
    if (cart_writer_outstanding() == 0) return;
    if (cart_writer_busy(host_path)) cart_writer_wait(host_path);
    settle_write_backs();
}

void flush_dirty_mounts_ex(int honour_due) {
    settle_write_backs();
    // Writing a cartridge that sits inside another marks the outer one dirty;
    // when the outer one stands later in the table, an immediate flush takes
    // another pass so that nothing is left behind. A failed write is not
    // tried again within the same call.
    std::vector<std::string> failed;
    for (int pass = 0; pass < (honour_due ? 1 : 8); pass++) {
        bool wrote = false;
        for (int i = pmounts - 1; i >= 0; i--) {
            if (i >= pmounts || held()) continue;
            pmount_slot& m = pmount[i];
            if (!m.dirty) continue;
            if (honour_due && !due_now(m, storage_hooks.time_ms())) continue;
            const std::string mp = cstr(m.mount_point);
            if (std::find(failed.begin(), failed.end(), mp) != failed.end()) continue;
            if (flush_core(m)) wrote = true;
            else failed.push_back(mp);
        }
        if (!wrote) break;
    }
    // Now means written: the files are whole on the host when this returns.
    if (!honour_due) wait_write_backs(nullptr);
}

bool pdisk_internal::take_commit_failure(const char* host_path) {
    const bool failed = failed_commit == host_path;
    failed_commit.clear();
    return failed;
}

void hand_over_dirty_mounts() {
    // A cartridge written within the frame replaces its host file through
    // here again: the mounts dirty then are being handed over already.
    static bool handing = false;
    if (handing || held()) return;
    handing = true;
    for (int pass = 0; pass < 8; pass++) {
        bool wrote = false;
        for (int i = pmounts - 1; i >= 0; i--) {
            if (i >= pmounts || !pmount[i].dirty) continue;
            if (flush_core(pmount[i])) wrote = true;
        }
        if (!wrote) break;
    }
    handing = false;
}

void flush_dirty_mounts_delayed() { flush_dirty_mounts_ex(1); }
void flush_dirty_mounts_immediately() { flush_dirty_mounts_ex(0); }

void delete_clean_ram_mounts() { delete_clean_ram_mounts_except(nullptr); }

void delete_clean_ram_mounts_except(const char* origin) {
    for (int i = 0; i < pmounts;) {
        const bool keep = origin && ram_path_is_inside_origin(origin, cstr(pmount[i].origin), 1);
        // A mount whose write is still under way stays: should it fail, its
        // changes are kept for the next try.
        if (!keep && !pmount[i].dirty && is_cart_mount(pmount[i]) &&
            !cart_writer_busy_mount(cstr(pmount[i].mount_point))) {
            delete_ram_files_in_path(cstr(pmount[i].origin));
            remove_mount_at(i);
        } else {
            i++;
        }
    }
}

void prune_mounts() {
    const int n = pmounts;
    const bool asked = pending_prune || (storage_hooks.app_flags() & STORAGE_APP_PRUNE);
    if (n <= PRUNE_ABOVE) {
        if (!asked || held()) return;
        pending_prune = 0;
    } else if (pending_prune && !held()) {
        pending_prune = 0;
    }
    flush_dirty_mounts_immediately();
    delete_clean_ram_mounts();
    // Said when something changed, and a table that stays full once: this
    // runs every frame while the table is nearly full.
    static int last_said = -1;
    if (pmounts != n || last_said != n) storage_printf("pruned %d -> %d mounts\n", n, pmounts);
    last_said = pmounts;
    if (pmounts >= MOUNTS_FATAL) {
        // New mounts are refused once the table is full; nothing is lost.
        if (storage_say_once(ONCE_MOUNTS_UNPRUNABLE, 0, "** too many mounts (%d); could not prune.\n", pmounts))
            print_mounts();
    } else {
        storage_once_clear(ONCE_MOUNTS_UNPRUNABLE);
    }
}

int delete_mount_point(const char* path) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    pmount_slot* found = get_mount_by_mount_point(cstr(np), 0);
    destroy_buffer(np);
    if (!found) return 0;
    const std::string mp = cstr(found->mount_point);
    if (found->dirty && !held()) flush_core(*found);
    pmount_slot* m = find_mount(mp);
    if (!m) return 1;
    if (is_cart_mount(*m)) delete_ram_files_in_path(cstr(m->origin));
    remove_mount_at((int)(m - pmount));
    return 1;
}

// Whether path is a mount point, holds one, or is a folder the system keeps
// (its scripts, the folders that cartridges unpack into): deleting it would
// take away what every later file access relies on. A cartridge file is not
// protected: deleting it also ends its mount.
// The origin of a place as resolution gives it, from the mount table alone:
// a place is a plain folder name, with no host link to follow, so every
// store need not walk the host for it.
static std::string place_origin(const char* place, uint32_t* kind) {
    int best = -1, best_depth = -1;
    for (int i = 0; i < pmounts; i++) {
        const int d = get_path_parent_match_depth(cstr(pmount[i].mount_point), place);
        if (d > best_depth) {
            best_depth = d;
            best = i;
        }
    }
    if (best < 0) return {};
    const pmount_slot& m = pmount[best];
    *kind = m.kind;
    std::string o = cstr(m.origin);
    const size_t n = (size_t)m.mount_point->len;
    if (n < strlen(place)) o += place + n;
    return o;
}

// Where a host path leads: every link on it followed, also a link whose
// target does not exist yet (writing through it would make that target), and
// "." and ".." taken as the host takes them. False when the links go round
// or nest too deeply.
static bool host_path_leads_to(const std::string& path, std::string* out) {
    constexpr int LINKS_MAX = 40;
    std::vector<std::string> todo;  // components still to walk, the next last
    auto push_parts = [&todo](const std::string& text) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i <= text.size()) {
            size_t j = text.find('/', i);
            if (j == std::string::npos) j = text.size();
            if (j > i) parts.push_back(text.substr(i, j - i));
            i = j + 1;
        }
        for (size_t k = parts.size(); k-- > 0;) todo.push_back(parts[k]);
    };
    std::string at;  // resolved so far: "" is the root
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        push_parts(path);
        push_parts(cwd);
    } else {
        push_parts(path);
    }
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            const size_t k = at.rfind('/');
            at.resize(k == std::string::npos ? 0 : k);
            continue;
        }
        const std::string next = at + "/" + part;
        struct stat st;
        if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > LINKS_MAX) return false;
            char target[4096];
            const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0) return false;
            target[n] = 0;
            if (target[0] == '/') at.clear();
            push_parts(target);
            continue;
        }
        at = next;
    }
    *out = at.empty() ? "/" : at;
    return true;
}

// skip_exact: a cartridge's mount point is its file, not its folder.
static int system_owned(const char* path, int skip_exact) {
    std::string p;
    if (!normalised_path(path, &p)) return 0;
    for (const char* place : SYSTEM_PLACES)
        if (path_holds(place, p.c_str())) return 1;
    // Reached through another name: the same origin as one of the places.
    // Without automounting, a path through a cartridge file inside a place
    // ends at that file, inside the place.
    automount_block no_automount;
    int kind = 0;
    buffer* o = find_origin(p.c_str(), &kind, skip_exact);
    int owned = 0;
    for (const char* place : SYSTEM_PLACES) {
        if (o->len == 0 || owned) break;
        uint32_t pk = 0;
        const std::string po = place_origin(place, &pk);
        if (po.empty() || (int)pk != kind) continue;
        owned = path_holds(po, cstr(o));
        // Or through a host link: where both lead decides, not their names.
        std::string to, place_to;
        if (!owned && kind == MOUNT_KIND_HOST) {
            if (!host_path_leads_to(cstr(o), &to) || !host_path_leads_to(po, &place_to)) owned = 1;
            else owned = path_holds(place_to, to.c_str());
        }
    }
    // Inside a mounted cartridge: the system's when its file is (it is
    // written back there), whatever name the cartridge was mounted by.
    std::string cart;
    if (!owned && o->len > 0 && kind == MOUNT_KIND_RAM) {
        size_t deepest = 0;
        for (int i = 0; i < pmounts; i++) {
            const char* co = cstr(pmount[i].origin);
            if (is_cart_mount(pmount[i]) && strlen(co) > deepest && path_holds(co, cstr(o))) {
                deepest = strlen(co);
                cart = cstr(pmount[i].mount_point);
            }
        }
    }
    destroy_buffer(o);
    return owned || (!cart.empty() && system_owned(cart.c_str(), 1));
}

int path_is_system_owned(const char* path) { return system_owned(path, 0); }

const char* mount_point_refusal(const char* mount_point, uint64_t owner) {
    std::string p;
    if (!normalised_path(mount_point, &p)) return nullptr;  // an illegal path mounts nothing anyway
    const char* const reserved[] = {SYSTEM_PLACES[0], SYSTEM_PLACES[1], CART_MOUNT_ROOT};
    for (const char* place : reserved)
        if (path_holds(place, p.c_str()) || path_holds(p, place)) return "the system's folder";
    if (path_is_system_owned(p.c_str())) return "the system's folder";
    for (int i = 0; i < pmounts; i++)
        if (pmount[i].owner != owner && p == cstr(pmount[i].mount_point)) return "another's mount point";
    return nullptr;
}

int delete_own_mount(const char* path, uint64_t owner) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    pmount_slot* m = get_mount_by_mount_point(cstr(np), 0);
    destroy_buffer(np);
    if (!m || !owner || m->owner != owner) return 0;
    remove_mount_at((int)(m - pmount));
    return 1;
}

int release_own_mounts(uint64_t owner) {
    if (!owner) return 0;
    int n = 0;
    for (int i = 0; i < pmounts;) {
        if (pmount[i].owner == owner) {
            remove_mount_at(i);
            n++;
        } else {
            i++;
        }
    }
    if (n) storage_once_forget(ONCE_PROCESS_MOUNTS, owner);
    return n;
}

int path_is_protected(const char* path) {
    std::string p;
    if (!normalised_path(path, &p)) return 0;
    // a is b, or a folder that holds b.
    auto holds = [](const std::string& a, const char* b) {
        const size_t n = a.size();
        if (a == "/") return true;
        return strncmp(b, a.c_str(), n) == 0 && (b[n] == 0 || b[n] == '/');
    };
    for (int i = 0; i < pmounts; i++)
        if (!is_cart_mount(pmount[i]) && holds(p, cstr(pmount[i].mount_point))) return 1;
    if (holds("/system", p.c_str()) || holds(CART_MOUNT_ROOT, p.c_str())) return 1;
    if (find_mount(p)) return 0;  // a cartridge file
    int kind = 0;
    buffer* o = find_origin(p.c_str(), &kind, 0);
    int prot = 0;
    if (o->len > 0 && kind == MOUNT_KIND_RAM) {
        const std::string origin = cstr(o);
        if (holds("/system", origin.c_str()) || holds(CART_MOUNT_ROOT, origin.c_str())) {
            // Reached through another name: protected as the folder itself,
            // but files inside a cartridge stay the cartridge's own.
            prot = 1;
            for (int i = 0; i < pmounts && prot; i++)
                if (is_cart_mount(pmount[i]) && origin.size() > strlen(cstr(pmount[i].origin)) &&
                    holds(cstr(pmount[i].origin), origin.c_str()))
                    prot = 0;
        }
        for (int i = 0; i < pmounts && !prot; i++)
            if (holds(origin, cstr(pmount[i].origin))) prot = 1;
    }
    destroy_buffer(o);
    return prot;
}
