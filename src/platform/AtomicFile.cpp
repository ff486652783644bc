#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

} // namespace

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
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    setExactly ? 0600 : createMode);
        if (fd < 0 && errno != EEXIST) break;
    }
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
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        setError(error, systemError("Cannot write", temp, err));
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        setError(error, systemError("Cannot replace", target, err));
        return false;
    }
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
