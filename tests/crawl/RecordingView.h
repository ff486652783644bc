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
        if (failAppends)
            return false;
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
        if (onStatus)
            onStatus(text); // as a user acting while the window shows the status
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
    bool askYesNo(const std::string& question) override {
        questions.push_back(question);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showError(const std::string& message) override { errors.push_back(message); }
    std::optional<crawl::Credentials> askLogin() override {
        ++logins;
        if (loginAnswers.empty())
            return std::nullopt;
        auto answer = loginAnswers.front();
        loginAnswers.pop_front();
        return answer;
    }
    void closeSelf() override { ++closes; }

    std::string status() const { return statuses.empty() ? std::string() : statuses.back(); }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(allLog.begin(), allLog.end(), line));
    }
    // Lines that begin with `prefix`.
    int countPrefix(const std::string& prefix) const {
        return static_cast<int>(std::count_if(allLog.begin(), allLog.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0;
        }));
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
};

} // namespace vornak::test
