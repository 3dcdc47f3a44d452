// Text (.fwc) and image (.fwc.png) cartridges: packing a RAM folder into
// either form, and unpacking a text cartridge into a RAM folder. Both are the
// default codecs of cartridge mounts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct buffer;
struct pfile_slot;
struct fwc_rom_entry;

constexpr const char* FWC_TEXT_HEADER = "fernwick cartridge // www.fernwick.net\n";

// 1 when the entry is stored as plain text: a ".lua" or ".txt" file whose
// contents read back exactly from text lines.
int is_writeable_as_ascii(const pfile_slot* f);
// Appends the text cartridge of every RAM entry below folder_origin; binary
// entries as hex lines when hex is non-zero, else base64. 0, or -1 for a
// missing argument (or a text past the 2 GB of a buffer).
int write_fwc_from_ram_files(buffer* out, const char* folder_origin, int hex);

// The entries below folder_origin in file-table order, as the cartridge
// writers take them: names below the folder (a folder's ends in '/') kept in
// names, bytes pointing into the RAM files (valid until the file table
// changes). text_names, when given, gets 1 for each file whose name lets it
// be kept as text lines (".lua", ".txt"). flags: FWC_ROM_SKIP_LABEL. 0, or -1
// for a missing folder.
int fwc_folder_entries(const char* folder_origin, int flags, std::vector<std::string>& names,
                       std::vector<fwc_rom_entry>& entries, std::vector<uint8_t>* text_names);
// 1 when the bytes read back exactly from text lines.
int fwc_text_lines_fit(const uint8_t* p, int64_t len);
// The text cartridge of a list of entries: its exact size, and the text
// written to out (which holds that size); as_text[i] non-zero keeps entry i
// as text lines, NULL keeps none. Neither touches the file table or other
// shared state: a copy of a folder may be packed on any thread.
int64_t fwc_text_size(const fwc_rom_entry* e, const uint8_t* as_text, int count, int hex);
int64_t fwc_text_pack(const fwc_rom_entry* e, const uint8_t* as_text, int count, int hex, uint8_t* out);
// Unpacks a text cartridge from b's position into RAM files under folder.
// Returns the cartridge version read (1 or 2), or 0 when nothing was read.
int populate_ram_folder_from_fwc_buffer(const char* folder, buffer* b);
void populate_ram_folder_from_fwc_buffer_v1(const char* folder, buffer* b);
void populate_ram_folder_from_fwc_buffer_v2(const char* folder, buffer* b);

// ---- image cartridges ----------------------------------------------------

constexpr int FWC_PNG_W = 512;
constexpr int FWC_PNG_H = 384;
constexpr int64_t FWC_PNG_MAX_ROM = 262143;
constexpr int FWC_ROM_INFO_LABEL = 8;  // writer flag: a top ".info.fod" draws the text label

// Appends the PNG image cartridge of the folder. 0; -1 when the ROM is too
// large or the image could not be made (out is then left as it was).
int write_fwc_png_from_ram_files(buffer* out, const char* folder_origin);
// Value after key up to the next unescaped '"', its length in *len; NULL when
// the key is absent, the value empty or unclosed.
const char* extract_info_str(const char* text, const char* key, int* len);
// Draws the title and the version/author line of an ".info.fod" text into
// the text label bitmap.
void extract_label_text(const uint8_t* info, int64_t len);
// The 178 x 20 text label bitmap (one byte per pixel, non-zero is ink) and
// whether it was drawn since the last image cartridge began.
const uint8_t* fwc_label_bitmap();
int fwc_label_present();
// The two bits-in-pixels halves: hides rom in the low bits of a 512 x 384
// RGBA image, and reads them back (returns the bytes recovered, all of the
// image's capacity).
void fwc_png_hide_payload(uint8_t* rgba, const uint8_t* rom, int64_t len);
void fwc_png_reveal_payload(const uint8_t* rgba, uint8_t* out, int64_t len);
// Unpacks the cartridge hidden in an image cartridge's pixels. 0, or -1
// (with a message, nothing unpacked) when the bytes are not one.
int populate_ram_folder_from_fwc_png_buffer(const char* folder, buffer* b);
