// Remote fetch jobs on worker threads, through libcurl loaded at run time.
//
// The job table has 256 slots; a job's slot is its id mod 256. Every job is
// its own heap record and keeps its slot until it is released (read, given
// up, or its owner ends): a new job takes the next id whose slot is free, one
// owner holds at most GURL_OWNER_JOBS slots, and a job that finds none is
// refused, so no job is ever dropped to make room for another; but a finished
// job nobody reads is dropped after a while. A few worker threads
// (max_workers) run the transfers, at most a quarter of them for one owner,
// so slow transfers of a few owners leave workers for the others; the other
// jobs wait in a queue, the focus's first, then its program's, then by owner
// with fewer running transfers, oldest first. The focus has a quarter's worth
// of workers beyond max_workers, and a share of slots, that nobody else may
// take. A job given up while it runs is told to stop and moves to a retired
// list, freed only once its worker has left it, so a worker always writes
// into live memory. Transfers are limited to http and https (redirects too),
// fail on HTTP status 400 and above, and have a connect timeout, a stall
// timeout, a total time limit and a body size limit.
#include "host/gurl.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The few libcurl easy-interface entry points and constants used here. The
// program neither links libcurl nor needs its headers.

namespace {

using curl_easy_init_fn = void* (*)();
using curl_easy_setopt_fn = int (*)(void*, int, ...);
using curl_easy_perform_fn = int (*)(void*);
using curl_easy_cleanup_fn = void (*)(void*);
using curl_easy_getinfo_fn = int (*)(void*, int, ...);
using curl_global_init_fn = int (*)(long);

constexpr int CURLOPT_WRITEDATA = 10001;
constexpr int CURLOPT_URL = 10002;
constexpr int CURLOPT_WRITEFUNCTION = 20011;
constexpr int CURLOPT_NOPROGRESS = 43;
constexpr int CURLOPT_FAILONERROR = 45;
constexpr int CURLOPT_FOLLOWLOCATION = 52;
constexpr int CURLOPT_MAXREDIRS = 68;
constexpr int CURLOPT_NOSIGNAL = 99;
constexpr int CURLOPT_TIMEOUT_MS = 155;
constexpr int CURLOPT_CONNECTTIMEOUT_MS = 156;
constexpr int CURLOPT_PROTOCOLS = 181;
constexpr int CURLOPT_REDIR_PROTOCOLS = 182;
constexpr int CURLOPT_PROTOCOLS_STR = 10318;
constexpr int CURLOPT_REDIR_PROTOCOLS_STR = 10319;
constexpr int CURLOPT_MAXFILESIZE_LARGE = 30117;
constexpr int CURLOPT_XFERINFODATA = 10057;
constexpr int CURLOPT_XFERINFOFUNCTION = 20219;
constexpr int CURLINFO_RESPONSE_CODE = 0x200002;
constexpr long CURLPROTO_HTTP = 1;
constexpr long CURLPROTO_HTTPS = 2;
constexpr long CURL_GLOBAL_DEFAULT = 3;
constexpr int CURLE_OK = 0;

struct gurl_curl_api {
    curl_easy_init_fn easy_init;
    curl_easy_setopt_fn easy_setopt;
    curl_easy_perform_fn easy_perform;
    curl_easy_cleanup_fn easy_cleanup;
    curl_easy_getinfo_fn easy_getinfo;  // optional
};

// Library state, guarded by gurl_lib_lock. Workers take a copy of the entry
// points, so a test that forgets the library never races a running worker.
std::mutex gurl_lib_lock;
bool tried_to_load_curl = false;
void* curl_handle = nullptr;
gurl_curl_api curl_api{};
std::vector<std::string> gurl_lib_names;  // empty: the default list

// Table state, guarded by gurl_table_lock.
std::mutex gurl_table_lock;
gurl_job* gurl_slots[GURL_JOB_SLOTS];
std::vector<gurl_job*> gurl_retired;  // replaced jobs whose worker may still run
std::deque<gurl_job*> gurl_queue;     // jobs no worker has taken yet
std::vector<gurl_job*> gurl_running;  // jobs a worker holds
// Worker threads; done is set as a thread's last step, then it is joined.
struct gurl_thread {
    SDL_Thread* thread;
    gurl_job* first;  // the job it was started for
    std::atomic<bool> done;
};
std::vector<gurl_thread*> gurl_threads;
int32_t next_gurl_job_id = 1;
bool gurl_exit_hook = false;
gurl_limits gurl_current_limits = GURL_DEFAULT_LIMITS;

std::atomic<int> gurl_workers{0};  // threads started and not yet done
// Capacity of every job's body buffer, live or retired.
std::atomic<uint64_t> gurl_body_bytes{0};
std::atomic<uint64_t> gurl_body_limit{GURL_DEFAULT_LIMITS.max_total_body_bytes};
std::atomic<bool> gurl_stopping{false};

void gurl_at_exit() { gurl_shutdown(); }

int64_t gurl_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void* gurl_open_library() {
    if (!gurl_lib_names.empty()) {
        for (const std::string& n : gurl_lib_names)
            if (void* h = dlopen(n.c_str(), RTLD_LAZY)) return h;
        return nullptr;
    }
    if (void* h = dlopen("libcurl.so", RTLD_LAZY)) return h;
    for (int v = 3; v <= 8; v++) {
        char name[32];
        snprintf(name, sizeof name, "libcurl.so.%d", v);
        if (void* h = dlopen(name, RTLD_LAZY)) return h;
    }
    return nullptr;
}

// Loads the library once (whichever worker comes first); copies the entry
// points into api. False when no usable library exists.
bool gurl_load_library(gurl_curl_api* api) {
    std::lock_guard<std::mutex> lk(gurl_lib_lock);
    if (!tried_to_load_curl) {
        tried_to_load_curl = true;
        void* h = gurl_open_library();
        if (h) {
            gurl_curl_api a{};
            a.easy_init = (curl_easy_init_fn)dlsym(h, "curl_easy_init");
            a.easy_setopt = (curl_easy_setopt_fn)dlsym(h, "curl_easy_setopt");
            a.easy_perform = (curl_easy_perform_fn)dlsym(h, "curl_easy_perform");
            a.easy_cleanup = (curl_easy_cleanup_fn)dlsym(h, "curl_easy_cleanup");
            a.easy_getinfo = (curl_easy_getinfo_fn)dlsym(h, "curl_easy_getinfo");
            bool complete = a.easy_init && a.easy_setopt && a.easy_perform && a.easy_cleanup &&
                            dlsym(h, "curl_easy_strerror");
            if (complete) {
                // Global set-up is not thread-safe in older versions: do it
                // here, under the lock, before any worker makes a handle.
                if (auto gi = (curl_global_init_fn)dlsym(h, "curl_global_init")) gi(CURL_GLOBAL_DEFAULT);
                // The library's own exit clean-up was registered just now;
                // the workers must be gone before it runs (exit hooks run
                // last first), or their per-thread state leaks.
                atexit(gurl_at_exit);
                curl_handle = h;
                curl_api = a;
            } else {
                dlclose(h);
            }
        }
    }
    if (!curl_handle) return false;
    *api = curl_api;
    return true;
}

bool gurl_url_allowed(const char* url) {
    return !strncasecmp(url, "http://", 7) || !strncasecmp(url, "https://", 8);
}

size_t gurl_curl_write(char* bytes, size_t size, size_t count, void* arg) {
    gurl_job* job = (gurl_job*)arg;
    uint64_t n = (uint64_t)size * count;
    if (n == 0) return 0;
    if (gurl_stopping.load(std::memory_order_relaxed)) return 0;
    if (job->dropped.load(std::memory_order_relaxed)) return 0;
    // A body past the limit ends the transfer (a short count is an error).
    if (n > job->max_body_bytes || job->data->used > job->max_body_bytes - n) return 0;
    // Growth is reserved in the total first; past it the transfer fails.
    uint64_t before = job->data->capacity;
    uint64_t need = job->data->used + n + 1, grow = 0;
    if (need > before) {
        uint64_t cap = before > 256 ? before : 256;
        while (cap < need) cap *= 2;
        grow = cap - before;
        uint64_t held = gurl_body_bytes.fetch_add(grow, std::memory_order_acq_rel) + grow;
        if (held > gurl_body_limit.load(std::memory_order_relaxed)) {
            gurl_body_bytes.fetch_sub(grow, std::memory_order_acq_rel);
            return 0;
        }
    }
    if (!gurl_buffer_append(job->data, bytes, n)) {
        gurl_body_bytes.fetch_sub(grow, std::memory_order_acq_rel);
        return 0;
    }
    // The growth rule above is the buffer's own; settle any difference.
    uint64_t after = job->data->capacity;
    if (after != before + grow) {
        gurl_body_bytes.fetch_add(after - before, std::memory_order_acq_rel);
        gurl_body_bytes.fetch_sub(grow, std::memory_order_acq_rel);
    }
    job->body_bytes.store(job->data->used, std::memory_order_relaxed);
    job->last_chunk.store(n, std::memory_order_relaxed);
    job->state.store(GURL_STATE_RECEIVING, std::memory_order_release);
    if (job->callback) job->callback(job);
    return n;
}

// Also ends a transfer whose body has not grown for the stall timeout (the
// library calls this about once a second while nothing arrives).
int gurl_curl_progress(void* arg, int64_t, int64_t dlnow, int64_t, int64_t) {
    gurl_job* job = (gurl_job*)arg;
    if (gurl_stopping.load(std::memory_order_relaxed) || job->dropped.load(std::memory_order_relaxed)) return 1;
    const int64_t now = gurl_now_ms();
    if (dlnow != job->progress_bytes) {
        job->progress_bytes = dlnow;
        job->progress_ms = now;
        return 0;
    }
    return now - job->progress_ms > job->stall_timeout_ms ? 1 : 0;
}

void gurl_finish(gurl_job* job, uint32_t state) {
    job->finished_ms.store(gurl_now_ms(), std::memory_order_relaxed);
    job->state.store(state, std::memory_order_release);
    if (job->callback) job->callback(job);
}

// Sets the options of one transfer; false when the protocol limit cannot be
// set (the transfer then does not run at all).
bool gurl_set_options(const gurl_curl_api& api, void* h, gurl_job* job) {
    api.easy_setopt(h, CURLOPT_URL, (const char*)job->url->data);
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &gurl_curl_write);
    api.easy_setopt(h, CURLOPT_WRITEDATA, (void*)job);
    // Progress calls let a shutdown abort a transfer that is waiting.
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &gurl_curl_progress);
    api.easy_setopt(h, CURLOPT_XFERINFODATA, (void*)job);
    // No signals from worker threads (time-outs would otherwise use them).
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, (long)job->connect_timeout_ms);
    api.easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)job->total_timeout_ms);
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (long long)job->max_body_bytes);
    if (api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK)
        return true;
    // Versions before the text form take a bit mask.
    return api.easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK &&
           api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK;
}

