// ROM cartridges: "fwc", a version byte, the packed length and one LZ4 HC
// block holding the entry list (name, NUL, then for files a length and the
// bytes; a folder's name ends in '/').
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "base/buffer.h"
#include "storage/fwc_cart.h"
#include "storage/fxa.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

// The version byte is written at offset 3; populate_rom does not look at it.
constexpr int ROM_VERSION = 2;
// Header layout: "fwc", the version byte, then the packed length as 4 little-endian bytes.
constexpr int ROM_HEADER = 8;
// Compression level passed to LZ4_compress_HC.
constexpr int ROM_LEVEL = 9;

// A null buffer reads as empty text.
inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }

// Reads 4 little-endian bytes, matching how fwc_rom_pack_list stores the length.
inline uint32_t load_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A ".." segment would climb out of the folder being unpacked.
bool has_dotdot_segment(const char* name, size_t n) {
    // Splits on '/': "a/../b" gives true and "a/..b" gives false.
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && name[j] != '/') j++;
        if (j - i == 2 && name[i] == '.' && name[i + 1] == '.') return true;
        i = j + 1;
    }
    return false;
}

// Why an entry name would not read back, or NULL.
const char* bad_entry_name(const char* name) {
    // These are the limits populate_rom applies when reading, so a name that passes here can be
    // read back.
    size_t n = strlen(name);
    if (n == 0) return "empty name";
    if (n > (size_t)FWC_ROM_MAX_NAME) return "name longer than 400 bytes";
    if (has_dotdot_segment(name, n)) return "'..' in name";
    return nullptr;
}



// The normalised path of an entry when it may be written: inside the folder
// and in RAM. Empty otherwise.
std::string entry_target(const std::string& folder, const char* name, size_t name_len, bool is_folder) {
    // A folder's trailing '/' is removed before joining. The folder "/r" with "sub/" gives
    // "/r/sub", and an empty folder gives "/sub".
    std::string path = folder + "/" + std::string(name, is_folder ? name_len - 1 : name_len);
    buffer* np = normalise_fernwick_path(path.c_str());
    if (!np) return {};
    std::string p = cstr(np);
    destroy_buffer(np);
    // Both sides are normalised texts, so the prefix test compares like with like. An empty
    // folder, the root, lets any path through.
    if (!folder.empty() && !ram_path_is_inside_origin(p.c_str(), folder.c_str(), 0)) return {};
    int kind = 0;
    // An empty origin means no mount matched the path.
    buffer* origin = find_origin(p.c_str(), &kind, 0);
    // Only entries that land on a RAM mount are written; an entry on a host mount is refused.
    const bool ram = origin->len > 0 && kind == MOUNT_KIND_RAM;
    destroy_buffer(origin);
    if (!ram) {
        storage_printf("** fwc.rom entry outside a RAM folder: %s\n", p.c_str());
        return {};
    }
    return p;
}

// Writes text (up to its first NUL) as folder/main.lua.
void write_main_lua(const std::string& folder, const uint8_t* text, size_t len) {
    // The text is taken only up to its first zero byte.
    size_t n = 0;
    while (n < len && text[n]) n++;
    if (n < len) fwc_read_loss("text after a zero byte");
    // Going through entry_target makes main.lua obey the same RAM and inside-folder rules as
    // cartridge entries.
    const std::string path = entry_target(folder, "main.lua", 8, false);
    if (path.empty()) {
        fwc_read_loss("entry not made");
        return;
    }
    if (pfile_slot* f = pfopen(path.c_str(), "w")) {
        pfwrite(text, 1, (int64_t)n, f);
        if (pfclose(f) != 0) fwc_read_loss("entry not written");
    } else {
        fwc_read_loss("entry not made");
    }
}

}  // namespace

// Exposes entry_target outside this file with the same rules.
std::string fwc_entry_target(const std::string& folder, const char* name, size_t name_len, bool is_folder) {
    return entry_target(folder, name, name_len, is_folder);
}

