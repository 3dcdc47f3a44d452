// Screenshots, cartridge labels, GIF recordings and raw audio captures.
#include "display/capture.h"

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "gfx/png_glue.h"
#include "gfx/qoi.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/kernel_env.h"
#include "base/buffer.h"
#include "kernel/mem.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "storage/pdisk.h"

// ---- hooks ------------------------------------------------------------------

static fwc_page_table* default_display_memory() {
    process_record* p = get_process(FW_WM_PID);
    return p ? &p->mem : nullptr;
}

static int default_video_mode() {
    fwc_page_table* pt = capture_env.display_memory();
    if (!pt && cproc) pt = &cproc->mem;
    return pt ? mem_peek(pt, MEM_VIDEO_MODE) : 0;
}

// The audio-device lock is the one the kernel is given.
static void default_lock_audio() { kernel_hooks.lock_audio(); }
static void default_unlock_audio() { kernel_hooks.unlock_audio(); }

static const capture_hooks default_hooks = {notify, default_display_memory, default_video_mode, default_lock_audio,
                                            default_unlock_audio};
capture_hooks capture_env = default_hooks;

void capture_set_hooks(const capture_hooks& h) {
    capture_env.notify = h.notify ? h.notify : default_hooks.notify;
    capture_env.display_memory = h.display_memory ? h.display_memory : default_hooks.display_memory;
    capture_env.video_mode = h.video_mode ? h.video_mode : default_hooks.video_mode;
    capture_env.lock_audio = h.lock_audio ? h.lock_audio : default_hooks.lock_audio;
    capture_env.unlock_audio = h.unlock_audio ? h.unlock_audio : default_hooks.unlock_audio;
}

void capture_reset_hooks() { capture_env = default_hooks; }

// ---- shared -------------------------------------------------------------------

static char capture_filename_buf[CAPTURE_PATH_LEN];

const char* get_capture_filename(const char* name, const char* ext) {
    if (!ext) ext = "";
    // One plain name inside the capture folder: a separator, or any byte that
    // is not a path character, becomes '_' (so "../x" cannot climb out).
    char safe[256];
    size_t n = 0;
    for (; name && name[n] && n < sizeof safe - 1; n++)
        safe[n] = (name[n] == '/' || !is_path_char((unsigned char)name[n])) ? '_' : name[n];
    safe[n] = 0;
    name = safe;
    snprintf(capture_filename_buf, sizeof capture_filename_buf, "%s%s%s", CAPTURE_FOLDER, name, ext);
    if (!pdisk_file_exists(capture_filename_buf)) return capture_filename_buf;
    for (int n = 1; n <= 255; n++) {
        snprintf(capture_filename_buf, sizeof capture_filename_buf, "%s%s_%d%s", CAPTURE_FOLDER, name, n, ext);
        if (!pdisk_file_exists(capture_filename_buf)) return capture_filename_buf;
    }
    capture_filename_buf[0] = 0;
    return nullptr;
}

static int32_t read_s16(fwc_page_table* pt, uint32_t addr) { return (int16_t)(uint16_t)mem_peek2(pt, addr); }

static int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The 64-byte name at 96, cut at its NUL or at 64 bytes.
static void read_capture_name(fwc_page_table* pt, char* out) {
    mem_read_bytes(pt, CAPTURE_NAME_ADDR, out, CAPTURE_NAME_LEN);
    out[CAPTURE_NAME_LEN] = 0;
}

// Writes bytes to a file of the virtual file system; true when it reached
// its destination.
static bool store_file(const char* path, const char* mode, const void* data, int64_t len) {
    pfile_slot* f = pfopen(path, mode);
    if (!f) return false;
    bool ok = len <= 0 || pfwrite(data, 1, len, f) == len;
    return pfclose(f) == 0 && ok;
}

// ---- screenshots ----------------------------------------------------------

screenshot_request sshot;

