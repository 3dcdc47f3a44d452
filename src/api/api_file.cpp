// File and storage bindings: fetch and store of values, listing, folders,
// copies, mounts, path folding, deltas, metadata headers, earlier versions
// from the file history and the host-file cache.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/api_args.h"
#include "api/api_convert.h"
#include "gfx/png_glue.h"
#include "base/kato.h"
#include "base/buffer.h"
#include "base/cpu.h"
#include "kernel/mem.h"
#include "kernel/process.h"
#include "storage/diff.h"
#include "storage/fod.h"
#include "storage/pdisk.h"
#include "storage/storage_say.h"
#include "storage/tidemark.h"
#include "userdata/userdata.h"

namespace {

constexpr int FILE_TAG = BUFTAG_FILE;
constexpr uint32_t STORE_FLAGS = FOD_FLAG_BINARY_USERDATA | FOD_FLAG_LZ4;
constexpr int64_t CACHE_MIN_BYTES = 512;
constexpr const char* DEFAULT_METADATA = "--[[fod]]\n";

// A string argument (numbers through their text), or NULL.
const char* arg_str(lua_State* L, int i, size_t* n = nullptr) {
    const int t = lua_type(L, i);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return nullptr;
    size_t len = 0;
    const char* s = lua_tolstring(L, i, &len);
    if (n) *n = len;
    return s;
}

// A path argument: a string without zero bytes (a zero byte would cut the
// path short of what the script sees), or NULL.
const char* arg_path(lua_State* L, int i) {
    size_t n = 0;
    const char* s = arg_str(L, i, &n);
    if (!s || memchr(s, 0, n)) return nullptr;
    return s;
}

bool contains(const char* text, size_t n, const char* word) {
    const size_t k = strlen(word);
    if (n < k) return false;
    for (size_t i = 0; i + k <= n; i++)
        if (memcmp(text + i, word, k) == 0) return true;
    return false;
}

// What a system process runs, and the person's settings, are the system's:
// a program may read them but not store, copy onto, make or delete there.
bool refused_to_program(const char* path) { return path && !caller_is_system() && path_is_system_owned(path); }

constexpr const char* SYSTEM_OWNED = "the system's files are not a program's to change";

void write_bytes(pfile_slot* f, const void* p, size_t n) {
    if (n) pfwrite(p, 1, (int64_t)n, f);
}

// The palette-0 colour of a byte, as RGBA with alpha 255.
void bitmap_to_rgba(const uint8_t* src, uint8_t* dst, uint64_t n) {
    uint32_t pal[256];
    for (int b = 0; b < 256; b++) {
        const uint32_t rgb = cproc ? mem_peek4(&cproc->mem, MEM_PALETTES + 4u * (uint32_t)(b & 63)) : 0;
        pal[b] = rgb;
    }
    for (uint64_t i = 0; i < n; i++) {
        const uint32_t rgb = pal[src[i]];
        dst[4 * i + 0] = (uint8_t)(rgb >> 16);
        dst[4 * i + 1] = (uint8_t)(rgb >> 8);
        dst[4 * i + 2] = (uint8_t)rgb;
        dst[4 * i + 3] = 255;
    }
}

// store of a PNG: a 2-D u8 or i32 array, else nothing at all.
int store_failed(lua_State* L, const char* path);

// Returns the results of store: none, or a text when the file was not written.
int store_png(lua_State* L, const char* path) {
    userdata_header* u = ud_check(L, 2);
    if (!u || u->dims != 2) return 0;
    const uint8_t type = userdata_elem_type(u);
    if (type != UTYPE_U8 && type != UTYPE_I32) return 0;
    const uint64_t w = u->width, h = u->height, n = w * h;
    if (n == 0 || n > PNG_MAX_PIXELS) return 0;
    uint8_t* rgba = (uint8_t*)malloc((size_t)n * 4);
    if (!rgba) return 0;
    if (type == UTYPE_U8) bitmap_to_rgba(userdata_data(u), rgba, n);
    else memcpy(rgba, userdata_data(u), (size_t)n * 4);
    buffer* png = create_buffer_2(0, FILE_TAG);
    const unsigned err = LodePNG_encode32_pbuffer(rgba, (unsigned)w, (unsigned)h, png);
    free(rgba);
    // Opened only once the image exists, so a failed encode leaves the file alone.
    bool ok = err != 0;
    if (err == 0) {
        if (pfile_slot* f = pfopen(path, "wb")) {
            write_bytes(f, png->data, (size_t)png->len);
            ok = pfclose(f) == 0;
            spend_cpu((int64_t)n);
        }
    }
    destroy_buffer(png);
    return ok ? 0 : store_failed(L, path);
}

// ---- the cache folder

bool is_cache_segment(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c == 0 || c == '/' || c == '\\') return false;
    return true;
}