// Checks every entry and returns the unpacked list length, or -1. Each entry costs its name plus a
// NUL; a file adds a 1-byte length when it is 254 or less, otherwise 5 bytes, then its data. "a.b"
// with 300 bytes costs 4+5+300=309.
int64_t fwc_rom_list_size(const fwc_rom_entry* entries, int count) {
    if (count < 0 || (count > 0 && !entries)) return -1;
    if (count > FWC_ROM_MAX_ENTRIES) {
        storage_printf("** fwc.rom: too many entries (%d)\n", count);
        return -1;
    }
    int64_t list_len = 0;
    for (int i = 0; i < count; i++) {
        const char* why = entries[i].name ? bad_entry_name(entries[i].name) : "no name";
        if (why) {
            storage_printf("** fwc.rom: can not store %s: %s\n", entries[i].name ? entries[i].name : "", why);
            return -1;
        }
        const size_t n = strlen(entries[i].name);
        list_len += (int64_t)n + 1;
        // A name ending in '/' is a folder and carries no length or data.
        if (entries[i].name[n - 1] != '/') {
            // Bounding each length before adding it keeps the running sum from overflowing.
            if (entries[i].len < 0 || entries[i].len > FWC_ROM_MAX_LIST) return -1;
            list_len += (entries[i].len <= 254 ? 1 : 5) + entries[i].len;
        }
        if (list_len > FWC_ROM_MAX_LIST) {
            storage_printf("** fwc.rom: contents larger than 64 MiB\n");
            return -1;
        }
    }
    return list_len;
}

// This is the largest cartridge that list_len list bytes can produce; out must have that much room
// before packing.
int64_t fwc_rom_packed_bound(int64_t list_len) { return ROM_HEADER + LZ4_compressBound((int)list_len); }

// list must hold fwc_rom_list_size bytes. Names are not checked here, so the entries must have
// passed that function first.
void fwc_rom_list_write(const fwc_rom_entry* entries, int count, uint8_t* list) {
    uint8_t* o = list;
    for (int i = 0; i < count; i++) {
        const char* name = entries[i].name;
        const size_t n = strlen(name);
        memcpy(o, name, n + 1);
        o += n + 1;
        if (name[n - 1] == '/') continue;
        const uint64_t len = (uint64_t)entries[i].len;
        // 255 is reserved as the marker of a 4-byte length, so 1-byte lengths stop at 254.
        if (len <= 254) {
            *o++ = (uint8_t)len;
        } else {
            *o++ = 255;
            for (int k = 0; k < 4; k++) *o++ = (uint8_t)(len >> (8 * k));
        }
        if (len > 0) memcpy(o, entries[i].data, (size_t)len);
        o += len;
    }
}

// The block is compressed into out at offset 8, and the header is filled in only after compression
// succeeds. Returns the total size or -1.
int64_t fwc_rom_pack_list(const uint8_t* list, int64_t list_len, uint8_t* out) {
    const int bound = LZ4_compressBound((int)list_len);
    // An empty list still gets its (one-byte) block, so that it reads back.
    const int packed = LZ4_compress_HC((const char*)list, (char*)out + ROM_HEADER, (int)list_len, bound, ROM_LEVEL);
    if (packed <= 0) return -1;
    memcpy(out, "fwc", 3);
    out[3] = ROM_VERSION;
    for (int i = 0; i < 4; i++) out[4 + i] = (uint8_t)((uint32_t)packed >> (8 * i));
    return ROM_HEADER + packed;
}

int64_t fwc_rom_pack(const fwc_rom_entry* entries, int count, int64_t list_len, uint8_t* out) {
    // Allocating one extra byte keeps malloc from being asked for zero bytes when the list is
    // empty.
    uint8_t* list = (uint8_t*)malloc((size_t)list_len + 1);
    if (!list) return -1;
    fwc_rom_list_write(entries, count, list);
    const int64_t n = fwc_rom_pack_list(list, list_len, out);
    free(list);
    return n;
}

// Appends one cartridge and moves pos to the new end; on failure it returns -1 with len unchanged.
int fwc_rom_write_entries(buffer* out, const fwc_rom_entry* entries, int count) {
    if (!out) return -1;
    const int64_t list_len = fwc_rom_list_size(entries, count);
    if (list_len < 0) return -1;
    const int64_t end = (int64_t)out->len + fwc_rom_packed_bound(list_len);
    // The end must fit the buffer's 32-bit length.
    if (end > INT32_MAX - 2 || !buffer_reserve_end(out, end)) return -1;
    const int64_t n = fwc_rom_pack(entries, count, list_len, out->data + out->len);
    if (n < 0) return -1;
    // The reservation was for the bound, but len grows only by the bytes actually packed.
    out->len = out->pos = out->len + (int32_t)n;
    return 0;
}