void request_screenshot_from(fwc_page_table* pt) {
    if (!pt) return;
    screenshot_request r{};
    r.width = clampi(read_s16(pt, 84), 16, CAPTURE_FRAME_W);
    r.height = clampi(read_s16(pt, 86), 16, CAPTURE_FRAME_H);
    r.x0 = clampi(read_s16(pt, 80), 0, CAPTURE_FRAME_W - r.width);
    r.y0 = clampi(read_s16(pt, 82), 0, CAPTURE_FRAME_H - r.height);
    r.scale = clampi(read_s16(pt, 88), 1, 4);
    r.label = clampi(read_s16(pt, 90), 0, 1);
    r.skip = clampi(read_s16(pt, 92), 0, 32);
    r.silent = clampi(read_s16(pt, 94), 0, 1);
    read_capture_name(pt, r.name);
    if (r.label) {
        r.x0 = 0, r.y0 = 0, r.width = CAPTURE_FRAME_W, r.height = CAPTURE_FRAME_H, r.scale = 1;
    }
    sshot = r;
}

void request_screenshot() {
    if (cproc) request_screenshot_from(&cproc->mem);
}

void update_screenshot(const uint32_t* frame) {
    if (!app.screenshot_requested || !frame) return;
    if (sshot.skip > 0) {
        sshot.skip--;
        return;
    }
    app.screenshot_requested = 0;
    capture_screenshot(frame);
}

void capture_screenshot(const uint32_t* frame) {
    if (!frame) return;
    int mode = capture_env.video_mode();
    int m = mode == 3 ? 2 : mode == 4 ? 3 : 1;
    // The request is in the mode's pixels; the frame shows them m times larger.
    int32_t w = std::min(sshot.width * m, CAPTURE_FRAME_W);
    int32_t h = std::min(sshot.height * m, CAPTURE_FRAME_H);
    int32_t x0 = clampi(sshot.x0 * m, 0, CAPTURE_FRAME_W - w);
    int32_t y0 = clampi(sshot.y0 * m, 0, CAPTURE_FRAME_H - h);
    sshot.width = w, sshot.height = h, sshot.x0 = x0, sshot.y0 = y0;
    int32_t scale = clampi(sshot.scale, 1, 4);
    int32_t ow = w * scale, oh = h * scale;

    uint8_t* px = (uint8_t*)malloc((size_t)ow * oh * 4);
    if (!px) {
        capture_env.notify("could not store screenshot");
        return;
    }
    for (int32_t r = 0; r < oh; r++) {
        const uint32_t* src = frame + (size_t)(y0 + r / scale) * CAPTURE_FRAME_W + x0;
        uint8_t* dst = px + (size_t)r * ow * 4;
        for (int32_t c = 0; c < ow; c++) {
            uint32_t v = src[c / scale];
            dst[0] = (uint8_t)(v >> 16);
            dst[1] = (uint8_t)(v >> 8);
            dst[2] = (uint8_t)v;
            dst[3] = 255;
            dst += 4;
        }
    }

    if (sshot.label) {
        qoi_desc d{(uint32_t)ow, (uint32_t)oh, 4, 1};
        int len = 0;
        void* q = qoi_encode(px, &d, &len);
        if (q && store_file(LABEL_PATH, "w", q, len)) capture_env.notify("captured label (/ram/cart/label.qoi)");
        free(q);
    } else {
        const char* path = get_capture_filename(sshot.name, ".png");
        bool stored = false;
        if (path) {
            char where[CAPTURE_PATH_LEN];
            snprintf(where, sizeof where, "%s", path);
            buffer* png = create_buffer_2(0, BUFTAG_FILE);
            if (png && LodePNG_encode32_pbuffer(px, (unsigned)ow, (unsigned)oh, png) == 0 &&
                store_file(where, "wb", png->data, png->len)) {
                stored = true;
                if (!sshot.silent) {
                    char msg[CAPTURE_PATH_LEN + 64];
                    snprintf(msg, sizeof msg, "captured %dx%d (x%d) screenshot: %s", w, h, scale, where);
                    capture_env.notify(msg);
                }
            }
            destroy_buffer(png);
        }
        if (!stored) capture_env.notify("could not store screenshot");
    }
    free(px);
}

// ---- GIF recording --------------------------------------------------------
//
// Frames go to the file as they come (only the previous frame's video bytes
// are kept, for the deltas), so a recording holds the same small amount of
// memory however long it runs. The file is bounded too: a recording ends by
// itself before it would pass GIF_MAX_FILE_BYTES.

constexpr int VIDEO_BYTES = CAPTURE_FRAME_W * CAPTURE_FRAME_H;

