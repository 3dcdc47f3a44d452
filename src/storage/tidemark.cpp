// File history: day logs "tidemark/YYYY-MM/DD.log" and a blob store
// "tidemark/YYYY-MM/fod" of whole versions named by their mmh3 hash.
#include "storage/tidemark.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/kato.h"
#include "base/buffer.h"
#include "base/cpu.h"
#include "base/config.h"
#include "storage/diff.h"
#include "storage/host_replace.h"
#include "storage/htable.h"
#include "storage/mmh3.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

// Maps a storage path to the 32-character name of its latest whole version in the current day log,
// the base the next delta is made against.
htable* tidemark_tbl = nullptr;

namespace {

// Non-empty replaces the app-data folder as the history root.
std::string root_override;
// Replaceable clock used by now(); null means the system time.
time_t (*clock_fn)() = nullptr;
// The day log whose contents tidemark_tbl reflects; clearing it makes the next event reload the
// table.
std::string current_log_path;
// Delta bytes per '|' line: 38 bytes give 76 hex digits between the two-character prefix and the
// newline.
constexpr int DELTA_LINE_BYTES = 38;
constexpr int LOG_LINE_MAX = 1024;

time_t now() { return clock_fn ? clock_fn() : time(nullptr); }

std::string history_root() {
    if (!root_override.empty()) return root_override;
    char path[2048];
    kato_prefix_with_appdata_path("tidemark", path);
    return path;
}

// UTC, so folder and log names do not depend on the host's time zone.
std::string utc_text(time_t t, const char* fmt) {
    struct tm tm;
    gmtime_r(&t, &tm);
    char s[64];
    strftime(s, sizeof s, fmt, &tm);
    return s;
}

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Host work of a history look-up, in cycles: a folder opened, a name read
// from it, a file looked at.
constexpr int64_t CYCLES_PER_FOLDER = 256;
constexpr int64_t CYCLES_PER_NAME = 16;
constexpr int64_t CYCLES_PER_STAT = 64;

// The numbers named by the entries of a folder, sorted: months "YYYY-MM" as
// year * 100 + month, or days "DD.log". Charged per name read.
std::vector<int> list_numbered(const std::string& folder, bool months) {
    std::vector<int> out;
    // The folder open is charged even when opendir fails.
    spend_cpu(CYCLES_PER_FOLDER);
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        spend_cpu(CYCLES_PER_NAME);
        const char* n = e->d_name;
        // Returns -1 when any of the count characters is not a digit, which rejects a name such as
        // "2024-1x".
        auto digits = [n](int from, int count) {
            int v = 0;
            for (int i = from; i < from + count; i++) {
                if (n[i] < '0' || n[i] > '9') return -1;
                v = v * 10 + (n[i] - '0');
            }
            return v;
        };
        // A month folder "YYYY-MM" gives year * 100 + month, e.g. "2024-05" pushes 202405; a day
        // log "07.log" pushes 7.
        if (months && strlen(n) == 7 && n[4] == '-') {
            const int y = digits(0, 4), m = digits(5, 2);
            if (y >= 0 && m >= 1 && m <= 12) out.push_back(y * 100 + m);
        } else if (!months && strlen(n) == 6 && strcmp(n + 2, ".log") == 0) {
            const int day = digits(0, 2);
            if (day >= 1 && day <= 31) out.push_back(day);
        }
    }
    closedir(d);
    // Ascending, so find_day_log can walk from the back, newest first.
    std::sort(out.begin(), out.end());
    return out;
}

