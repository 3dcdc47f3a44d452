#include "host/gurl.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_fixture.h"

namespace {

// Final callbacks seen per job id (ids stay below this in every test).
constexpr int MAX_TRACKED = 2048;
std::array<std::atomic<int>, MAX_TRACKED> final_calls;
std::array<std::atomic<uint32_t>, MAX_TRACKED> final_state;

void track_cb(gurl_job* job) {
    uint32_t s = job->state.load(std::memory_order_acquire);
    if (s != GURL_STATE_DONE && s != GURL_STATE_FAILED) return;
    if (job->id <= 0 || job->id >= MAX_TRACKED) return;
    final_state[job->id] = s;
    final_calls[job->id]++;
}

std::string job_bytes(gurl_job* j) { return std::string((const char*)j->data->data, j->data->used); }

// Polls until the job is DONE or FAILED; returns the state (or the last one
// seen when 15 seconds pass).
uint32_t wait_final(int32_t id) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        gurl_job* j = gurl_get_job(id);
        if (!j) return 0xffffffffu;
        uint32_t s = j->state.load(std::memory_order_acquire);
        if (s == GURL_STATE_DONE || s == GURL_STATE_FAILED || std::chrono::steady_clock::now() > end) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool wait_workers_idle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (gurl_active_workers() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Gurl : public testing::Test {
protected:
    test_http_server server;

    void SetUp() override {
        gurl_shutdown();
        gurl_set_library_names(nullptr, 0);
        gurl_set_limits(GURL_DEFAULT_LIMITS);
        for (auto& c : final_calls) c = 0;
        for (auto& s : final_state) s = 0;
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        // Aborts whatever still waits on the server before the server goes.
        gurl_shutdown();
        server.stop();
        gurl_set_limits(GURL_DEFAULT_LIMITS);
        gurl_set_library_names(nullptr, 0);
    }
};

TEST(GurlBuffer, GrowsByDoublingAndStaysTerminated) {
    EXPECT_EQ(gurl_buffer_from_cstr(nullptr), nullptr);
    gurl_buffer* b = gurl_buffer_from_cstr("");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->capacity, 256u);  // max(0, 256): already enough
    std::string big(700, 'q');
    ASSERT_TRUE(gurl_buffer_append(b, big.data(), big.size()));
    EXPECT_EQ(b->capacity, 1024u);
    EXPECT_EQ(b->used, 700u);
    EXPECT_EQ(b->length, 700u);
    EXPECT_EQ(b->data[700], 0);
    ASSERT_TRUE(gurl_buffer_append(b, "\0z", 2));  // zero bytes are kept
    EXPECT_EQ(b->used, 702u);
    EXPECT_EQ(b->data[700], 0);
    EXPECT_EQ(b->data[701], 'z');
    EXPECT_EQ(b->data[702], 0);
    gurl_buffer_free(b);
    gurl_buffer_free(nullptr);
}

TEST_F(Gurl, IdsSkipHeldSlotsAndAFullTableRefuses) {
    EXPECT_EQ(gurl_get(nullptr, nullptr, nullptr), -1);
    // Refused URLs make jobs without workers: cheap, and enough for the table.
    for (int i = 1; i <= 256; i++) ASSERT_EQ(gurl_get("ftp://x/", nullptr, nullptr), i);
    for (int id : {1, 2, 255, 256}) {
        gurl_job* j = gurl_get_job(id);
        ASSERT_NE(j, nullptr) << id;
        EXPECT_EQ(j->id, id);
    }
    // Every slot holds a job nobody has released: a new one is refused and
    // no held job is dropped for it.
    EXPECT_EQ(gurl_get("ftp://x/", nullptr, nullptr), GURL_REFUSED);
    for (int id = 1; id <= 256; id++) ASSERT_NE(gurl_get_job(id), nullptr) << id;
    // A released slot is taken by the next id that lands on it.
    gurl_release(2);
    gurl_release(200);
    EXPECT_EQ(gurl_get("ftp://x/", nullptr, nullptr), 258);
    EXPECT_EQ(gurl_get("ftp://x/", nullptr, nullptr), 456);
    EXPECT_EQ(gurl_get("ftp://x/", nullptr, nullptr), GURL_REFUSED);
    EXPECT_EQ(gurl_get_job(258)->id, 258);
    for (int id : {0, -1, -257, 2, 257, 513}) EXPECT_EQ(gurl_get_job(id), nullptr) << id;
    gurl_shutdown();
    EXPECT_EQ(gurl_get_job(258), nullptr);
    EXPECT_EQ(gurl_get("ftp://x/", nullptr, nullptr), 1);
    gurl_shutdown();
    // One owner holds at most GURL_OWNER_JOBS; others still get theirs.
    for (int i = 0; i < GURL_OWNER_JOBS; i++) ASSERT_GT(gurl_get_for("ftp://x/", nullptr, nullptr, 5, UINT64_MAX), 0);
    EXPECT_EQ(gurl_get_for("ftp://x/", nullptr, nullptr, 5, UINT64_MAX), GURL_REFUSED);
    EXPECT_GT(gurl_get_for("ftp://x/", nullptr, nullptr, 6, UINT64_MAX), 0);
    gurl_release_owner(5);
    EXPECT_GT(gurl_get_for("ftp://x/", nullptr, nullptr, 5, UINT64_MAX), 0);
}

TEST_F(Gurl, BodiesArriveAndErrorStatusesFail) {
    struct Case {
        std::string url;
        uint32_t state;
        std::string body;
    };
    std::string upper = server.url("/hello.txt");
    upper.replace(0, 4, "HTTP");
    const std::vector<Case> cases = {
        {server.url("/hello.txt"), GURL_STATE_DONE, http_hello_body()},
        {server.url("/data.fod"), GURL_STATE_DONE, http_fod_body()},
        {server.url("/bin"), GURL_STATE_DONE, http_bin_body()},
        {server.url("/redir-ok"), GURL_STATE_DONE, http_hello_body()},
        {upper, GURL_STATE_DONE, http_hello_body()},
        {server.url("/missing"), GURL_STATE_FAILED, ""},
        {server.url("/error"), GURL_STATE_FAILED, ""},
        {"http://127.0.0.1:1/nothing-listens", GURL_STATE_FAILED, ""},
    };
    std::vector<int32_t> ids;
    for (const Case& c : cases) ids.push_back(gurl_get(c.url.c_str(), "extra text", track_cb));
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].url);
        ASSERT_EQ(wait_final(ids[i]), cases[i].state);
        gurl_job* j = gurl_get_job(ids[i]);
        EXPECT_STREQ((const char*)j->url->data, cases[i].url.c_str());
        EXPECT_STREQ((const char*)j->extra->data, "extra text");
        if (cases[i].state == GURL_STATE_DONE) {
            EXPECT_EQ(job_bytes(j), cases[i].body);
            EXPECT_EQ(j->data->length, cases[i].body.size());
            EXPECT_EQ(j->data->data[j->data->used], 0);
            EXPECT_EQ(j->http_status.load(), 200);
            EXPECT_GT(j->last_chunk.load(), 0u);
        }
    }
    ASSERT_TRUE(wait_workers_idle());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(final_calls[ids[i]].load(), 1) << cases[i].url;
        EXPECT_EQ(final_state[ids[i]].load(), cases[i].state) << cases[i].url;
    }
    EXPECT_TRUE(gurl_library_loaded());
}