// Runs one job's transfer on a worker thread.
void gurl_run_job(gurl_job* job) {
    job->progress_ms = gurl_now_ms();
    job->progress_bytes = 0;
    gurl_curl_api api;
    if (gurl_load_library(&api)) {
        void* h = api.easy_init();
        if (!h) {
            gurl_finish(job, GURL_STATE_FAILED);
        } else {
            uint32_t state = GURL_STATE_FAILED;
            if (gurl_set_options(api, h, job) && api.easy_perform(h) == CURLE_OK) {
                long code = 0;
                if (api.easy_getinfo) api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
                job->http_status.store((int32_t)code, std::memory_order_relaxed);
                if (code < 400) state = GURL_STATE_DONE;
            }
            gurl_finish(job, state);
            api.easy_cleanup(h);
        }
    }
    // Without a library the job stays STARTED and no callback runs.
}

// Transfers one owner may run at once (table lock held).
int gurl_owner_share() { return gurl_current_limits.max_workers >= 4 ? gurl_current_limits.max_workers / 4 : 1; }

// Whether a job may start now (table lock held); *owner_running gets the
// transfers its owner runs. An owner runs at most its share (jobs of no owner
// have none); others' jobs run on max_workers workers, the focus's on a share
// of its own beyond them, so a job for the focus never waits for others.
bool gurl_may_start_locked(const gurl_job* job, int* owner_running) {
    const int share = gurl_owner_share();
    int mine = 0, focus = 0, general = 0;
    for (const gurl_job* r : gurl_running) {
        mine += r->owner == job->owner;
        if (r->priority == GURL_FOR_FOCUS) focus++;
        else general++;
    }
    *owner_running = mine;
    if (job->owner && mine >= share) return false;
    if (job->priority == GURL_FOR_FOCUS) return focus < share;
    return general < gurl_current_limits.max_workers;
}

