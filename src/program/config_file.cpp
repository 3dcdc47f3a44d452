// The per-user configuration file: its mount lines, written with defaults when missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kato.h"
#include "base/config.h"
#include "program/fernwick.h"

int mount_host_path(const char* mount_point, const char* host_folder);

void process_config() {
    char config_path[KATO_PATH_LEN], drive_path[KATO_PATH_LEN];
    kato_prefix_with_appdata_path("fernwick_config.txt", config_path);
    kato_prefix_with_appdata_path("drive", drive_path);
    kato_mkdir(drive_path);

    FILE* f = fopen(config_path, "rb");
    if (!f) {
        kato_debugf("writing default config to %s\n", config_path);
        FILE* w = fopen(config_path, "w");
        if (!w) {
            printf("ERROR: could not write to %s\n", config_path);
            fflush(stdout);
            exit(1);
        }
        fprintf(w, "# fernwick config\n\n");
        fprintf(w, "mount / %s\n", drive_path);
        fclose(w);
        f = fopen(config_path, "rb");
        if (!f) return;
    }
    buffer* text = create_buffer_2(1024, BUFTAG_CONFIG);
    char chunk[1024];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        if (bwrite(chunk, 1, (int64_t)got, text) < (int64_t)got) break;
    fclose(f);
    text->pos = 0;

    buffer* line = nullptr;
    while (text->pos < text->len) {
        line = breadln(text, line);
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
    destroy_buffer(text);
}