TEST_F(Gurl, LimitsEndStalledSlowAndOversizedTransfers) {
    gurl_set_limits({1000, 400, 65536, 0, 0, 0, 0});
    struct Case {
        const char* path;
        uint32_t state;
    };
    const Case cases[] = {
        {"/stall", GURL_STATE_FAILED},    // no answer: total time limit
        {"/slow", GURL_STATE_FAILED},     // body stops half way
        {"/endless", GURL_STATE_FAILED},  // no length, never ends: size limit
        {"/bin", GURL_STATE_FAILED},      // 100,000 bytes over a 65,536 limit
        {"/huge-cl", GURL_STATE_FAILED},  // announced length over the limit
        {"/hello.txt", GURL_STATE_DONE},  // within every limit
    };
    std::vector<int32_t> ids;
    for (const Case& c : cases) ids.push_back(gurl_get(server.url(c.path).c_str(), nullptr, track_cb));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(wait_final(ids[i]), cases[i].state);
        EXPECT_LE(gurl_get_job(ids[i])->data->used, 65536u);
    }
    // Jobs keep the limits they started with; later jobs get the new ones.
    gurl_set_limits(GURL_DEFAULT_LIMITS);
    int32_t id = gurl_get(server.url("/bin").c_str(), nullptr, nullptr);
    EXPECT_EQ(wait_final(id), GURL_STATE_DONE);
}