// The next job for a worker (table lock held): of those that may start, the
// focus's before its program's before the others', then the one whose owner
// runs the fewest transfers, then the oldest; NULL when none may start.
gurl_job* gurl_take_next_locked() {
    if (gurl_queue.empty() || gurl_stopping.load()) return nullptr;
    size_t best = SIZE_MAX;
    int best_priority = -1, best_running = INT32_MAX;
    for (size_t i = 0; i < gurl_queue.size(); i++) {
        const gurl_job* q = gurl_queue[i];
        int running = 0;
        if (q->priority < best_priority || !gurl_may_start_locked(q, &running)) continue;
        if (q->priority > best_priority || running < best_running)
            best = i, best_priority = q->priority, best_running = running;
    }
    if (best == SIZE_MAX) return nullptr;
    gurl_job* job = gurl_queue[best];
    gurl_queue.erase(gurl_queue.begin() + (ptrdiff_t)best);
    job->queued = false;
    gurl_running.push_back(job);
    return job;
}

// A worker: runs the job it was started for, then takes waiting jobs one
// after the other until none may start.
int gurl_worker_main(void* arg) {
    gurl_thread* self = (gurl_thread*)arg;
    gurl_job* job = self->first;
    gurl_run_job(job);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(gurl_table_lock);
            if (job) {
                for (size_t i = 0; i < gurl_running.size(); i++)
                    if (gurl_running[i] == job) {
                        gurl_running.erase(gurl_running.begin() + (ptrdiff_t)i);
                        break;
                    }
                job->finished.store(true, std::memory_order_release);
            }
            job = gurl_take_next_locked();
            if (!job) {
                // Counted down under the lock: a job that comes after this
                // finds the count lower and starts a thread of its own.
                gurl_workers.fetch_sub(1, std::memory_order_acq_rel);
                break;
            }
        }
        gurl_run_job(job);
    }
    self->done.store(true, std::memory_order_release);
    return 0;
}

