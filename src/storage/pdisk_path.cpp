// Path text operations; none of them touches the file or mount tables.
#include <cstring>

#include "base/buffer.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

// Shared result storage for get_ext and get_ext_old. Each call overwrites the text the previous
// call returned, and a result is cut to 1023 characters.
char ext_area[1024];
// Result storage for get_prot. A protocol name is cut to 31 characters so that its terminating NUL
// fits.
char prot_area[32];

// Lowers ASCII letters only, regardless of locale. Every other byte passes through unchanged.
inline int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Longest segment (between '/') in the text.
size_t longest_segment(const char* s) {
    // run counts the characters since the last '/', so "/ab/cde" gives 3.
    size_t best = 0, run = 0;
    for (; *s; s++) {
        if (*s == '/') {
            run = 0;
        } else if (++run > best) {
            best = run;
        }
    }
    return best;
}

// Position of the ':' of a "name://" prefix within the first 16 characters, or -1.
int find_prot_colon(const char* text, int length) {
    for (int p = 0; p < 16 && p < length && text[p]; p++) {
        if (text[p] == ':') {
            if (p + 2 < length && text[p + 1] == '/' && text[p + 2] == '/') return p;
            return -1;
        }
    }
    return -1;
}

}  // namespace

int is_path_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// The first character may not be '#' or '-', and empty text is refused. Letters, digits, '-', '.',
// '/' and '_' are required only up to the first '#'; text after it is not checked here.
int is_legal_path(const char* text) {
    if (!text) return 0;
    if (text[0] == 0 || text[0] == '#' || text[0] == '-') return 0;
    for (const char* p = text; *p && *p != '#'; p++)
        if (!is_path_char((unsigned char)*p)) return 0;
    return 1;
}

// Returns a new buffer that the caller frees, or nullptr for illegal text or an overlong segment.
// Relative text is joined to the working directory, or to "/" when none is set: "a/../b" under
// "/x" becomes "/x/a/../b" and then "/x/b".
buffer* normalise_fernwick_path(const char* text) {
    if (!is_legal_path(text)) return nullptr;
    buffer* b = create_buffer_2((int64_t)strlen(text) + 64, 0);
    if (text[0] != '/') {
        const char* wd = storage_hooks.working_dir();
        if (!wd || !*wd) wd = "/";
        bappend_str(b, wd);
        // The separator is added only when the working directory lacks one, so "/" and "a" give
        // "/a" rather than "//a".
        if (b->len == 0 || b->data[b->len - 1] != '/') bappend_str(b, "/");
    }
    bappend_str(b, text);
    to_cstr(b);
    // A segment too long for a host name is refused rather than shortened.
    if (longest_segment((const char*)b->data) > PATH_MAX_SEGMENT) {
        destroy_buffer(b);
        return nullptr;
    }
    // One trailing '/' is dropped from anything longer than "/" itself.
    if (b->len >= 2 && b->data[b->len - 1] == '/') {
        b->len--;
        to_cstr(b);
    }
    // The root is returned as it is, without collapse_path, with pos at its end.
    if (b->len == 1 && b->data[0] == '/') {
        b->pos = b->len;
        return b;
    }
    buffer* out = collapse_path((const char*)b->data, b->len, 0);
    destroy_buffer(b);
    return out;
}

// On refusal it returns false and leaves *out untouched.
bool normalised_path(const char* text, std::string* out) {
    buffer* np = normalise_fernwick_path(text);
    if (!np) return false;
    out->assign((const char*)np->data, (size_t)np->len);
    destroy_buffer(np);
    return true;
}