TEST_F(Gurl, OnlyHttpAndHttpsAreFetched) {
    std::string port = std::to_string(server.port);
    const std::vector<std::string> refused = {
        "file:///etc/hostname",
        "ftp://127.0.0.1:" + port + "/",
        "gopher://127.0.0.1:" + port + "/",
        "dict://127.0.0.1:" + port + "/",
        "127.0.0.1:" + port + "/hello.txt",  // no scheme: no guessing
        " http://127.0.0.1:" + port + "/hello.txt",
        "httpx://127.0.0.1:" + port + "/hello.txt",
        "",
    };
    for (const std::string& u : refused) {
        SCOPED_TRACE(u);
        int32_t id = gurl_get(u.c_str(), nullptr, track_cb);
        gurl_job* j = gurl_get_job(id);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->state.load(), GURL_STATE_FAILED);  // at once, no worker
        EXPECT_FALSE(j->queued);
        EXPECT_EQ(final_calls[id].load(), 1);
    }
    // Redirects may not leave http and https either.
    for (const char* path : {"/redir-file", "/redir-ftp"}) {
        int32_t id = gurl_get(server.url(path).c_str(), nullptr, nullptr);
        EXPECT_EQ(wait_final(id), GURL_STATE_FAILED) << path;
        EXPECT_EQ(gurl_get_job(id)->data->used, 0u) << path;
    }
}

TEST_F(Gurl, WithoutLibcurlJobsStayStarted) {
    const std::vector<std::vector<const char*>> lists = {
        {"libfernwick-no-such-curl.so", "libfernwick-no-such-curl.so.4"},
        {"libm.so.6"},  // opens, but has none of the entry points
    };
    for (const auto& names : lists) {
        SCOPED_TRACE(names[0]);
        gurl_set_library_names(names.data(), (int)names.size());
        int32_t a = gurl_get(server.url("/hello.txt").c_str(), nullptr, track_cb);
        int32_t b = gurl_get(server.url("/missing").c_str(), nullptr, track_cb);
        ASSERT_TRUE(wait_workers_idle());
        for (int32_t id : {a, b}) {
            gurl_job* j = gurl_get_job(id);
            EXPECT_EQ(j->state.load(), GURL_STATE_STARTED);
            EXPECT_EQ(j->data->used, 0u);
            EXPECT_EQ(final_calls[id].load(), 0);
        }
        EXPECT_FALSE(gurl_library_loaded());
    }
    // Back to the real names: the next job loads the library and finishes.
    gurl_set_library_names(nullptr, 0);
    int32_t id = gurl_get(server.url("/hello.txt").c_str(), nullptr, nullptr);
    EXPECT_EQ(wait_final(id), GURL_STATE_DONE);
}

TEST_F(Gurl, HeldJobsAreNeverDroppedForNewOnes) {
    // Jobs 1..64 wait on the server: 8 run, 56 wait their turn; 65..256 are
    // refused at once and fill the table. Later jobs are refused, and every
    // held job still completes.
    std::vector<int32_t> held;
    for (int i = 1; i <= 64; i++)
        held.push_back(gurl_get(server.url("/hold/" + std::to_string(i)).c_str(), nullptr, track_cb));
    EXPECT_EQ(gurl_active_workers(), 8);
    EXPECT_EQ(gurl_queued_jobs(), 56);
    for (int i = 65; i <= 256; i++) ASSERT_EQ(gurl_get("ftp://refused/", nullptr, nullptr), i);
    for (int i = 0; i < 300; i++) ASSERT_EQ(gurl_get(server.url("/echo/x").c_str(), nullptr, track_cb), GURL_REFUSED);
    // Reading (releasing) refused ones makes room for new jobs.
    for (int i = 65; i <= 128; i++) gurl_release(i);
    std::vector<int32_t> fresh;
    for (int i = 0; i < 64; i++) {
        int32_t id = gurl_get(server.url("/echo/" + std::to_string(i)).c_str(), nullptr, track_cb);
        ASSERT_GT(id, 256);
        fresh.push_back(id);
    }
    server.release();
    for (int32_t id : held) {
        ASSERT_EQ(wait_final(id), GURL_STATE_DONE) << id;
        EXPECT_EQ(job_bytes(gurl_get_job(id)), "job " + std::to_string(id));
        EXPECT_EQ(final_calls[id].load(), 1) << id;
    }
    for (size_t i = 0; i < fresh.size(); i++) {
        ASSERT_EQ(wait_final(fresh[i]), GURL_STATE_DONE) << fresh[i];
        EXPECT_EQ(job_bytes(gurl_get_job(fresh[i])), "job " + std::to_string(i));
    }
    ASSERT_TRUE(wait_workers_idle());
    EXPECT_EQ(gurl_queued_jobs(), 0);
}

