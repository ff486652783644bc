#pragma once
// Test helpers for the HTTP client: a recorder of its events and the request-head splitter.
// Shared by the client's tests and the hostile-server tests.

#include "net/HttpCli.h"

#include "EventWait.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vornak::test {

using net::httpAbort;
using net::THttpCli;
using net::THttpRequest;
using net::THttpState;

inline const char* stateName(THttpState s) {
    static const char* names[] = {"Ready",         "NotConnected",  "Connected",   "DnsLookup",
                                  "DnsLookupDone", "WaitingHeader", "WaitingBody", "Aborting"};
    return names[s];
}

// Binds every event of a client and writes down what fired, in order. Body chunks are
// gathered separately (their number depends on how the bytes arrived).
struct Recorder {
    std::vector<std::string> events;
    std::string body;
    int done = 0;
    THttpRequest doneKind = httpAbort;
    std::uint16_t doneError = 0xFFFF;
    std::vector<std::size_t> sendChunks;

    explicit Recorder(THttpCli& c, bool withDocData = false) {
        c.OnStateChange = [this](THttpCli& s) {
            events.push_back(std::string("State ") + stateName(s.State()));
        };
        c.OnSessionConnected = [this](THttpCli&) { events.push_back("SessionConnected"); };
        c.OnRequestHeaderBegin = [this](THttpCli&) { events.push_back("RequestHeaderBegin"); };
        c.OnCommand = [this](THttpCli&, std::string& line) { events.push_back("Command " + line); };
        c.OnRequestHeaderEnd = [this](THttpCli&) { events.push_back("RequestHeaderEnd"); };
        c.OnSendBegin = [this](THttpCli&) { events.push_back("SendBegin"); };
        c.OnSendData = [this](THttpCli&, const char*, std::size_t n) { sendChunks.push_back(n); };
        c.OnSendEnd = [this](THttpCli&) { events.push_back("SendEnd"); };
        c.OnHeaderBegin = [this](THttpCli&) { events.push_back("HeaderBegin"); };
        c.OnHeaderData = [this](THttpCli& s) {
            events.push_back("HeaderData " + std::string(s.LastUnit()));
        };
        c.OnCookie = [this](THttpCli&, const std::string& data, bool&) {
            events.push_back("Cookie " + data);
        };
        c.OnHeaderEnd = [this](THttpCli&) { events.push_back("HeaderEnd"); };
        c.OnDocBegin = [this](THttpCli&) { events.push_back("DocBegin"); };
        c.OnDocData = [this, withDocData](THttpCli&, const char* data, std::size_t n) {
            body.append(data, n);
            if (withDocData) events.push_back("DocData");
        };
        c.OnDocEnd = [this](THttpCli&) { events.push_back("DocEnd"); };
        c.OnLocationChange = [this](THttpCli& s) {
            events.push_back("LocationChange " + s.Location());
        };
        c.OnRequestDone = [this](THttpCli&, THttpRequest kind, std::uint16_t error) {
            events.push_back("RequestDone " + std::to_string(error));
            ++done;
            doneKind = kind;
            doneError = error;
        };
    }
    bool waitDone(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return waitUntil([&] { return done >= count; }, timeout);
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

// The head of a request as the server received it (up to and including the blank line).
inline std::string headOf(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? request : request.substr(0, end + 4);
}

// Ask for `url` and run the loop until OnRequestDone (bounded); the body comes back in `body`.
inline bool fetch(THttpCli& http, const std::string& url, std::string& body,
                  THttpRequest kind = net::httpGET) {
    net::TMemoryStream stream;
    bool done = false;
    http.OnRequestDone = [&done](THttpCli&, THttpRequest, std::uint16_t) { done = true; };
    http.BodyStream = &stream;
    http.URL = url;
    if (kind == net::httpHEAD)
        http.HeadASync();
    else
        http.GetASync();
    const bool ended = waitUntil([&done] { return done; }, std::chrono::seconds(10));
    http.OnRequestDone = nullptr;
    http.BodyStream = nullptr;
    body = stream.data();
    return ended;
}

} // namespace vornak::test