struct gif_recorder {
    GifFileType* gif;
    FILE* file;
    int64_t bytes;  // written to the file so far
    bool failed;    // a write went wrong: the rest is not written
    bool refused;   // the run's bound on host writes refused a write
    bool screen;    // screen descriptor written (with the first frame's colours)
    int32_t src_x0, src_y0, src_width, src_height, scale, skip, silent;
    int32_t out_width, out_height;
    int32_t frames;
    char name[256];
    char filename[CAPTURE_PATH_LEN];
    char filename_host[CAPTURE_PATH_LEN];
    uint32_t firstpal[CAPTURE_PAL_WORDS];
    uint32_t lastpal[CAPTURE_PAL_WORDS];
    uint8_t* last_frame;  // previous frame's video bytes
    uint8_t* cur_frame;   // scratch: this frame's video bytes
    uint8_t* out_line;    // scratch: one output row
};
static gif_recorder rec;

gif_state_view gif_state() {
    return {rec.gif != nullptr, rec.src_x0,    rec.src_y0,    rec.src_width, rec.src_height,
            rec.scale,          rec.skip,      rec.silent,    rec.out_width, rec.out_height,
            rec.frames,         rec.filename, rec.filename_host};
}

int64_t gif_bytes_written() { return rec.gif ? rec.bytes : 0; }

static int64_t gif_file_limit = GIF_MAX_FILE_BYTES;
void gif_set_file_limit(int64_t bytes) { gif_file_limit = bytes > 0 ? bytes : GIF_MAX_FILE_BYTES; }

static void gif_release() {
    rec.gif = nullptr;
    if (rec.file) fclose(rec.file);
    rec.file = nullptr;
    free(rec.last_frame);
    free(rec.cur_frame);
    free(rec.out_line);
    rec.last_frame = rec.cur_frame = rec.out_line = nullptr;
}

// The library's output: counted, and a short write fails the recording.
static int gif_write(GifFileType* gif, const GifByteType* bytes, int len) {
    (void)gif;
    if (rec.failed || !rec.file || len < 0) return 0;
    // The file counts against the run's bound on host writes like any other.
    if (!host_write_allowed(len)) {
        rec.failed = rec.refused = true;
        return 0;
    }
    size_t n = fwrite(bytes, 1, (size_t)len, rec.file);
    rec.bytes += (int64_t)n;
    if (n != (size_t)len) rec.failed = true;
    return (int)n;
}

int gif_start_from(fwc_page_table* pt) {
    if (!pt) return 1;
    if (rec.gif) gif_end_ex(1);
    read_capture_name(pt, rec.name);
    const char* path = get_capture_filename(rec.name, ".gif");
    snprintf(rec.filename, sizeof rec.filename, "%s", path ? path : "");
    rec.filename_host[0] = 0;

    rec.src_width = clampi(read_s16(pt, 68), 16, CAPTURE_FRAME_W);
    rec.src_height = clampi(read_s16(pt, 70), 16, CAPTURE_FRAME_H);
    rec.src_x0 = clampi(read_s16(pt, 64), 0, CAPTURE_FRAME_W - rec.src_width);
    rec.src_y0 = clampi(read_s16(pt, 66), 0, CAPTURE_FRAME_H - rec.src_height);
    rec.scale = clampi(read_s16(pt, 72), 1, 4);
    rec.skip = clampi(read_s16(pt, 76), 0, 32);
    rec.silent = clampi(read_s16(pt, 78), 0, 1);
    rec.out_width = rec.src_width * rec.scale;
    rec.out_height = rec.src_height * rec.scale;

    int error = 0;
    rec.bytes = 0;
    rec.failed = rec.refused = false;
    rec.screen = false;
    if (path) {
        int kind = 0;
        buffer* origin = resolve_and_mount(rec.filename, &kind, 0);
        if (origin && kind == (int)MOUNT_KIND_HOST && origin->len > 0) {
            snprintf(rec.filename_host, sizeof rec.filename_host, "%s", to_cstr(origin));
            rec.file = fopen(rec.filename_host, "wb");
            if (rec.file) {
                rec.gif = EGifOpen(nullptr, gif_write, &error);
                if (!rec.gif) {
                    fclose(rec.file);
                    rec.file = nullptr;
                }
            } else {
                error = E_GIF_ERR_OPEN_FAILED;
            }
        }
        destroy_buffer(origin);
    }
    if (!rec.gif) {
        printf("** EGifOpenFileName error %d: p_path:%s\n", error, rec.filename);
        return 1;
    }
    EGifSetGifVersion(rec.gif, true);
    free(rec.last_frame);
    rec.last_frame = nullptr;
    rec.frames = 0;
    return 0;
}

