// Start-up, the command line, reboot, the frame loop and exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api.h"
#include "audio/sono.h"
#include "display/capture.h"
#include "gfx/gfx.h"
#include "host/host_api.h"
#include "base/kato.h"
#include "kernel/app.h"
#include "base/config.h"
#include "base/datfile.h"
#include "kernel/mem.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "program/fernwick.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "storage/cart_writer.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "storage/tidemark.h"
#include "userdata/userdata.h"

static bool host_started = false;
static bool flushing_now = false;  // exit and reboot write back even while held

// A hold keeps write-back, exit and reboot waiting, but not for long: a
// holder that never lets go must not keep saved files off the disk.
constexpr uint32_t HOLD_WRITE_BACK_MS = 3000;  // longest wait of a write-back
constexpr int HOLD_EXIT_FRAMES = 120;          // longest wait of an exit or reboot
static uint32_t unheld_ms = 0;   // when write-back last ran without a hold
static bool hold_overdue = false;
static int held_request_frames = 0;  // frames an exit or reboot has waited

void flush_all_mounts_now() {
    flushing_now = true;
    flush_dirty_mounts_immediately();
    flushing_now = false;
}

// ---- storage hooks

static const char* env_working_dir() { return cproc ? cproc->working_dir : "/"; }
static uint32_t env_time_ms() { return get_ticks(); }
static void env_log(const char* text) { kato_debug(text); }
static uint64_t env_process_id() { return cproc ? cproc->id : 0; }
static uint32_t env_app_flags() {
    uint32_t f = 0;
    if (app.hold_pid && !flushing_now && !hold_overdue) f |= STORAGE_APP_HOLD;
    if (app.mount_flag) f |= STORAGE_APP_NO_AUTOMOUNT;
    return f;
}

// What ends with the run: a GIF or audio capture still running is written,
// not dropped, and every mount and host write is flushed.
static void finish_writes() {
    capture_shutdown();
    flush_all_mounts_now();
    pfile_drop_host_writes(0);
    tidemark_close();
}

// The display connection is lost (host_window): the write-backs and captures
// still finish, then the host ends the run. Nothing here speaks to the display.
static void finish_without_display() {
    finish_writes();
    cart_writer_stop();  // every write handed over reaches the disk
}

void fernwick_install_hooks() {
    host_display_lost_hook = finish_without_display;
    storage_env env{};
    env.working_dir = env_working_dir;
    env.time_ms = env_time_ms;
    env.log = env_log;
    env.print = nullptr;
    env.app_flags = env_app_flags;
    env.history_event = nullptr;  // the history store's recorder installs its own
    env.process_id = env_process_id;
    storage_set_env(env);
    // The typed-array get, set and blit methods call the API's bindings.
    ud_bindings = {lua54_get_0, lua54_set_0, lua54_blit_0};
}

// ---- command line

const char* fernwick_usage_text =
    "usage: fernwick [options] [program.lua]\n"
    "Runs the program on the bundled system, in a window when there is a display.\n"
    "\n"
    "options:\n"
    "  -home DIR        keep the settings, the drive (/), history and log.txt in DIR\n"
    "  -x               headless: no window; the run ends when the program does, with\n"
    "                   status 0, or 1 after an error (reported on standard error)\n"
    "  -h, --help       print this text\n"
    "  -gif_len N, -use_system_rom   accepted and ignored\n"
    "\n"
    "keys in the window: Alt+Return or F11 toggles fullscreen; Ctrl+Q stops a program\n"
    "that has not shown a frame for three seconds.\n"
    "Captures (screenshots, GIF recordings) go to $HOME/Desktop/fernwick_desktop.\n";

int process_arguments(int argc, char** argv) {
    enum { NONE, IGNORE, HOME } pending = NONE;  // what the next plain word is
    const char* option = "";                     // the option waiting for it
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (w[0] == '&' || w[0] == '|' || w[0] == '>') break;
        if (w[0] == '-') {
            if (pending != NONE) break;  // the option before it has no value
            option = w;
            if (!strcmp(w, "-h") || !strcmp(w, "-help") || !strcmp(w, "--help")) {
                fputs(fernwick_usage_text, stdout);
                fflush(stdout);
                return 0;
            } else if (!strcmp(w, "-gif_len")) {
                pending = IGNORE;
            } else if (!strncmp(w, "-home", 5)) {
                pending = HOME;
            } else if (!strncmp(w, "-x", 2)) {
                config.headless = 1;
            } else if (!strncmp(w, "-use_system_rom", 15)) {
                config.use_system_rom = 1;
            } else {
                fprintf(stderr, "fernwick: unknown option %s (fernwick --help lists the options)\n", w);
                return 2;
            }
            continue;
        }
        if (pending == HOME) {
            snprintf(config.home_path, sizeof config.home_path, "%s", w);
            kato_mkdir(config.home_path);
        } else if (pending == NONE) {
            snprintf(config.startup_path, sizeof config.startup_path, "%s", w);
        }
        pending = NONE;
    }
    if (pending != NONE) {
        fprintf(stderr, "fernwick: %s needs a value (fernwick --help lists the options)\n", option);
        return 2;
    }
    return -1;
}