// The newest day log at or before year-month-day, found from the folder
// listings rather than by looking for every day in turn. The search goes
// back no further than 2024-04-01, or for an earlier date than the first of
// its month (of April, for May to December). On success year, month and day
// name the log found.
bool find_day_log(const std::string& root, int& year, int& month, int& day) {
    // Packs the date as year * 10000 + month * 100 + day, so dates compare as integers.
    const int want = (year * 100 + month) * 100 + day;
    int floor = 20240401;
    // Below the fixed floor, a wanted day in month 3 gives the first of month 3 of its year as
    // floor, and one in month 9 gives the first of month 4 of that year.
    if (want < floor) floor = (year * 100 + (month <= 4 ? month : 4)) * 100 + 1;
    const std::vector<int> months = list_numbered(root, true);
    char name[64];
    // Months newest first: months after the wanted one are skipped, and the first month below the
    // floor's month ends the search, since all that follow are older.
    for (size_t i = months.size(); i-- > 0;) {
        const int ym = months[i];
        if (ym > want / 100) continue;
        if (ym < floor / 100) return false;
        snprintf(name, sizeof name, "/%04d-%02d", ym / 100, ym % 100);
        const std::string folder = root + name;
        const std::vector<int> days = list_numbered(folder, false);
        // Days newest first; the first existing day log at or before want is the answer.
        for (size_t j = days.size(); j-- > 0;) {
            const int date = ym * 100 + days[j];
            if (date > want) continue;
            if (date < floor) return false;
            snprintf(name, sizeof name, "/%02d.log", days[j]);
            spend_cpu(CYCLES_PER_STAT);
            // A name that fits the pattern but is not a regular file, such as a folder called
            // "07.log", is passed over.
            if (!file_exists(folder + name)) continue;
            year = ym / 100;
            month = ym % 100;
            day = days[j];
            return true;
        }
    }
    return false;
}

void restart_tidemark_tbl() {
    destroy_htable(tidemark_tbl);
    tidemark_tbl = create_htable(TIDEMARK_TABLE_SLOTS);
}