int gif_start() { return cproc ? gif_start_from(&cproc->mem) : 1; }

// Most bytes one more frame can add: 12-bit codes for every pixel, the
// sub-block lengths, descriptors, a local colour map and extensions.
static int64_t gif_frame_bound() {
    int64_t px = (int64_t)rec.out_width * rec.out_height;
    return px * 3 / 2 + px / 128 + 4096;
}

void update_gif_recording(const uint32_t* words) {
    if (!app.gif_recording || !words) return;
    if (rec.skip > 0) {
        rec.skip--;
        return;
    }
    app.gif_frames++;
    if (!(app.gif_frames & 1)) return;
    if (rec.gif && rec.bytes + gif_frame_bound() > gif_file_limit) {
        // Full: the recording so far is kept and the person is told why it ended.
        if (!rec.silent) {
            char msg[96];
            snprintf(msg, sizeof msg, "gif recording reached its limit of %lld MB",
                     (long long)(gif_file_limit >> 20));
            capture_env.notify(msg);
        }
        gif_end_ex(1);
        app.gif_recording = 0;
        return;
    }
    gif_frame(words);
}

// The display's 480x270 video bytes, gathered page run by page run. Bytes past
// a page's valid length read as 0, as the composed picture treats them.
static void gather_video(fwc_page_table* pt, uint8_t* out) {
    if (!pt) {
        memset(out, 0, VIDEO_BYTES);
        return;
    }
    uint32_t addr = MEM_VIDEO;
    int32_t done = 0;
    while (done < VIDEO_BYTES) {
        uint32_t page = (addr >> 12) & 0xFFF, off = addr & 0xFFF;
        int32_t run = std::min<int32_t>(MEM_PAGE_SIZE - (int32_t)off, VIDEO_BYTES - done);
        int32_t valid = pt->page_ptr[page] ? std::clamp<int32_t>(pt->page_len[page] - (int32_t)off, 0, run) : 0;
        if (valid > 0) memcpy(out + done, pt->page_ptr[page] + off, (size_t)valid);
        if (valid < run) memset(out + done + valid, 0, (size_t)(run - valid));
        done += run;
        addr += (uint32_t)run;
    }
}

static ColorMapObject* make_colour_map(const uint32_t* words) {
    GifColorType rgb[256];
    for (int i = 0; i < 256; i++) {
        rgb[i].Red = (GifByteType)(words[i] >> 16);
        rgb[i].Green = (GifByteType)(words[i] >> 8);
        rgb[i].Blue = (GifByteType)words[i];
    }
    return GifMakeMapObject(1 << GifBitSize(256), rgb);
}

// Screen descriptor with the given global colours (the library keeps a copy).
static bool gif_put_screen(const uint32_t* words) {
    ColorMapObject* map = words ? make_colour_map(words) : nullptr;
    bool ok = EGifPutScreenDesc(rec.gif, rec.out_width, rec.out_height, 8, 0, map) != GIF_ERROR;
    GifFreeMapObject(map);
    rec.screen = true;
    return ok && !rec.failed;
}

