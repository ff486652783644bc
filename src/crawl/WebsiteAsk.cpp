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
    m_question.renew(); // only the newest question's answer counts
    const platform::Liveness::Watch question = m_question.watch();
    if (m_phase != Phase::Asking) m_interrupted = m_phase;
    m_phase = Phase::Asking;
    return m_life.guarded([this, question, then = std::move(then)](Args... args) {
        if (question.expired() || m_phase != Phase::Asking)
            return; // dropped by Stop, Go or closing, or answered twice
        m_phase = m_interrupted;
        ++m_answersGiven;
        // The answer may come from inside the view's call that asked; the step it guards goes
        // on from the event loop, so it never runs inside the step that asked.
        postStep(kAnswerMessage, question, [then, args...]() mutable {
            if (then) then(std::move(args)...);
        });
    });
}

void Website::dropQuestion() {
    m_question.renew();
    if (m_phase == Phase::Asking) m_phase = m_interrupted;
}

void Website::askYesNo(const std::string& question, std::function<void(bool)> then) {
    view()->askYesNo(question, answerLater<bool>(std::move(then)));
}

void Website::showError(const std::string& message, std::function<void()> then) {
    if (!then) {
        // The box halts the crawl: nothing waits for its dismissal.
        view()->showError(message, [] {});
        return;
    }
    view()->showError(message, answerLater<>(std::move(then)));
}

void Website::askLogin(const net::Site& site, const Request& request,
                       std::function<void(std::optional<Credentials>)> then) {
    const LoginQuestion question{site.text(), net::RealmOf(request.answer.head)};
    view()->askLogin(question, answerLater<std::optional<Credentials>>(std::move(then)));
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