// Joins the threads that have ended (table lock held; they no longer take it).
void gurl_join_done_threads_locked() {
    size_t keep = 0;
    for (gurl_thread* t : gurl_threads) {
        if (t->done.load(std::memory_order_acquire)) {
            SDL_WaitThread(t->thread, nullptr);
            delete t;
        } else {
            gurl_threads[keep++] = t;
        }
    }
    gurl_threads.resize(keep);
}

// Starts a worker for a job that may start now (table lock held). The job
// then counts as running at once; false when it must wait in the queue.
bool gurl_start_worker_locked(gurl_job* job) {
    gurl_join_done_threads_locked();
    int running = 0;
    if (!gurl_may_start_locked(job, &running)) return false;
    if (gurl_workers.load(std::memory_order_acquire) >= gurl_current_limits.max_workers + gurl_owner_share())
        return false;
    gurl_thread* t = new (std::nothrow) gurl_thread();
    if (!t) return false;
    t->first = job;
    gurl_running.push_back(job);
    gurl_workers.fetch_add(1, std::memory_order_acq_rel);
    t->thread = SDL_CreateThread(gurl_worker_main, "fernwick_worker", t);
    if (!t->thread) {
        gurl_workers.fetch_sub(1, std::memory_order_acq_rel);
        gurl_running.pop_back();
        delete t;
        return false;
    }
    gurl_threads.push_back(t);
    return true;
}

