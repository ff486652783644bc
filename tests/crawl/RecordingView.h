#pragma once
// A crawl view that records everything the engine shows and answers its questions from a
// script: the front end of the crawl engine's tests.

#include "crawl/CrawlView.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornak::test {

class RecordingView : public crawl::CrawlView {
  public:
    bool appendLogLine(const std::string& line) override {
        if (failAppends) return false;
        log.push_back(line);
        allLog.push_back(line);
        return true;
    }
    void clearLog() override {
        log.clear();
        ++clears;
    }
    void setStatus(const std::string& text) override {
        statuses.push_back(text);
        if (onStatus) onStatus(text); // as a user acting while the window shows the status
    }
    void setProgressLabel(const std::string& text) override { labels.push_back(text); }
    void showUrlText(const std::string& text) override { urlText = text; }
    void showUrlList(const std::vector<std::string>& items) override { urlList = items; }
    void showIncomingDir(const std::string& dir) override { incomingDir = dir; }
    void refillResults(const std::vector<std::string>& names) override { results = names; }
    void addResult(const std::string& name) override { results.push_back(name); }
    void selectResult(int index) override {
        selected = index;
        selections.push_back(index);
    }
    int resultCount() const override { return static_cast<int>(results.size()); }
    int selectedResult() const override { return selected; }
    // Questions are answered at once from the script, as a terminal does, unless
    // holdQuestions is set: then the completion waits in `held` for the test to call it.
    void askYesNo(const std::string& question, YesNoAnswer answer) override {
        questions.push_back(question);
        bool yes = true;
        if (!answers.empty()) {
            yes = answers.front();
            answers.pop_front();
        }
        reply([answer, yes] { answer(yes); });
    }
    void showError(const std::string& message, Dismissed dismissed) override {
        errors.push_back(message);
        reply(std::move(dismissed));
    }
    void askLogin(const crawl::LoginQuestion& question, LoginAnswer answer) override {
        ++logins;
        loginQuestions.push_back(question.text());
        std::optional<crawl::Credentials> login;
        if (!loginAnswers.empty()) {
            login = loginAnswers.front();
            loginAnswers.pop_front();
        }
        reply([answer, login] { answer(login); });
    }
    void closeSelf() override { ++closes; }

    std::vector<std::string> loginQuestions; // each login question as it was worded

    std::string status() const { return statuses.empty() ? std::string() : statuses.back(); }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(allLog.begin(), allLog.end(), line));
    }
    // Lines that begin with `prefix`.
    int countPrefix(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(allLog.begin(), allLog.end(),
                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    bool failAppends = false;
    std::function<void(const std::string&)> onStatus;
    std::vector<std::string> log;    // what the log control shows
    std::vector<std::string> allLog; // every line ever appended
    int clears = 0;
    std::vector<std::string> statuses, labels;
    std::string urlText, incomingDir;
    std::vector<std::string> urlList, results;
    int selected = -1;
    std::vector<int> selections;
    std::deque<bool> answers; // scripted Yes/No answers; Yes once they run out
    std::deque<std::optional<crawl::Credentials>> loginAnswers; // Cancel once they run out
    int logins = 0;
    std::vector<std::string> questions, errors;
    int closes = 0;
    bool holdQuestions = false;
    std::vector<std::function<void()>> held; // answers not given yet (holdQuestions)

  private:
    void reply(std::function<void()> give) {
        if (holdQuestions)
            held.push_back(std::move(give));
        else if (give)
            give();
    }
};

} // namespace vornak::test
