// Text cartridges: a header, "version 2", then one ":: name" section per RAM
// entry (text files as they are, other files as base64 or hex lines) and a
// closing ":: [eoc]". Version-1 cartridges (one hex line per entry) are read.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "storage/fwc_cart.h"
#include "storage/base64.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

// Byte counts per base64 line: 54 on the first line, after the four-character "b64$" marker, and
// 57 on later lines. Both are multiples of 3, so only a body's last line can carry padding, and a
// full line is 4 + 72 or 76 characters.
constexpr size_t B64_FIRST = 54, B64_NEXT = 57;
// Hex counterparts of the base64 counts: 36 bytes give 72 digits after "hex$" and 38 bytes give
// 76, so full hex lines are as wide as full base64 lines.
constexpr size_t HEX_FIRST = 36, HEX_NEXT = 38;
// The longest base64 line a reader accepts is one character shorter than this. append_b64_line
// also uses it as the size of its stack buffer for decoded bytes.
constexpr int B64_LINE_MAX = 1024;

// A null buffer reads as the empty string, so optional origins can go straight into string
// functions.
inline const char* cstr(buffer* b) { return b ? to_cstr(b) : ""; }

constexpr const char* FWC_TEXT_VERSION = "version 2\n\n";
constexpr const char* FWC_TEXT_END = ":: [eoc]\n";

// An entry whose name ends in '/' is a folder. It gets a header line and no body, both when sizing
// and when packing.
inline bool is_folder_entry(const fwc_rom_entry& e) {
    const size_t n = strlen(e.name);
    return n > 0 && e.name[n - 1] == '/';
}

// The test never reads past n bytes, so a line shorter than s simply fails it.
bool starts(const uint8_t* p, size_t n, const char* s) {
    size_t k = strlen(s);
    return n >= k && memcmp(p, s, k) == 0;
}

// The packer writes into memory sized beforehand: these advance the cursor.
inline uint8_t* put(uint8_t* o, const void* p, size_t n) {
    // An empty entry may have null data; the copy is skipped and the cursor stays where it is.
    if (n) memcpy(o, p, n);
    return o + n;
}
inline uint8_t* put(uint8_t* o, const char* s) { return put(o, s, strlen(s)); }

// Bytes of a body written as lines of `first` bytes, then `next` bytes, each
// line `per` characters per 3 (base64) or 1 (hex) bytes plus its line break.
int64_t b64_body_size(size_t n) {
    // An empty body is the bare marker and its line break, the same bytes that put_b64 writes when
    // n is 0.
    if (n == 0) return 5;  // "b64$\n"
    const size_t first = n < B64_FIRST ? n : B64_FIRST;
    const size_t rest = n - first;
    // First line: the marker, up to 54 bytes encoded, and a newline.
    int64_t size = 4 + (int64_t)base64_encoded_size(first) + 1;
    // Each full later line of 57 bytes, plus its newline.
    size += (int64_t)(rest / B64_NEXT) * (int64_t)(base64_encoded_size(B64_NEXT) + 1);
    // A shorter last line, when the rest does not divide evenly.
    if (rest % B64_NEXT) size += (int64_t)base64_encoded_size(rest % B64_NEXT) + 1;
    return size;
}

int64_t hex_body_size(size_t n) {
    // Each byte takes two digits and each line one break. For example, n = 100 puts 36 bytes on
    // the first line and leaves 64 for two lines of 38 and 26. That gives 3 lines and 4 + 200 + 3
    // = 207 bytes.
    if (n == 0) return 5;  // "hex$\n"
    const size_t first = n < HEX_FIRST ? n : HEX_FIRST;
    const size_t rest = n - first;
    const int64_t lines = 1 + (int64_t)((rest + HEX_NEXT - 1) / HEX_NEXT);
    return 4 + 2 * (int64_t)n + lines;
}