// The host path of cache file name in folder dir, making the folders when
// make is set. Empty when dir or name would leave the cache folder: an
// absolute dir, a '.' or '..' segment, a separator in the name, or a path
// that does not fit.
std::string cache_host_path(const char* dir, size_t dir_len, const char* name, size_t name_len, bool make) {
    const std::string d(dir, dir_len), nm(name, name_len);
    if (!is_cache_segment(nm)) return {};
    if (memchr(d.data(), 0, d.size()) || d.find('\\') != std::string::npos) return {};
    if (!d.empty() && d[0] == '/') return {};
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < d.size()) {
        size_t j = d.find('/', i);
        if (j == std::string::npos) j = d.size();
        std::string seg = d.substr(i, j - i);
        if (!seg.empty()) {
            if (!is_cache_segment(seg)) return {};
            parts.push_back(seg);
        }
        i = j + 1;
    }
    char root[KATO_PATH_LEN];
    kato_prefix_with_appdata_path("cache", root);
    std::string p = root;
    if (make) kato_mkdir(p.c_str());
    for (const std::string& seg : parts) {
        p += "/" + seg;
        if (make) kato_mkdir(p.c_str());
    }
    p += "/" + nm;
    if (p.size() >= (size_t)KATO_PATH_LEN) return {};
    return p;
}

}  // namespace

// ---- values in files

int lua54_fetch_local(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    if (fwc_path_kind(path) != 0) {
        pfile_slot* f = pfopen(path, "rf");
        if (!f) return 0;
        lua_pushlstring(L, (const char*)f->contents->data, (size_t)f->contents->len);
        pfclose(f);
        return 1;
    }
    pfile_slot* f = pfopen(path, "rb");
    if (!f) return 0;
    // The converter works from a script string: it may raise an error, and
    // then neither the entry nor a copy of ours may be left behind.
    lua_pushlstring(L, (const char*)f->contents->data, (size_t)f->contents->len);
    pfclose(f);
    return unfod_from_fetched_string(L, path);
}

namespace {

// A store or mkdir that wrote nothing is told to the person, once per path,
// on standard error and in the log: a program that ignores the result must
// not lose a save without a word. Why, when storage gave no reason and the
// folder it would go in is missing: that folder. The line goes into out
// (plain bytes: the caller may push it to the script).
void unwritten(const char* what, const char* path, const char* why, char* out, size_t out_len) {
    std::string full = path, reason = why;
    if (buffer* np = normalise_fernwick_path(path)) {
        full = to_cstr(np);
        destroy_buffer(np);
    }
    const size_t slash = full.rfind('/');
    if (reason.empty() && slash != std::string::npos && slash > 0) {
        const std::string folder = full.substr(0, slash);
        if (!pdisk_directory_exists(folder.c_str(), 1)) reason = "no folder " + folder;
    }
    const std::string subject = std::string(what) + " " + full;
    snprintf(out, out_len, "%s%s%s", subject.c_str(), reason.empty() ? "" : ": ", reason.c_str());
    storage_tell_once(ONCE_UNWRITTEN, storage_once_key(subject.c_str()), "%s\n", out);
}

constexpr size_t UNWRITTEN_LINE = 2 * KATO_PATH_LEN + 64;

// store's result when the file could not be written: one text saying why.
int store_failed(lua_State* L, const char* path) {
    char line[UNWRITTEN_LINE];
    unwritten("could not store", path, pdisk_last_error(), line, sizeof line);
    lua_pushstring(L, line);
    return 1;
}

}  // namespace