buffer* collapse_path(const char* text, int length, int trace) {
    if (!text) text = "";
    if (length < 0) length = 0;
    {
        int n = 0;
        while (n < length && text[n]) n++;
        length = n;
    }
    buffer* out = create_buffer_2(length + 2, 0);
    if (trace) storage_printf(":: collapse: [%.*s]\n", length, text);

    int cursor = 0;
    int prefix_len = 0;
    bool has_prefix = false;
    bool slash_pending = false;

    int colon = find_prot_colon(text, length);
    if (colon >= 0) {
        bwrite(text, 1, colon, out);
        prefix_len = colon;
        has_prefix = true;
        // The cursor stops on the colon itself, so ':' is read as the first segment and lands
        // right after the prefix.
        cursor = colon;
        if (trace) storage_printf("skipping prot: %.*s\n", colon, text);
    } else if (length > 0 && text[0] == '/') {
        while (cursor < length && text[cursor] == '/') cursor++;
        slash_pending = true;
    }

    while (cursor < length) {
        int end = cursor;
        while (end < length && text[end] != '/') end++;
        const char* seg = text + cursor;
        int seg_len = end - cursor;

        if (seg_len == 1 && seg[0] == '.') {
            if (trace) {
                to_cstr(out);
                storage_printf("  skipped .  -> %s\n", (const char*)out->data);
            }
        } else if (seg_len == 2 && seg[0] == '.' && seg[1] == '.') {
            // A segment is removed only when the output holds more than the prefix and one
            // character. For "/a/b", q stops after the second '/', leaving "/a/", and the line
            // below trims that to "/a". For "/a", the cut leaves nothing, which becomes "/" at the
            // end.
            if (out->len > prefix_len + 1) {
                int q = out->len;
                while (q > prefix_len && out->data[q - 1] != '/') q--;
                // q is just after the last '/' past the prefix (or the prefix end).
                out->len = q;
                // The separator left at the end is dropped so that the next segment's pending
                // slash is not doubled.
                if (out->len > prefix_len && out->data[out->len - 1] == '/') out->len--;
                out->pos = out->len;
            }
            if (trace) {
                to_cstr(out);
                storage_printf("  folded ..  -> %s\n", (const char*)out->data);
            }
        } else if (has_prefix && out->len == prefix_len) {
            out->pos = out->len;
            bwrite(seg, 1, seg_len, out);
        } else if (seg_len <= PATH_MAX_SEGMENT) {
            out->pos = out->len;
            // For relative text the first segment gets no slash, since none is pending yet: "a/b"
            // gives "a/b".
            if (slash_pending) bwrite_uint8('/', out);
            bwrite(seg, 1, seg_len, out);
            if (trace) {
                to_cstr(out);
                storage_printf("  left segment: %.*s  -> %s\n", seg_len, seg, (const char*)out->data);
            }
        }
        cursor = end;
        if (cursor < length && text[cursor] == '/') {
            while (cursor < length && text[cursor] == '/') cursor++;
            slash_pending = true;
        }
    }
    // An empty result, as from "." or "/..", becomes "/".
    if (out->len == 0) {
        out->pos = 0;
        bwrite_uint8('/', out);
    }
    out->pos = out->len;
    to_cstr(out);
    if (trace) storage_printf("  --> [%s]\n", (const char*)out->data);
    return out;
}

const char* get_prot(const char* text) {
    if (!text) return nullptr;
    int colon = find_prot_colon(text, (int)strnlen(text, 64));
    if (colon < 0) return nullptr;
    int n = colon < 31 ? colon : 31;
    memcpy(prot_area, text, (size_t)n);
    prot_area[n] = 0;
    return prot_area;
}

// Returns the lowercased text after the second-last '.' of the last segment, or after the last '.'
// when there is only one. "/a/Game.FWC.png" gives "fwc.png", "x.b.c.d" gives "c.d", and "/a.b/c"
// gives "".
const char* get_ext(const char* text) {
    ext_area[0] = 0;
    if (!text || !*text) return ext_area;
    const char* seg = strrchr(text, '/');
    seg = seg ? seg + 1 : text;
    const char* last = nullptr;
    const char* second = nullptr;
    for (const char* p = seg; *p; p++) {
        if (*p == '.') {
            second = last;
            last = p;
        }
    }
    if (!last) return ext_area;
    const char* from = (second ? second : last) + 1;
    size_t n = 0;
    for (; from[n] && n < sizeof ext_area - 1; n++) ext_area[n] = (char)lower((unsigned char)from[n]);
    ext_area[n] = 0;
    return ext_area;
}

// Takes the text after the last '.' only when no '/' follows it: "a.FWC.png" gives "png".
const char* get_ext_old(const char* text) {
    ext_area[0] = 0;
    if (!text) return ext_area;
    const char* p = nullptr;
    for (const char* s = text; *s; s++)
        if (*s == '.' || *s == '/') p = s;
    if (!p || *p != '.') return ext_area;
    size_t n = 0;
    for (p++; p[n] && n < sizeof ext_area - 1; n++) ext_area[n] = (char)lower((unsigned char)p[n]);
    ext_area[n] = 0;
    return ext_area;
}

