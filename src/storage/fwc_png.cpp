// Image cartridges: a 512 x 384 picture showing the label, with the ROM
// cartridge of the folder hidden in the low bits of its pixels (3 bits in
// each of R, G and B, 2 in A: 11 bits a pixel).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/png_glue.h"
#include "gfx/qoi.h"
#include "gfx/twscii.h"
#include "base/buffer.h"
#include "kernel/mem.h"
#include "kernel/message.h"
#include "storage/fwc_cart.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"
#include "userdata/userdata_header.h"

namespace {

// The picture area starts at pixel (16, 38) and is 480 x 270. The text label bitmap is 178 x 20,
// one byte per pixel.
constexpr int LABEL_X = 16, LABEL_Y = 38, LABEL_W = 480, LABEL_H = 270;
constexpr int TEXT_W = 178, TEXT_H = 20;
// 512 * 384 pixels * 4 bytes = 786,432 bytes of RGBA, each one carrying hidden payload bits.
constexpr int64_t IMAGE_BYTES = (int64_t)FWC_PNG_W * FWC_PNG_H * 4;
// 196,608 pixels * 11 bits = 2,162,688 bits, exactly 270,336 bytes, so FWC_PNG_MAX_ROM (262,143)
// always fits.
constexpr int64_t PAYLOAD_BYTES = (int64_t)FWC_PNG_W * FWC_PNG_H * 11 / 8;  // 270,336
constexpr const char* TEMPLATE_PATH = "/system/misc/fwc_cart.png";

inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }

// Drawing context of the text label: its own memory, print state and view,
// never a process of the process table.
struct label_context {
    fwc_page_table* mem;
    print_context ctx;
    print_env env;
    userdata_header* bitmap;  // header followed by TEXT_W * TEXT_H bytes
};
// Built on the first init_label_proc call and then shared by every image cartridge write; nothing
// in this file frees it.
label_context* label = nullptr;
// Cleared at the start of each PNG write and set by extract_label_text; draw_label_text runs only
// when it is set.
int label_present = 0;

// The label pictures of image cartridges read since start, by the folder
// they were unpacked into: the picture lives only in the pixels, so a
// write-back without a label file keeps the one the cartridge showed.
struct kept_label {
    std::string folder;
    std::vector<uint8_t> rgba;  // LABEL_W x LABEL_H
};
std::vector<kept_label> kept_labels;
// When the list is full, the oldest entry (the front) is dropped to make room.
constexpr size_t KEPT_LABELS_MAX = 32;

// Linear search that matches the folder string exactly.
kept_label* find_kept_label(const std::string& folder) {
    for (auto& k : kept_labels)
        if (k.folder == folder) return &k;
    return nullptr;
}

// Overwrites the pixels of an existing entry for the folder, or appends a new one. img must be a
// full 512-wide RGBA image; row 0 is read from byte (38 * 512 + 16) * 4 = 77,888.
void keep_label(const std::string& folder, const uint8_t* img) {
    kept_label* k = find_kept_label(folder);
    if (!k) {
        // Erasing happens before push_back, and k is taken only after the push, so no stale
        // pointer is held.
        if (kept_labels.size() >= KEPT_LABELS_MAX) kept_labels.erase(kept_labels.begin());
        kept_labels.push_back({folder, {}});
        k = &kept_labels.back();
    }
    k->rgba.resize((size_t)LABEL_W * LABEL_H * 4);
    for (int r = 0; r < LABEL_H; r++)
        memcpy(k->rgba.data() + (size_t)r * LABEL_W * 4, img + ((size_t)(LABEL_Y + r) * FWC_PNG_W + LABEL_X) * 4,
               (size_t)LABEL_W * 4);
}