uint8_t* put_b64(uint8_t* o, const uint8_t* p, size_t n) {
    o = put(o, "b64$");
    // chunk starts at the first-line size and switches to the later-line size after the first
    // pass.
    size_t i = 0, chunk = B64_FIRST;
    while (i < n) {
        const size_t k = n - i < chunk ? n - i : chunk;
        base64_encodestate s;
        // Each line gets a fresh encoder state, so every line is a complete encoding on its own.
        base64_init_encodestate(&s);
        size_t c = base64_encode_block(p + i, k, (char*)o, &s);
        c += base64_encode_blockend((char*)o + c, &s);
        o += c;
        *o++ = '\n';
        i += k;
        chunk = B64_NEXT;
    }
    // With no bytes the loop never runs, but the marker still needs its line break so the reader
    // sees "b64$" alone on a line.
    if (n == 0) *o++ = '\n';
    return o;
}

uint8_t* put_hex(uint8_t* o, const uint8_t* p, size_t n) {
    // The writer emits lower-case digits; the reader accepts either case.
    static const char digits[] = "0123456789abcdef";
    o = put(o, "hex$");
    size_t i = 0, chunk = HEX_FIRST;
    while (i < n) {
        const size_t k = n - i < chunk ? n - i : chunk;
        for (size_t j = 0; j < k; j++) {
            *o++ = (uint8_t)digits[p[i + j] >> 4];
            *o++ = (uint8_t)digits[p[i + j] & 15];
        }
        *o++ = '\n';
        i += k;
        chunk = HEX_NEXT;
    }
    if (n == 0) *o++ = '\n';
    return o;
}

// Whether a name lets an entry be kept as text lines: ".lua" or ".txt".
bool text_named(const char* name) {
    const char* ext = get_ext(name);
    // A name only makes an entry a candidate for text. The bytes must still pass
    // fwc_text_lines_fit before the entry is stored as lines.
    return strcmp(ext, "lua") == 0 || strcmp(ext, "txt") == 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_hex_pairs(pfile_slot* f, const char* s, size_t n) {
    // An odd digit count is reported, and the last digit is dropped, because the pair loop below
    // stops at i + 1 < n.
    if (n & 1) fwc_read_loss("odd hex digit");
    // Only the first bad digit is reported. Decoding still runs through hex_digit_value for every
    // pair.
    for (size_t i = 0; i < n; i++)
        if (!is_hex(s[i])) {
            fwc_read_loss("bad hex digit");
            break;
        }
    // Decoded bytes are gathered in blocks of 512, so pfwrite runs once per block rather than once
    // per byte.
    uint8_t tmp[512];
    size_t k = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        tmp[k++] = (uint8_t)(hex_digit_value[(uint8_t)s[i]] << 4 | hex_digit_value[(uint8_t)s[i + 1]]);
        if (k == sizeof tmp) {
            pfwrite(tmp, 1, (int64_t)k, f);
            k = 0;
        }
    }
    if (k) pfwrite(tmp, 1, (int64_t)k, f);
}

// Decodes one base64 line. A line of B64_LINE_MAX characters or more is
// skipped, as every reader of the format does; that is a loss, as are bytes
// outside the alphabet and anything after padding: the data would not be
// what was meant.
void append_b64_line(pfile_slot* f, const char* s, size_t n, base64_decodestate* st, bool* padded) {
    // The line is reported and skipped before anything is decoded into the fixed-size buffer.
    if (n >= (size_t)B64_LINE_MAX) {
        fwc_read_loss("base64 line too long");
        return;
    }
    uint8_t decoded[B64_LINE_MAX];
    for (size_t i = 0; i < n; i++) {
        // padded belongs to the caller and lasts for the whole body. After a '=', any non-padding
        // character is a loss, even one on a later line.
        if (s[i] == '=') {
            *padded = true;
        } else if (base64_decode_value((unsigned char)s[i]) < 0 || *padded) {
            fwc_read_loss(*padded ? "data after base64 padding" : "bad base64 character");
            break;
        }
    }
    // Fewer than B64_LINE_MAX characters decode to at most 3/4 of that.
    const size_t d = base64_decode_block(s, n, decoded, st);
    pfwrite(decoded, 1, (int64_t)d, f);
}

// A ".." segment would climb out of the folder; "a..b" is a plain name.
bool has_dotdot_segment(const std::string& name) {
    // Each '/'-separated segment is checked. i runs up to size() inclusive, so the last segment is
    // checked too. For example, "a/../b" finds ".." at i = 2 and returns true, while "a..b" is a
    // single four-character segment.
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        if (j - i == 2 && name[i] == '.' && name[i + 1] == '.') return true;
        i = j + 1;
    }
    return false;
}