void gif_frame(const uint32_t* words) {
    if (!rec.gif || !words || rec.failed) return;
    GifFileType* gif = rec.gif;
    const int32_t ow = rec.out_width, oh = rec.out_height;
    if (!rec.cur_frame) rec.cur_frame = (uint8_t*)malloc(VIDEO_BYTES);
    if (!rec.out_line) rec.out_line = (uint8_t*)malloc((size_t)ow);
    if (!rec.cur_frame || !rec.out_line) return;

    bool ok = true;
    if (rec.frames == 0) {
        memcpy(rec.firstpal, words, sizeof rec.firstpal);
        memset(rec.lastpal, 0, sizeof rec.lastpal);
        ok = gif_put_screen(words);
    }

    uint8_t* video = rec.cur_frame;
    gather_video(capture_env.display_memory(), video);
    // Modes 3 and 4 show the top-left 240x135 or 160x90 bytes doubled or
    // tripled; spread them the same way so the recording shows the screen
    // (the scanline banks arrive spread already). Backwards, so in place.
    int mode = capture_env.video_mode();
    if (int m = mode == 3 ? 2 : mode == 4 ? 3 : 1; m > 1) {
        for (int32_t y = CAPTURE_FRAME_H - 1; y >= 0; y--) {
            const uint8_t* src = video + (size_t)(y / m) * CAPTURE_FRAME_W;
            uint8_t* dst = video + (size_t)y * CAPTURE_FRAME_W;
            for (int32_t x = CAPTURE_FRAME_W - 1; x >= 0; x--) dst[x] = src[x / m];
        }
    }
    const int32_t x0 = rec.src_x0, y0 = rec.src_y0, w = rec.src_width, h = rec.src_height, s = rec.scale;

    // Index 255 is the transparent one unless colour 63 of bank 3 is on show.
    bool transparent = true;
    for (int32_t y = y0; y < y0 + h && transparent; y++) {
        if ((words[256 + y] & 3) != 3) continue;
        const uint8_t* row = video + (size_t)y * CAPTURE_FRAME_W + x0;
        for (int32_t x = 0; x < w; x++)
            if ((row[x] & 63) == 63) {
                transparent = false;
                break;
            }
    }
    const bool delta = transparent && rec.last_frame;

    // Extensions come before the image they belong to.
    if (ok && rec.frames == 0) {
        static const unsigned char app_id[] = "NETSCAPE2.0";
        unsigned char loop[3] = {1, 0, 0};  // repeat for ever
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
             EGifPutExtensionBlock(gif, 11, app_id) != GIF_ERROR && EGifPutExtensionBlock(gif, 3, loop) != GIF_ERROR &&
             EGifPutExtensionTrailer(gif) != GIF_ERROR;
    }
    unsigned char gce[4] = {(unsigned char)(transparent ? 1 : 0), 3, 0, 255};  // delay 3/100 s
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    if (ok) {
        ColorMapObject* local =
            memcmp(words, rec.firstpal, 256 * sizeof(uint32_t)) != 0 ? make_colour_map(words) : nullptr;
        ok = EGifPutImageDesc(gif, 0, 0, ow, oh, false, local) != GIF_ERROR;
        GifFreeMapObject(local);
    }

    uint8_t line[CAPTURE_FRAME_W];
    uint8_t* out = rec.out_line;
    for (int32_t j = 0; j < h && ok; j++) {
        const int32_t sy = y0 + j;
        const uint8_t* row = video + (size_t)sy * CAPTURE_FRAME_W + x0;
        const uint32_t bank = (words[256 + sy] & 3) << 6;
        if (delta) {
            const uint8_t* prev = rec.last_frame + (size_t)sy * CAPTURE_FRAME_W + x0;
            const uint32_t pbank = (rec.lastpal[256 + sy] & 3) << 6;
            for (int32_t x = 0; x < w; x++) {
                uint32_t idx = (row[x] & 63u) | bank;
                line[x] = words[idx] == rec.lastpal[(prev[x] & 63u) | pbank] ? 255 : (uint8_t)idx;
            }
        } else {
            for (int32_t x = 0; x < w; x++) line[x] = (uint8_t)((row[x] & 63u) | bank);
        }
        if (s == 1) memcpy(out, line, (size_t)w);
        else
            for (int32_t x = 0; x < w; x++) memset(out + x * s, line[x], (size_t)s);
        for (int32_t k = 0; k < s && ok; k++) ok = EGifPutLine(gif, out, ow) != GIF_ERROR;
    }
    std::swap(rec.last_frame, rec.cur_frame);
    if (!ok || rec.failed) {
        rec.failed = true;
        return;
    }
    rec.frames++;
    memcpy(rec.lastpal, words, sizeof rec.lastpal);
}