// A second call returns at once. The label gets 16 owned pages of its own, identity colour tables,
// the default draw registers and the font, so it never touches a real process.
void init_label_proc() {
    if (label) return;
    label = new label_context{};
    label->mem = (fwc_page_table*)calloc(1, sizeof(fwc_page_table));
    fwc_page_table* m = label->mem;
    for (uint32_t page = 0; page < 16; page++) mem_own_block(m, page);
    // Every byte of row r is set to r. The 256 rows of 64 bytes are the four 4096-byte tables that
    // ct points at below.
    for (uint32_t row = 0; row < 256; row++)
        for (uint32_t c = 0; c < 64; c++) mem_poke(m, MEM_COLOUR_TABLES + row * 64 + c, (uint8_t)row);
    mem_reset_draw_registers(m);
    mem_write_bytes(m, MEM_FONT0, lil_font_dat, sizeof lil_font_dat);
    mem_poke(m, PRINT_REG_FONT0, 0x40);
    mem_poke(m, PRINT_REG_FONT1, 0x56);
    init_print_context(&label->ctx);

    // The header is followed by 178 * 20 = 3,560 pixel bytes, zeroed by calloc.
    label->bitmap = (userdata_header*)calloc(1, sizeof(userdata_header) + TEXT_W * TEXT_H);
    label->bitmap->type = UTYPE_U8;
    label->bitmap->dims = 2;
    label->bitmap->width = TEXT_W;
    label->bitmap->height = TEXT_H;
    label->bitmap->depth = 1;

    print_env& e = label->env;
    e.mem = m;
    e.ctx = &label->ctx;
    uint8_t regs[GFX_REG_BYTES];
    mem_read_bytes(m, GFX_REG_FILLP, regs, sizeof regs);
    const uint8_t* ct[4];
    for (int t = 0; t < 4; t++) ct[t] = mem_ptr(m, MEM_COLOUR_TABLES + (uint32_t)t * 4096, nullptr);
    gfx_view_load_regs(e.view, regs, ct);
    // Clipping to the bitmap keeps printing inside its 178 x 20 bytes.
    e.view.clip_l = 0;
    e.view.clip_r = TEXT_W;
    e.view.clip_t = 0;
    e.view.clip_b = TEXT_H;
    e.view.inverted_fill = 0;
    e.view.sprites = nullptr;
    e.draw_target = label->bitmap;
}

// Needs init_label_proc to have run first. The cursor is reset for each line, so every line starts
// at x = 0.
void print_label_line(const char* text, int len, int y) {
    mem_poke4(label->mem, PRINT_REG_CURSOR_X, 0);
    mem_poke4(label->mem, PRINT_REG_CURSOR_Y, (uint32_t)y);
    print_twscii_env(label->env, label->bitmap, (const uint8_t*)text, len, 0, 7);
}

// Writes an opaque grey pixel. Coordinates outside the 512 x 384 image are dropped silently.
void set_px(uint8_t* img, int x, int y, uint8_t v) {
    if (x < 0 || y < 0 || x >= FWC_PNG_W || y >= FWC_PNG_H) return;
    uint8_t* p = img + ((size_t)y * FWC_PNG_W + (size_t)x) * 4;
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
}

// The inverse of keep_label: pixels holds LABEL_W x LABEL_H RGBA and is written into the label
// rectangle.
void copy_label(uint8_t* img, const uint8_t* pixels) {
    for (int r = 0; r < LABEL_H; r++)
        memcpy(img + ((size_t)(LABEL_Y + r) * FWC_PNG_W + LABEL_X) * 4, pixels + (size_t)r * LABEL_W * 4,
               (size_t)LABEL_W * 4);
}

// Returns null for a missing entry, a folder or a file without contents, so callers can use
// f->contents without checks.
pfile_slot* ram_file(const std::string& origin, const char* name) {
    pfile_slot* f = get_ram_file_by_name((origin + "/" + name).c_str());
    return f && !(f->flags & PFILE_FLAG_FOLDER) && f->contents ? f : nullptr;
}