// Returns an empty string when the path cannot be normalised; both readers then return without
// writing anything.
std::string normal_folder(const char* folder) {
    buffer* nf = normalise_fernwick_path(folder);
    if (!nf) return {};
    std::string s = cstr(nf);
    destroy_buffer(nf);
    return s;
}

}  // namespace

// Returns 1 when the bytes can be stored verbatim as lines and read back unchanged. A length of
// zero or less counts as empty, which fits.
int fwc_text_lines_fit(const uint8_t* p, int64_t len) {
    const size_t n = len > 0 ? (size_t)len : 0;
    // Every line must read back as itself: no section header, no body marker
    // at a line start, and no '\r' (the line reader folds "\r\n").
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = p[i];
        // A NUL, any byte of 128 or above, or a '\r' means the entry cannot be kept as text.
        if (c == 0 || c >= 128 || c == '\r') return 0;
        // Markers are checked only at a line start, because that is the only place the reader
        // looks for them.
        if (i == 0 || p[i - 1] == '\n') {
            if (starts(p + i, n - i, ":: ") || starts(p + i, n - i, "hex$") || starts(p + i, n - i, "b64$"))
                return 0;
        }
    }
    return 1;
}

int is_writeable_as_ascii(const pfile_slot* f) {
    // Free slots, folders and slots without an origin name are never written as text.
    if (!f || f->kind == PFILE_KIND_FREE || (f->flags & PFILE_FLAG_FOLDER) || !f->origin) return 0;
    if (!text_named(cstr(f->origin))) return 0;
    // A slot with no contents counts as empty and fits.
    return f->contents ? fwc_text_lines_fit(f->contents->data, f->contents->len) : 1;
}

int64_t fwc_text_size(const fwc_rom_entry* e, const uint8_t* as_text, int count, int hex) {
    // The total must equal what fwc_text_pack writes, byte for byte: write_fwc_from_ram_files
    // reserves exactly this much and then writes without growing the buffer.
    int64_t size = (int64_t)strlen(FWC_TEXT_HEADER) + (int64_t)strlen(FWC_TEXT_VERSION) + (int64_t)strlen(FWC_TEXT_END);
    for (int i = 0; i < count; i++) {
        const size_t n = e[i].len > 0 ? (size_t)e[i].len : 0;
        // ":: " (3 bytes), the name and a newline; for example, "main.lua" costs 12 bytes.
        size += 3 + (int64_t)strlen(e[i].name) + 1;  // ":: name\n"
        if (is_folder_entry(e[i])) continue;
        // A text body is its bytes plus one line break, which close_file in the reader strips
        // again.
        if (as_text && as_text[i]) size += (int64_t)n + 1;
        else size += hex ? hex_body_size(n) : b64_body_size(n);
    }
    return size;
}

// out must hold fwc_text_size bytes for the same arguments. Returns the number of bytes written
// and writes no terminating zero.
int64_t fwc_text_pack(const fwc_rom_entry* e, const uint8_t* as_text, int count, int hex, uint8_t* out) {
    uint8_t* o = put(out, FWC_TEXT_HEADER);
    o = put(o, FWC_TEXT_VERSION);
    for (int i = 0; i < count; i++) {
        const size_t n = e[i].len > 0 ? (size_t)e[i].len : 0;
        o = put(o, ":: ");
        o = put(o, e[i].name);
        *o++ = '\n';
        if (is_folder_entry(e[i])) continue;
        // as_text may be null; then every file body is encoded.
        if (as_text && as_text[i]) {
            o = put(o, e[i].data, n);
            *o++ = '\n';
        } else {
            o = hex ? put_hex(o, e[i].data, n) : put_b64(o, e[i].data, n);
        }
    }
    o = put(o, FWC_TEXT_END);
    return o - out;
}

