// The cartridge writer thread: copies of cartridge folders packed and written
// to their host files in order, one at a time, off the frame thread.
#include "storage/cart_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "storage/fwc_cart.h"
#include "storage/host_replace.h"
#include "storage/pdisk.h"
#include "storage/pdisk_internal.h"

namespace {

// Blocks this large are asked for in huge pages: copying 64 MB into fresh
// 4 KB pages costs a page fault per page, which on some hosts is most of the
// time of the copy.
constexpr size_t HUGE_PAGE = 2u << 20;
constexpr size_t HUGE_FROM = 4u << 20;

struct free_bytes {
    void operator()(uint8_t* p) const { free(p); }
};
using bytes = std::unique_ptr<uint8_t[], free_bytes>;

// n bytes, not cleared (every byte is written before it is read).
bytes big_block(size_t n) {
    if (n < HUGE_FROM) return bytes((uint8_t*)malloc(n ? n : 1));
    const size_t rounded = (n + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    uint8_t* p = (uint8_t*)aligned_alloc(HUGE_PAGE, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return bytes(p);
}

// A name beside target for the machine's copy of a file changed on the host:
// "game.fwc" gives "game-copy1.fwc", "game-copy2.fwc", ... (the first free).
std::string copy_name(const std::string& target) {
    const size_t slash = target.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = target.find('.', base);
    if (dot == std::string::npos || dot == base) dot = target.size();
    for (int i = 1; i < 10000; i++) {
        std::string c = target.substr(0, dot) + "-copy" + std::to_string(i) + target.substr(dot);
        struct stat st;
        if (lstat(c.c_str(), &st) != 0 && errno == ENOENT) return c;
    }
    return target + "-copy";
}

}  // namespace

// A write moves from waiting for its copy, to copying, to copied (waiting
// its turn), to running.
enum copy_state { NOT_COPIED, COPYING, COPIED };

struct cart_write {
    std::string mount_point;
    std::string host_path;
    std::string key;  // host_path_key(host_path)
    int kind = 0;
    mode_t mode = 0644;
    int64_t charged = 0;
    int64_t list_len = 0;                 // ROM: the uncompressed entry list
    int64_t total = 0;                    // bytes of all entries
    std::vector<std::string> names;       // the entries' names
    std::vector<fwc_rom_entry> entries;   // bytes in the RAM files until copied, then (text) in copy
    std::vector<const uint8_t*> sources;  // the RAM files' bytes (frame thread's view)
    std::vector<uint8_t> text_names;      // text: may be kept as text lines
    copy_state state = NOT_COPIED;
    bytes copy;
    // A plain file's commit: its data is in the temporary file fd already.
    int commit_fd = -1;
    std::string temp;
    // Cartridges: the stamp the host file had when read (empty: not
    // checked), and the copy a change on the host sent earlier writes to.
    std::string expect_stamp;
    std::string copy_path;
};

namespace {

// Drops a write that will never run (frame thread or worker, lock held).
void discard(cart_write* w) {
    if (w->commit_fd >= 0) {
        close(w->commit_fd);
        unlink(w->temp.c_str());
    }
    delete w;
}

}  // namespace

namespace {

struct writer_state {
    std::mutex mu;
    std::condition_variable work;  // to the worker: something to do
    std::condition_variable idle;  // to waiters: a write ended
    std::deque<cart_write*> queue;
    cart_write* running = nullptr;
    std::deque<cart_write_result> done;
    std::thread thread;
    bool stopping = false;
    bool at_exit_set = false;
    std::atomic<int> not_copied{0};  // writes whose RAM bytes are still read from
};

// Made on first use and never freed: the worker may still be finishing when
// static objects are torn down at exit.
writer_state* ws = nullptr;
int outstanding = 0;  // frame thread only

cart_write_result result_of(const cart_write& w) {
    cart_write_result r;
    r.mount_point = w.mount_point;
    r.host_path = w.host_path;
    r.key = w.key;
    r.charged = w.charged;
    r.commit = w.commit_fd >= 0;
    return r;
}

// Worker thread only: the stamp each cartridge file got from the worker's
// last write (a write handed over before that one settled still expects the
// stamp from before it), and where a file changed on the host has its copy.
std::unordered_map<std::string, std::string> written_stamps;
std::unordered_map<std::string, std::string> copies;

// Packs the copy and writes the file (worker thread).
cart_write_result run_write(cart_write& w) {
    cart_write_result r = result_of(w);
    if (w.commit_fd >= 0) {
        const int fd = w.commit_fd;
        w.commit_fd = -1;
        const std::string target = host_write_target(w.host_path.c_str());
        r.why = host_commit_temp(fd, w.temp, target);
        r.ok = r.why.empty();
        if (r.ok && written_stamps.count(target)) written_stamps[target] = host_file_stamp(target.c_str());
        return r;
    }
    if (!w.copy) {
        r.why = "out of memory";
        return r;
    }
    const int count = (int)w.entries.size();
    bytes packed;
    int64_t n = -1;
    if (w.kind == FWC_KIND_TEXT) {
        for (int i = 0; i < count; i++)
            if (w.text_names[i]) w.text_names[i] = (uint8_t)fwc_text_lines_fit(w.entries[i].data, w.entries[i].len);
        const int64_t size = fwc_text_size(w.entries.data(), w.text_names.data(), count, 0);
        packed = big_block((size_t)size);
        if (packed) n = fwc_text_pack(w.entries.data(), w.text_names.data(), count, 0, packed.get());
    } else {
        packed = big_block((size_t)fwc_rom_packed_bound(w.list_len));
        if (packed) n = fwc_rom_pack_list(w.copy.get(), w.list_len, packed.get());
    }
    w.copy.reset();
    if (n < 0) {
        r.why = packed ? "could not pack" : "out of memory";
        return r;
    }
    if (n > w.charged) {
        r.why = "larger than counted";  // never: the count is the writer's bound
        return r;
    }
    std::string target = host_write_target(w.host_path.c_str());
    // Changed on the host since it was read: the host's file stays, and the
    // machine's copy goes beside it.
    const std::string file = target;
    if (!w.expect_stamp.empty()) {
        const std::string now = host_file_stamp(file.c_str());
        auto mine = written_stamps.find(file);
        const bool same = now == w.expect_stamp || (mine != written_stamps.end() && now == mine->second);
        if (!same) {
            std::string& copy = copies[file];
            if (copy.empty()) copy = w.copy_path.empty() ? copy_name(file) : w.copy_path;
            target = copy;
            r.copy_path = target;
        }
    }
    r.why = host_replace_target(target, w.mode, packed.get(), n);
    r.ok = r.why.empty();
    r.written = r.ok ? n : 0;
    if (r.ok && r.copy_path.empty()) {
        r.stamp = host_file_stamp(target.c_str());
        written_stamps[file] = r.stamp;
        copies.erase(file);
    }
    return r;
}

// Copies the entries' bytes out of the RAM files (worker thread, while the
// frame thread leaves those bytes alone; see cart_writer_release). A ROM
// cartridge's copy is its uncompressed entry list itself.
bool copy_entries(cart_write& w) {
    if (w.kind == FWC_KIND_ROM) {
        w.copy = big_block((size_t)w.list_len);
        if (w.copy) fwc_rom_list_write(w.entries.data(), (int)w.entries.size(), w.copy.get());
        return w.copy != nullptr;
    }
    w.copy = big_block((size_t)w.total);
    if (!w.copy) return false;
    int64_t at = 0;
    for (fwc_rom_entry& e : w.entries) {
        if (e.len > 0) memcpy(w.copy.get() + at, e.data, (size_t)e.len);
        e.data = w.copy.get() + at;
        at += e.len;
    }
    return true;
}

void worker_main() {
    std::unique_lock<std::mutex> lock(ws->mu);
    for (;;) {
        ws->work.wait(lock, [] { return !ws->queue.empty() || ws->stopping; });
        if (ws->queue.empty()) return;
        // Copies come first: the frame thread may be waiting to change a file.
        cart_write* c = nullptr;
        for (cart_write* w : ws->queue)
            if (w->state == NOT_COPIED) {
                c = w;
                break;
            }
        if (c) {
            c->state = COPYING;
            lock.unlock();
            const bool copied = copy_entries(*c);
            lock.lock();
            c->state = COPIED;
            if (!copied) c->entries.clear();  // reported when it runs
            ws->not_copied--;
            ws->idle.notify_all();
            continue;
        }
        cart_write* w = ws->queue.front();
        ws->queue.pop_front();
        ws->running = w;
        lock.unlock();
        cart_write_result r = run_write(*w);
        lock.lock();
        ws->running = nullptr;
        discard(w);
        ws->done.push_back(std::move(r));
        ws->idle.notify_all();
    }
}

// A run that ends without the frame thread's last flush (an early exit)
// still finishes what was handed over, and says what failed.
void finish_at_exit() {
    cart_writer_stop();
    std::lock_guard<std::mutex> lock(ws->mu);
    for (const cart_write_result& r : ws->done)
        if (!r.ok && !r.replaced)
            fprintf(stderr, r.commit ? "** could not write file: %s (%s)\n" : "** could not write back cartridge %s (%s)\n",
                    r.mount_point.c_str(), r.why.c_str());
    ws->done.clear();
}

bool goes_to(const std::string& target, const char* path) {
    if (!path) return true;
    const size_t n = strlen(path);
    return target.compare(0, n, path) == 0 && (target.size() == n || target[n] == '/');
}

// Any write not yet collected that matches (lock held).
template <typename Match>
bool any_write(Match match) {
    for (cart_write* w : ws->queue)
        if (match(w->key, w->mount_point)) return true;
    if (ws->running && match(ws->running->key, ws->running->mount_point)) return true;
    for (const cart_write_result& r : ws->done)
        if (match(r.key, r.mount_point)) return true;
    return false;
}

// A write of the file host_path (path names it for scripts).
cart_write* new_write(const char* path, const char* host_path) {
    auto* w = new cart_write;
    w->mount_point = path;
    w->host_path = host_path;
    w->key = host_path_key(host_path);
    return w;
}

}  // namespace

cart_write* cart_write_take(const char* mount_point, const char* host_path, int kind, mode_t mode,
                            const char* folder_origin, int64_t* bound, int64_t* bytes_out) {
    if (kind != FWC_KIND_TEXT && kind != FWC_KIND_ROM) return nullptr;
    cart_write* w = new_write(mount_point, host_path);
    w->kind = kind;
    w->mode = mode;
    std::vector<fwc_rom_entry> live;
    const int flags = 0;
    if (fwc_folder_entries(folder_origin, flags, w->names, live, kind == FWC_KIND_TEXT ? &w->text_names : nullptr) !=
        0) {
        delete w;
        return nullptr;
    }
    const int count = (int)live.size();
    if (kind == FWC_KIND_ROM) {
        w->list_len = fwc_rom_list_size(live.data(), count);
        if (w->list_len < 0) {
            delete w;
            return nullptr;
        }
        *bound = fwc_rom_packed_bound(w->list_len);
    } else {
        *bound = fwc_text_size(live.data(), nullptr, count, 0);  // no entry as text: the most it can take
    }
    w->entries = live;
    for (const fwc_rom_entry& e : live) {
        w->total += e.len;
        if (e.len > 0) w->sources.push_back(e.data);
    }
    *bytes_out = w->total;
    return w;
}

void cart_write_drop(cart_write* w) { delete w; }

namespace {

// Hands a write over (lock held). A newer write of the file that is last in
// the queue and not begun takes its place; a write further back is not
// replaced, since what was queued after it must not land after the newer one.
void enqueue(cart_write* w) {
    outstanding++;
    if (w->state == NOT_COPIED) ws->not_copied++;
    if (!ws->queue.empty()) {
        cart_write* q = ws->queue.back();
        if (q->key == w->key && q->state != COPYING && (q->commit_fd >= 0) == (w->commit_fd >= 0)) {
            cart_write_result r = result_of(*q);
            r.replaced = true;
            ws->done.push_back(std::move(r));
            if (q->state == NOT_COPIED) ws->not_copied--;
            discard(q);
            ws->queue.back() = w;
            ws->work.notify_one();
            return;
        }
    }
    ws->queue.push_back(w);
    if (!ws->thread.joinable()) {
        ws->stopping = false;
        ws->thread = std::thread(worker_main);
        if (!ws->at_exit_set) {
            ws->at_exit_set = true;
            atexit(finish_at_exit);
        }
    }
    ws->work.notify_one();
}

}  // namespace

void cart_writer_queue(cart_write* w, int64_t charged) {
    if (!ws) ws = new writer_state;
    w->charged = charged;
    std::lock_guard<std::mutex> lock(ws->mu);
    enqueue(w);
}

void cart_write_expect(cart_write* w, const std::string& stamp, const std::string& copy_path) {
    w->expect_stamp = stamp;
    w->copy_path = copy_path;
}

void cart_writer_queue_commit(const char* path, const char* host_path, int fd, const std::string& temp) {
    if (!ws) ws = new writer_state;
    cart_write* w = new_write(path, host_path);
    w->commit_fd = fd;
    w->temp = temp;
    w->state = COPIED;
    std::lock_guard<std::mutex> lock(ws->mu);
    enqueue(w);
}

int cart_writer_outstanding() { return outstanding; }

bool cart_writer_busy(const char* host_path) {
    if (!ws || outstanding == 0) return false;
    const std::string key = host_path_key(host_path);
    std::lock_guard<std::mutex> lock(ws->mu);
    return any_write([&](const std::string& host, const std::string&) { return goes_to(host, host_path ? key.c_str() : nullptr); });
}

bool cart_writer_busy_mount(const char* mount_point) {
    if (!ws || outstanding == 0 || !mount_point) return false;
    std::lock_guard<std::mutex> lock(ws->mu);
    return any_write([&](const std::string&, const std::string& mp) { return mp == mount_point; });
}

void cart_writer_wait(const char* host_path) {
    if (!ws) return;
    const std::string key = host_path_key(host_path);
    const char* k = host_path ? key.c_str() : nullptr;
    std::unique_lock<std::mutex> lock(ws->mu);
    ws->idle.wait(lock, [&] {
        for (cart_write* w : ws->queue)
            if (goes_to(w->key, k)) return false;
        return !(ws->running && goes_to(ws->running->key, k));
    });
}

bool cart_writer_collect(cart_write_result* out) {
    if (!ws || outstanding == 0) return false;
    std::lock_guard<std::mutex> lock(ws->mu);
    if (ws->done.empty()) return false;
    *out = std::move(ws->done.front());
    ws->done.pop_front();
    outstanding--;
    return true;
}

void cart_writer_release(const uint8_t* data) {
    if (!ws || !data || ws->not_copied.load() == 0) return;
    std::unique_lock<std::mutex> lock(ws->mu);
    ws->idle.wait(lock, [&] {
        for (cart_write* w : ws->queue)
            if (w->state != COPIED)
                for (const uint8_t* p : w->sources)
                    if (p == data) return false;
        return true;
    });
}

void cart_writer_stop() {
    if (!ws) return;
    {
        std::lock_guard<std::mutex> lock(ws->mu);
        if (!ws->thread.joinable()) return;
        ws->stopping = true;
        ws->work.notify_one();
    }
    ws->thread.join();
}
