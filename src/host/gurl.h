// Remote fetch jobs: downloads run on a few worker threads through libcurl,
// which is loaded with dlopen on the first job (never linked); jobs beyond
// them wait their turn, the program with the focus first. The main thread
// starts jobs with gurl_get and polls them by id with gurl_get_job.
#pragma once
#include <atomic>
#include <cstdint>

enum : uint32_t {
    GURL_STATE_STARTED = 0,    // also while waiting for a worker; final when no libcurl can be loaded
    GURL_STATE_RECEIVING = 2,  // after each received chunk
    GURL_STATE_DONE = 3,
    GURL_STATE_FAILED = 4,
};

constexpr int GURL_JOB_SLOTS = 256;
constexpr int GURL_OWNER_JOBS = 64;  // slots one owner may hold at once
constexpr int32_t GURL_REFUSED = -2;

// Who a job is for, which decides who waits: the program with the focus has
// workers and slots of its own that no one else may take; the processes it
// started come next in the queue; everyone else after them.
enum : int32_t {
    GURL_FOR_OTHERS = 0,
    GURL_FOR_PROGRAM = 1,
    GURL_FOR_FOCUS = 2,
};

// Growable byte string; data is NUL-terminated after every write.
struct gurl_buffer {
    uint8_t* data;      // NULL until the first growth
    uint64_t length;    // equal to used after every write
    uint64_t capacity;  // allocated bytes
    uint64_t used;      // bytes held
};

struct gurl_job;
// Called on the worker thread after each chunk (RECEIVING) and once at the
// end (DONE or FAILED); for a refused URL once, on the thread of gurl_get.
using gurl_callback = void (*)(gurl_job* job);

// One job. The record is owned by the table; it is freed only after its
// worker thread has ended, so a worker never writes into freed memory.
// url, extra and callback are fixed before the worker starts. data belongs to
// the worker until state turns DONE or FAILED (stored with release order);
// other threads read it only after loading such a state (acquire order).
struct gurl_job {
    int32_t id;
    gurl_buffer* url;
    gurl_buffer* extra;  // a second text for the callback's use; may be NULL
    gurl_buffer* data;   // the received body
    gurl_callback callback;
    std::atomic<uint32_t> state;
    std::atomic<uint64_t> last_chunk;  // size of the chunk received last
    std::atomic<int32_t> http_status;  // response code once known, else 0
    // Worker bookkeeping.
    bool queued;                  // waiting for a worker (table lock)
    std::atomic<bool> finished;   // a worker has left the job for good, or none will take it
    int32_t priority;             // GURL_FOR_*
    // Host milliseconds when the job turned DONE or FAILED (set before the
    // state); an unread job is dropped unread_ms after it.
    std::atomic<int64_t> finished_ms;
    int64_t progress_ms;          // worker only: when the body last grew
    int64_t progress_bytes;       // worker only: its size then
    // Copies of the limits in force when the job started.
    int64_t connect_timeout_ms;
    int64_t total_timeout_ms;
    uint64_t max_body_bytes;
    int64_t stall_timeout_ms;
    int64_t unread_ms;
    // Who asked for the job (0: nobody in particular) and the bytes its body
    // holds. The total (gurl_total_body_bytes) counts the buffers' capacity.
    uint64_t owner;
    std::atomic<uint64_t> body_bytes;
    std::atomic<bool> dropped;  // released by the table: the transfer stops
};

// Transfer limits applied to jobs started after the call.
struct gurl_limits {
    int64_t connect_timeout_ms;
    int64_t total_timeout_ms;
    uint64_t max_body_bytes;  // at most GURL_MAX_BODY_CAP
    // Transfers at once (a quarter of them for one owner); later jobs wait.
    // The focused program runs its quarter on workers beyond these.
    int32_t max_workers;
    // All bodies held together, finished or not; a transfer whose body would
    // pass it fails. 0 means the default.
    uint64_t max_total_body_bytes;
    int64_t stall_timeout_ms;  // a transfer whose body does not grow for this long fails
    int64_t unread_ms;         // a finished job nobody has read is dropped this long after
};
constexpr uint64_t GURL_MAX_BODY_CAP = 0x7ffffff0;  // fits a 32-bit buffer length
constexpr gurl_limits GURL_DEFAULT_LIMITS = {15000, 300000, 64ull << 20, 8, 256ull << 20, 30000, 30000};
void gurl_set_limits(const gurl_limits& limits);
gurl_limits gurl_get_limits();

// Starts a job and returns its id (1, 2, ...), -1 when url is NULL, or
// GURL_REFUSED when no slot is free for it: every slot holds a job not yet
// released, or its owner already holds GURL_OWNER_JOBS of them. A job keeps
// its slot (and id) until it is released, or until unread_ms after it
// finished. Only http:// and https:// URLs are fetched; any other URL gives
// a job that is FAILED at once. A job waits (STARTED) while max_workers
// transfers run, or while its owner runs a quarter of them. extra and
// callback may be NULL.
int32_t gurl_get(const char* url, const char* extra, gurl_callback callback);
// gurl_get for an owner (any nonzero tag) whose body may hold at most
// max_body bytes (and never more than the limits allow). Owners' jobs not
// for the focus hold no more than GURL_JOB_SLOTS - GURL_OWNER_JOBS slots
// together, so the focus always finds its GURL_OWNER_JOBS.
int32_t gurl_get_for(const char* url, const char* extra, gurl_callback callback, uint64_t owner, uint64_t max_body,
                     int32_t priority = GURL_FOR_OTHERS);
// Gives a job up: its slot is emptied at once, its transfer stops and its
// body is freed as soon as its worker has left it. Unknown ids are ignored.
void gurl_release(int32_t id);
// gurl_release for every job of an owner.
void gurl_release_owner(uint64_t owner);
// Bytes held by the bodies of an owner's jobs; and by all bodies. The first
// also drops the finished jobs nobody read in time (the kernel asks after
// every slice, so their bodies go without a new job).
uint64_t gurl_owner_bytes(uint64_t owner);
uint64_t gurl_total_body_bytes();
// The job with this id, or NULL. The pointer stays valid until a later
// gurl_get, gurl_release or gurl_owner_bytes (which may drop it unread) or
// gurl_shutdown runs; call them all from one thread.
gurl_job* gurl_get_job(int32_t id);
// Worker threads running; jobs waiting for one.
int gurl_active_workers();
int gurl_queued_jobs();
// Aborts running transfers, waits for every worker, frees every job and
// starts the table afresh (ids from 1). Also runs at program exit.
void gurl_shutdown();

// The library names tried in order, the first that opens wins; NULL (or a
// count of 0) restores the default list. Forgets an earlier load so the next
// job loads again; meant for tests, with no worker running.
void gurl_set_library_names(const char* const* names, int count);
// True when a loaded library has the entry points (after a job tried it).
bool gurl_library_loaded();

// The byte string helpers.
gurl_buffer* gurl_buffer_from_cstr(const char* s);  // NULL for NULL
bool gurl_buffer_append(gurl_buffer* b, const void* bytes, uint64_t n);
void gurl_buffer_free(gurl_buffer* b);  // NULL accepted