// Collects every RAM slot inside or below folder_origin, in pfile order. Each entry points at the
// slot's own contents and at a string in names, so entries stay usable only while both are
// unchanged. Returns -1 for a null folder and 0 otherwise.
int fwc_folder_entries(const char* folder_origin, int flags, std::vector<std::string>& names,
                       std::vector<fwc_rom_entry>& entries, std::vector<uint8_t>* text_names) {
    names.clear();
    entries.clear();
    if (text_names) text_names->clear();
    if (!folder_origin) return -1;
    std::string prefix = folder_origin;
    // The trailing slash keeps "a/bc" out of folder "a/b", and it makes the stripped rest a
    // relative name.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (auto& s : pfile) {
        if (s.kind != PFILE_KIND_RAM || !s.origin) continue;
        const char* o = cstr(s.origin);
        // Skips slots outside the prefix as well as the folder itself, which has nothing after the
        // prefix.
        if (strncmp(o, prefix.c_str(), prefix.size()) != 0 || !o[prefix.size()]) continue;
        const char* rest = o + prefix.size();
        // Label images are dropped only when the caller asks for it.
        if ((flags & FWC_ROM_SKIP_LABEL) && (!strcmp(rest, "label.png") || !strcmp(rest, "label.qoi"))) continue;
        const bool folder = (s.flags & PFILE_FLAG_FOLDER) != 0;
        // Folders get a trailing '/', so is_folder_entry and the reader both recognise them.
        names.push_back(std::string(rest) + (folder ? "/" : ""));
        fwc_rom_entry e{nullptr, nullptr, 0};
        if (!folder && s.contents) {
            e.data = s.contents->data;
            e.len = s.contents->len;
        }
        entries.push_back(e);
        if (text_names) text_names->push_back(!folder && text_named(o) ? 1 : 0);
    }
    // Names are bound only after the loop: push_back may move the strings and leave earlier
    // c_str() pointers dangling.
    for (size_t i = 0; i < entries.size(); i++) entries[i].name = names[i].c_str();
    return 0;
}

int write_fwc_from_ram_files(buffer* out, const char* folder_origin, int hex) {
    std::vector<std::string> names;
    std::vector<fwc_rom_entry> entries;
    std::vector<uint8_t> as_text;
    if (!out || fwc_folder_entries(folder_origin, 0, names, entries, &as_text) != 0) return -1;
    const int count = (int)entries.size();
    for (int i = 0; i < count; i++)
        if (as_text[i]) as_text[i] = (uint8_t)fwc_text_lines_fit(entries[i].data, entries[i].len);
    // Room for the whole text at once: it is written in one pass, never regrown.
    const int64_t size = fwc_text_size(entries.data(), as_text.data(), count, hex);
    const int64_t end = (int64_t)out->len + size;
    // Keeps the total, plus the zero written after it, within int32_t buffer lengths.
    if (end > INT32_MAX - 2 || !buffer_reserve_end(out, end)) return -1;
    // The text is packed straight into the reserved tail, after any bytes out already held.
    fwc_text_pack(entries.data(), as_text.data(), count, hex, out->data + out->len);
    out->len = out->pos = (int32_t)end;
    // A zero after the text lets the buffer be read as a C string.
    out->data[end] = 0;
    return 0;
}

