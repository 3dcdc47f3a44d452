// The per-user configuration file: its mount lines, written with defaults when
// missing, and put back to the defaults (the damaged one kept) when it has no
// root mount.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/kato.h"
#include "base/config.h"
#include "program/fernwick.h"
#include "storage/host_replace.h"
#include "storage/pdisk.h"
#include "storage/storage_say.h"

int mount_host_path(const char* mount_point, const char* host_folder);

namespace {

// Says a problem with the configuration file on standard error and in the log.
void tell(const std::string& text) { storage_tellf("%s", text.c_str()); }

// The file's text; false when it cannot be read (*missing: there is none).
bool read_config(const char* path, std::string& text, bool* missing) {
    *missing = false;
    FILE* f = fopen(path, "rb");
    if (!f) {
        *missing = errno == ENOENT;
        return false;
    }
    char chunk[1024];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Whether a whole line (one that ends in a newline: a file cut short ends
// mid-line) mounts the root.
bool has_root_mount(const std::string& text) {
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        char dest[256];
        const char* host;
        int host_len;
        if (parse_config_mount_line(line.c_str(), dest, &host, &host_len) && strcmp(dest, "/") == 0 && host_len > 0)
            return true;
    }
    return false;
}

// A free name beside path for the damaged file: path.bad, then path.bad.2, ...
std::string bad_name(const char* path) {
    std::string name = std::string(path) + ".bad";
    struct stat st;
    for (int i = 2; lstat(name.c_str(), &st) == 0 && i < 1000; i++) name = std::string(path) + ".bad." + std::to_string(i);
    return name;
}

// How far the start-up sweep for leftover temporary files looks.
constexpr int TEMP_SWEEP_DEPTH = 32;
constexpr int64_t TEMP_SWEEP_NAMES = 200000;

// Temporary files of whole-file writes that a crash cut short: in the data
// folder (the configuration file, the history) and in every host folder
// mounted. Once per run, before anything is written.
void remove_leftover_temps() {
    static bool done = false;
    if (done) return;
    done = true;
    char home[KATO_PATH_LEN];
    kato_prefix_with_appdata_path("", home);
    int n = host_remove_leftover_temps(home, TEMP_SWEEP_DEPTH, TEMP_SWEEP_NAMES);
    for (int i = 0; i < pmounts; i++)
        if (pmount[i].kind == MOUNT_KIND_HOST && pmount[i].origin)
            n += host_remove_leftover_temps(to_cstr(pmount[i].origin), TEMP_SWEEP_DEPTH, TEMP_SWEEP_NAMES);
    if (n > 0) kato_debugf("removed %d leftover temporary files\n", n);
}

}  // namespace

void process_config() {
    char config_path[KATO_PATH_LEN], drive_path[KATO_PATH_LEN];
    kato_prefix_with_appdata_path("fernwick_config.txt", config_path);
    kato_prefix_with_appdata_path("drive", drive_path);
    kato_mkdir(drive_path);

    const std::string defaults = std::string("# fernwick config\n\nmount / ") + drive_path + "\n";
    std::string text;
    bool missing = false;
    const bool read = read_config(config_path, text, &missing);
    bool write_defaults = false;
    if (missing) {
        kato_debugf("writing default config to %s\n", config_path);
        write_defaults = true;
    } else if (!read || !has_root_mount(text)) {
        // Without a root mount the person's files would not be there at all.
        const std::string bad = bad_name(config_path);
        if (rename(config_path, bad.c_str()) == 0)
            tell("** configuration file " + std::string(config_path) + (read ? " has no root mount" : " is unreadable") +
                 "; kept as " + bad + ", the default mounts are back\n");
        else
            tell("** configuration file " + std::string(config_path) + (read ? " has no root mount" : " is unreadable") +
                 "; using the default mounts\n");
        write_defaults = true;
    }
    if (write_defaults) {
        text = defaults;
        // Through a temporary file: a full disk leaves no empty file behind,
        // and the next start tries again.
        const std::string why = host_replace_file(config_path, defaults.data(), (int64_t)defaults.size());
        if (!why.empty()) tell("** could not write " + std::string(config_path) + " (" + why + "); using the default mounts\n");
    }

    buffer* whole = create_buffer_2((int64_t)text.size() + 1, BUFTAG_CONFIG);
    bwrite(text.data(), 1, (int64_t)text.size(), whole);
    whole->pos = 0;
    buffer* line = nullptr;
    while (whole->pos < whole->len) {
        line = breadln(whole, line);
        char dest[256];
        const char* host;
        int host_len;
        if (!parse_config_mount_line(to_cstr(line), dest, &host, &host_len)) continue;
        char host_path[KATO_PATH_LEN];
        snprintf(host_path, sizeof host_path, "%.*s", host_len, host);
        kato_debugf("mount: [%s] [%s]\n", dest, host_path);
        mount_host_path(dest, host_path);
    }
    destroy_buffer(line);
    destroy_buffer(whole);
    remove_leftover_temps();
}
