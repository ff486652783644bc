#pragma once
// What the crawl engine needs of the front end that shows it: the crawl window, or the
// headless command's terminal output.
//
// Every call comes from the engine on the owner thread, inside one of the engine's own steps
// (Go, Stop, a crawl step, a fetch event). Unless a call says otherwise the front end only
// shows what it is told and returns; it must not call back into the engine's Go, Stop or
// crawl steps from inside a call, and must not destroy the engine inside one (a user's Stop,
// Go or close that arrives meanwhile is posted, and runs once the call has returned).
//
// Display calls have empty defaults so that a front end overrides only what it shows; the
// questions, whose answers steer the crawl, must be answered by every front end.

#include "net/Site.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornak::crawl {

struct Credentials {
    std::string username;
    std::string password;
};

// What a login question asks for: the site and the realm (net/Site.h).
using LoginQuestion = net::LoginQuestion;

class CrawlView {
  public:
    virtual ~CrawlView() = default;

    // --- the log (textLog) ---
    // Append one line. Fires once per logged decision. Returns false when the line could not
    // be appended; the engine then empties the log. The engine itself counts the lines and
    // calls clearLog() before a line when the log already holds more than 300; a front end that
    // keeps every line (a terminal) simply ignores clearLog().
    virtual bool appendLogLine(const std::string& line) = 0;
    virtual void clearLog() = 0;

    // --- status bar and download progress ---
    // The one-part status bar: the current step.
    virtual void setStatus(const std::string& text) {}
    // progressLabel: percentage and size of the current download, or empty.
    virtual void setProgressLabel(const std::string& text) {}
    // The progress bar: its maximum and position (0 to 100 until a download sets them).
    virtual void setProgressMax(std::int64_t max) {}
    virtual void setProgressPosition(std::int64_t position) {}

    // --- boxes the engine rewrites ---
    // The URL box's text was set by Go (the normalised start URL). Options already hold it.
    virtual void showUrlText(const std::string& text) {}
    // The URL box's drop-down list was rewritten; entry 0 is to be selected.
    virtual void showUrlList(const std::vector<std::string>& items) {}
    // The incoming-directory box was set by Go. Options and the Incoming setting hold it.
    virtual void showIncomingDir(const std::string& dir) {}

    // --- the results list (imageList) ---
    // Replace the list's lines by `names` (file names without directory), in this order.
    virtual void refillResults(const std::vector<std::string>& names) {}
    // Add one line at the end.
    virtual void addResult(const std::string& name) {}
    // Select line `index` and show its picture or movie.
    virtual void selectResult(int index) {}
    // Lines in the list, and the selected line (-1 when none): the user may have changed both.
    virtual int resultCount() const { return 0; }
    virtual int selectedResult() const { return -1; }

    // --- questions and messages (window-modal in the window) ---
    // The engine never waits inside one of its steps: it asks, returns, and goes on from the
    // answer. The front end shows the question and calls the completion exactly once: at once
    // (an answer already typed ahead), or later, when the user has answered (a window-modal
    // box continued from its finished signal, a line that arrives on the terminal). An answer
    // that arrives after Stop, a new Go or the engine's destruction is dropped by the engine,
    // so the front end need not check; calling it after the engine is gone is safe, and so is
    // never calling it once the engine is gone. While a question waits for its answer the
    // engine is not idle().
    using YesNoAnswer = std::function<void(bool yes)>;
    using Dismissed = std::function<void()>;
    using LoginAnswer = std::function<void(std::optional<Credentials> login)>;

    // An error-style Yes/No question; `answer` gets true for Yes.
    virtual void askYesNo(const std::string& question, YesNoAnswer answer) = 0;
    // An error box with one OK button; `dismissed` runs once it has been closed.
    virtual void showError(const std::string& message, Dismissed dismissed) = 0;
    // The login prompt for a password-protected site, naming the site and realm it asks for:
    // `answer` gets the entered user name and password, or nothing when the user cancelled.
    virtual void askLogin(const LoginQuestion& question, LoginAnswer answer) = 0;

    // --- the window ---
    // The crawl finished with "Automatically close this window" checked. Called from inside a
    // crawl step: close later (deleteLater, or after the step returns), never destroy the
    // engine before this call has returned.
    virtual void closeSelf() {}
};

} // namespace vornak::crawl
