/*
 * Checks how audio_op_start and audio_op_end keep the audio image in step with one owning
 * process's memory. Each op must hold the audio lock at level 1 between the two calls and release
 * it to 0 after. A new owner copies every page, a repeat call for the same owner copies nothing
 * unless forced, and a forced pass with pid 0 copies pages written since. When the owner has been
 * killed, a forced pass clears the image and sets audio_pid to -2.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "audio/sono.h"
#include "audio/sono_internal.h"
#include "host/host_api.h"
#include "kernel/app.h"
#include "base/config.h"
#include "kernel/process.h"
#include "../support/process_fixture.h"

namespace {

struct AudioOp : testing::Test {
    process_record* a = nullptr;
    process_record* b = nullptr;
    void SetUp() override {
        fwt::reset_machine();
        app.audio_synced_pid = -3;
        sono_init();
        create_process_from_code(fwt::FLIP_LOOP, "[root]", "[root]");
        a = create_process_from_code(fwt::FLIP_LOOP, "a", "/apps/a.lua");
        b = create_process_from_code(fwt::FLIP_LOOP, "b", "/apps/b.lua");
        cproc = nullptr;
    }
    void TearDown() override { processes_init(); }
    // Wraps one start/end pair and checks the lock level on both sides, so nested or leaked locks
    // fail the test.
    void op(int64_t pid, int force) {
        audio_op_start(pid, force);
        EXPECT_EQ(os_audio_lock_level(), 1);
        audio_op_end();
        EXPECT_EQ(os_audio_lock_level(), 0);
    }
};

TEST_F(AudioOp, MirrorsTheOwnersMemory) {
    mem_poke(&a->mem, 0x30000, 11);
    mem_poke(&b->mem, 0x30000, 22);
    op(a->id, 0);  // new owner: every page copied
    EXPECT_EQ(app.audio_pid, (int64_t)a->id);
    EXPECT_EQ(sono_rd8(0x30000), 11);

    mem_poke(&a->mem, 0x30000, 12);
    op(a->id, 0);  // same owner, not forced: nothing copied
    EXPECT_EQ(sono_rd8(0x30000), 11);
    op(0, 1);      // the frame's forced pass copies written pages
    EXPECT_EQ(sono_rd8(0x30000), 12);

    op(b->id, 0);  // owner changes
    EXPECT_EQ(sono_rd8(0x30000), 22);

    uint64_t gone = b->id;
    kill_process(b);
    // Reads back 0 because the image is cleared, not because b's value is copied.
    op(0, 1);      // the owner is gone: image cleared, no owner
    EXPECT_EQ(app.audio_pid, -2);
    EXPECT_EQ(sono_rd8(0x30000), 0);
    (void)gone;
}

}  // namespace