// Blob names are 32 lowercase hex digits; uppercase is rejected.
bool is_blob_name(const char* s, size_t n) {
    if (n != 32) return false;
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// One log line without its line break and trailing control bytes; false at
// the end of the file.
bool read_log_line(FILE* f, std::string& line) {
    char s[LOG_LINE_MAX];
    // Reads at most LOG_LINE_MAX - 2 characters; a longer line comes back in pieces, each taken as
    // its own line.
    if (!fgets(s, sizeof s - 1, f)) return false;
    size_t n = strlen(s);
    while (n > 0 && (uint8_t)s[n - 1] < 33) n--;
    line.assign(s, n);
    return true;
}

void load_log(const std::string& log) {
    restart_tidemark_tbl();
    FILE* f = fopen(log.c_str(), "rb");
    if (!f) return;
    std::string line;
    while (read_log_line(f, line)) {
        // Only whole-version lines ('$' and ':') feed the table; their layout is tag, space,
        // 32-character name from column 2, space, path from column 35.
        if ((line[0] != '$' && line[0] != ':') || line.size() < 36) continue;
        if (!is_blob_name(line.c_str() + 2, 32)) continue;
        // Key is the path from column 35, value the 32 name bytes.
        htable_insert(tidemark_tbl, line.c_str() + 35, line.c_str() + 2, 32);
    }
    fclose(f);
}

bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        // A file reaching TIDEMARK_MAX_FILE bytes fails as a whole; whatever was read so far stays
        // in out.
        if (out.size() + n >= (size_t)TIDEMARK_MAX_FILE) {
            ok = false;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    // A read error also fails, even after some data came in.
    if (ferror(f)) ok = false;
    fclose(f);
    return ok;
}

// A blob appears whole or not at all, and is on the disk before the log line
// that names it: a torn blob would be trusted forever.
bool write_blob(const std::string& path, const std::vector<uint8_t>& data) {
    // Checked against the run's host-write allowance before anything reaches the disk.
    if (!host_write_allowed((int64_t)data.size())) return false;
    // Success is an empty returned string; any text means the replace failed.
    return host_replace_file(path.c_str(), data.data(), (int64_t)data.size()).empty();
}

// A blob read back whole whose bytes still give its name; a damaged one is
// logged and counts as missing.
bool read_blob(const std::string& folder, const std::string& name, std::vector<uint8_t>& out) {
    if (!read_whole(folder + "/" + name, out)) return false;
    char h[33];
    // Hashing the bytes again and comparing with the file name catches a truncated or altered
    // blob.
    murmurhash3_blob_name(out.data(), out.size(), h);
    if (name == h) return true;
    storage_logf("[tidemark] damaged blob %s/%s (its bytes hash to %s)\n", folder.c_str(), name.c_str(), h);
    out.clear();
    return false;
}

void add_timestamp(FILE* log, const char* label) {
    const std::string t = utc_text(now(), "%Y-%m-%d_%H:%M:%S");
    // Lines read "@ YYYY-MM-DD_HH:MM:SS" with an optional label; tidemark_fetch takes the 19
    // characters from column 2 as the time.
    if (label) fprintf(log, "@ %s %s\n", t.c_str(), label);
    else fprintf(log, "@ %s\n", t.c_str());
}

void write_delta(FILE* log, const buffer* d) {
    static const char digits[] = "0123456789abcdef";
    char line[2 + 2 * DELTA_LINE_BYTES + 2];
    // Cuts the delta into lines of up to 38 bytes, e.g. 100 bytes give lines of 38, 38 and 24.
    for (int32_t i = 0; i < d->len; i += DELTA_LINE_BYTES) {
        const int32_t n = std::min<int32_t>(DELTA_LINE_BYTES, d->len - i);
        line[0] = '|';
        line[1] = ' ';
        for (int32_t k = 0; k < n; k++) {
            // High nibble first, in lowercase, so tidemark_fetch decodes the digits pairwise in
            // order.
            line[2 + 2 * k] = digits[d->data[i + k] >> 4];
            line[3 + 2 * k] = digits[d->data[i + k] & 15];
        }
        line[2 + 2 * n] = '\n';
        // 3 + 2n bytes: the "| " prefix, 2n hex digits and the newline.
        fwrite(line, 1, (size_t)(3 + 2 * n), log);
    }
}

void store_file_checkpoint(FILE* log, const std::string& host_path, const std::string& path,
                           const std::string& blob_folder, int branch) {
    std::vector<uint8_t> content;
    // An unreadable or oversized host file leaves no line in the log.
    if (!read_whole(host_path, content)) return;
    char h[33];
    murmurhash3_blob_name(content.data(), content.size(), h);

    // Deltas are tried only for written-file events (branch 0); the daily walk stores whole
    // versions.
    if (branch == 0 && tidemark_tbl) {
        int blen = 0;
        const uint8_t* b = htable_get(tidemark_tbl, path.c_str(), &blen);
        std::vector<uint8_t> base;
        // A base exists only if the table holds a 32-byte name for the path and that blob still
        // reads back intact.
        if (b && blen == 32) {
            const std::string base_name((const char*)b, 32);
            if (read_blob(blob_folder, base_name, base)) {
                buffer* d = generate_diff(base.data(), (int64_t)base.size(), content.data(), (int64_t)content.size());
                // A delta is used when it is at most TIDEMARK_DELTA_MAX and is either at most
                // TIDEMARK_DELTA_SMALL or no more than a sixteenth of the new content, e.g. up to
                // 10,000 bytes for 160,000 bytes of content.
                if (d && d->len <= TIDEMARK_DELTA_MAX &&
                    (d->len <= TIDEMARK_DELTA_SMALL || (size_t)d->len <= content.size() / 16)) {
                    add_timestamp(log, nullptr);
                    // The '+' line names the base blob and the hex lines follow at once; the table
                    // is left alone, so the next delta is made against the same base.
                    fprintf(log, "+ %s %s\n", base_name.c_str(), path.c_str());
                    write_delta(log, d);
                    destroy_buffer(d);
                    return;
                }
                // A delta that is too large falls through to storing the whole version.
                destroy_buffer(d);
            }
        }
    }
    const std::string blob = blob_folder + "/" + h;
    // A blob damaged on the disk is written again.
    std::vector<uint8_t> held;
    // An existing blob is reused only if it hashes back to its name; a missing or damaged one is
    // written again.
    const bool whole = file_exists(blob) && read_blob(blob_folder, h, held);
    // The log line below is written even when the blob write fails; the failure is only logged.
    if (!whole && !write_blob(blob, content)) storage_logf("[tidemark] couldn't write blob %s\n", h);
    // Branch lines get no time stamp of their own: tidemark_fetch dates lines before the first '@'
    // at midnight of the log's day.
    if (branch == 0) add_timestamp(log, nullptr);
    fprintf(log, "%c %s %s\n", branch == 0 ? '$' : ':', h, path.c_str());
    // The new whole version becomes the base for later deltas of this path.
    if (tidemark_tbl) htable_insert_str(tidemark_tbl, path.c_str(), h);
}

void generate_daily_branch(const std::string& path, FILE* log, int depth, const std::string& blob_folder) {
    // depth counts folder levels below "/"; passing the bound stops only this branch.
    if (depth > TIDEMARK_MAX_DEPTH) {
        // Stop this branch; the rest of the log is still worth having.
        storage_logf("** tidemark exceeded maximum depth (1024). circular mount?\n");
        return;
    }
    // A '^' line marks each folder walked, with a trailing slash; the root gets none.
    if (path != "/") fprintf(log, "^ %s/\n", path.c_str());
    int kind = 0;
    buffer* o = find_origin(path.c_str(), &kind, 0);
    const std::string origin = o && o->len > 0 ? to_cstr(o) : "";
    destroy_buffer(o);
    // Only folders backed by a host folder are walked; any other kind, or a path without an
    // origin, leaves just the '^' line.
    if (origin.empty() || kind != MOUNT_KIND_HOST) return;
    DIR* dir = opendir(origin.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(dir)) {
        // Names starting with '.' are skipped, "." and ".." among them.
        if (e->d_name[0] == '.') continue;
        const std::string host = origin + (origin.back() == '/' ? "" : "/") + e->d_name;
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) continue;
        const bool link = S_ISLNK(st.st_mode);
        // stat follows the link to learn its target's kind; a dangling link is skipped.
        if (link && stat(host.c_str(), &st) != 0) continue;
        // Linked folders are not walked: two links back up the tree would
        // make the walk grow without end.
        if (S_ISDIR(st.st_mode) && link) continue;
        // Anything other than a folder or regular file is skipped.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        entries.emplace_back(e->d_name, S_ISDIR(st.st_mode));
    }
    closedir(dir);
    // Sorted by name, so each day's walk writes its lines in the same order.
    std::sort(entries.begin(), entries.end());
    for (auto& [name, is_dir] : entries) {
        const std::string child = (path == "/" ? "/" : path + "/") + name;
        if (!is_dir) {
            // The host path is the origin joined with the name; branch 1 writes a ':' line and
            // never a delta.
            store_file_checkpoint(log, origin + (origin.back() == '/' ? "" : "/") + name, child, blob_folder, 1);
        } else if (strcmp(get_ext(name.c_str()), "bin") != 0) {
            generate_daily_branch(child, log, depth + 1, blob_folder);
        }
    }
}

}  // namespace