// Frees a record no worker holds.
void gurl_job_destroy(gurl_job* job) {
    gurl_buffer_free(job->url);
    gurl_buffer_free(job->extra);
    if (job->data) gurl_body_bytes.fetch_sub(job->data->capacity, std::memory_order_acq_rel);
    gurl_buffer_free(job->data);
    delete job;
}

void gurl_reap_retired_locked() {
    size_t keep = 0;
    for (gurl_job* j : gurl_retired) {
        if (j->finished.load(std::memory_order_acquire)) gurl_job_destroy(j);
        else gurl_retired[keep++] = j;
    }
    gurl_retired.resize(keep);
}

// Empties a slot: a waiting job leaves the queue and is freed, a running one
// is told to stop (nobody can read its result any more) and retired.
void gurl_release_slot_locked(int slot) {
    gurl_job* old = gurl_slots[slot];
    gurl_slots[slot] = nullptr;
    if (!old) return;
    if (old->queued) {
        for (size_t i = 0; i < gurl_queue.size(); i++)
            if (gurl_queue[i] == old) {
                gurl_queue.erase(gurl_queue.begin() + (ptrdiff_t)i);
                break;
            }
        old->queued = false;
        gurl_job_destroy(old);
        return;
    }
    old->dropped.store(true, std::memory_order_relaxed);
    if (old->finished.load(std::memory_order_acquire)) gurl_job_destroy(old);
    else gurl_retired.push_back(old);
}

// Drops the finished jobs nobody read within their unread_ms (table lock
// held), with their bodies.
void gurl_expire_unread_locked() {
    const int64_t now = gurl_now_ms();
    for (int s = 0; s < GURL_JOB_SLOTS; s++) {
        const gurl_job* j = gurl_slots[s];
        if (!j || !j->finished.load(std::memory_order_acquire)) continue;
        const uint32_t state = j->state.load(std::memory_order_acquire);
        if (state != GURL_STATE_DONE && state != GURL_STATE_FAILED) continue;
        if (now - j->finished_ms.load(std::memory_order_relaxed) >= j->unread_ms) gurl_release_slot_locked(s);
    }
}

// The id for a new job of owner (table lock held): the next one whose slot is
// free; GURL_REFUSED when every slot is taken, the owner holds its share, or
// jobs not for the focus hold all but the focus's share.
int32_t gurl_next_free_id_locked(uint64_t owner, int32_t priority) {
    int held = 0, not_focus = 0;
    for (gurl_job* j : gurl_slots) {
        held += j && j->owner == owner;
        not_focus += j && j->priority != GURL_FOR_FOCUS;
    }
    if (owner && held >= GURL_OWNER_JOBS) return GURL_REFUSED;
    if (owner && priority != GURL_FOR_FOCUS && not_focus >= GURL_JOB_SLOTS - GURL_OWNER_JOBS) return GURL_REFUSED;
    const int32_t first = next_gurl_job_id;
    for (int tries = 0; tries < GURL_JOB_SLOTS; tries++) {
        int32_t id = next_gurl_job_id;
        next_gurl_job_id = id == INT32_MAX ? 1 : id + 1;
        if (!gurl_slots[id % GURL_JOB_SLOTS]) return id;
    }
    next_gurl_job_id = first;  // a refusal uses no ids
    return GURL_REFUSED;
}

}  // namespace

// ---------------------------------------------------------------------------

gurl_buffer* gurl_buffer_from_cstr(const char* s) {
    if (!s) return nullptr;
    gurl_buffer* b = (gurl_buffer*)calloc(1, sizeof(gurl_buffer));
    if (!b) return nullptr;
    if (!gurl_buffer_append(b, s, strlen(s))) {
        free(b);
        return nullptr;
    }
    return b;
}

