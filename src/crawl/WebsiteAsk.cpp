// The crawl engine's questions to the user: whether to create a missing directory, the login
// prompt, the error boxes. The engine asks and returns; the crawl goes on from the answer,
// which the view may give at once or much later. Only the newest question counts: Stop, Go
// and closing the window drop an open one, and an answer that arrives after that, or after
// the engine is gone, does nothing.

#include "crawl/Website.h"

#include "crawl/NeededDirectory.h"
#include "platform/EventLoop.h"

#include <utility>

namespace vornak::crawl {

template <class... Args>
std::function<void(Args...)> Website::answerLater(std::function<void(Args...)> then) {
    const std::uint64_t question = ++m_questionNumber;
    m_asking = true;
    return m_life.guarded([this, question, then = std::move(then)](Args... args) {
        if (question != m_questionNumber || !m_asking)
            return; // dropped by Stop, Go or closing, or answered twice
        m_asking = false;
        // The answer may come from inside the view's call that asked; the step it guards goes
        // on from the event loop, so it never runs inside the step that asked.
        ++m_stepsPosted;
        platform::MessageQueue::forCurrentThread().postTask(
            m_life.guard(), [this, question, then, args...]() mutable {
                --m_stepsPosted;
                if (question == m_questionNumber && then) then(std::move(args)...);
            });
    });
}

void Website::dropQuestion() {
    ++m_questionNumber;
    m_asking = false;
}

void Website::askYesNo(const std::string& question, std::function<void(bool)> then) {
    m_view.askYesNo(question, answerLater<bool>(std::move(then)));
}

void Website::showError(const std::string& message, std::function<void()> then) {
    if (!then) {
        // The box halts the crawl: nothing waits for its dismissal.
        m_view.showError(message, [] {});
        return;
    }
    m_view.showError(message, answerLater<>(std::move(then)));
}

void Website::askLogin(std::function<void(std::optional<Credentials>)> then) {
    m_view.askLogin(answerLater<std::optional<Credentials>>(std::move(then)));
}

void Website::ensureDirectory(const std::string& dir, const std::string& question,
                              const ProgramSettings& settings, std::function<void()> ready,
                              std::function<void()> refused) {
    switch (NeededDirectoryStep(dir, settings.AutoCreate)) {
    case DirectoryStep::Ready:
        ready();
        return;
    case DirectoryStep::Create:
        createDirectory(dir, std::move(ready), std::move(refused));
        return;
    case DirectoryStep::Ask:
        break;
    }
    askYesNo(question,
             [this, dir, ready = std::move(ready), refused = std::move(refused)](bool yes) {
                 if (yes)
                     createDirectory(dir, ready, refused);
                 else if (refused)
                     refused();
             });
}

void Website::createDirectory(const std::string& dir, std::function<void()> ready,
                              std::function<void()> refused) {
    const std::string failure = MakeDirectory(dir);
    if (failure.empty())
        ready();
    else
        showError(failure, std::move(refused));
}

} // namespace vornak::crawl