int gif_end_ex(int write) {
    if (!rec.gif) return 0;
    int result = 0;
    if (write) {
        // A recording with no frame still gets its screen descriptor.
        if (!rec.screen && !rec.failed) gif_put_screen(nullptr);
        int error = 0;
        bool closed = EGifCloseFile(rec.gif, &error) != GIF_ERROR;
        rec.gif = nullptr;
        bool flushed = rec.file && fflush(rec.file) == 0 && !ferror(rec.file);
        if (rec.refused) {
            // Cut short by the bound: a GIF without its end is no file to keep.
            if (rec.file) fclose(rec.file);
            rec.file = nullptr;
            if (rec.filename_host[0]) remove(rec.filename_host);
            capture_env.notify("**error: could not write gif: the run's limit on host writes was reached\n");
            result = 1;
        } else if (!closed || rec.failed || !flushed) {
            capture_env.notify("**error: could not write gif\n");
            result = 1;
        } else if (!rec.silent) {
            char msg[CAPTURE_PATH_LEN + 96];
            snprintf(msg, sizeof msg, "captured %d frame gif %dx%d (x%d): %s", rec.frames, rec.src_width,
                     rec.src_height, rec.scale, rec.filename);
            capture_env.notify(msg);
        }
    } else {
        int error = 0;
        EGifCloseFile(rec.gif, &error);
        rec.gif = nullptr;
        if (rec.file) fclose(rec.file);
        rec.file = nullptr;
        if (rec.filename_host[0]) remove(rec.filename_host);
    }
    gif_release();
    return result;
}

int gif_end() { return gif_end_ex(1); }
int gif_cancel() { return gif_end_ex(0); }

// ---- raw audio capture ----------------------------------------------------
//
// The device callback appends blocks to a staging buffer (under the device
// lock, which start, end and the pump take too); the main thread moves them
// to the file at every frame (audio_capture_pump), or at once when it runs
// the mixer itself. So the capture holds at most AUDIO_CAPTURE_STAGE_BYTES
// of memory however long it runs; its file counts against the run's bound
// on host writes and ends the capture by itself at AUDIO_CAPTURE_MAX_FILE_BYTES.

struct audio_recorder {
    FILE* file;                  // host file, NULL when none could be opened
    char path[CAPTURE_PATH_LEN]; // program path of the file
    char host[CAPTURE_PATH_LEN]; // its host path
    int64_t bytes;               // written to the file so far
    bool failed;                 // a write went wrong: nothing more is written
    bool refused;                // the run's bound on host writes refused a write
    bool full;                   // the file reached its size limit
    buffer* spare;               // main thread: the staging buffer swapped out
};
static audio_recorder arec;
// Read by the device thread too: the thread that started the capture, and
// the bytes the staging buffer had no room for.
static std::atomic<pthread_t> audio_main_thread{};
static std::atomic<int64_t> audio_dropped{0};
// Every byte handed to the capture since it started: written, staged or dropped.
static std::atomic<int64_t> audio_mixed{0};

static int64_t audio_file_limit = AUDIO_CAPTURE_MAX_FILE_BYTES;
void audio_capture_set_file_limit(int64_t bytes) {
    audio_file_limit = bytes > 0 ? bytes : AUDIO_CAPTURE_MAX_FILE_BYTES;
}

int64_t audio_capture_bytes_written() { return arec.bytes; }
int64_t audio_capture_bytes_mixed() { return audio_mixed.load(); }

static buffer* audio_stage_buffer() { return create_buffer_2(AUDIO_CAPTURE_STAGE_BYTES, BUFTAG_AUDIO_CAPTURE); }

// Main thread: writes staged bytes to the file (within the limits).
static void audio_write_out(const uint8_t* bytes, int64_t len) {
    if (len <= 0 || !arec.file || arec.failed || arec.full) return;
    if (arec.bytes + len > audio_file_limit) {
        len = (audio_file_limit - arec.bytes) & ~(int64_t)3;  // whole stereo frames
        arec.full = true;
    }
    if (len <= 0) return;
    if (!host_write_allowed(len)) {
        arec.failed = arec.refused = true;
        return;
    }
    if (fwrite(bytes, 1, (size_t)len, arec.file) != (size_t)len) arec.failed = true;
    else arec.bytes += len;
}

// Main thread: takes what the callback staged and writes it out.
static void audio_drain() {
    if (!arec.spare) arec.spare = audio_stage_buffer();
    if (!arec.spare) return;
    capture_env.lock_audio();
    buffer* staged = app.audio_capture_buffer;
    if (staged && staged->len > 0) {
        app.audio_capture_buffer = arec.spare;
        arec.spare = staged;
    } else {
        staged = nullptr;
    }
    capture_env.unlock_audio();
    if (!staged) return;
    audio_write_out(staged->data, staged->len);
    bclear(staged);
}