void tidemark_set_root(const char* host_folder) {
    // A null folder clears the override, back to the app-data root; forgetting the current log
    // makes the next event reload from the new root.
    root_override = host_folder ? host_folder : "";
    current_log_path.clear();
}

void tidemark_set_clock(time_t (*fn)()) { clock_fn = fn; }

bool tidemark_on() { return config.tidemark != 0; }

void tidemark_event(int type, const char* text, const char* host_path) {
    // History off: nothing is made or written, not even folders.
    if (!config.tidemark) return;
    const time_t t = now();
    const std::string root = history_root();
    const std::string month = root + "/" + utc_text(t, "%Y-%m");
    const std::string blobs = month + "/fod";
    // mkdir results are not checked: an existing folder is fine, and fopen below shows whether the
    // path is usable.
    mkdir(root.c_str(), 0755);
    mkdir(month.c_str(), 0755);
    mkdir(blobs.c_str(), 0755);
    const std::string log = month + "/" + utc_text(t, "%d") + ".log";

    // The table is reloaded only when the log differs from the last one used or the table was
    // freed, so events within one day parse the log once.
    if (file_exists(log)) {
        if (log != current_log_path || !tidemark_tbl) {
            storage_logf("[tidemark] loading log file: %s\n", log.c_str());
            load_log(log);
        }
    } else {
        // A new day starts with an empty table, then one walk of the whole tree stores a whole
        // version of each host file and fills the table with bases for later deltas.
        restart_tidemark_tbl();
        FILE* f = fopen(log.c_str(), "wb");
        if (!f) {
            storage_logf("[tidemark] ** could not open new log file: %s\n", log.c_str());
        } else {
            storage_logf("[tidemark] generating new log file: %s\n", log.c_str());
            generate_daily_branch("/", f, 0, blobs);
            fclose(f);
        }
    }
    current_log_path = log;
    // Type 4 only prepares the day log and its table.
    if (type == 4) return;

    // Opened for each event and closed after it, so each event's lines are flushed before the
    // next.
    FILE* f = fopen(log.c_str(), "ab");
    if (!f) {
        storage_printf(" ** couldn't open log file to append\n");
        return;
    }
    switch (type) {
    case 0:
        // A write needs both the storage path and a host file to read.
        if (text && host_path) store_file_checkpoint(f, host_path, text, blobs, 0);
        break;
    case 1:
        if (text) fprintf(f, "- %s\n", text);
        break;
    case 2:
        if (text) fprintf(f, "> %s\n", text);
        break;
    case 3:
        add_timestamp(f, text);
        break;
    default:
        break;
    }
    fclose(f);
}