// The label picture: "label.png" when there is one (used only at 480 x 270),
// else "label.qoi".
void draw_label_picture(uint8_t* img, const std::string& origin) {
    // If a label.png exists, nothing else is tried. A wrong size or a failed decode leaves the
    // template's label area unchanged.
    if (pfile_slot* f = ram_file(origin, "label.png")) {
        uint8_t* px = nullptr;
        unsigned w = 0, h = 0;
        const int32_t pos = f->contents->pos;
        if (LodePNG_inspect_pbuffer(&w, &h, f->contents) == 0 && w == LABEL_W && h == LABEL_H &&
            LodePNG_decode32_pbuffer(&px, &w, &h, f->contents) == 0 && w == LABEL_W && h == LABEL_H)
            copy_label(img, px);
        // The read position is restored after the decode calls, so the file's position is left as
        // it was found.
        f->contents->pos = pos;
        free(px);
        return;
    }
    if (pfile_slot* f = ram_file(origin, "label.qoi")) {
        qoi_desc d{};
        // Decodes to 4 channels and returns null on failure, which the check below covers.
        uint8_t* px = (uint8_t*)qoi_decode(f->contents->data, f->contents->len, &d, 4);
        if (px && d.width == LABEL_W && d.height == LABEL_H) copy_label(img, px);
        free(px);
        return;
    }
    // Used only when neither file exists: the picture of the last image cartridge unpacked into
    // this folder.
    if (kept_label* k = find_kept_label(origin)) copy_label(img, k->rgba.data());
}

// Bitmap rows 0 to 9 (the title) are drawn at double size, with each ink pixel becoming a 2 x 2
// block: 208 on top, 128 below. For example, ink at (5, 3) fills x 90 to 91, y 332 to 333. Rows 10
// to 19 are drawn at single size from (80, 354).
void draw_label_text(uint8_t* img) {
    const uint8_t* bm = fwc_label_bitmap();
    for (int r = 0; r < 10; r++)
        for (int x = 0; x < TEXT_W; x++) {
            if (bm[r * TEXT_W + x]) {
                set_px(img, 80 + 2 * x, 326 + 2 * r, 208);
                set_px(img, 81 + 2 * x, 326 + 2 * r, 208);
                set_px(img, 80 + 2 * x, 327 + 2 * r, 128);
                set_px(img, 81 + 2 * x, 327 + 2 * r, 128);
            }
            if (bm[(10 + r) * TEXT_W + x]) set_px(img, 80 + x, 354 + r, 144);
        }
}

}  // namespace

// Creates the label on demand, so the result is never null. It points to 3,560 bytes in row-major
// order.
const uint8_t* fwc_label_bitmap() {
    init_label_proc();
    return userdata_data(label->bitmap);
}

int fwc_label_present() { return label_present; }

// Finds the first occurrence of key and stops at the first quote not preceded by a backslash.
// Escapes are kept in the result: for `,title="a\"b"` the value is `a\"b`, with length 4.
const char* extract_info_str(const char* text, const char* key, int* len) {
    if (len) *len = 0;
    if (!text || !key) return nullptr;
    const char* at = strstr(text, key);
    if (!at) return nullptr;
    const char* start = at + strlen(key);
    const char* p = start;
    while (*p && !(*p == '"' && (p == start || p[-1] != '\\'))) p++;
    // A quote right at start means an empty value, so the result is null.
    if (*p != '"' || p == start) return nullptr;
    if (len) *len = (int)(p - start);
    return start;
}

void extract_label_text(const uint8_t* info, int64_t info_len) {
    init_label_proc();
    memset(userdata_data(label->bitmap), 0, (size_t)TEXT_W * TEXT_H);
    // The copy adds the NUL that strstr needs, since file contents may lack one.
    const std::string text(info ? (const char*)info : "", info ? (size_t)info_len : 0);
    int tl = 0, vl = 0, al = 0;
    // Each key includes its leading comma, so only a field preceded by a comma matches.
    const char* title = extract_info_str(text.c_str(), ",title=\"", &tl);
    const char* version = extract_info_str(text.c_str(), ",version=\"", &vl);
    const char* author = extract_info_str(text.c_str(), ",author=\"", &al);
    std::string second;
    // Version "1.2" with author "ann" gives "1.2 by ann". A version of 200 bytes or more leaves
    // the second line empty even when there is an author.
    if (version && vl < 200) {
        second.assign(version, (size_t)vl);
        if (author && al < 800) second += " by " + std::string(author, (size_t)al);
    } else if (!version && author && al < 800) {
        second = "by " + std::string(author, (size_t)al);
    }
    // Without a title nothing is printed, but label_present is still set; the bitmap stays blank,
    // so no ink is drawn.
    if (title) {
        print_label_line(title, tl, 2);
        print_label_line(second.c_str(), (int)second.size(), 12);
    }
    label_present = 1;
}