// ---- reset

// Hands the start-up script to the root as its first message.
static int boots = 0;  // resets this run, reported to the start-up program

// A fresh random number for each start-up, for the system to seed the
// program's generator with: 53 bits, so that it stays exact as a number.
static uint64_t startup_seed() {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) != (ssize_t)sizeof v) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        v = ((uint64_t)t.tv_sec * 1000000007u) ^ (uint64_t)t.tv_nsec ^ ((uint64_t)getpid() << 32);
    }
    return v & ((1ull << 53) - 1);
}

// The longest program file read at start-up.
constexpr int64_t PROGRAM_FILE_MAX = 64ll << 20;

// The program file's bytes, or NULL with *refused saying why (NULL too when
// it cannot be opened). Only a regular file is read, and never more than
// PROGRAM_FILE_MAX bytes: a device or a pipe could give bytes without end or
// none ever, and a folder reads as empty.
static buffer* read_program_file(const char* path, const char** refused) {
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        *refused = "not a regular file";
        return nullptr;
    }
    if (st.st_size > PROGRAM_FILE_MAX) {
        *refused = "larger than 64 MB";
        return nullptr;
    }
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    buffer* b = create_buffer_2((int64_t)st.st_size + 1, BUFTAG_FILE);
    static uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if ((int64_t)b->len + (int64_t)got > PROGRAM_FILE_MAX) {  // it grew while it was read
            *refused = "larger than 64 MB";
            destroy_buffer(b);
            b = nullptr;
            break;
        }
        b->pos = b->len;
        bwrite(chunk, 1, (int64_t)got, b);
    }
    fclose(f);
    return b;
}

// The start-up message: the path, the flags and the code (or why there is none).
static buffer* startup_message(const buffer* code, const char* refused) {
    buffer* msg = create_buffer_2(1024 + (code ? (int64_t)code->len * 2 : 0), BUFTAG_INBOX);
    bappend_str(msg, "{event=\"startup\",path=\"");
    bwrite_escaped_string((const uint8_t*)config.startup_path, msg, (int64_t)strlen(config.startup_path));
    bappend_str(msg, "\",headless=");
    bappend_str(msg, config.headless ? "true" : "false");
    char n[32];
    snprintf(n, sizeof n, ",boots=%d", boots);
    bappend_str(msg, n);
    snprintf(n, sizeof n, ",seed=%llu", (unsigned long long)startup_seed());
    bappend_str(msg, n);
    if (code) {
        bappend_str(msg, ",code=\"");
        bwrite_escaped_string(code->data, msg, code->len);
        bappend_str(msg, "\"");
    } else if (refused) {
        bappend_str(msg, ",refused=\"");
        bappend_str(msg, refused);
        bappend_str(msg, "\"");
    }
    bappend_str(msg, "}");
    return msg;
}

static void send_startup_message(process_record* root) {
    if (!kato_path_is_set(config.startup_path)) return;
    const char* refused = nullptr;
    buffer* code = read_program_file(config.startup_path, &refused);
    if (refused) kato_debugf("start-up script %s refused: %s\n", config.startup_path, refused);
    else if (!code) kato_debugf("could not read start-up script %s\n", config.startup_path);
    buffer* msg = startup_message(code, refused);
    if (!send_process_message(root, msg) && code) {
        // More than the root's memory holds: the program is too large to run.
        destroy_buffer(msg);
        msg = startup_message(nullptr, "too large to run");
        send_process_message(root, msg);
    }
    destroy_buffer(msg);
    destroy_buffer(code);
}