// The cleared log path makes the first event reload the table; the session start is marked with a
// labelled time stamp.
void tidemark_open() {
    current_log_path.clear();
    if (config.tidemark) tidemark_event(3, "__start_session", nullptr);
}

void tidemark_close() {
    // Nulled after freeing so the next event rebuilds the table.
    destroy_htable(tidemark_tbl);
    tidemark_tbl = nullptr;
    current_log_path.clear();
}

buffer* tidemark_fetch(const char* text) {
    if (!text) return nullptr;
    // Text is path@time: the path is everything before the first '@', the time the 19 characters
    // after it.
    const char* at = strchr(text, '@');
    if (!at) return nullptr;
    const std::string path(text, (size_t)(at - text));
    std::string want = at + 1;
    if (want.size() != 19) return nullptr;
    // Position 10 is forced to '_' so the wanted time compares in the log's own form whatever
    // separator was given.
    want[10] = '_';
    int year = 0, month = 0, day = 0;
    if (sscanf(want.c_str(), "%04d-%02d-%02d", &year, &month, &day) != 3) return nullptr;
    // Years above 2030 become 2030 for the log search only; want keeps the time as given.
    if (year > 2030) year = 2030;
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31) return nullptr;

    const std::string root = history_root();
    char name[64];
    // year, month and day now name the newest day log at or before the wanted day.
    if (!find_day_log(root, year, month, day)) return nullptr;
    snprintf(name, sizeof name, "/%04d-%02d", year, month);
    const std::string month_folder = root + name;
    snprintf(name, sizeof name, "/%02d.log", day);
    const std::string log = month_folder + name;

    FILE* f = fopen(log.c_str(), "rb");
    if (!f) return nullptr;
    // Lines before the first '@' count as written at midnight of the log's day.
    snprintf(name, sizeof name, "%04d-%02d-%02d_00:00:00", year, month, day);
    std::string current = name;
    std::string found, delta_hex;
    bool filling = false, has_delta = false;
    std::string line;
    while (read_log_line(f, line)) {
        // An empty line ends a run of delta lines.
        if (line.empty()) {
            filling = false;
            continue;
        }
        const char c = line[0];
        if (c == '|') {
            // Hex digits after the "| " prefix are gathered only while filling, that is directly
            // after the '+' line that matched.
            if (filling && line.size() > 2) delta_hex.append(line, 2, std::string::npos);
            continue;
        }
        filling = false;
        if (c == '@') {
            // Times in this fixed-width form compare as strings in time order.
            if (line.size() >= 21) current = line.substr(2, 19);
        } else if ((c == '$' || c == ':' || c == '+') && line.size() >= 36 && line.compare(35, std::string::npos, path) == 0 &&
                   current <= want && is_blob_name(line.c_str() + 2, 32)) {
            // The last matching line at or before want wins: each later match replaces found and
            // starts a fresh delta.
            found = line.substr(2, 32);
            has_delta = c == '+';
            delta_hex.clear();
            filling = has_delta;
        }
    }
    // Charges one cycle for every 8 bytes of log read.
    spend_cpu(ftell(f) / 8);
    fclose(f);
    if (found.empty()) return nullptr;
    std::vector<uint8_t> blob;
    // The blob is read from the folder of the month whose log was found.
    if (!read_blob(month_folder + "/fod", found, blob)) return nullptr;
    spend_cpu((int64_t)(blob.size() + delta_hex.size()) / 8);
    if (!has_delta) {
        // Whole version: copied into a buffer one byte larger than the content and rewound to the
        // start.
        buffer* b = create_buffer_2((int64_t)blob.size() + 1, BUFTAG_FILE);
        if (!blob.empty()) bwrite(blob.data(), 1, (int64_t)blob.size(), b);
        b->pos = 0;
        return b;
    }
    // Two hex digits per byte; a trailing odd digit is dropped.
    std::vector<uint8_t> delta(delta_hex.size() / 2);
    for (size_t i = 0; i < delta.size(); i++)
        delta[i] = (uint8_t)(hex_digit_value[(uint8_t)delta_hex[2 * i]] << 4 | hex_digit_value[(uint8_t)delta_hex[2 * i + 1]]);
    // Rebuilds the version from the base blob and the decoded delta.
    buffer* b = apply_diff(blob.data(), (int64_t)blob.size(), delta.data(), (int64_t)delta.size());
    if (b) b->pos = 0;
    return b;
}