// Reads version-2 sections from b's current position until ":: [eoc]" or the end of the data,
// creating each entry under folder_text. Problems are reported through fwc_read_loss and reading
// goes on. f, kind, b64 and padded describe the entry being filled and are reset when a header
// opens the next one.
void populate_ram_folder_from_fwc_buffer_v2(const char* folder_text, buffer* b) {
    if (!folder_text || !b) return;
    const std::string folder = normal_folder(folder_text);
    if (folder.empty()) return;
    pfile_slot* f = nullptr;
    // The first body line of an entry sets kind: a "hex$" or "b64$" marker switches it, and
    // otherwise the entry stays text.
    int kind = 0;  // 0 text, 1 hex, 2 base64
    base64_decodestate b64;
    base64_init_decodestate(&b64);
    bool padded = false;
    buffer* line = create_buffer_2(256, BUFTAG_LINE);
    // seen holds the targets already made, so a second section with the same name is reported
    // rather than merged.
    std::set<std::string> seen;

    // A text body ends with the line break the writer added.
    auto close_file = [&]() {
        if (!f) return;
        // Strips exactly one trailing newline. Data "abc" is packed as "abc\n" and rebuilt as
        // "abc\n", then stripped to "abc". Data "abc\n" is packed as "abc\n\n" and rebuilt as
        // "abc\n\n", then stripped to "abc\n".
        if (kind == 0 && f->contents && f->contents->len > 0 && f->contents->data[f->contents->len - 1] == '\n') {
            f->contents->len--;
            f->contents->data[f->contents->len] = 0;
            if (f->contents->pos > f->contents->len) f->contents->pos = f->contents->len;
        }
        // A base64 decoder left at step 1 when the entry closes counts as a body cut short.
        if (kind == 2 && b64.step == 1) fwc_read_loss("base64 cut short");
        if (pfclose(f) != 0) fwc_read_loss("entry not written");
        f = nullptr;
    };

    for (;;) {
        // Running out of data without [eoc] closes the open entry and is reported as a loss.
        if (b->pos < 0 || b->pos >= b->len) {
            close_file();
            storage_printf("** warning: no [eoc] found while mounting %s\n", folder_text);
            fwc_read_loss("no [eoc]");
            break;
        }
        breadln(b, line);
        const char* s = cstr(line);
        const size_t n = (size_t)line->len;
        if (starts((const uint8_t*)s, n, ":: ")) {
            close_file();
            if (starts((const uint8_t*)s, n, ":: [eoc]")) {
                // Whatever follows the end would not be written back.
                bool rest = n > 8;
                // Any byte above a space later in the buffer counts; a tail of only whitespace is
                // accepted.
                for (int32_t i = b->pos; i < b->len && !rest; i++) rest = b->data[i] > ' ';
                if (rest) fwc_read_loss("text after [eoc]");
                break;
            }
            size_t k = 3;
            while (k < n && (uint8_t)s[k] >= 33 && (uint8_t)s[k] <= 127) k++;
            if (k < n) fwc_read_loss("entry name cut");
            const std::string name(s + 3, k - 3);
            // Refused names leave f null, so the body lines that follow are reported as stray.
            if (name.empty() || has_dotdot_segment(name)) {
                fwc_read_loss("bad entry name");
                continue;
            }
            const bool is_folder = name.back() == '/';
            // A bare "/" would name the mount folder itself.
            if (is_folder && name.size() == 1) {
                fwc_read_loss("bad entry name");
                continue;
            }
            const std::string target = fwc_entry_target(folder, name.c_str(), name.size(), is_folder);
            // insert returns false in .second for a target already seen.
            if (target.empty() || !seen.insert(target).second) {
                fwc_read_loss(target.empty() ? "bad entry name" : "entry named twice");
                continue;
            }
            if (is_folder) {
                if (pmkdir(target.c_str()) != 0) fwc_read_loss("folder not made");
            } else {
                f = pfopen(target.c_str(), "w");
                // If pfopen fails, f stays null and the body lines that follow count as stray.
                if (!f) fwc_read_loss("entry not made");
                kind = 0;
            }
            continue;
        }
        // Lines outside any file section: blank lines are ignored, and all others are losses.
        if (!f) {
            if (n > 0) fwc_read_loss("stray line");
            continue;
        }
        if (kind == 0) {
            if (starts((const uint8_t*)s, n, "hex$")) {
                kind = 1;
                append_hex_pairs(f, s + 4, n - 4);
            } else if (starts((const uint8_t*)s, n, "b64$")) {
                kind = 2;
                // Each base64 body starts with a fresh decoder state and a cleared padding flag.
                base64_init_decodestate(&b64);
                padded = false;
                append_b64_line(f, s + 4, n - 4, &b64, &padded);
            } else {
                // Text lines are written back with the line break the line reader removed.
                pfwrite(s, 1, (int64_t)n, f);
                pfwrite("\n", 1, 1, f);
            }
        } else if (kind == 1) {
            append_hex_pairs(f, s, n);
        } else {
            append_b64_line(f, s, n, &b64, &padded);
        }
    }
    destroy_buffer(line);
}

