#include "cli/LineReader.h"

#include <cerrno>
#include <string>
#include <utility>

#include <sys/epoll.h>
#include <unistd.h>

namespace vornak::cli {

void LineReader::read(Done done) {
    m_done = std::move(done);
    if (deliver()) return;
    m_watch = platform::Reactor::current().add(m_fd, EPOLLIN, this);
    if (m_watch != 0) return;
    // Not a descriptor a set can watch (a regular file, /dev/null, a closed one): its reads
    // never wait, so it is read through now.
    while (!deliver())
        takeByte();
}

void LineReader::cancel() {
    stopWatching();
    m_done = nullptr;
}

void LineReader::ready(unsigned) {
    takeByte(); // readable (or ended): this read does not wait
    deliver();
}

// Hands over a whole line, or the end of the input; false while neither is there.
bool LineReader::deliver() {
    std::optional<std::string> line;
    const std::size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
        line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
    } else if (m_ended) {
        if (!m_pending.empty()) line = std::exchange(m_pending, {}); // a last line without end
    } else {
        return false;
    }
    if (line) std::erase(*line, '\r');
    stopWatching();
    Done done = std::exchange(m_done, nullptr); // it may ask for the next line
    if (done) done(std::move(line));
    return true;
}

// One byte a read: nothing past the answer is taken from an input the command may share with
// whatever runs after it.
void LineReader::takeByte() {
    char c = 0;
    const ssize_t n = m_fd < 0 ? 0 : ::read(m_fd, &c, 1);
    if (n == 1)
        m_pending.push_back(c);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        m_ended = true;
}

void LineReader::stopWatching() {
    if (m_watch == 0) return;
    platform::Reactor::current().remove(m_watch, m_fd);
    m_watch = 0;
}

} // namespace vornak::cli