// R, G and B take 3 bits each and alpha takes 2, lowest stream bits first. The first pixel's R
// gets bits 0 to 2 of rom[0], and its A gets bits 1 to 2 of rom[1]. Bytes past len are zeros, so
// every low bit in the image is overwritten.
void fwc_png_hide_payload(uint8_t* img, const uint8_t* rom, int64_t len) {
    uint64_t acc = 0;  // pending stream bits, first bit lowest
    int have = 0;
    int64_t next = 0;
    for (int64_t i = 0; i < IMAGE_BYTES; i++) {
        const int bits = (i & 3) == 3 ? 2 : 3;
        // have is at most 2 here, so one byte always covers the 3 bits needed.
        if (have < bits) {
            const uint64_t byte = next < len ? rom[next] : 0;
            next++;
            acc |= byte << have;
            have += 8;
        }
        const uint8_t mask = (uint8_t)((1u << bits) - 1);
        img[i] = (uint8_t)((img[i] & ~mask) | (acc & mask));
        acc >>= bits;
        have -= bits;
    }
}

// The mirror of fwc_png_hide_payload. Any output past the image's 270,336 bytes of capacity is
// filled with zeros.
void fwc_png_reveal_payload(const uint8_t* img, uint8_t* out, int64_t len) {
    uint64_t acc = 0;
    int have = 0;
    int64_t n = 0;
    for (int64_t i = 0; i < IMAGE_BYTES && n < len; i++) {
        const int bits = (i & 3) == 3 ? 2 : 3;
        acc |= (uint64_t)(img[i] & ((1u << bits) - 1)) << have;
        have += bits;
        while (have >= 8 && n < len) {
            out[n++] = (uint8_t)acc;
            acc >>= 8;
            have -= 8;
        }
    }
    while (n < len) out[n++] = 0;
}

