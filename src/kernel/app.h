// Machine-wide state cleared at every reboot, start-up and the frame loop.
#pragma once
#include <cstdint>

#include "base/buffer.h"

struct app_state {
    uint32_t has_focus;
    uint64_t focus_time;
    uint32_t boot_colour;            // boot screen in colours 28-30
    uint32_t signal_flag2;           // read by stat
    int64_t audio_pid;               // audio owner, -2 none
    int64_t audio_synced_pid;        // owner last mirrored, -3 after a reset
    uint32_t audio_capture;          // raw audio capture running
    buffer* audio_capture_buffer;
    uint32_t gif_recording;
    uint32_t gif_frames;
    uint32_t screenshot_requested;
    uint32_t boot_finished;
    uint32_t display_ready;
    uint32_t expansion_cart;
    uint32_t mount_flag;             // automount off / prune request
    int32_t mouse_lock[4];           // relative-mouse state
    uint64_t hold_pid;               // process holding the system, 0 none
    int64_t hold_since_us;           // host time the hold (or the run of holds) began
    int64_t hold_ended_us;           // host time the last hold ended, 0 none yet
    uint64_t last_input_ms;
    uint32_t slow_frame;
    uint64_t frame;
    uint64_t boot_frame;
    uint32_t reboot_requested;
    uint32_t exit_requested;
    uint32_t stat_counters[4];
    uint32_t user_flag;              // _signal(36)
    uint32_t boot_clock_started;
    int32_t exit_status;             // program exit code once exit is honoured
    uint32_t quit_requested;         // host quit, honoured at the next frame boundary
};

extern app_state app;

// Frame budget and limits of the slice scheduler.
constexpr int32_t FRAME_CYCLES = 279620;  // one frame's cycles, shared by all slices
constexpr int32_t CYCLE_DEBT_CAP = 2796200;
constexpr int64_t PROCESS_MEMORY_LIMIT = 0x2000000;
constexpr int64_t PROCESS_MEMORY_OVERHEAD = 0x80000;

extern int32_t total_frame_cycles;
int32_t get_total_frame_cycles();

struct process_record;
int32_t run_process_slice(process_record* p, double fraction);
void prepare_processes_for_frame();
void update_processes_after_frame();
void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize, int last_try, size_t charge);
// The memory account of a process (pages + script bytes + source copy +
// overhead - baseline).
int64_t process_memory_account(const process_record* p);
// Bytes a process may still take: the smaller of what is left below its own
// limit and below the machine's total (0 when either is used up).
int64_t process_memory_room(const process_record* p);
// Handles a process whose allocation was finally refused: it yields at once
// and ends with "out of memory" at the end of its slice.
void process_out_of_memory(process_record* p);

// The machine's total: script-state bytes of every process plus their own
// pages and source copies. Allocations that would pass machine_memory_limit are refused.
constexpr int64_t MACHINE_MEMORY_DEFAULT = 1ll << 30;
extern int64_t machine_vm_bytes;
// Source copies every process keeps (to restart from), counted like its memory.
extern int64_t machine_code_bytes;
extern int64_t machine_memory_limit;
int64_t machine_memory_in_use();
// Sets machine_memory_limit: FERNWICK_MEMORY_MB when set, otherwise a quarter
// of the host's memory, at most MACHINE_MEMORY_DEFAULT.
void machine_memory_init();

// The hold (_signal(40) and 41): one process runs alone among the program
// processes while write-back, exit and reboot wait. It lasts at most
// HOLD_MAX_US of host time; then it lapses (a line in the log) and the
// process that held may not hold again. A hold taken within HOLD_RUN_GAP_US
// of the end of the last one continues its time.
constexpr int64_t HOLD_MAX_US = 5000000;
constexpr int64_t HOLD_RUN_GAP_US = 1000000;
void hold_take(process_record* p);
void hold_release();
// The holding process's id, 0 when none; lapses a hold that is over its time.
uint64_t hold_in_force();

// Milliseconds of the boot clock: frames since its start x 16.6.
int64_t boot_get_time();
void boot_clock_restart();

// Audio mirroring of the owner's RAM into the mixer image.
void audio_op_start(int64_t pid, int force);
void audio_op_end();
// Writes the default wavetable and instrument into a new process's RAM.
void generate_default_wavetable(process_record* p);
void generate_default_audio_data(process_record* p);
