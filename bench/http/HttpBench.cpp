// Fetches one URL N times with THttpCli, one request after the other, each over a fresh
// connection (HTTP/1.0), and prints the mean time per request. Built by bench/http/run.sh.
//
// Usage: http_bench URL N
#include "net/HttpCli.h"
#include "platform/MessagePump.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vornak;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL N\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int total = std::atoi(argv[2]);

    net::THttpCli http;
    net::TMemoryStream body;
    http.BodyStream = &body;
    http.URL = url;
    int finished = 0;
    int failures = 0;
    std::int64_t bytes = 0;
    // Each request starts from the previous one's completion, as the crawler does.
    http.OnRequestDone = [&](net::THttpCli& c, net::THttpRequest, std::uint16_t error) {
        if (error != 0 || c.ResponseCode() != 200) ++failures;
        bytes += c.RcvdCount();
        if (++finished < total) {
            body.Clear();
            c.GetASync();
        }
    };

    const auto start = std::chrono::steady_clock::now();
    http.GetASync();
    platform::runUntil([&] { return finished >= total; });
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;

    std::printf("requests %d failures %d bytes %lld total_ms %.1f per_request_ms %.4f\n", total,
                failures, static_cast<long long>(bytes), elapsed.count(), elapsed.count() / total);
    return failures == 0 ? 0 : 1;
}
