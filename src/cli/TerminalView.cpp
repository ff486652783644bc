#include "cli/TerminalView.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vornak::cli {

namespace {
// The status that ends a crawl gets a line of its own, also on a terminal.
constexpr const char* kFinished = "FINISHED PROCESSING SITE.";

// A regular file, or the null device: nobody reads it line by line as it grows, so its lines
// can wait for a fuller buffer (`> /dev/null` is a common way to run a crawl unwatched).
bool isFileOrNull(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return false;
    return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
}

bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat sa {
    }, sb{};
    return ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

TerminalView::TerminalView(std::FILE* in, std::FILE* out, std::FILE* err)
    : m_in(in), m_reader(::fileno(in)), m_out(out), m_err(err),
      m_errIsTerminal(::isatty(::fileno(err)) == 1), m_outIsFile(isFileOrNull(out)),
      m_sharedFile(m_outIsFile && sameFile(out, err)),
      m_lastFlush(std::chrono::steady_clock::now()) {}

TerminalView::~TerminalView() {
    dropQuestion();
    flushOutput();
}

bool TerminalView::appendLogLine(const std::string& line) {
    if (m_lineOpen && m_errIsTerminal && ::isatty(::fileno(m_out)) == 1) {
        // Log and status share the screen: clear the status line, print, redraw.
        std::fputs("\r\033[K", m_err);
        m_lineOpen = false;
    }
    // Lines of the two streams keep their order where both reach the same file.
    writePendingStatus();
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    m_outPending = true;
    if (m_errIsTerminal) {
        std::fflush(m_out);
        m_outPending = false;
        drawStatusLine();
    }
    return std::ferror(m_out) == 0;
}

void TerminalView::setStatus(const std::string& text) {
    const bool statusChanged = text != m_status;
    // On a terminal the line also shows the progress, which a new status clears.
    const bool lineChanged = statusChanged || !m_progress.empty();
    if (statusChanged) m_status = text; // the same status comes with every piece of a body
    m_progress.clear();
    if (!m_errIsTerminal) {
        // Not a terminal: one line per status, not one per received block, gathered until the
        // event loop waits (flushOutput).
        if (!statusChanged) return;
        if (m_sharedFile) {
            std::fwrite(text.data(), 1, text.size(), m_out);
            std::fputc('\n', m_out);
            m_outPending = true;
            return;
        }
        if (m_outPending) {
            std::fflush(m_out);
            m_outPending = false;
        }
        m_statusPending += text;
        m_statusPending += '\n';
        return;
    }
    if (lineChanged) drawStatusLine();
    if (text == kFinished) finishStatusLine();
}

void TerminalView::writePendingStatus() {
    if (m_statusPending.empty()) return;
    std::fwrite(m_statusPending.data(), 1, m_statusPending.size(), m_err);
    std::fflush(m_err);
    m_statusPending.clear();
}

void TerminalView::flushOutput() {
    if (m_outPending) {
        std::fflush(m_out);
        m_outPending = false;
    }
    writePendingStatus();
    m_lastFlush = std::chrono::steady_clock::now();
}

void TerminalView::flushBeforeWait() {
    if (!m_outPending && m_statusPending.empty()) return;
    if (m_outIsFile && std::chrono::steady_clock::now() - m_lastFlush < kFileFlushInterval) return;
    flushOutput();
}

void TerminalView::setProgressLabel(const std::string& text) {
    if (text == m_progress) return;
    m_progress = text;
    if (m_errIsTerminal) drawStatusLine();
}

void TerminalView::drawStatusLine() {
    if (!m_errIsTerminal || m_status.empty()) return;
    std::string line = m_status;
    if (!m_progress.empty()) line += "  " + m_progress;
    std::fprintf(m_err, "\r\033[K%s", line.c_str());
    std::fflush(m_err);
    m_lineOpen = true;
}

void TerminalView::finishStatusLine() {
    flushOutput();
    if (!m_lineOpen) return;
    std::fputc('\n', m_err);
    std::fflush(m_err);
    m_lineOpen = false;
}

void TerminalView::readAnswerLine(bool echo, LineReader::Done done) {
    flushOutput();
    std::fflush(m_out);
    std::fflush(m_err);
    const int fd = ::fileno(m_in);
    termios saved{};
    if (!echo && ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        m_hiddenTyping = saved;
    }
    m_reader.read([this, done = std::move(done)](std::optional<std::string> line) {
        showTyping();
        done(std::move(line));
    });
}

// Gives the terminal its echo back after hidden typing; the user's Enter was not shown.
void TerminalView::showTyping() {
    if (!m_hiddenTyping) return;
    ::tcsetattr(::fileno(m_in), TCSAFLUSH, &*m_hiddenTyping);
    m_hiddenTyping.reset();
    std::fputc('\n', m_err);
}

void TerminalView::askYesNo(const std::string& question, YesNoAnswer answer) {
    finishStatusLine();
    std::fprintf(m_err, "%s [y/N] ", question.c_str());
    readAnswerLine(true, [this, answer = std::move(answer)](std::optional<std::string> line) {
        if (!line) std::fputs("(no answer: no)\n", m_err);
        answer(line && !line->empty() && ((*line)[0] == 'y' || (*line)[0] == 'Y'));
    });
}

void TerminalView::showError(const std::string& message, Dismissed dismissed) {
    finishStatusLine();
    m_errors.push_back(message);
    std::fprintf(m_err, "vornak: %s\n", message.c_str());
    std::fflush(m_err);
    dismissed();
}

void TerminalView::askLogin(const crawl::LoginQuestion& question, LoginAnswer answer) {
    finishStatusLine();
    std::fprintf(m_err, "%s\nUser name: ", question.text().c_str());
    const auto cancelled = [this, site = question.site](const LoginAnswer& then) {
        std::fprintf(m_err, "(no answer: login for %s cancelled)\n", site.c_str());
        m_cancelledLogins.push_back(site);
        then(std::nullopt);
    };
    readAnswerLine(true,
                   [this, answer = std::move(answer), cancelled](std::optional<std::string> user) {
                       if (!user) return cancelled(answer);
                       std::fputs("Password: ", m_err);
                       readAnswerLine(false, [answer, cancelled, user = std::move(*user)](
                                                 std::optional<std::string> password) {
                           if (!password) return cancelled(answer);
                           answer(crawl::Credentials{user, std::move(*password)});
                       });
                   });
}

void TerminalView::dropQuestion() {
    if (!m_reader.waiting()) return;
    m_reader.cancel();
    if (m_hiddenTyping)
        showTyping();
    else
        std::fputc('\n', m_err); // the prompt's line
    std::fflush(m_err);
}

} // namespace vornak::cli
