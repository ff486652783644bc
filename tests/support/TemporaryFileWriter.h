#pragma once
// Another process writing one of our temporary files, as a crawl or a save in another program
// does: the child makes the file (locked, named with its process) and writes into it until it
// is killed. Killed, it leaves the file behind as a program killed in the middle of a write
// does; alive, it still holds it.

#include "platform/AtomicFile.h"

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace vornak::test {

class TemporaryFileWriter {
  public:
    // Starts the child; path() is empty when it could not make the file.
    TemporaryFileWriter(const std::string& directory, const std::string& prefix) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipeFds[0]);
            std::string path;
            const int fd = platform::createTemporaryFile(directory, prefix, 0600, path);
            if (fd >= 0) (void)!::write(fd, "half of a file", 14);
            const std::string report = fd >= 0 ? path : std::string();
            (void)!::write(pipeFds[1], report.data(), report.size());
            ::close(pipeFds[1]);
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while (m_pid > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            m_path.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    ~TemporaryFileWriter() { kill(); }
    TemporaryFileWriter(const TemporaryFileWriter&) = delete;
    TemporaryFileWriter& operator=(const TemporaryFileWriter&) = delete;

    const std::string& path() const { return m_path; }

    // Kills the child in the middle of its write and waits for its end.
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
    std::string m_path;
};

} // namespace vornak::test