int lua54_store_local(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    if (refused_to_program(path)) {
        lua_pushfstring(L, "could not store %s: %s", path, SYSTEM_OWNED);
        return 1;
    }
    size_t meta_len = 0;
    const char* meta = arg_str(L, 3, &meta_len);

    if (meta && lua_type(L, 2) == LUA_TSTRING && meta_len >= 20 && memcmp(meta, "--[[fod_format=\"raw\"", 20) == 0) {
        size_t n = 0;
        const char* v = lua_tolstring(L, 2, &n);
        pfile_slot* f = pfopen(path, "w");
        if (!f) return store_failed(L, path);
        if (!contains(meta, meta_len, "metadata_format=\"none\"")) {
            write_bytes(f, meta, meta_len);
            write_bytes(f, "\n", 1);
        }
        write_bytes(f, v, n);
        return pfclose(f) == 0 ? 0 : store_failed(L, path);
    }
    if (fwc_path_kind(path) != 0) {
        if (lua_type(L, 2) != LUA_TSTRING) return 0;
        size_t n = 0;
        const char* v = lua_tolstring(L, 2, &n);
        pfile_slot* f = pfopen(path, "wf");
        if (!f) return store_failed(L, path);
        write_bytes(f, v, n);
        return pfclose(f) == 0 ? 0 : store_failed(L, path);
    }
    if (!strcmp(get_ext(path), "png")) return store_png(L, path);
    // The text is made before the file opens, so that a value that cannot be
    // written costs nothing of the old file.
    buffer* text = create_buffer_2(256, FILE_TAG);
    if (meta) bwrite(meta, 1, (int64_t)meta_len, text);
    else bappend_str(text, DEFAULT_METADATA);
    if (lua_gettop(L) < 2) lua_settop(L, 2);
    text->pos = text->len;
    if (int stopped = stringify_object_for_process(L, 2, text, STORE_FLAGS)) {
        destroy_buffer(text);
        return fod_raise_stopped(L, stopped);
    }
    bool ok = false;
    if (pfile_slot* f = pfopen(path, "w")) {
        write_bytes(f, text->data, (size_t)text->len);
        ok = pfclose(f) == 0;
    }
    destroy_buffer(text);
    return ok ? 0 : store_failed(L, path);
}

int lua54_fetch_tidemark(lua_State* L) {
    const char* text = arg_path(L, 1);
    if (!text) return 0;
    const char* at = strchr(text, '@');
    if (!at) return 0;
    // The conversion below may raise an error: nothing of ours may be alive
    // then, so the history lookup keeps its strings in this block.
    char name[80];
    {
        std::string path(text, (size_t)(at - text));
        // A relative path names the file under the working folder, as recorded.
        if (buffer* np = normalise_fernwick_path(path.c_str())) {
            path = to_cstr(np);
            destroy_buffer(np);
        }
        const std::string query = path + at;
        buffer* b = tidemark_fetch(query.c_str());
        if (!b) return 0;
        snprintf(name, sizeof name, "x.%s", get_ext(path.c_str()));
        lua_pushlstring(L, (const char*)b->data, (size_t)(b->len > 0 ? b->len : 0));
        destroy_buffer(b);
    }
    return unfod_from_fetched_string(L, name);
}

int lua54_fetch_metadata(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    pfile_slot* f = pfopen(path, "rm");
    if (!f) return 0;
    int n = 0;
    if (f->contents->len >= 7 && memcmp(f->contents->data, "--[[fod", 7) == 0) {
        buffer* copy = create_buffer_from_buffer_2(f->contents, FILE_TAG);
        pfclose(f);
        n = destringify_object_metadata(L, to_cstr(copy));
        destroy_buffer(copy);
        return n;
    }
    pfclose(f);
    return 0;
}