bool gurl_buffer_append(gurl_buffer* b, const void* bytes, uint64_t n) {
    constexpr uint64_t max_capacity = 1ull << 40;
    if (n > max_capacity || b->used > max_capacity - n - 1) return false;
    uint64_t need = b->used + n + 1;
    if (need > b->capacity) {
        uint64_t cap = b->capacity > 256 ? b->capacity : 256;
        while (cap < need) cap *= 2;
        uint8_t* d = (uint8_t*)realloc(b->data, cap);
        if (!d) return false;
        memset(d + b->capacity, 0, cap - b->capacity);
        b->data = d;
        b->capacity = cap;
    }
    if (n) memcpy(b->data + b->used, bytes, n);
    b->used += n;
    b->data[b->used] = 0;
    b->length = b->used;
    return true;
}

void gurl_buffer_free(gurl_buffer* b) {
    if (!b) return;
    free(b->data);
    free(b);
}

void gurl_set_limits(const gurl_limits& limits) {
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    gurl_limits l = limits;
    if (l.connect_timeout_ms <= 0) l.connect_timeout_ms = GURL_DEFAULT_LIMITS.connect_timeout_ms;
    if (l.total_timeout_ms <= 0) l.total_timeout_ms = GURL_DEFAULT_LIMITS.total_timeout_ms;
    if (l.max_body_bytes == 0 || l.max_body_bytes > GURL_MAX_BODY_CAP) l.max_body_bytes = GURL_MAX_BODY_CAP;
    if (l.max_workers <= 0) l.max_workers = GURL_DEFAULT_LIMITS.max_workers;
    if (l.max_total_body_bytes == 0) l.max_total_body_bytes = GURL_DEFAULT_LIMITS.max_total_body_bytes;
    if (l.stall_timeout_ms <= 0) l.stall_timeout_ms = GURL_DEFAULT_LIMITS.stall_timeout_ms;
    if (l.unread_ms <= 0) l.unread_ms = GURL_DEFAULT_LIMITS.unread_ms;
    gurl_current_limits = l;
    gurl_body_limit.store(l.max_total_body_bytes, std::memory_order_relaxed);
}

gurl_limits gurl_get_limits() {
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    return gurl_current_limits;
}

int32_t gurl_get(const char* url, const char* extra, gurl_callback callback) {
    return gurl_get_for(url, extra, callback, 0, UINT64_MAX);
}

int32_t gurl_get_for(const char* url, const char* extra, gurl_callback callback, uint64_t owner, uint64_t max_body,
                     int32_t priority) {
    if (!url) return -1;
    gurl_job* job = new (std::nothrow) gurl_job();
    if (!job) return -1;
    job->url = gurl_buffer_from_cstr(url);
    job->extra = gurl_buffer_from_cstr(extra);
    job->data = (gurl_buffer*)calloc(1, sizeof(gurl_buffer));
    if (job->data) {
        job->data->data = (uint8_t*)calloc(1, 1024);
        job->data->capacity = job->data->data ? 1024 : 0;
        gurl_body_bytes.fetch_add(job->data->capacity, std::memory_order_acq_rel);
    }
    job->owner = owner;
    job->priority = priority;
    job->callback = callback;
    bool runnable = job->url && job->data && job->data->data && (!extra || job->extra) && gurl_url_allowed(url);

    int32_t id;
    {
        std::lock_guard<std::mutex> lk(gurl_table_lock);
        if (!gurl_exit_hook) {
            gurl_exit_hook = true;
            atexit(gurl_at_exit);
        }
        gurl_expire_unread_locked();
        gurl_reap_retired_locked();
        id = gurl_next_free_id_locked(owner, priority);
        if (id < 0) {
            gurl_job_destroy(job);
            return id;
        }
        int slot = id % GURL_JOB_SLOTS;
        job->id = id;
        job->connect_timeout_ms = gurl_current_limits.connect_timeout_ms;
        job->total_timeout_ms = gurl_current_limits.total_timeout_ms;
        job->max_body_bytes = gurl_current_limits.max_body_bytes < max_body ? gurl_current_limits.max_body_bytes : max_body;
        job->stall_timeout_ms = gurl_current_limits.stall_timeout_ms;
        job->unread_ms = gurl_current_limits.unread_ms;
        gurl_slots[slot] = job;
        // A script starting jobs in a loop gets them queued, not a thread and
        // a socket each: a few workers take them in turn.
        if (runnable && !gurl_start_worker_locked(job)) {
            if (gurl_workers.load(std::memory_order_acquire) > 0) {
                job->queued = true;
                gurl_queue.push_back(job);
            } else {
                runnable = false;  // no thread could be started at all
            }
        }
        if (!runnable) {
            job->finished_ms.store(gurl_now_ms(), std::memory_order_relaxed);
            job->state.store(GURL_STATE_FAILED, std::memory_order_release);
            job->finished.store(true, std::memory_order_release);
        }
    }
    // A refused job reports once, outside the lock.
    if (!runnable && job->callback) job->callback(job);
    return id;
}

