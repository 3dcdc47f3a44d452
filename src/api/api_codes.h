// The codes of stat(n) and _signal(n): one name and one line each. Scripts
// pass the numbers; any other code answers 0 (stat) or does nothing (_signal).
#pragma once
#include <cstdint>

// stat(n, a2, a3): one number unless the line says otherwise.
enum : int64_t {
    STAT_MEMORY_USED = 0,        // after a full collection: page bytes + heap + overhead - baseline
    STAT_CPU_SINCE_FLIP = 1,     // share of a frame used since the caller's last flip
    STAT_HEAP_BYTES = 3,         // after a full collection: the script heap's size in bytes
    STAT_VERSION = 5,            // two results: 17 and the version text
    STAT_FPS = 7,                // the caller's frame rate, halved while the host idles
    STAT_CLOCK = 86,             // host clock, seconds since the epoch
    STAT_UTC_OFFSET = 87,        // host time zone, seconds west of UTC
    STAT_NIL = 101,              // always nil
    STAT_EMPTY_150 = 150,        // 150-153 and 316 always answer the empty string
    STAT_EMPTY_151 = 151,
    STAT_EMPTY_152 = 152,
    STAT_EMPTY_153 = 153,
    STAT_FRAME_CPU = 301,        // share of a frame used by all slices so far
    STAT_KEY_NAME = 302,         // host name of the key with scancode a2, or nil
    STAT_IS_SYSTEM = 307,        // the caller's system flag (process_system_flag: the root has none)
    STAT_BUFFER_COUNT = 308,     // live byte buffers
    STAT_BUFFER_BYTES = 309,     // bytes they hold
    STAT_RAM_FILES = 310,        // file-table slots holding RAM files
    STAT_FREE_FILE_SLOTS = 311,  // free file-table slots
    STAT_PAGE_LEN = 312,         // mapped length of the caller's page holding address a2
    STAT_PAGE_BYTES = 313,       // the caller's own page blocks, in bytes
    STAT_PI = 314,               // pi
    STAT_HEADLESS = 315,         // 1 when started with -x
    STAT_EMPTY_316 = 316,
    STAT_EXPANSION_CART = 317,   // 3 when an expansion cartridge was unpacked at start, else 1
    STAT_GIF_RECORDING = 320,    // 1 while a GIF recording runs
    STAT_GIF_FRAMES = 321,       // frames recorded so far / 2
    STAT_AUDIO_CAPTURE = 322,    // 1 while raw audio is captured
    STAT_IDLE = 330,             // 1 while battery saving and no input for a while
    STAT_CHANNEL_FIRST = 400,    // 400-415: field a2 of channel n - 400 (a3: where samples go)
    STAT_CHANNEL_LAST = 415,
    STAT_ACTIVE_CHANNELS = 464,  // mask of the channels playing a track; makes the caller the audio owner
    STAT_LAST_MIX = 465,         // copies the last mixed block to a3; its length in stereo frames
    STAT_MUSIC_PATTERN = 466,    // current music pattern, -1 when none plays
    STAT_MUSIC_CHANNEL = 467,    // leftmost music channel playing a non-looping track, or 0
    STAT_BOOT_FINISHED = 985,    // 1 once the boot sequence finished
    STAT_USER_FLAG = 986,        // the flag _signal(SIGNAL_USER_FLAG) sets
    STAT_BOOT_MS = 987,          // milliseconds since boot
    STAT_PUMP_EVENTS_CTRL = 988, // pumps the host's events mid-frame, then 1 while both Ctrl keys are held
};

// _signal(n): no results.
enum : int64_t {
    SIGNAL_AUDIO_CAPTURE = 16,    // starts raw audio capture, or ends it and writes the file
    SIGNAL_GIF_START = 18,        // starts a GIF recording (settings at 64-79, name at 96-159)
    SIGNAL_GIF_END = 19,          // ends the recording and writes the file
    SIGNAL_SCREENSHOT = 21,       // takes a screenshot (settings at 80-95, name at 96-159)
    SIGNAL_USER_ACTIVE = 22,      // counts as user input: ends the battery-saver idle state
    SIGNAL_BLOCK_BUTTONS = 23,    // clears the caller's buttons and blocks each until released
    SIGNAL_EXIT = 33,             // leave the program after this frame
    SIGNAL_REBOOT = 34,           // rebuild the whole state after this frame
    SIGNAL_BOOT_COLOUR = 35,      // the boot screen draws its logo in its second colours
    SIGNAL_USER_FLAG = 36,        // sets the flag stat(STAT_USER_FLAG) reads
    SIGNAL_DISPLAY_READY = 37,    // the window manager's display replaces the boot screen
    SIGNAL_MEMORY_BASELINE = 38,  // full collection; the first sets the caller's memory baseline
    SIGNAL_AUTOMOUNT_OFF = 39,    // cartridge paths are no longer mounted by themselves
    SIGNAL_HOLD = 40,             // only the caller and the system run until released
    SIGNAL_RELEASE = 41,          // ends the hold
    SIGNAL_MOUNT_DESKTOP = 65,    // mounts the host desktop folder at /desktop/host
};