// A null text counts zero slashes.
int count_slashes(const char* text) {
    int n = 0;
    if (text)
        for (; *text; text++) n += *text == '/';
    return n;
}

// Relies on get_ext's two-part form. "game.fwc" gives FWC_KIND_TEXT, while "a.b.fwc" yields
// "b.fwc" and so FWC_KIND_NONE.
fwc_kind fwc_path_kind(const char* text) {
    const char* e = get_ext(text);
    if (strcmp(e, "fwc") == 0) return FWC_KIND_TEXT;
    if (strcmp(e, "fwc.rom") == 0) return FWC_KIND_ROM;
    if (strcmp(e, "fwc.png") == 0) return FWC_KIND_PNG;
    return FWC_KIND_NONE;
}

// Returns how many leading segments prefix and path share, or -1 when prefix does not end on a
// segment boundary of path. "/" and the empty root give 0. "/a/b" against "/a/b/c" gives 2, and
// against "/a/bc" gives -1.
int get_path_parent_match_depth(const char* prefix, const char* path) {
    if (!prefix || !path) return -1;
    if (strcmp(prefix, "/") == 0) return 0;
    size_t pl = strlen(prefix), tl = strlen(path);
    if (pl > tl || memcmp(prefix, path, pl) != 0) return -1;
    if (path[pl] != 0 && path[pl] != '/') return -1;
    int depth = 0;
    const char* a = prefix;
    const char* b = path;
    for (;;) {
        if (*a == '/') a++;
        if (*b == '/') b++;
        size_t la = strcspn(a, "/"), lb = strcspn(b, "/");
        // The memcmp above already showed prefix to be a prefix of path, so this loop counts
        // prefix's own segments.
        if (la == 0 || la != lb || memcmp(a, b, la) != 0) break;
        depth++;
        a += la;
        b += lb;
    }
    return depth;
}

// Natural order: names ending in '/' come first, digit runs compare by value, and letters are
// folded to upper case. Bytes above 127 are taken as negative and sort before ASCII. The result is
// -1, 0 or 1, except that differing non-digit characters return their folded difference, so
// "file9" sorts before "file10".
int compare_str_item(const char* a, const char* b) {
    const size_t la = strlen(a), lb = strlen(b);
    const bool fa = la > 0 && a[la - 1] == '/';
    const bool fb = lb > 0 && b[lb - 1] == '/';
    // A folder-form name sorts before a file-form name whatever its text.
    if (fa != fb) return fa ? -1 : 1;

    int tiebreak = 0;  // first difference in leading zeros of equal digit runs
    size_t i = 0, j = 0;
    for (;;) {
        const unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[j];
        if (!ca || !cb) {
            if (ca) return 1;
            if (cb) return -1;
            break;
        }
        const bool da = ca >= '0' && ca <= '9';
        const bool db = cb >= '0' && cb <= '9';
        if (da && db) {
            // Compare digit runs by value without converting: skip leading
            // zeros, then the longer run is larger, then digit by digit.
            size_t ea = i, eb = j;
            while (a[ea] >= '0' && a[ea] <= '9') ea++;
            while (b[eb] >= '0' && b[eb] <= '9') eb++;
            size_t sa = i, sb = j;
            while (sa < ea && a[sa] == '0') sa++;
            while (sb < eb && b[sb] == '0') sb++;
            // Once leading zeros are skipped, the shorter run is the smaller number: "7" comes
            // before "12".
            if (ea - sa != eb - sb) return (ea - sa) < (eb - sb) ? -1 : 1;
            int c = memcmp(a + sa, b + sb, ea - sa);
            if (c != 0) return c < 0 ? -1 : 1;
            // Equal values with different padding decide only if nothing else differs: "a01"
            // against "a1" gives 1.
            if (!tiebreak && (ea - i) != (eb - j)) tiebreak = (ea - i) < (eb - j) ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        // A digit sorts before any non-digit at the same place.
        if (da) return -1;
        if (db) return 1;
        const int xa = (ca >= 'a' && ca <= 'z') ? ca - 32 : (int)(signed char)ca;
        const int xb = (cb >= 'a' && cb <= 'z') ? cb - 32 : (int)(signed char)cb;
        if (xa != xb) return xa - xb;
        i++;
        j++;
    }
    if (tiebreak) return tiebreak;
    // Same under the folding rules: order by the bytes so that only equal
    // names compare equal.
    int c = strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
