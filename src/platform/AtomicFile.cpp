#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::platform {

namespace {

std::string systemError(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::strerror(err);
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a path finally names, so that replacing it keeps a user's symbolic link intact.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0) return current;
        target.resize(static_cast<size_t>(n));
        current = target.front() == '/' ? target : directoryOf(current) + "/" + target;
    }
    return current;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Held while one of our threads makes and locks a temporary file, and while a file is judged:
// a file of this process that is not locked is then never one being made.
std::mutex g_temporaryFiles;

// A temporary file's state as far as its lock tells.
enum class LockState { Held, Free, Unsupported };

LockState tryLock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::Free;
    return errno == EWOULDBLOCK ? LockState::Held : LockState::Unsupported;
}

bool processEnded(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The process a temporary file's name holds (<prefix><pid>-<n>): 0 when the name is not one
// of ours, -1 when it is one of the undated names of six letters or digits.
pid_t processInName(const std::string& name, const std::string& prefix, bool alsoUndated) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 18 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1)))
        return static_cast<pid_t>(std::strtoll(rest.substr(0, dash).c_str(), nullptr, 10));
    const bool undated = rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) != 0;
                         });
    return alsoUndated && undated ? -1 : 0;
}

// Whether the temporary file `name` (of `pid`, -1: undated) no live process holds may go; when
// it may, it is removed while this look holds its lock.
bool removeIfStale(int dirFd, const std::string& name, pid_t pid) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (stale) {
        const LockState lock = tryLock(fd);
        if (pid < 0)
            stale = lock == LockState::Free && std::time(nullptr) - st.st_mtime > 3600;
        else if (pid == ::getpid())
            stale = lock == LockState::Free; // every file this process writes is locked
        else
            stale = lock != LockState::Held && processEnded(pid);
    }
    if (stale) stale = ::unlinkat(dirFd, name.c_str(), 0) == 0;
    ::close(fd);
    return stale;
}

} // namespace

int createTemporaryFile(const std::string& directory, const std::string& prefix, unsigned mode,
                        std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::string head = (directory.empty() ? std::string(".") : directory) + "/" + prefix +
                             std::to_string(::getpid()) + "-";
    std::lock_guard lock(g_temporaryFiles);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = head + std::to_string(counter++);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        // A file system without locks gets the file all the same: its process alone tells
        // whether it is still being written.
        if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int removeStaleTemporaryFiles(const std::string& directory, const std::string& prefix,
                              bool alsoUndated) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return 0;
    int removed = 0;
    std::lock_guard lock(g_temporaryFiles);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t pid = processInName(name, prefix, alsoUndated);
        if (pid != 0 && removeIfStale(::dirfd(dir), name, pid)) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool replaceFileAtomically(const std::string& path, std::string_view data,
                           std::optional<unsigned> mode, std::string* error) {
    const std::string target = followLinks(path);
    const std::string dir = directoryOf(target);

    unsigned createMode = 0666;
    bool setExactly = false;
    struct stat old {};
    if (mode) {
        createMode = *mode & 07777;
        setExactly = true;
    } else if (::stat(target.c_str(), &old) == 0) {
        createMode = old.st_mode & 07777;
        setExactly = true;
    }

    // The temporary name is unique per process and call; O_EXCL guards against anything else.
    // What a killed save left beside the file goes first.
    const std::string prefix = nameOf(target) + ".tmp-";
    removeStaleTemporaryFiles(dir, prefix);
    std::string temp;
    const int fd = createTemporaryFile(dir, prefix, setExactly ? 0600 : createMode, temp);
    if (fd < 0) {
        setError(error, systemError("Cannot create", temp, errno));
        return false;
    }

    auto fail = [&](const char* what, const std::string& name) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        setError(error, systemError(what, name, err));
        return false;
    };
    if (!writeAll(fd, data)) return fail("Cannot write", temp);
    if (setExactly && ::fchmod(fd, createMode) != 0) return fail("Cannot set the mode of", temp);
    if (::fsync(fd) != 0) return fail("Cannot flush", temp);
    // Renamed while still open, so that its lock says it is being written until it has its
    // name. The contents are on the disk: closing can no longer lose them.
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("Cannot replace", target);
    ::close(fd);
    // Make the rename itself durable; a failure here no longer endangers the contents.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& data, std::string* error, bool* missing) {
    data.clear();
    if (missing) *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        setError(error, systemError("Cannot open", path, errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        setError(error, systemError("Cannot read", path, EISDIR));
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            data.clear();
            setError(error, systemError("Cannot read", path, err));
            return false;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace vornak::platform
