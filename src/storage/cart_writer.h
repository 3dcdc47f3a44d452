// Host writes away from the frame thread. Cartridge write-back: the frame thread lists a
// cartridge folder's entries (names, and where their bytes are), one worker
// thread copies the bytes out of the RAM files, packs the copy as a text or
// ROM cartridge and writes it to the host file through a temporary file
// renamed over the old one, and the frame thread collects how each write
// ended. Until a write's copy is made, the frame thread frees no RAM file
// bytes it lists (cart_writer_release waits for the copy). Writes run one at
// a time in the order they were handed over; a newer write of the file last
// in the queue, not yet begun, replaces it. Plain files: the frame thread
// writes the temporary file, the worker syncs it and renames it over the old
// file in the same order as the cartridges.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

struct cart_write;

// What became of one write.
struct cart_write_result {
    std::string mount_point;  // the cartridge as scripts name it
    std::string host_path;    // its file
    std::string key;          // host_path_key of its file
    int64_t charged = 0;      // host-write bytes counted for it when handed over
    int64_t written = 0;      // bytes the file holds now (0 unless ok)
    bool ok = false;
    bool replaced = false;    // a newer write of the same file took its place
    std::string why;          // what failed, when not ok
    bool commit = false;      // a plain file's commit
    std::string copy_path;    // the host's file had changed: the machine's copy went here
    std::string stamp;        // the file's stamp after a write to it
};

// Frame thread. Lists the entries below folder_origin for a write of the
// given cartridge kind (FWC_KIND_TEXT or FWC_KIND_ROM) to host_path, with the
// file mode the write should give it. NULL when the entries can not be packed
// in that form (said as the writers say it). *bound gets the most bytes the
// file may take, *bytes the bytes of its entries.
cart_write* cart_write_take(const char* mount_point, const char* host_path, int kind, mode_t mode,
                            const char* folder_origin, int64_t* bound, int64_t* bytes);
// The stamp (host_file_stamp) the file must still have for the write to
// replace it, and the copy to write instead when it has not (empty: a new
// name beside it).
void cart_write_expect(cart_write* w, const std::string& stamp, const std::string& copy_path);
// Frees a write that was never handed over.
void cart_write_drop(cart_write* w);
// Hands a write to the worker (started on first use), with the bytes counted
// for it; the worker owns it from here.
void cart_writer_queue(cart_write* w, int64_t charged);
// Hands over a plain file's commit: fd is its temporary file temp, written
// whole; the worker syncs it, closes fd and renames temp over the file
// host_path names (path names it for scripts).
void cart_writer_queue_commit(const char* path, const char* host_path, int fd, const std::string& temp);
// Writes handed over and not yet collected (frame thread: a cheap test).
int cart_writer_outstanding();
// Whether a write handed over and not yet collected goes to host_path or to a
// file below it (any write for NULL), or, by mount point, to that cartridge.
bool cart_writer_busy(const char* host_path);
bool cart_writer_busy_mount(const char* mount_point);
// Blocks until no write to host_path or below it (none at all for NULL) is
// waiting or running.
void cart_writer_wait(const char* host_path);
// Takes the oldest finished write's result; false when none is left.
bool cart_writer_collect(cart_write_result* out);
// Frame thread, before RAM file bytes are freed: waits while a write handed
// over still has to copy them. Returns at once when no copy is waiting.
void cart_writer_release(const uint8_t* data);
// Finishes every write handed over and ends the worker; results stay to be
// collected, and a later write starts it again.
void cart_writer_stop();