gurl_job* gurl_get_job(int32_t id) {
    if (id <= 0) return nullptr;
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    gurl_job* j = gurl_slots[id % GURL_JOB_SLOTS];
    return j && j->id == id ? j : nullptr;
}

void gurl_release(int32_t id) {
    if (id <= 0) return;
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    int slot = id % GURL_JOB_SLOTS;
    if (gurl_slots[slot] && gurl_slots[slot]->id == id) gurl_release_slot_locked(slot);
    gurl_reap_retired_locked();
}

void gurl_release_owner(uint64_t owner) {
    if (!owner) return;
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    for (int s = 0; s < GURL_JOB_SLOTS; s++)
        if (gurl_slots[s] && gurl_slots[s]->owner == owner) gurl_release_slot_locked(s);
    gurl_reap_retired_locked();
}

uint64_t gurl_owner_bytes(uint64_t owner) {
    if (!owner) return 0;
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    gurl_expire_unread_locked();
    gurl_reap_retired_locked();
    uint64_t n = 0;
    for (int s = 0; s < GURL_JOB_SLOTS; s++)
        if (gurl_slots[s] && gurl_slots[s]->owner == owner) n += gurl_slots[s]->body_bytes.load(std::memory_order_relaxed);
    return n;
}

uint64_t gurl_total_body_bytes() { return gurl_body_bytes.load(std::memory_order_acquire); }

int gurl_active_workers() { return gurl_workers.load(std::memory_order_acquire); }

int gurl_queued_jobs() {
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    return (int)gurl_queue.size();
}

void gurl_shutdown() {
    // Workers see the flag, abort their transfers and take no new job; they
    // are joined without the lock, which they take on their way out.
    std::vector<gurl_thread*> threads;
    {
        std::lock_guard<std::mutex> lk(gurl_table_lock);
        gurl_stopping.store(true);
        for (gurl_job* j : gurl_queue) j->queued = false;
        gurl_queue.clear();
        threads.swap(gurl_threads);
    }
    for (gurl_thread* t : threads) {
        SDL_WaitThread(t->thread, nullptr);
        delete t;
    }
    std::lock_guard<std::mutex> lk(gurl_table_lock);
    for (int s = 0; s < GURL_JOB_SLOTS; s++) {
        if (gurl_slots[s]) gurl_job_destroy(gurl_slots[s]);
        gurl_slots[s] = nullptr;
    }
    for (gurl_job* j : gurl_retired) gurl_job_destroy(j);
    gurl_retired.clear();
    gurl_retired.shrink_to_fit();
    next_gurl_job_id = 1;
    gurl_stopping.store(false);
}

void gurl_set_library_names(const char* const* names, int count) {
    std::lock_guard<std::mutex> lk(gurl_lib_lock);
    gurl_lib_names.clear();
    for (int i = 0; names && i < count; i++)
        if (names[i]) gurl_lib_names.emplace_back(names[i]);
    // The old library stays open: a worker may still be inside it.
    tried_to_load_curl = false;
    curl_handle = nullptr;
    curl_api = {};
}

bool gurl_library_loaded() {
    std::lock_guard<std::mutex> lk(gurl_lib_lock);
    return curl_handle != nullptr;
}