// Version-1 reader: one line per entry, "name size:attribs", with the contents as hex inside
// brackets. A line shorter than two characters ends the data.
void populate_ram_folder_from_fwc_buffer_v1(const char* folder_text, buffer* b) {
    if (!folder_text || !b) return;
    const std::string folder = normal_folder(folder_text);
    if (folder.empty()) return;
    buffer* line = create_buffer_2(256, BUFTAG_LINE);
    std::set<std::string> seen;
    while (b->pos >= 0 && b->pos < b->len) {
        breadln(b, line);
        const std::string s(cstr(line), (size_t)line->len);
        // A short line is the end. Any non-blank byte after it is a loss.
        if (s.size() < 2) {
            for (int32_t i = b->pos; i < b->len; i++)
                if (b->data[i] > ' ') {
                    fwc_read_loss("text after the end");
                    break;
                }
            break;
        }
        // Lines that start with "##" are skipped.
        if (s[0] == '#' && s[1] == '#') continue;
        const size_t sp = s.find(' ');
        const std::string name = s.substr(0, sp);
        int size = 0, attribs = 0;
        // A missing or malformed size:attribs part is reported. attribs then stays 0, so the entry
        // is still read as a file.
        if (sp == std::string::npos || sscanf(s.c_str() + sp + 1, "%d:%d", &size, &attribs) != 2)
            fwc_read_loss("bad entry line");
        if (name.empty() || has_dotdot_segment(name)) {
            fwc_read_loss("bad entry name");
            continue;
        }
        // Bit 1 of attribs marks a folder, which is made and has no contents.
        if (attribs & 1) {
            const std::string target = fwc_entry_target(folder, name.c_str(), name.size(), false);
            if (target.empty() || pmkdir(target.c_str()) != 0) fwc_read_loss("folder not made");
            continue;
        }
        // The search for '[' starts after the name, so a bracket inside the name is not taken.
        const size_t open = s.find('[', name.size());
        size_t from = 0, to = 0;
        if (open == std::string::npos) {
            storage_printf("******** could not read legacy fwc; file contents missing. missing null terminator issue?\n");
            storage_printf("attribs: %d new_path: %s/%s c_p1: %s\n\n", attribs, folder.c_str(), name.c_str(), "");
            fwc_read_loss("entry without contents");
        } else {
            // Contents start three characters past '[' and end at the last ']'. When no ']' lies
            // at or after that start, the range is empty.
            from = open + 3;
            const size_t close = s.rfind(']');
            to = close == std::string::npos || close < from ? from : close;
            // When the line ends before from, the range is clamped to empty.
            if (from > s.size()) from = to = s.size();
        }
        const std::string target = fwc_entry_target(folder, name.c_str(), name.size(), false);
        if (target.empty() || !seen.insert(target).second) {
            fwc_read_loss("bad entry name");
            continue;
        }
        // The hex is decoded straight into the new file; an entry with no bracket still produces
        // an empty file.
        if (pfile_slot* f = pfopen(target.c_str(), "w")) {
            append_hex_pairs(f, s.c_str() + from, to - from);
            if (pfclose(f) != 0) fwc_read_loss("entry not written");
        } else {
            fwc_read_loss("entry not made");
        }
    }
    destroy_buffer(line);
}

namespace {

// Skips the first line, reads "version N" from the second, and hands the rest of b to the matching
// reader. Returns the version, or 0 when it is neither 1 nor 2, in which case nothing is written.
int populate_text(const char* folder, buffer* b) {
    if (!folder || !b) return 0;
    buffer* line = create_buffer_2(64, BUFTAG_LINE);
    breadln(b, line);  // header: not looked at
    breadln(b, line);
    int version = 0;
    if (sscanf(cstr(line), "version %d", &version) != 1) version = 0;
    char exact[32];
    snprintf(exact, sizeof exact, "version %d", version);
    // The line must read exactly "version N". For example, "version 2 beta" is still read as
    // version 2, but it is reported.
    if (strcmp(exact, cstr(line)) != 0) fwc_read_loss("version line");
    destroy_buffer(line);
    if (version == 1) populate_ram_folder_from_fwc_buffer_v1(folder, b);
    else if (version == 2) populate_ram_folder_from_fwc_buffer_v2(folder, b);
    else return 0;
    return version;
}

}  // namespace

int populate_ram_folder_from_fwc_buffer(const char* folder, buffer* b) {
    if (!folder || !b) return 0;
    // An entry named like a cartridge must not mount while it is unpacked.
    automount_block no_automount;
    return populate_text(folder, b);
}
