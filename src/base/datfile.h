// The system data file sysrom.dat: a run of blobs, each a big-endian u32
// length and that many bytes. Blob 0 names the edition's data folder, blob 1
// is the system cartridge, blob 2 an optional expansion cartridge.
#pragma once
#include "base/buffer.h"

constexpr int DAT_FILE_SLOTS = 64;
constexpr uint32_t DAT_FILE_MAX_BLOB = 0x2000000;
constexpr int BUFTAG_DAT_FILE = 105;

extern buffer* dat_file[DAT_FILE_SLOTS];
extern int dat_files;

// Reads sysrom.dat beside the program (once per run).
void load_fernwick_dat_files();
// Reads blobs from a given file, appending to the table; false when it can't be opened.
bool load_dat_file_from_path(const char* path);
// Blob i rewound to position 0, or NULL.
buffer* get_dat_file(int i);
// Frees every blob.
void free_dat_files();