int lua54_store_metadata_str(lua_State* L) {
    const char* path = arg_path(L, 1);
    size_t meta_len = 0;
    const char* meta = arg_str(L, 2, &meta_len);
    if (!path || !meta || refused_to_program(path)) return 0;
    const bool write_meta = !contains(meta, meta_len, "metadata_format=\"none\"");
    buffer* body = nullptr;
    if (pfile_slot* f = pfopen(path, "r")) {
        const int64_t hl = find_metadata_length(to_cstr(f->contents), f->contents->len);
        body = create_buffer_2(f->contents->len - hl, FILE_TAG);
        bwrite(f->contents->data + hl, 1, f->contents->len - hl, body);
        pfclose(f);
    }
    if (pfile_slot* f = pfopen(path, "w")) {
        if (!body || write_meta) write_bytes(f, meta, meta_len);
        if (body) write_bytes(f, body->data, (size_t)body->len);
        pfclose(f);
    }
    destroy_buffer(body);
    return 0;
}

// ---- object data and deltas

int lua54_create_diff(lua_State* L) {
    size_t an = 0, bn = 0;
    const char* a = arg_str(L, 1, &an);
    const char* b = arg_str(L, 2, &bn);
    if (!a || !b) return 0;
    buffer* d = generate_diff((const uint8_t*)a, (int64_t)an, (const uint8_t*)b, (int64_t)bn);
    if (!d) return 0;
    lua_pushlstring(L, (const char*)d->data, (size_t)d->len);
    spend_cpu(d->len / 4);
    destroy_buffer(d);
    return 1;
}

int lua54_apply_diff(lua_State* L) {
    size_t an = 0, dn = 0;
    const char* a = arg_str(L, 1, &an);
    const char* d = arg_str(L, 2, &dn);
    if (!a || !d) return 0;
    buffer* r = apply_diff((const uint8_t*)a, (int64_t)an, (const uint8_t*)d, (int64_t)dn);
    if (!r) return 0;
    lua_pushlstring(L, (const char*)r->data, (size_t)r->len);
    spend_cpu(r->len / 4);
    destroy_buffer(r);
    return 1;
}

// ---- folders and paths

int lua54_list_files(lua_State* L) {
    const char* path = "/";
    if (lua_type(L, 1) != LUA_TNONE && lua_type(L, 1) != LUA_TNIL) {
        path = arg_path(L, 1);
        if (!path) return 0;
    }
    return pflist(path, L);
}

int lua54_mkdir(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) {
        lua_pushstring(L, "mkdir: no path");
        return 1;
    }
    if (pdisk_directory_exists(path, 1)) {
        lua_pushstring(L, "mkdir: directory already exists");
        return 1;
    }
    if (refused_to_program(path)) {
        lua_pushfstring(L, "mkdir: %s", SYSTEM_OWNED);
        return 1;
    }
    if (pmkdir(path) == 0) return 0;
    char line[UNWRITTEN_LINE];
    unwritten("could not make the folder", path, "", line, sizeof line);
    lua_pushstring(L, "mkdir failed");
    return 1;
}

int lua54_fstat(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    const std::string p = to_cstr(np);
    destroy_buffer(np);
    if (fwc_path_kind(p.c_str()) != 0) flush_dirty_mounts_immediately();
    // A folder's size skips an exact mount point: a mounted cartridge reports
    // the size of its file.
    const bool folder = pdisk_directory_exists(p.c_str(), 1);
    if (!folder && !pdisk_file_exists(p.c_str())) return 0;
    lua_pushstring(L, folder ? "folder" : "file");
    lua_pushinteger(L, pfile_size(p.c_str(), folder ? 1 : 0));
    const char* desc = get_mount_description(p.c_str());
    if (desc) lua_pushstring(L, desc);
    else lua_pushnil(L);
    return 3;
}