// The ROM is built first, so an oversized folder fails before any image work. The payload is
// hidden last because hiding rewrites the low bits of the label and text pixels too.
int write_fwc_png_from_ram_files(buffer* out, const char* folder_origin) {
    if (!out || !folder_origin) return -1;
    std::string origin = folder_origin;
    while (origin.size() > 1 && origin.back() == '/') origin.pop_back();

    // Reset so a folder without .info.fod does not draw the previous cartridge's text.
    label_present = 0;
    buffer* rom = create_buffer_2(65536, 0);
    int r = write_fwc_rom_from_ram_files(rom, origin.c_str(), FWC_ROM_SKIP_LABEL | FWC_ROM_INFO_LABEL | 16);
    // Write-back tries again every few seconds: tell the user once per folder.
    static std::string told_too_large;
    // Notifies only when the folder differs from the last one told. Clearing the record after a
    // success lets a later failure notify again.
    if (r == 0 && rom->len > FWC_PNG_MAX_ROM) {
        if (told_too_large != origin) notify("failed to store cartridge rom as png (too large)");
        told_too_large = origin;
        r = -1;
    } else if (r == 0 && told_too_large == origin) {
        told_too_large.clear();
    }
    if (r != 0) {
        destroy_buffer(rom);
        return -1;
    }
    // Only a .info.fod directly in the folder supplies the text label.
    if (pfile_slot* info = ram_file(origin, ".info.fod")) extract_label_text(info->contents->data, info->contents->len);

    std::vector<uint8_t> img((size_t)IMAGE_BYTES);
    bool have_template = false;
    if (pfile_slot* t = pfopen(TEMPLATE_PATH, "rb")) {
        uint8_t* px = nullptr;
        unsigned w = 0, h = 0;
        if (t->contents && LodePNG_inspect_pbuffer(&w, &h, t->contents) == 0 && w == FWC_PNG_W && h == FWC_PNG_H &&
            LodePNG_decode32_pbuffer(&px, &w, &h, t->contents) == 0 && w == FWC_PNG_W &&
            h == FWC_PNG_H) {
            memcpy(img.data(), px, img.size());
            have_template = true;
        }
        free(px);
        pfclose(t);
    }
    // Without a usable 512 x 384 template, every pixel is filled with one opaque colour.
    if (!have_template) {
        for (size_t i = 0; i < img.size(); i += 4) {
            img[i] = 40;
            img[i + 1] = 44;
            img[i + 2] = 56;
            img[i + 3] = 255;
        }
    }
    draw_label_picture(img.data(), origin);
    if (label_present) draw_label_text(img.data());
    fwc_png_hide_payload(img.data(), rom->data, rom->len);
    destroy_buffer(rom);

    // pos is set to len so the encoder appends. On failure, len and pos go back to start, which
    // leaves out as it was.
    const int32_t start = out->len;
    out->pos = out->len;
    if (LodePNG_encode32_pbuffer(img.data(), FWC_PNG_W, FWC_PNG_H, out) != 0) {
        out->len = out->pos = start;
        return -1;
    }
    return 0;
}

int populate_ram_folder_from_fwc_png_buffer(const char* folder, buffer* b) {
    if (!folder || !b) return -1;
    uint8_t* px = nullptr;
    unsigned w = 0, h = 0;
    // Only a 512 x 384 picture can be one: the header says so before anything
    // is decoded.
    unsigned err = LodePNG_inspect_pbuffer(&w, &h, b);
    if (err == 0 && w == FWC_PNG_W && h == FWC_PNG_H) err = LodePNG_decode32_pbuffer(&px, &w, &h, b);
    std::vector<uint8_t> payload;
    if (err == 0 && w == FWC_PNG_W && h == FWC_PNG_H) {
        payload.resize((size_t)PAYLOAD_BYTES);
        fwc_png_reveal_payload(px, payload.data(), PAYLOAD_BYTES);
    }
    // The payload must begin with "fwc". Bytes 4 to 7 hold the packed length, little-endian, and
    // packed + 8 bytes are passed on; for example, 10 27 00 00 is 10,000, so 10,008 bytes are
    // passed.
    const bool rom = payload.size() >= 8 && memcmp(payload.data(), "fwc", 3) == 0;
    uint32_t packed = 0;
    if (rom) packed = (uint32_t)payload[4] | (uint32_t)payload[5] << 8 | (uint32_t)payload[6] << 16 | (uint32_t)payload[7] << 24;
    // Rejecting lengths over the maximum keeps the copy within the 270,336 revealed bytes.
    if (!rom || packed == 0 || (int64_t)packed + 8 > FWC_PNG_MAX_ROM) {
        free(px);
        storage_printf("can not populate %s\n", folder);
        storage_printf("** not an image cartridge\n");
        return -1;
    }
    int kind = 0;
    buffer* origin = resolve_to_origin(folder, &kind, 0);
    // The label is kept before unpacking, so it stays kept even when the unpack then fails.
    if (origin->len > 0) keep_label(to_cstr(origin), px);
    destroy_buffer(origin);
    free(px);
    buffer* data = create_buffer_2((int64_t)packed + 8, 0);
    bwrite(payload.data(), 1, (int64_t)packed + 8, data);
    data->pos = 0;
    // Any negative result becomes -1; anything else becomes 0.
    const int n = populate_ram_folder_from_fwc_rom_buffer(folder, data);
    destroy_buffer(data);
    return n < 0 ? -1 : 0;
}