void reset_app_state(int first) {
    boots++;
    uint32_t focus = host_started ? app.has_focus : 0;
    os_lock_audio();  // the device callback reads the capture fields
    memset((void*)&app, 0, sizeof app);
    os_unlock_audio();
    app.has_focus = focus;

    processes_init();
    boot_clock_restart();
    pfile_init();
    pfile_reset();
    init_default_coltabs();
    sono_init();
    app.audio_pid = -2;
    app.audio_synced_pid = -3;

    mount_ram_folder("/ram");
    process_config();
    char data_dir[KATO_PATH_LEN];
    kato_prefix_with_program_path("data", data_dir);
    if (host_directory_exists(data_dir)) mount_host_path("/host_data", data_dir);

    process_record* root = create_process_from_code("--[[ :: root process :: ]]", "[root]", "[root]");
    if (!root) {
        printf("could not create the root process\n");
        fflush(stdout);
        exit(1);
    }
    root_process = root;
    set_current_process(root);
    luaL_openlibs(root->vm);

    if (dat_files < 2) {
        printf("sysrom.dat not found\n");
        fflush(stdout);
        kato_debug("sysrom.dat not found\n");
        exit(1);
    }
    buffer* rom = get_dat_file(1);
    mount_ram_folder("/system");
    populate_ram_folder_from_fwc_rom_buffer("", rom);

    // A missing or broken boot script is a kernel error like any other: status 1.
    pfile_slot* f = pfopen("/system/boot.lua", "r");
    if (!f) {
        printf("could not find /system/boot.lua\n");
        fflush(stdout);
        exit(1);
    }
    const char* text = to_cstr(f->contents);
    if (!text) text = "";
    if (luaL_loadstring(root->vm, text) != LUA_OK) {
        printf("error in /system/boot.lua\n%s\n", lua_tostring(root->vm, -1));
        fflush(stdout);
        exit(1);
    }
    // The root's code copy becomes the boot script, so a restart runs it again.
    size_t n = strlen(text);
    if (char* code = (char*)calloc(n + 16, 1)) {
        memcpy(code, text, n);
        free(root->code);
        root->code = code;
        root->code_len = (int64_t)n;
    }
    pfclose(f);

    uint32_t t0 = get_ticks();
    tidemark_open();
    kato_debugf("tidemark init: %lldms\n", (long long)(get_ticks() - t0));

    if (dat_files > 2) {
        buffer* cart = get_dat_file(2);
        app.expansion_cart = 1;
        mount_ram_folder("/ram/expcart");
        populate_ram_folder_from_fwc_rom_buffer("/ram/expcart", cart);
    }
    send_startup_message(root);
}

// ---- frames

static void exit_now(int status) {
    finish_writes();
    app.exit_status = status;
}

// The root's slice runs with no caller to charge.
static void root_frame() {
    prepare_processes_for_frame();
    cproc = nullptr;
    run_process_slice(root_process, 1.0);
    update_processes_after_frame();
}

void fernwick_exit() {
    for (int i = 0; i < 120 && app.hold_pid; i++) {
        if (!get_process(app.hold_pid)) {
            app.hold_pid = 0;
            break;
        }
        root_frame();
    }
    finish_writes();
}

// Whether a hold still defers a pending exit or reboot.
static bool hold_defers_request() {
    if (!app.hold_pid || (!app.reboot_requested && !app.exit_requested)) {
        held_request_frames = 0;
        return false;
    }
    return ++held_request_frames <= HOLD_EXIT_FRAMES;
}

// Write-back waits for a hold at most HOLD_WRITE_BACK_MS, counted from the
// last write-back that ran without one.
static void update_hold_overdue() {
    uint32_t now = get_ticks();
    if (!app.hold_pid) unheld_ms = now;
    hold_overdue = app.hold_pid && now - unheld_ms > HOLD_WRITE_BACK_MS;
}

bool fernwick_frame() {
    // A hold ends when its holder is gone.
    if (app.hold_pid && !get_process(app.hold_pid)) app.hold_pid = 0;
    if (app.quit_requested) {
        fernwick_exit();
        app.exit_status = 0;
        return false;
    }
    const bool held = hold_defers_request();
    bool held_reboot = false;
    if (app.reboot_requested) {
        if (!held) {
            capture_shutdown();
            flush_all_mounts_now();
            kato_debug("--- rebooting ---\n\n");
            reset_app_state(0);
        } else {
            held_reboot = true;
        }
    }
    if (!held_reboot && app.exit_requested && !held) {
        // The root's system error code (its byte 0) becomes the exit status.
        exit_now(root_process ? peek_proc(root_process, MEM_EXIT_STATUS) : 0);
        return false;
    }
    if (!host_started) {
        os_system_init();
        host_started = true;
    }
    start_frame();
    if (app.quit_requested) return true;  // handled at the top of the next pass
    root_frame();
    if (!root_process) {
        // The root ended or was killed: nothing would ever run again.
        printf("** root process ended **\n");
        fflush(stdout);
        kato_debug("root process ended\n");
        exit_now(1);
        return false;
    }
    os_audio_frame(app.slow_frame ? 2 : 1);
    audio_capture_pump();  // captured sound goes to its file as it comes
    update_hold_overdue();
    flush_dirty_mounts_delayed();
    prune_mounts();
    app.frame++;
    end_frame();
    return true;
}