// The whole cartridge is built in memory first, so a failed pack never reaches
// host_write_file_atomic.
int fwc_rom_write_host_file(const char* host_path, const fwc_rom_entry* entries, int count) {
    buffer* b = create_buffer_2(4096, 0);
    int r = fwc_rom_write_entries(b, entries, count);
    if (r == 0) r = host_write_file_atomic(host_path, b->data, b->len);
    destroy_buffer(b);
    return r;
}

// Collects the folder's entries through fwc_folder_entries and appends them as one cartridge.
int write_fwc_rom_from_ram_files(buffer* out, const char* folder_origin, int flags) {
    std::vector<std::string> names;
    std::vector<fwc_rom_entry> entries;
    if (!out || fwc_folder_entries(folder_origin, flags, names, entries, nullptr) != 0) return -1;
    return fwc_rom_write_entries(out, entries.data(), (int)entries.size());
}

namespace {
int populate_rom(const char* folder_text, buffer* b);
}

// Returns the count of entries written, 1 when the text was not a cartridge, or -1 on failure.
int populate_ram_folder_from_fwc_rom_buffer(const char* folder_text, buffer* b) {
    // Entries of a cartridge being unpacked never mount anything, even when
    // one of them is a cartridge file (that would land outside the folder).
    automount_block no_automount;
    // no_automount lasts until return, so it covers every write populate_rom makes.
    return populate_rom(folder_text, b);
}

