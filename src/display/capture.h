// Captures of what the machine shows and plays: PNG screenshots and the
// cartridge label, GIF recordings and raw audio. Requests are read from the
// asking process's memory; screenshots and GIF frames are taken from each
// composed frame the kernel hands over; audio blocks come from the device
// callback. Files go to the desktop folder "/desktop/host/".
#pragma once
#include <cstdint>

struct fwc_page_table;

// What captures need from the kernel and host layer. The defaults work on the
// live system; tests install their own.
struct capture_hooks {
    void (*notify)(const char* text);     // user notification to the display process
    fwc_page_table* (*display_memory)();  // memory of the display process (id 3), null when none
    int (*video_mode)();                  // video mode that shaped the composed frame
    void (*lock_audio)();                 // nesting audio-device lock
    void (*unlock_audio)();
};
extern capture_hooks capture_env;
void capture_set_hooks(const capture_hooks& h);  // null members take the defaults
void capture_reset_hooks();

constexpr int CAPTURE_FRAME_W = 480;
constexpr int CAPTURE_FRAME_H = 270;
constexpr int CAPTURE_PAL_WORDS = 256 + CAPTURE_FRAME_H;  // colours, then scanline banks
constexpr int CAPTURE_NAME_LEN = 64;                      // name bytes in process memory
constexpr uint32_t CAPTURE_NAME_ADDR = 96;
constexpr int CAPTURE_PATH_LEN = 1024;
constexpr const char* CAPTURE_FOLDER = "/desktop/host/";
constexpr const char* LABEL_PATH = "/ram/cart/label.qoi";

// "/desktop/host/" name ext, or name "_" N ext for the first N in 1..255 that
// does not exist yet; null when all are taken. The text lives in a shared
// buffer until the next call.
const char* get_capture_filename(const char* name, const char* ext);

// ---- screenshots ----------------------------------------------------------

struct screenshot_request {
    int32_t x0, y0, width, height, scale, label, skip, silent;
    char name[256];
};
extern screenshot_request sshot;

// Reads and clamps the request at 80..95 and the name at 96 of the current
// process's memory (or the given one). The caller then sets
// app.screenshot_requested.
void request_screenshot();
void request_screenshot_from(fwc_page_table* pt);
// Every composed frame (480x270 words 0x00RRGGBB): counts down the skip, then
// takes the armed screenshot and clears app.screenshot_requested.
void update_screenshot(const uint32_t* frame);
void capture_screenshot(const uint32_t* frame);

// ---- GIF recording --------------------------------------------------------

struct gif_state_view {
    bool open;
    int32_t src_x0, src_y0, src_width, src_height, scale, skip, silent;
    int32_t out_width, out_height;
    int32_t frames;
    const char* filename;       // program path, empty when no name was free
    const char* filename_host;  // host path of the open file
};
gif_state_view gif_state();

// Reads the recording request at 64..79 and the name at 96 of the current
// process's memory (or the given one) and opens the file. 0 when started
// (the caller then sets app.gif_recording and zeroes app.gif_frames), 1 when
// the file could not be opened. A recording still open is finished first.
int gif_start();
int gif_start_from(fwc_page_table* pt);
// Every composed frame with its 526 palette words (256 displayed colours
// 0x00RRGGBB of index bank * 64 + colour, then the bank of each scanline).
void update_gif_recording(const uint32_t* words);
// Appends one frame taken from the display process's video memory; it goes
// to the file at once.
void gif_frame(const uint32_t* words);
// A recording ends by itself (file kept, person told) before its file would
// pass this size.
constexpr int64_t GIF_MAX_FILE_BYTES = 256ll << 20;
void gif_set_file_limit(int64_t bytes);  // for tests; 0 restores the default
// Bytes of the running recording's file so far (0 when none runs).
int64_t gif_bytes_written();
// Writes the file and releases the recording: 0, or 1 when the write failed.
int gif_end();
// Drops the recording and its file.
int gif_cancel();
int gif_end_ex(int write);

// ---- raw audio capture ----------------------------------------------------

constexpr int64_t AUDIO_CAPTURE_START_BYTES = 1764000;  // 10 s of 16-bit stereo at 44,100 Hz
constexpr int BUFTAG_AUDIO_CAPTURE = 97;
// Blocks the device callback may stage between two frames (about 6 s).
constexpr int64_t AUDIO_CAPTURE_STAGE_BYTES = 1ll << 20;
// A capture ends by itself (file kept, person told) when its file reaches
// this size (about 25 minutes).
constexpr int64_t AUDIO_CAPTURE_MAX_FILE_BYTES = 256ll << 20;
void audio_capture_set_file_limit(int64_t bytes);  // for tests; 0 restores the default
int64_t audio_capture_bytes_written();             // of the running or last capture
int64_t audio_capture_bytes_mixed();               // handed to it since it started, kept or not

// Opens "/desktop/host/audio.raw" (or audio_N.raw) and sets app.audio_capture
// with a staging buffer, under the audio lock; returns 0. A capture still
// running is ended (and stored) first. When the file cannot be opened the
// capture runs all the same and its bytes are discarded.
int audio_capture_start();
// From the audio device callback: stages a mixed block while capturing
// (dropped when the staging buffer is full); called on the thread that
// started the capture (the frame loop mixing without a device), it writes
// the block to the file at once.
void audio_capture_append(const uint8_t* bytes, int32_t len);
// Every frame, main thread: moves staged blocks to the file; ends the
// capture (person told) at its size limit or the run's host-write bound.
void audio_capture_pump();
// Stops the capture under the audio lock, writes what is staged and closes
// the file. 0, or 1 when the capture could not be stored (its bytes are then
// discarded).
int audio_capture_end();

// Before app is cleared (reboot, exit): finishes a running GIF recording and
// audio capture, storing both, and disarms a pending screenshot.
void capture_shutdown();
