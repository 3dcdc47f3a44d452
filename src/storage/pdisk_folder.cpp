// Folders: listing, making, deleting and copying.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "storage/pdisk.h"
#include "storage/pdisk_internal.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"

using namespace pdisk_internal;

// ---- folders --------------------------------------------------------------

namespace {

// This caps the names collected before sorting and removing duplicates. Any names past it are
// dropped silently.
constexpr int MAX_LISTED_NAMES = 65536;

std::string join_child(const char* folder, const char* name) {
    std::string s = folder;
    // Adds a '/' unless one is already there: "/" with "a" gives "/a", and so does "" with "a".
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
    return s;
}

bool is_mount_point(const std::string& p) { return get_mount_by_mount_point(p.c_str(), 0) != nullptr; }

}  // namespace

// Scanned names that are mount points are skipped, then re-added from the mount table, so a mount
// appears once. Folders carry a trailing '/' until the end, where it is stripped and counted. The
// result is false when the path does not resolve or the host folder will not open.
bool pflist_names(const char* path, std::vector<std::string>& names, int* folder_count) {
    names.clear();
    if (folder_count) *folder_count = 0;
    buffer* np = normalise_fernwick_path(path);
    if (!np) return false;
    int kind = 0;
    buffer* origin = resolve_and_mount(cstr(np), &kind, 0);
    const std::string listed = cstr(np);
    const std::string org = cstr(origin);
    destroy_buffer(np);
    destroy_buffer(origin);
    if (org.empty() || kind == 0) return false;

    std::vector<std::string> found;
    auto add = [&](std::string s) {
        if ((int)found.size() < MAX_LISTED_NAMES) found.push_back(std::move(s));
    };

    if (kind == MOUNT_KIND_HOST) {
        wait_write_backs(org.c_str());  // files stored and not yet in place
        DIR* d = opendir(org.c_str());
        if (!d) return false;
        while (struct dirent* e = readdir(d)) {
            // This skips hidden names, and with them "." and "..".
            if (e->d_name[0] == '.') continue;
            if (is_mount_point(join_child(listed.c_str(), e->d_name))) continue;
            bool dir = e->d_type == DT_DIR;
            // d_type is not always filled in, and a link may point to a folder, so such entries
            // are checked with stat.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) dir = is_host_dir(join_child(org.c_str(), e->d_name).c_str());
            std::string n = e->d_name;
            // A folder named like a cartridge is listed as a file.
            if (dir && fwc_path_kind(e->d_name) == FWC_KIND_NONE) n += '/';
            add(std::move(n));
        }
        closedir(d);
    } else {
        // Only direct children count: the origin must start with the prefix and hold no further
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
        // A length under 2 skips the root mount. A mount point with no extension is listed as a
        // folder.
        if (strlen(mp) < 2 || strncmp(mp, mprefix.c_str(), mprefix.size()) != 0) continue;
        const char* rest = mp + mprefix.size();
        if (!*rest || strchr(rest, '/')) continue;
        std::string n = rest;
        if (!get_ext(mp)[0]) n += '/';
        add(std::move(n));
    }

    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return compare_str_item(a.c_str(), b.c_str()) < 0; });
    int folders = 0;
    for (size_t i = 0; i < found.size(); i++) {
        // Only adjacent duplicates are dropped after the sort, so "x" and "x/" both stay and give
        // two entries named "x".
        if (i > 0 && found[i] == found[i - 1]) continue;
        std::string n = found[i];
        if (!n.empty() && n.back() == '/') {
            n.pop_back();
            folders++;
        }
        names.push_back(std::move(n));
    }
    if (folder_count) *folder_count = folders;
    return true;
}

// Returns 0 on success. It returns 1 for a bad path, an existing RAM entry or an unresolved path,
// -1 when host mkdir fails, and 2 for a read-only cartridge or a full table.
int pmkdir(const char* path) {
    std::string p;
    if (!normalised_path(path, &p)) return 1;

    // While a cartridge is being unpacked (automounting blocked) a folder
    // entry named like a cartridge is a plain folder: mounting it would put
    // entries outside the folder being unpacked.
    if (fwc_path_kind(p.c_str()) != FWC_KIND_NONE && !block_automounting) {
        pmount_slot* m = get_mount_by_mount_point(p.c_str(), 0);
        // A cartridge path is mounted and marked due 300 ms later. It returns 0 even when nothing
        // could be mounted.
        if (!m && !(storage_hooks.app_flags() & STORAGE_APP_NO_AUTOMOUNT)) m = mount_fwc_path(p.c_str());
        if (m) {
            m->dirty = 1;
            m->due = (uint64_t)storage_hooks.time_ms() + 300;
        }
        return 0;
    }

    int kind = 0;
    buffer* origin = resolve_and_mount(p.c_str(), &kind, 0);
    int result = 1;
    if (origin->len > 0 && kind == MOUNT_KIND_HOST) {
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
                // The slot now owns the buffer, so it is set to null to keep the destroy below
                // from freeing it.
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

// Clears every RAM slot inside the origin and returns how many were cleared.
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
    std::string p;
    if (!normalised_path(path, &p)) return 0;

    // A deleted mount point counts as removed, unless the origin is a read-only RAM one.
    int removed = delete_mount_point(p.c_str());
    int kind = 0;
    buffer* origin = find_origin(p.c_str(), &kind, 0);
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
        // Every write made before this reaches the disk first: a file copied
        // into a cartridge and then deleted here is never in neither place.
        hand_over_dirty_mounts();
        wait_write_backs(nullptr);
        // unlink removes a file, and rmdir removes only an empty folder.
        if (unlink(hp) == 0 || rmdir(hp) == 0) {
            removed = 1;
            storage_hooks.history_event(1, p.c_str(), hp);
        }
    }
    destroy_buffer(origin);
    return removed;
}

// Returns the bytes written, or 0 when nothing was copied or the destination failed to close.
// Copying a file onto itself returns its size.
int64_t fcopy(const char* source, const char* destination) {
    buffer* ns = normalise_fernwick_path(source);
    buffer* nd = normalise_fernwick_path(destination);
    if (!ns || !nd) {
        destroy_buffer(ns);
        destroy_buffer(nd);
        return 0;
    }
    int ks = 0, kd = 0;
    buffer* os = resolve_and_mount(cstr(ns), &ks, 0);
    buffer* od = resolve_and_mount(cstr(nd), &kd, 0);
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
            // A failed close, such as a full RAM disk, counts the copy as nothing.
            if (pfclose(fd) != 0) copied = 0;
        }
        destroy_buffer(data);
    }
    destroy_buffer(ns);
    destroy_buffer(nd);
    return copied;
}