namespace {

// Reads from b->pos to the end of the buffer. Packed code and plain text each become
// folder/main.lua; otherwise a header and an LZ4 block are expected. Damage inside the list is
// reported through fwc_read_loss while the remaining entries are still unpacked.
int populate_rom(const char* folder_text, buffer* b) {
    if (!b || !folder_text) return -1;
    std::string folder;
    if (folder_text[0]) {
        buffer* nf = normalise_fernwick_path(folder_text);
        if (!nf) return -1;
        folder = cstr(nf);
        destroy_buffer(nf);
        // The root becomes an empty folder, so entries join as "/name" rather than "//name".
        if (folder == "/") folder.clear();
    }
    // An out-of-range pos is treated as nothing left to read.
    if (b->pos < 0 || b->pos > b->len) b->pos = b->len;
    const uint8_t* at = b->data + b->pos;
    const size_t avail = (size_t)(b->len - b->pos);

    // The older payloads read as main.lua, but are no ROM cartridge: written
    // back, the file would become one and no longer be what it was.
    if (b->pos == 0 && fxa_is_packed(at, avail)) {
        fwc_read_loss("packed code, not a rom cartridge");
        std::vector<uint8_t> text((size_t)FXA_MAX_OUTPUT + 1);
        int n = fxa_decompress(at, avail, text.data(), FXA_MAX_OUTPUT);
        // Nothing decoded, or as much as fits: the code did not come out whole.
        if (n <= 0 || n >= FXA_MAX_OUTPUT) fwc_read_loss("packed code not decoded whole");
        write_main_lua(folder, text.data(), (size_t)(n > 0 ? n : 0));
        b->pos = b->len;
        return 1;
    }
    // Fewer than 3 bytes cannot be told apart as a header or as text.
    if (avail < 3) return -1;
    if (memcmp(at, "fwc", 3) != 0) {
        fwc_read_loss("plain text, not a rom cartridge");
        write_main_lua(folder, at, avail);
        b->pos = b->len;
        return 1;
    }

    const char* shown = folder_text;
    // Even for a header cut short, pos moves to the end so the same bytes are not read again.
    if (avail < (size_t)ROM_HEADER) {
        b->pos = b->len;
        storage_printf("  *** fwc.rom decompression failed: %s\n", shown);
        return -1;
    }
    const uint32_t packed_len = load_u32(at + 4);
    // The smaller of the declared and the available length is used: a declared 100 with 60 bytes
    // left reads 60 and reports "cut short".
    const size_t in_len = packed_len < avail - ROM_HEADER ? packed_len : avail - ROM_HEADER;
    if (in_len < packed_len) fwc_read_loss("cut short");
    else if (in_len < avail - ROM_HEADER) fwc_read_loss("bytes after the block");
    // pos moves past the block even if decompression then fails.
    b->pos += (int32_t)(ROM_HEADER + in_len);

    // An LZ4 block expands at most about 255 times.
    uint64_t cap = (uint64_t)in_len * 256 + 64;
    // A 10-byte block gets 10*256+64=2624 bytes of room, up to FWC_ROM_MAX_LIST.
    if (cap > (uint64_t)FWC_ROM_MAX_LIST) cap = FWC_ROM_MAX_LIST;
    std::vector<uint8_t> list((size_t)cap);
    // LZ4 takes int sizes, so a larger block counts as failed.
    int n = in_len > 0x7FFFFFFF ? -1
                                : LZ4_decompress_safe((const char*)at + ROM_HEADER, (char*)list.data(), (int)in_len,
                                                      (int)cap);
    if (n < 0) {
        storage_printf("  *** fwc.rom decompression failed: %s\n", shown);
        return -1;
    }

    const uint8_t* p = list.data();
    const size_t len = (size_t)n;
    size_t i = 0;
    int entries = 0, unpacked = 0;
    std::set<std::string> seen;
    // At most FWC_ROM_MAX_ENTRIES entries are read; any bytes left over are reported after the
    // loop.
    while (i < len && entries < FWC_ROM_MAX_ENTRIES) {
        entries++;
        const uint8_t* z = (const uint8_t*)memchr(p + i, 0, len - i);
        const size_t name_len = z ? (size_t)(z - (p + i)) : 0;
        if (!z || name_len == 0 || name_len > (size_t)FWC_ROM_MAX_NAME) {
            storage_printf("  *** fwc.rom filename parsing failed\n");
            fwc_read_loss("bad entry name");
            break;
        }
        const char* name = (const char*)p + i;
        i += name_len + 1;
        if (has_dotdot_segment(name, name_len)) {
            storage_printf("** bad file description while mounting .fwc.rom: %s\n", shown);
            fwc_read_loss("bad entry name");
            break;
        }
        const bool is_folder = name[name_len - 1] == '/';
        std::string target = entry_target(folder, name, name_len, is_folder);
        // A bad or repeated entry is still parsed, with its target cleared, so the entries after
        // it stay aligned. Repeats are judged by normalised target, so "a" and "./a" collide.
        if (target.empty() || !seen.insert(target).second) {
            fwc_read_loss(target.empty() ? "bad entry name" : "entry named twice");
            target.clear();
        }
        if (is_folder) {
            if (!target.empty() && pmkdir(target.c_str()) == 0) unpacked++;
            else if (!target.empty()) fwc_read_loss("folder not made");
            continue;
        }
        uint64_t flen = 0;
        if (i < len) {
            flen = p[i++];
            // 255 marks a 4-byte length. If fewer than 4 bytes remain, the rest of the list is
            // abandoned.
            if (flen == 255) {
                if (len - i >= 4) {
                    flen = load_u32(p + i);
                    i += 4;
                } else {
                    flen = 0;
                    i = len;
                    fwc_read_loss("length cut short");
                }
            }
        } else {
            fwc_read_loss("length missing");
        }
        // A length past the list's end is cut to what remains.
        if (flen > len - i) {
            flen = len - i;
            fwc_read_loss("contents cut short");
        }
        if (!target.empty()) {
            if (pfile_slot* f = pfopen(target.c_str(), "w")) {
                pfwrite(p + i, 1, (int64_t)flen, f);
                if (pfclose(f) == 0) unpacked++;
                else fwc_read_loss("entry not written");
            } else {
                fwc_read_loss("entry not made");
            }
        }
        // The data is skipped even when it was not written, so the next entry starts after it.
        i += (size_t)flen;
    }
    // Bytes left after the loop mean the entry limit stopped the reading.
    if (i < len) fwc_read_loss("too many entries");
    return unpacked;
}

}  // namespace
