/*
 * Small Linux file-system helpers built on POSIX calls and /proc. They cover the program's own
 * folder, existence and type tests, trailing-slash handling, shell quoting, a rename that refuses
 * to overwrite, the mode new files get under the process umask, and the total size of a folder
 * tree. Failures come back through return values such as -1, false, "./" or a partial count; none
 * of these throws.
 */
#include "FileUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

std::string ProgramFolder() {
    // readlink neither adds a terminating null nor reports truncation. A result that fills the
    // buffer may therefore be cut off, so the buffer is doubled until the link fits.
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n;
    for (;;) {
        n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        // If the link cannot be read, the current folder is used.
        if (n < 0)
            return "./";
        if (static_cast<size_t>(n) < buf.size())
            break;
        buf.resize(buf.size() * 2);
    }
    std::string path(buf.data(), static_cast<size_t>(n));
    auto slash = path.rfind('/');
    // The folder is returned with its trailing slash.
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string IncludeTrailingSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + '/';
}

std::string ExcludeTrailingSlash(const std::string& folder) {
    std::string path = folder;
    // Stops at one character, so "/" stays the root rather than becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Each single quote becomes '\'': close the quote, add an escaped quote, reopen. For example it's
// becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS mean the flag or the call is unsupported; any other error is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: the check just before must do.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

unsigned NewFileMode() {
    // The kernel tells the umask without changing it; umask() itself only by setting it.
    mode_t mask = 0;
    bool known = false;
    if (TFilePtr status{std::fopen("/proc/self/status", "r")}) {
        char line[256];
        unsigned value = 0;
        // Stops at the first "Umask:" line; a status without one leaves known false.
        while (!known && std::fgets(line, sizeof line, status.get()))
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        mask = static_cast<mode_t>(value);
    }
    if (!known) {
        mask = ::umask(022);
        ::umask(mask);
    }
    // For example umask 022 gives 0644.
    return 0666u & ~static_cast<unsigned>(mask);
}

int64_t FolderBytes(const std::string& folder) {
    namespace fs = std::filesystem;
    int64_t bytes = 0;
    std::error_code ec;
    // Iteration stops at the first error and returns what was counted so far; only regular files
    // add to the total.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            bytes += static_cast<int64_t>(it->file_size(ec));
    return bytes;
}

} // namespace qm