TEST_F(Gurl, JobsBeyondTheWorkerLimitWaitTheirTurn) {
    gurl_set_limits({0, 0, 0, 3, 0, 0, 0});
    for (int i = 1; i <= 3; i++) gurl_get(server.url("/hold/" + std::to_string(i)).c_str(), nullptr, track_cb);
    int32_t over = gurl_get(server.url("/echo/4").c_str(), nullptr, track_cb);
    EXPECT_EQ(gurl_active_workers(), 3);
    EXPECT_EQ(gurl_queued_jobs(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gurl_get_job(over)->state.load(), GURL_STATE_STARTED);
    EXPECT_EQ(final_calls[over].load(), 0);
    server.release();
    EXPECT_EQ(wait_final(over), GURL_STATE_DONE);
    EXPECT_EQ(job_bytes(gurl_get_job(over)), "job 4");
    ASSERT_TRUE(wait_workers_idle());
    for (int id = 1; id <= 4; id++) EXPECT_EQ(final_calls[id].load(), 1) << id;
}

TEST_F(Gurl, OneOwnerRunsAQuarterOfTheWorkersAndOthersGetTheRest) {
    gurl_set_limits({0, 0, 0, 8, 0, 0, 0});
    // Owner 7 asks for three held downloads: two run, one waits.
    for (int i = 1; i <= 3; i++) gurl_get_for(server.url("/hold/" + std::to_string(i)).c_str(), nullptr, track_cb, 7, UINT64_MAX);
    EXPECT_EQ(gurl_active_workers(), 2);
    EXPECT_EQ(gurl_queued_jobs(), 1);
    // Owner 9 is not held up behind them.
    int32_t other = gurl_get_for(server.url("/echo/4").c_str(), nullptr, track_cb, 9, UINT64_MAX);
    EXPECT_EQ(wait_final(other), GURL_STATE_DONE);
    EXPECT_EQ(gurl_get_job(3)->state.load(), GURL_STATE_STARTED);
    // Released, the held ones finish and the waiting one runs after them.
    server.release();
    for (int id = 1; id <= 3; id++) EXPECT_EQ(wait_final(id), GURL_STATE_DONE) << id;
    EXPECT_EQ(job_bytes(gurl_get_job(3)), "job 3");
    ASSERT_TRUE(wait_workers_idle());
    // Released while waiting, a job leaves the queue without running.
    gurl_set_limits({0, 0, 0, 1, 0, 0, 0});
    server.released = false;
    int32_t running = gurl_get(server.url("/hold/5").c_str(), nullptr, track_cb);
    int32_t waiting = gurl_get(server.url("/echo/6").c_str(), nullptr, track_cb);
    EXPECT_EQ(gurl_queued_jobs(), 1);
    gurl_release(waiting);
    EXPECT_EQ(gurl_queued_jobs(), 0);
    EXPECT_EQ(gurl_get_job(waiting), nullptr);
    server.release();
    EXPECT_EQ(wait_final(running), GURL_STATE_DONE);
    ASSERT_TRUE(wait_workers_idle());
    EXPECT_EQ(final_calls[waiting].load(), 0);
}

TEST_F(Gurl, TheFocusRunsAndGetsSlotsWhateverOthersHold) {
    gurl_set_limits({0, 0, 0, 8, 0, 0, 0});
    // Four owners of the program hold two transfers each: every general
    // worker. Another owner's job waits; the focus's runs at once.
    for (uint64_t owner = 10; owner < 14; owner++)
        for (int i = 0; i < 2; i++)
            gurl_get_for(server.url("/hold/" + std::to_string(owner)).c_str(), nullptr, track_cb, owner, UINT64_MAX,
                         GURL_FOR_PROGRAM);
    EXPECT_EQ(gurl_active_workers(), 8);
    int32_t waiting = gurl_get_for(server.url("/echo/w").c_str(), nullptr, track_cb, 20, UINT64_MAX, GURL_FOR_OTHERS);
    int32_t helper = gurl_get_for(server.url("/echo/h").c_str(), nullptr, track_cb, 21, UINT64_MAX, GURL_FOR_PROGRAM);
    EXPECT_EQ(gurl_queued_jobs(), 2);
    int32_t focus = gurl_get_for(server.url("/echo/f").c_str(), nullptr, track_cb, 30, UINT64_MAX, GURL_FOR_FOCUS);
    EXPECT_EQ(wait_final(focus), GURL_STATE_DONE);
    EXPECT_EQ(job_bytes(gurl_get_job(focus)), "job f");
    // The focus runs at most its share beyond the workers: a third waits.
    for (int i = 0; i < 3; i++)
        gurl_get_for(server.url("/hold/f").c_str(), nullptr, track_cb, 30, UINT64_MAX, GURL_FOR_FOCUS);
    // (the worker of the first may still be on its way out)
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((gurl_active_workers() != 10 || gurl_queued_jobs() != 3) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(gurl_active_workers(), 10);
    EXPECT_EQ(gurl_queued_jobs(), 3);
    EXPECT_EQ(gurl_get_job(waiting)->state.load(), GURL_STATE_STARTED);
    server.release();
    EXPECT_EQ(wait_final(waiting), GURL_STATE_DONE);
    EXPECT_EQ(wait_final(helper), GURL_STATE_DONE);
    ASSERT_TRUE(wait_workers_idle());
    gurl_shutdown();

    // Owners other than the focus hold all but the focus's share of the
    // slots; the focus still gets its own.
    int others = 0;
    for (uint64_t owner = 40; owner < 44; owner++)
        for (int i = 0; i < GURL_OWNER_JOBS; i++)
            others += gurl_get_for("x:1", nullptr, nullptr, owner, UINT64_MAX, GURL_FOR_PROGRAM) > 0;
    EXPECT_EQ(others, GURL_JOB_SLOTS - GURL_OWNER_JOBS);
    for (int i = 0; i < GURL_OWNER_JOBS; i++)
        ASSERT_GT(gurl_get_for("x:1", nullptr, nullptr, 50, UINT64_MAX, GURL_FOR_FOCUS), 0) << i;
    EXPECT_EQ(gurl_get_for("x:1", nullptr, nullptr, 50, UINT64_MAX, GURL_FOR_FOCUS), GURL_REFUSED);
}

TEST_F(Gurl, StalledTransfersFailAndUnreadJobsGo) {
    gurl_set_limits({0, 0, 0, 0, 0, 300, 400});
    // Nothing arrives: the stall timeout ends it long before the total limit.
    auto t0 = std::chrono::steady_clock::now();
    int32_t stalled = gurl_get(server.url("/stall").c_str(), nullptr, track_cb);
    int32_t slow = gurl_get(server.url("/slow").c_str(), nullptr, track_cb);  // half a body, then nothing
    EXPECT_EQ(wait_final(stalled), GURL_STATE_FAILED);
    EXPECT_EQ(wait_final(slow), GURL_STATE_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // Finished jobs nobody reads are dropped with their bodies once their
    // time is up; jobs still running are not.
    gurl_set_limits({0, 0, 0, 0, 0, 0, 400});
    int32_t failed = gurl_get_for("x:1", nullptr, nullptr, 7, UINT64_MAX);
    int32_t done = gurl_get_for(server.url("/bin").c_str(), nullptr, nullptr, 7, UINT64_MAX);
    int32_t held = gurl_get_for(server.url("/hold/1").c_str(), nullptr, nullptr, 8, UINT64_MAX);
    EXPECT_EQ(wait_final(done), GURL_STATE_DONE);
    EXPECT_GT(gurl_owner_bytes(7), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(gurl_owner_bytes(7), 0u);  // the call drops them
    EXPECT_EQ(gurl_get_job(failed), nullptr);
    EXPECT_EQ(gurl_get_job(done), nullptr);
    EXPECT_EQ(gurl_get_job(stalled), nullptr);
    ASSERT_NE(gurl_get_job(held), nullptr);
    EXPECT_EQ(gurl_get_job(held)->state.load(), GURL_STATE_STARTED);
    server.release();
    EXPECT_EQ(wait_final(held), GURL_STATE_DONE);
}

TEST_F(Gurl, ShutdownAbortsWaitingTransfers) {
    // Default limits would let these wait for minutes; shutdown ends them
    // and drops the jobs still queued behind them.
    for (int i = 0; i < 7; i++) gurl_get(server.url("/stall").c_str(), nullptr, nullptr);
    for (int i = 0; i < 3; i++) gurl_get(server.url("/hold/1").c_str(), nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gurl_active_workers(), 8);
    EXPECT_EQ(gurl_queued_jobs(), 2);
    gurl_shutdown();
    EXPECT_EQ(gurl_active_workers(), 0);
    EXPECT_EQ(gurl_queued_jobs(), 0);
    EXPECT_EQ(gurl_get_job(1), nullptr);
}

}  // namespace
