#pragma once
// The headless crawl's view: log lines on standard output (as the window's log shows them,
// without its 300-line emptying), status and download progress on standard error - one
// updating line on a terminal, one line per status otherwise - and questions, error boxes and
// the login prompt on the terminal.

#include "cli/LineReader.h"
#include "crawl/CrawlView.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

namespace vornak::cli {

class TerminalView : public crawl::CrawlView {
  public:
    // `in` answers questions and the login prompt; `out` gets the log, `err` the rest.
    TerminalView(std::FILE* in, std::FILE* out, std::FILE* err);
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    bool appendLogLine(const std::string& line) override;
    void clearLog() override {}

    void setStatus(const std::string& text) override;
    void setProgressLabel(const std::string& text) override;

    void refillResults(const std::vector<std::string>& names) override { m_results = names; }
    void addResult(const std::string& name) override { m_results.push_back(name); }
    void selectResult(int index) override { m_selected = index; }
    int resultCount() const override { return static_cast<int>(m_results.size()); }
    int selectedResult() const override { return m_selected; }

    // The questions are asked on standard error and answered from standard input; the answer
    // comes when its line has arrived, the event loop running meanwhile (an answer already
    // typed ahead is given at once).
    void askYesNo(const std::string& question, YesNoAnswer answer) override;
    void showError(const std::string& message, Dismissed dismissed) override;
    void askLogin(const crawl::LoginQuestion& question, LoginAnswer answer) override;

    // End the updating status line so that whatever follows starts on a line of its own.
    void finishStatusLine();
    // Write what is gathered. Without a terminal, log and status lines are gathered instead of
    // costing a system call each; their order across the two streams is kept.
    void flushOutput();
    // The event loop is about to wait (the command calls this before each wait): a pipe gets
    // what is gathered now, so its reader sees each line before the program waits. A file is
    // written at most every `kFileFlushInterval`: the command also calls flushOutput() at that
    // pace, so a line still reaches the file within it. Where both streams go to the same file
    // (2>&1), status lines join the log in one buffer and the file costs a write per block.
    void flushBeforeWait();
    static constexpr std::chrono::milliseconds kFileFlushInterval{100};

    const std::vector<std::string>& errors() const { return m_errors; }
    // The sites whose login question went unanswered (end of input), in order.
    const std::vector<std::string>& cancelledLogins() const { return m_cancelledLogins; }
    const std::string& lastStatus() const { return m_status; }

    // End a question still waiting for its answer (the crawl was stopped meanwhile): stop
    // reading, give the terminal its echo back and end the prompt's line.
    void dropQuestion();

  private:
    void drawStatusLine();
    void writePendingStatus();
    // Read the answer's next line without waiting here; `done` gets nullopt once the input
    // has ended. Without `echo` the typing is hidden on a terminal (a password).
    void readAnswerLine(bool echo, LineReader::Done done);
    void showTyping();

    std::FILE* m_in;
    LineReader m_reader;
    std::optional<termios> m_hiddenTyping; // the terminal's settings while typing is hidden
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_errIsTerminal;
    bool m_outIsFile;  // standard output is a regular file or the null device
    bool m_sharedFile; // standard output and standard error are the same file
    std::chrono::steady_clock::time_point m_lastFlush;
    bool m_lineOpen = false;     // an updating status line is on screen
    bool m_outPending = false;   // log lines written to m_out's buffer, not yet flushed
    std::string m_statusPending; // status lines not yet written (no terminal)
    std::string m_status;
    std::string m_progress;
    std::vector<std::string> m_results;
    int m_selected = -1;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_cancelledLogins;
};

} // namespace vornak::cli
