// Files: opening, reading, writing and closing RAM and host entries, whole
// host files written through a temporary file, and existence checks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/cpu.h"
#include "storage/cart_writer.h"
#include "storage/host_replace.h"
#include "storage/pdisk.h"
#include "storage/pdisk_internal.h"
#include "storage/storage_env.h"
#include "storage/storage_say.h"

using namespace pdisk_internal;

// Uses stat, so a link to a folder counts as a folder. Any stat failure, including a missing path,
// gives false.
bool pdisk_internal::is_host_dir(const char* host_path) {
    struct stat st;
    return stat(host_path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// This is the size of each fread when a host file is loaded in pfopen, and also the starting
// capacity of the loaded buffer.
constexpr int64_t HOST_CHUNK = 16384;
// In 'm' mode, reading stops once at least this many bytes are held. With 16384-byte chunks, a
// 200000-byte file stops after four chunks, at exactly 65536 bytes.
constexpr int64_t METADATA_READ = 65536;
// Charged through spend_cpu on every host write closed by pfclose, on top of the per-byte charge
// of len / 8.
constexpr int64_t HOST_WRITE_CYCLES = 69905;

// One static buffer is shared by every pfopen read loop. Its bytes matter only until they are
// appended to the slot's contents.
uint8_t host_chunk[HOST_CHUNK];

// Creates the temporary file that a write of host_path goes to first: beside
// the file, or beside the file a link there names.
FILE* open_host_temp(const char* host_path, buffer** temp_out) {
    std::string name;
    // The mode comes from the real target, so a replaced file keeps its permission bits. The
    // temporary file is made in the target's folder.
    const std::string target = host_write_target(host_path);
    int fd = host_temp_fd(target.c_str(), host_write_mode(target.c_str()), &name);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    // If the stream cannot wrap the descriptor, the descriptor is closed and the temporary file is
    // removed, so no stray file is left behind.
    if (!f) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    *temp_out = buf_from(name.c_str());
    return f;
}

// Writes the data to the open temporary file and hands it to the writer
// thread, which syncs it and renames it over host_path after every write
// handed over before it (cartridge changes not yet handed over go first
// when it replaces a file).
// A failure to write is told and the old file stays; the file's history is
// recorded once it is in place.
int finish_host_write(FILE* f, const char* temp_path, const char* path, const char* host_path, const uint8_t* data,
                      int64_t len) {
    // The limit is checked before any byte is written. A refused write removes the temporary file
    // and leaves the old file untouched.
    if (!host_write_allowed(len)) {
        fclose(f);
        unlink(temp_path);
        last_error = "host write limit reached";
        return -1;
    }
    bool ok = true;
    // A zero-length write skips fwrite, so an empty temporary file still goes on to replace the
    // target.
    if (len > 0 && fwrite(data, 1, (size_t)len, f) != (size_t)len) ok = false;
    if (fflush(f) != 0 || ferror(f)) ok = false;
    // The descriptor is duplicated before fclose so the writer can still sync the file after the
    // stream is gone. It is only duplicated when every step so far succeeded.
    const int fd = ok ? dup(fileno(f)) : -1;
    if (fclose(f) != 0 || fd < 0) ok = false;
    if (!ok) {
        // fclose can fail after the dup succeeded, and then the extra descriptor must be closed
        // here.
        if (fd >= 0) close(fd);
        unlink(temp_path);
        storage_tellf("** could not write file: %s\n", host_path);
        last_error = "could not write file";
        return -1;
    }
    // A replaced file lands after the cartridge changes made before it.
    struct stat st;
    if (stat(host_path, &st) == 0) hand_over_dirty_mounts();
    // Returns 0 once the commit is queued, before the rename has happened. A later commit failure
    // is seen only through take_commit_failure, as pfclose does.
    cart_writer_queue_commit(path, host_path, fd, temp_path);
    return 0;
}

}  // namespace

// An existing file gives its own bits, including setuid, setgid and sticky. A new file gets 0666
// without the umask bits: umask 022 gives 0644. umask can only be read by setting it, so it is set
// to 0 and then put back.
mode_t pdisk_internal::host_write_mode(const char* host_path) {
    struct stat st;
    if (stat(host_path, &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The pattern goes in the path's own folder. "/a/b/c.txt" gives dir_len 5 and
// "/a/b/.fwtmp-XXXXXX". A path with no '/' gives ".fwtmp-XXXXXX" in the working folder. mkstemp
// fills in the X's and creates the file, and fchmod then applies the wanted mode.
int pdisk_internal::host_temp_fd(const char* host_path, mode_t mode, std::string* temp) {
    // The folder part (up to and including the last '/'), then the pattern.
    const char* slash = strrchr(host_path, '/');
    const size_t dir_len = slash ? (size_t)(slash - host_path) + 1 : 0;
    std::string name(host_path, dir_len);
    name += ".fwtmp-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return -1;
    fchmod(fd, mode);
    *temp = name;
    return fd;
}

// ---- files ----------------------------------------------------------------

int host_write_file_atomic(const char* host_path, const uint8_t* data, int64_t len) {
    // A folder is never replaced by a file.
    if (is_host_dir(host_path)) return -1;
    // Queued commits for this path land first, so an earlier queued write cannot land after this
    // replacement and overwrite it.
    wait_write_backs(host_path);
    if (!host_write_allowed(len)) return -1;
    // An empty reason means success. Otherwise the reason is reported and -1 is returned.
    const std::string why = host_replace_file(host_path, data, len);
    if (!why.empty()) {
        storage_tellf("** could not write file: %s (%s)\n", host_path, why.c_str());
        return -1;
    }
    return 0;
}

// Returns null when no RAM entry has this origin. A null or empty mode acts as "r", and the second
// mode character is read only when the first exists.
pfile_slot* pfopen_ram_file(const char* origin, const char* mode) {
    pfile_slot* f = get_ram_file_by_name(origin);
    if (!f) return nullptr;
    const char m0 = mode && mode[0] ? mode[0] : 'r';
    const char m1 = mode && mode[0] ? mode[1] : 0;
    // Contents are created on first use, so an entry without a buffer opens as an empty file.
    if (!f->contents) f->contents = create_buffer_2(0, PDISK_TAG);
    // Reads start at the beginning, and so do writes into a cleared buffer.
    f->contents->pos = 0;
    if (m0 == 'w' && f->contents->len > 0) {
        // Kept until the close: a write the RAM disk cannot hold leaves the
        // file as it was.
        destroy_contents(f->previous);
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
    // Cleared on entry, so pdisk_last_error reports only this call. Several failure paths below
    // return null and leave it empty.
    last_error = "";
    if (!mode || !mode[0]) mode = "r";
    const char m0 = mode[0];
    const char m1 = mode[1];
    // Only 'r' and 'w' open. The second character selects a variant: 'f' is passed on to
    // resolve_and_mount and flushes mounts before a read, 'e' only checks existence, and 'm' reads
    // a prefix.
    if (m0 != 'r' && m0 != 'w') return nullptr;

    buffer* np = normalise_fernwick_path(path);
    if (!np) return nullptr;
    int kind = 0;
    buffer* origin = resolve_and_mount(cstr(np), &kind, m1 == 'f');
    // An empty origin or kind 0 means the path did not resolve.
    if (origin->len == 0 || kind == 0) {
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }
    if (m0 == 'r' && m1 == 'f') flush_dirty_mounts_immediately();
    // A read sees every write handed over before it; a write is queued
    // behind them in the same order and need not wait.
    if (kind == MOUNT_KIND_HOST && m0 == 'r') wait_write_backs(cstr(origin));
    // Only RAM origins are checked for read-only cartridges; host paths rely on the host's own
    // permissions.
    if (m0 == 'w' && kind == MOUNT_KIND_RAM && origin_is_readonly(cstr(origin))) {
        last_error = "read-only cartridge";
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }

    // An existing RAM entry wins over the mount kind. Both buffers made here are freed because the
    // entry keeps its own origin.
    if (pfile_slot* f = get_ram_file_by_name(cstr(origin))) {
        destroy_buffer(origin);
        destroy_buffer(np);
        if (f->flags & PFILE_FLAG_FOLDER) return nullptr;
        return pfopen_ram_file(cstr(f->origin), mode);
    }
    // A RAM read of an entry that does not exist fails, while a RAM write falls through and
    // creates the entry.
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

    int slot = get_empty_pfile_slot_for(cstr(origin));
    // RAM entries get a fresh owner. Host entries start at 0, and a host write replaces that with
    // the process id below.
    const uint64_t owner = kind == MOUNT_KIND_RAM ? new_ram_owner() : 0;
    // may_make_ram_entry is called only when a slot was found and the entry is a RAM one.
    if (slot < 0 || (kind == MOUNT_KIND_RAM && !may_make_ram_entry(owner, "** too many files **"))) {
        if (slot < 0) storage_say_once(ONCE_FILE_TABLE_FULL, 0, "** too many files **\n");
        last_error = "too many files";
        destroy_buffer(origin);
        destroy_buffer(np);
        return nullptr;
    }
    pfile_slot& f = pfile[slot];
    clear_slot(f);
    f.mode[0] = m0;
    f.mode[1] = m1;
    f.path = np;
    f.origin = origin;
    f.kind = kind == MOUNT_KIND_HOST ? PFILE_KIND_HOST : PFILE_KIND_RAM;
    f.owner = owner;
    // The slot is claimed only after every field is set.
    claim_slot(f);

    if (f.kind == PFILE_KIND_HOST) {
        const char* hp = cstr(f.origin);
        if (m0 == 'w') {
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
            // The 'e' variant checks that a regular file opens, then keeps no data and charges a
            // fixed 16.
            if (m1 == 'e') {
                fclose(h);
                f.contents = create_buffer_2(0, PDISK_TAG);
                spend_cpu(16);
                return &f;
            }
            f.contents = create_buffer_2(HOST_CHUNK, PDISK_TAG);
            bool failed = false;
            // The loop ends at end of file, on an append failure, or in 'm' mode once
            // METADATA_READ is reached. A read error after partial data still fails the whole
            // open.
            for (;;) {
                size_t n = fread(host_chunk, 1, sizeof host_chunk, h);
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
            // Costs one unit per 8 bytes loaded: a 16384-byte file costs 2048.
            spend_cpu(f.contents->len / 8);
            return &f;
        }
    }
    // A new RAM file starts empty. Its bytes are counted against the RAM disk only in pfclose.
    f.contents = create_buffer_2(0, PDISK_TAG);
    return &f;
}

int64_t pfread(void* dst, int64_t size, int64_t count, pfile_slot* f) {
    if (!f || !f->contents) return 0;
    // Returns bread's count. A null slot or missing contents reads nothing.
    return bread(dst, size, count, f->contents);
}

int64_t pfwrite(const void* src, int64_t size, int64_t count, pfile_slot* f) {
    if (!f) return 0;
    // A whole file written into an empty entry gets a block of its size: growing
    // to it would zero and copy twice as much.
    const int64_t n = size > 0 && count > 0 && count <= INT32_MAX / size ? size * count : 0;
    // The buffer is replaced only while it is untouched (len 0, pos 0) and too small for n plus
    // one byte. In the example, a fresh buffer smaller than 100001 bytes is swapped for one of
    // 100000, and later writes append normally.
    if (!f->contents || (f->contents->len == 0 && f->contents->pos == 0 && (uint64_t)n + 1 > f->contents->size)) {
        destroy_contents(f->contents);
        f->contents = create_buffer_2(n, PDISK_TAG);
    }
    return bwrite(src, size, count, f->contents);
}

int pfclose(pfile_slot* f) {
    last_error = "";
    // A null or free slot closes as success.
    if (!f || f->kind == PFILE_KIND_FREE) return 0;
    int result = 0;
    if (f->kind == PFILE_KIND_HOST && f->stream) {
        const int64_t len = f->contents ? f->contents->len : 0;
        FILE* s = f->stream;
        // The stream is detached from the slot first, so the write is finished only once.
        f->stream = nullptr;
        result = finish_host_write(s, cstr(f->temp_path), cstr(f->path), cstr(f->origin),
                                   f->contents ? f->contents->data : nullptr, len);
        destroy_buffer(f->temp_path);
        f->temp_path = nullptr;
        spend_cpu(len / 8);
        spend_cpu(HOST_WRITE_CYCLES);
        // The history reads the file as written, at the time it was written.
        if (result == 0 && storage_history_on()) {
            pdisk_internal::take_commit_failure("");
            wait_write_backs(cstr(f->origin));
            if (pdisk_internal::take_commit_failure(cstr(f->origin))) {
                last_error = "could not write file";
                result = -1;
            }
        }
    }
    if (f->kind == PFILE_KIND_RAM) {
        if (f->mode[0] == 'w') {
            const int64_t len = f->contents ? f->contents->len : 0;
            spend_cpu(len / 8);
            // Uses the total as it would be with this file's new length. With a max of 1000,
            // ram_bytes 900 and counted 100, a new length of 250 gives 1050, which is over the
            // max: the kept previous version, or an empty buffer, is restored and -1 is returned.
            if (ram_bytes - f->counted + len > ram_disk_max()) {
                storage_tell_once(ONCE_RAM_DISK_FULL, 0, "** RAM disk full (%lld bytes) **\n", (long long)ram_disk_max());
                destroy_contents(f->contents);
                f->contents = f->previous ? f->previous : create_buffer_2(0, PDISK_TAG);
                f->previous = nullptr;
                f->contents->pos = 0;
                result = -1;
            } else {
                destroy_contents(f->previous);
                f->previous = nullptr;
            }
            const int64_t now_len = f->contents->len;
            // The accounting follows whatever contents remain, whether new or restored.
            ram_bytes += now_len - f->counted;
            f->counted = now_len;
            // The full warning is re-armed only below seven eighths of the max, so below 875 for a
            // max of 1000. This keeps it from repeating at the edge.
            if (ram_bytes < ram_disk_max() - ram_disk_max() / 8) storage_once_clear(ONCE_RAM_DISK_FULL);
            mark_parent_mount_dirty(cstr(f->origin));
        }
        // A RAM slot stays claimed as the file's entry, and only its open mode is cleared. Host
        // slots are released below.
        f->mode[0] = f->mode[1] = f->mode[2] = 0;
        if (result != 0) last_error = "RAM disk full";
        return result;
    }
    clear_slot(*f);
    return result;
}

// Returns 0 for an unresolved path, a folder, a missing file or an empty file, so a 0 cannot tell
// these apart. A host size waits for queued writes, so it matches what a read would see.
int64_t pfile_size(const char* path, int skip_exact) {
    int kind = 0;
    buffer* origin = resolve_and_mount(path, &kind, skip_exact);
    int64_t size = 0;
    if (origin->len > 0) {
        if (kind == MOUNT_KIND_RAM) {
            pfile_slot* f = get_ram_file_by_name(cstr(origin));
            if (f && !(f->flags & PFILE_FLAG_FOLDER) && f->contents) size = f->contents->len;
        } else if (kind == MOUNT_KIND_HOST) {
            wait_write_backs(cstr(origin));
            struct stat st;
            if (stat(cstr(origin), &st) == 0) size = st.st_size;
        }
    }
    destroy_buffer(origin);
    return size;
}

int pdisk_file_exists(const char* path) {
    // The "re" mode opens without loading host bytes. Resolving may mount cartridges along the
    // path.
    pfile_slot* f = pfopen(path, "re");
    if (!f) return 0;
    pfclose(f);
    return 1;
}

int pdisk_file_exists_as_mounted(const char* path) {
    int kind = 0;
    // find_origin mounts nothing, so only what is already mounted counts. On the host, only
    // regular files count.
    buffer* origin = find_origin(path, &kind, 0);
    int result = 0;
    if (origin->len > 0) {
        if (pfile_slot* f = get_ram_file_by_name(cstr(origin))) {
            result = !(f->flags & PFILE_FLAG_FOLDER);
        } else if (kind == MOUNT_KIND_HOST) {
            wait_write_backs(cstr(origin));  // as pfopen does
            struct stat st;
            result = stat(cstr(origin), &st) == 0 && S_ISREG(st.st_mode);
        }
    }
    destroy_buffer(origin);
    return result;
}

// A folder, found with or without mounting the cartridges along the path.
static int directory_exists(const char* path, int count_ram_mounts, bool mount) {
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    int kind = 0;
    buffer* origin = mount ? resolve_and_mount(cstr(np), &kind, 0) : find_origin(cstr(np), &kind, 0);
    int result = 0;
    if (origin->len > 0) {
        pfile_slot* f = get_ram_file_by_name(cstr(origin));
        if (f && (f->flags & PFILE_FLAG_FOLDER)) result = 1;
        else if (kind == MOUNT_KIND_HOST && is_host_dir(cstr(origin))) result = 1;
    }
    if (!result && count_ram_mounts) {
        pmount_slot* m = get_mount_by_mount_point(cstr(np), MOUNT_KIND_RAM);
        if (m) result = m->isr ? 1 : directory_exists(cstr(m->origin), 0, mount);
    }
    destroy_buffer(origin);
    destroy_buffer(np);
    return result;
}

int pdisk_directory_exists(const char* path, int count_ram_mounts) {
    return directory_exists(path, count_ram_mounts, true);
}

int pdisk_directory_exists_as_mounted(const char* path, int count_ram_mounts) {
    return directory_exists(path, count_ram_mounts, false);
}

int host_directory_exists(const char* host_path) {
    if (!host_path) return 0;
    // opendir also fails for a folder that cannot be read, unlike is_host_dir.
    DIR* d = opendir(host_path);
    if (!d) return 0;
    closedir(d);
    return 1;
}

// Prints the steps pfopen would take. Resolving may mount cartridges as a side effect, and the
// result is always 0.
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
    // mode[0] is tested first, so an empty mode never reads past its end.
    buffer* origin = resolve_and_mount(cstr(np), &kind, mode[0] && mode[1] == 'f');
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