int lua54_resolve_filename(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    if (strncmp(path, "tidemark://", 11) == 0) {
        lua_pushstring(L, path);
        return 1;
    }
    buffer* np = normalise_fernwick_path(path);
    if (!np) return 0;
    lua_pushlstring(L, (const char*)np->data, (size_t)np->len);
    destroy_buffer(np);
    return 1;
}

static int normalise_userland(lua_State* L, int trace) {
    size_t n = 0;
    const char* s = arg_str(L, 1, &n);
    if (!s) return 0;
    buffer* b = collapse_path(s, (int)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n), trace);
    lua_pushlstring(L, (const char*)b->data, (size_t)b->len);
    destroy_buffer(b);
    return 1;
}

int lua54_normalise_userland_path(lua_State* L) { return normalise_userland(L, 0); }
int lua54_normalise_userland_path_debug(lua_State* L) { return normalise_userland(L, 1); }

int lua54_is_well_formed_bbs_path(lua_State* L) {
    size_t n = 0;
    const char* s = arg_str(L, 1, &n);
    if (!s) return 0;
    bool ok = true;
    for (size_t i = 6; i < n && ok; i++) {
        const char c = s[i];
        ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '_';
    }
    lua_pushboolean(L, ok);
    return 1;
}

int lua54__fcopy(lua_State* L) {
    const char* src = arg_path(L, 1);
    const char* dst = arg_path(L, 2);
    if (!src || !dst || refused_to_program(dst)) return 0;
    spend_cpu(fcopy(src, dst));
    return 0;
}

int lua54__fdelete(lua_State* L) {
    const char* path = arg_path(L, 1);
    if (!path) return 0;
    // Mount points and the system's folders are the system's to remove; a
    // program's own mount is undone, and what it showed stays.
    if (caller_is_system()) delete_path(path);
    else if (delete_own_mount(path, cproc ? cproc->id : 0)) return 0;
    else if (!path_is_protected(path) && !path_is_system_owned(path)) delete_path(path);
    return 0;
}

int lua54_mount(lua_State* L) {
    const char* mp = arg_path(L, 1);
    const char* target = arg_path(L, 2);
    if (!mp || !target) return 0;
    if (!caller_is_system()) {
        if (const char* why = mount_point_refusal(mp, cproc ? cproc->id : 0)) {
            lua_pushfstring(L, "could not mount %s: %s", mp, why);
            return 1;
        }
    }
    if (mount_p_path(mp, target)) return 0;
    // A refused mount says why; an illegal or unresolvable target stays silent.
    const char* why = pdisk_last_error();
    if (!why[0]) return 0;
    lua_pushfstring(L, "could not mount %s: %s", mp, why);
    return 1;
}

// ---- the cache

int lua54_cache_store(lua_State* L) {
    size_t dn = 0, nn = 0, tn = 0;
    const char* dir = arg_str(L, 1, &dn);
    const char* name = arg_str(L, 2, &nn);
    const char* text = arg_str(L, 3, &tn);
    if (!dir || !name || !text) return 0;
    const std::string hp = cache_host_path(dir, dn, name, nn, true);
    if (hp.empty()) return 0;
    host_write_file_atomic(hp.c_str(), (const uint8_t*)text, (int64_t)tn);
    return 0;
}

int lua54_cache_fetch(lua_State* L) {
    size_t dn = 0, nn = 0;
    const char* dir = arg_str(L, 1, &dn);
    const char* name = arg_str(L, 2, &nn);
    if (!dir || !name) return 0;
    const std::string hp = cache_host_path(dir, dn, name, nn, false);
    if (hp.empty()) return 0;
    struct stat st;
    if (stat(hp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < CACHE_MIN_BYTES) return 0;
    buffer* b = create_buffer_from_file(hp.c_str());
    if (!b || b->len < CACHE_MIN_BYTES) {
        destroy_buffer(b);
        return 0;
    }
    lua_pushlstring(L, (const char*)b->data, (size_t)b->len);
    destroy_buffer(b);
    return 1;
}
