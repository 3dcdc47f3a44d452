// sysrom_build OUT DIR: writes OUT as a data file of two blobs: an empty
// edition name, then a ROM cartridge holding every file of DIR as
// "system/<name>", so that it unpacks to /system/<name>.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "storage/pdisk.h"

// Writes a 4-byte big-endian length, then the bytes. Example: n 0x01020304 writes 01 02 03 04. A
// zero length writes only the header, so data may be null.
static bool write_blob(FILE* f, const uint8_t* data, uint32_t n) {
    uint8_t h[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    return fwrite(h, 1, 4, f) == 4 && (n == 0 || fwrite(data, 1, n, f) == n);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sysrom_build OUT.dat DIR\n");
        return 2;
    }
    std::string dir = argv[2];
    std::vector<std::string> names;
    // An unreadable directory leaves the list empty and packs a cartridge with no entries. Names
    // starting with '.' are skipped, including "." and "..".
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // Sorting fixes the entry order regardless of directory listing order.
    std::sort(names.begin(), names.end());
    std::vector<buffer*> files;
    std::vector<std::string> rom_names;
    std::vector<fwc_rom_entry> entries;
    for (const std::string& n : names) {
        buffer* b = create_buffer_from_file((dir + "/" + n).c_str());
        if (!b) {
            fprintf(stderr, "sysrom_build: cannot read %s\n", n.c_str());
            return 1;
        }
        files.push_back(b);
        rom_names.push_back("system/" + n);
    }
    // Entries are built only after rom_names stops growing, since its reallocation could move the
    // strings whose c_str() pointers they keep.
    for (size_t i = 0; i < files.size(); i++)
        entries.push_back({rom_names[i].c_str(), files[i]->data, files[i]->len});
    buffer* rom = create_buffer_2(0, 0);
    if (fwc_rom_write_entries(rom, entries.data(), (int)entries.size()) != 0) {
        fprintf(stderr, "sysrom_build: could not pack the cartridge\n");
        return 1;
    }
    // Writing to OUT.tmp and renaming means OUT is replaced only by a complete file.
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    bool ok = f && write_blob(f, nullptr, 0) && write_blob(f, rom->data, (uint32_t)rom->len);
    // A failed close can mean lost buffered data, so it also counts as a failure.
    if (f && fclose(f) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
        fprintf(stderr, "sysrom_build: cannot write %s\n", argv[1]);
        remove(tmp.c_str());
        return 1;
    }
    for (buffer* b : files) destroy_buffer(b);
    destroy_buffer(rom);
    return 0;
}
