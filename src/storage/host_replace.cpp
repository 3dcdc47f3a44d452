// Durable whole-file replacement of host files and the removal of leftover
// temporary files.
#include "storage/host_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/pdisk_internal.h"

namespace {

constexpr size_t TEMP_SUFFIX_LEN = 6;  // what mkstemp puts in place of XXXXXX

// For example, "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, const uint8_t* p, int64_t n) {
    while (n > 0) {
        // Writes at most 1 GiB per call and retries on EINTR. Any other error, or a write of zero,
        // fails the whole write.
        const ssize_t w = write(fd, p, (size_t)(n < (1 << 30) ? n : (1 << 30)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

// For a symlink, returns the resolved path, so the replacement lands on the file behind the link
// and the link itself stays. Otherwise, or when resolution fails, returns the path as given.
std::string host_write_target(const char* host_path) {
    struct stat st;
    if (!host_path || lstat(host_path, &st) != 0 || !S_ISLNK(st.st_mode)) return host_path ? host_path : "";
    char* real = realpath(host_path, nullptr);
    if (!real) return host_path;
    std::string r = real;
    free(real);
    return r;
}

// Returns the canonical path. For a file that does not exist yet, it is the canonical folder plus
// the last name; when neither resolves, it is the path as given.
std::string host_path_key(const char* host_path) {
    if (!host_path) return "";
    if (char* real = realpath(host_path, nullptr)) {
        std::string r = real;
        free(real);
        return r;
    }
    const char* slash = strrchr(host_path, '/');
    if (!slash || slash == host_path) return host_path;
    const std::string folder(host_path, slash);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return host_path;
    std::string r = std::string(real) + slash;
    free(real);
    return r;
}

// The steps run in order: sync the data, close, rename over the target, then sync the folder. A
// failure before the rename removes the temp file and leaves the target untouched. Returns "" on
// success and a reason otherwise.
std::string host_commit_temp(int fd, const std::string& temp, const std::string& target) {
    std::string why;
    if (fdatasync(fd) != 0) why = std::string("sync: ") + strerror(errno);
    if (close(fd) != 0 && why.empty()) why = std::string("close: ") + strerror(errno);
    if (why.empty() && rename(temp.c_str(), target.c_str()) != 0) why = std::string("rename: ") + strerror(errno);
    if (!why.empty()) {
        unlink(temp.c_str());
        return why;
    }
    // The rename itself is on the disk only once its folder is.
    const int dir = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // An EINVAL from syncing a folder is not counted as a failure.
        if (fsync(dir) != 0 && errno != EINVAL) why = std::string("folder sync: ") + strerror(errno);
        close(dir);
    }
    return why;
}

// On a write failure, the temp file from host_temp_fd is closed and removed, and the reason is
// returned.
std::string host_replace_target(const std::string& target, mode_t mode, const void* data, int64_t len) {
    std::string temp;
    const int fd = pdisk_internal::host_temp_fd(target.c_str(), mode, &temp);
    if (fd < 0) return std::string("temporary file: ") + strerror(errno);
    if (len > 0 && !write_all(fd, (const uint8_t*)data, len)) {
        const std::string why = std::string("write: ") + strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return why;
    }
    return host_commit_temp(fd, temp, target);
}

// The mode comes from the resolved target, so replacing a file through a link keeps the linked
// file's mode.
std::string host_replace_file(const char* host_path, const void* data, int64_t len) {
    const std::string target = host_write_target(host_path);
    return host_replace_target(target, pdisk_internal::host_write_mode(target.c_str()), data, len);
}

// Builds a stamp of size, modification time with nanoseconds, and inode, or "-" when stat fails.
// Two stamps differ when the file was changed or replaced.
std::string host_file_stamp(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return "-";
    char t[96];
    snprintf(t, sizeof t, "%lld:%lld.%09lld:%llu", (long long)st.st_size, (long long)st.st_mtim.tv_sec,
             (long long)st.st_mtim.tv_nsec, (unsigned long long)st.st_ino);
    return t;
}

// Matches only the prefix followed by exactly six ASCII letters or digits.
bool host_temp_name(const char* name) {
    const size_t n = strlen(HOST_TEMP_PREFIX);
    if (strncmp(name, HOST_TEMP_PREFIX, n) != 0 || strlen(name) != n + TEMP_SUFFIX_LEN) return false;
    for (const char* p = name + n; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

// Walks from folder using a stack, up to max_depth levels below it and max_entries directory
// entries read in total. lstat means symlinks are neither followed nor removed. Returns the number
// of files removed.
int host_remove_leftover_temps(const char* folder, int max_depth, int64_t max_entries) {
    int removed = 0;
    std::vector<std::pair<std::string, int>> todo{{folder, 0}};
    int64_t read = 0;
    while (!todo.empty() && read < max_entries) {
        const auto [dir_path, depth] = todo.back();
        todo.pop_back();
        DIR* d = opendir(dir_path.c_str());
        if (!d) continue;
        while (struct dirent* e = readdir(d)) {
            if (++read > max_entries) break;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            const std::string p = dir_path + (dir_path.back() == '/' ? "" : "/") + e->d_name;
            struct stat st;
            if (lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (depth < max_depth) todo.emplace_back(p, depth + 1);
            } else if (S_ISREG(st.st_mode) && host_temp_name(e->d_name)) {
                if (unlink(p.c_str()) == 0) removed++;
            }
        }
        closedir(d);
    }
    return removed;
}
