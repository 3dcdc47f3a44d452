// The system data file sysrom.dat: reading its records into a table of blobs.
#include "base/datfile.h"

#include <cstdio>

#include "base/kato.h"

buffer* dat_file[DAT_FILE_SLOTS];
int dat_files = 0;

bool load_dat_file_from_path(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    // Each record is a 4-byte big-endian length followed by that many bytes; for example header
    // bytes 00 00 01 00 give n = 256. Reading stops at a short header, a length over
    // DAT_FILE_MAX_BLOB, or a full table, and a file that opened still returns true.
    for (;;) {
        uint8_t h[4];
        if (fread(h, 1, 4, f) < 4) break;
        uint32_t n = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
        if (n > DAT_FILE_MAX_BLOB) break;
        if (dat_files >= DAT_FILE_SLOTS) break;  // the table is full: later blobs are ignored
        buffer* b = create_buffer_2((int64_t)n + 7, BUFTAG_DAT_FILE);
        // len is set only when the whole body was read, yet the blob still takes a slot, so the
        // indices of later blobs stay as the file lays them out.
        if (n > 0 && fread(b->data, 1, n, f) == n) b->len = (int32_t)n;
        b->pos = 0;
        dat_file[dat_files++] = b;
    }
    fclose(f);
    return true;
}

void load_fernwick_dat_files() {
    char path[KATO_PATH_LEN];
    kato_prefix_with_program_path("sysrom.dat", path);
    load_dat_file_from_path(path);
    kato_debugf("load_fernwick_dat_files: %s // from: %s\n", "sysrom.dat", path);
}

buffer* get_dat_file(int i) {
    if (i < 0 || i >= dat_files) return nullptr;
    // Every caller gets the same shared buffer, so it is rewound here and a reader always starts
    // at byte 0.
    dat_file[i]->pos = 0;
    return dat_file[i];
}

void free_dat_files() {
    for (int i = 0; i < dat_files; i++) {
        destroy_buffer(dat_file[i]);
        dat_file[i] = nullptr;
    }
    // Resetting the count lets a later load fill the table again from slot 0.
    dat_files = 0;
}