int audio_capture_start() {
    // A restart drops the capture it replaces, file and all.
    capture_env.lock_audio();
    buffer* old = app.audio_capture_buffer;
    app.audio_capture_buffer = nullptr;
    app.audio_capture = 0;
    capture_env.unlock_audio();
    destroy_buffer(old);
    destroy_buffer(arec.spare);
    if (arec.file) {
        fclose(arec.file);
        remove(arec.host);
    }
    arec = audio_recorder{};
    audio_main_thread.store(pthread_self());
    audio_dropped.store(0);
    audio_mixed.store(0);
    const char* path = get_capture_filename("audio", ".raw");
    if (path) {
        snprintf(arec.path, sizeof arec.path, "%s", path);
        int kind = 0;
        buffer* origin = resolve_and_mount(arec.path, &kind, 0);
        if (origin && kind == (int)MOUNT_KIND_HOST && origin->len > 0) {
            snprintf(arec.host, sizeof arec.host, "%s", to_cstr(origin));
            arec.file = fopen(arec.host, "wb");
        }
        destroy_buffer(origin);
    }
    buffer* b = audio_stage_buffer();
    arec.spare = audio_stage_buffer();
    capture_env.lock_audio();
    app.audio_capture_buffer = b;
    app.audio_capture = b ? 1 : 0;
    capture_env.unlock_audio();
    return 0;
}

void audio_capture_append(const uint8_t* bytes, int32_t len) {
    buffer* b = app.audio_capture_buffer;
    if (!app.audio_capture || !b || !bytes || len <= 0) return;
    audio_mixed.fetch_add(len);
    if (pthread_equal(pthread_self(), audio_main_thread.load())) {
        // The frame loop mixes (no device): straight to the file.
        if (b->len > 0) audio_drain();
        audio_write_out(bytes, len);
        return;
    }
    // The device thread never waits for the file: a block that finds the
    // staging buffer full is dropped.
    if ((int64_t)b->len + len > AUDIO_CAPTURE_STAGE_BYTES) {
        audio_dropped.fetch_add(len);
        return;
    }
    b->pos = b->len;
    bwrite(bytes, 1, len, b);
}

void audio_capture_pump() {
    if (!app.audio_capture) return;
    audio_drain();
    if (arec.full || arec.refused) {
        char msg[128];
        if (arec.full)
            snprintf(msg, sizeof msg, "audio capture reached its limit of %lld MB", (long long)(audio_file_limit >> 20));
        else
            snprintf(msg, sizeof msg, "audio capture stopped: the run's limit on host writes was reached");
        capture_env.notify(msg);
        audio_capture_end();
    }
}

int audio_capture_end() {
    capture_env.lock_audio();
    buffer* b = app.audio_capture_buffer;
    app.audio_capture_buffer = nullptr;
    app.audio_capture = 0;
    capture_env.unlock_audio();
    if (!b) {
        destroy_buffer(arec.spare);
        arec.spare = nullptr;
        return 1;
    }
    audio_write_out(b->data, b->len);
    destroy_buffer(b);
    destroy_buffer(arec.spare);
    arec.spare = nullptr;
    if (int64_t lost = audio_dropped.load())
        kato_debugf("audio capture: %lld bytes found no room and were left out\n", (long long)lost);

    int result = 1;
    if (arec.file) {
        bool ok = fflush(arec.file) == 0 && !ferror(arec.file) && !arec.failed;
        ok = fclose(arec.file) == 0 && ok;
        arec.file = nullptr;
        if (ok || arec.full) {
            char msg[CAPTURE_PATH_LEN + 64];
            snprintf(msg, sizeof msg, "captured %3.3f seconds: %s", arec.bytes / 176400.0, arec.path);
            capture_env.notify(msg);
            result = 0;
        } else {
            // A file cut short by a failed write is not kept.
            remove(arec.host);
            if (!arec.refused) capture_env.notify("**error: could not write audio capture\n");
        }
    }
    return result;
}

void capture_shutdown() {
    if (rec.gif) gif_end_ex(1);
    app.gif_recording = 0;
    if (app.audio_capture || app.audio_capture_buffer) audio_capture_end();
    app.screenshot_requested = 0;
}
