// The HTTP/2 client's reading of a server's frames: a connection started without a socket, as
// right after a handshake that picked h2, carrying two exchanges (streams 1 and 3: a GET with a
// body stream and a HEAD), fed the input as the bytes the server sent.
//
// Input layout:
//   byte 0     the size of each piece the rest is fed in (0: all at once)
//   the rest   the server's bytes (its SETTINGS frame first, as a server starts)
//
// Between pieces the event loop runs, so ended streams are delivered as they would be. Besides
// the sanitizers' findings, an exchange that ends twice, an ending for an exchange never carried,
// a body that exceeds what was received, or client output that grows without bound stop the run.
#include "net/H2Connection.h"
#include "net/Stream.h"
#include "platform/MessagePump.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace vornak;
using namespace std::chrono_literals;

namespace {

void fatal(const char* what) {
    std::fprintf(stderr, "h2_frames_fuzzer: %s\n", what);
    std::abort();
}

// Everything the client may send for this much input stays below this bound.
constexpr std::size_t kMaxOutput = 1 << 20;

class Owner : public net::H2Connection::Owner {
  public:
    std::map<const net::Exchange*, int> endings;
    std::map<const net::Exchange*, std::int64_t> decoded; // at its ending
    void h2Opened(net::H2Connection&) override {}
    void h2StreamEnded(net::H2Connection&, net::Exchange& exchange, net::H2Connection::Ending,
                       const net::Response& response, const std::string&) override {
        auto found = endings.find(&exchange);
        if (found == endings.end()) fatal("an ending for an exchange never carried");
        if (++found->second > 1) fatal("an exchange ended twice");
        if (response.decoded < 0 || response.received < 0) fatal("negative counts");
        decoded[&exchange] = response.decoded;
    }
    void h2Closed(net::H2Connection&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The event loop needs an application object for the whole run.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] ? data[0] : size;
    ++data;
    --size;

    Owner owner;
    net::ClientOptions options;
    options.SecureSites = true;
    options.KeepAlive = true;
    options.ReceiveTimeout = 1000ms;
    net::Exchange get({.url = "https://site.example/a.jpg", .cookie = "k=v"});
    net::Exchange head(
        {.url = "https://site.example/b.html", .method = net::Exchange::Method::Head});
    net::TMemoryStream body;
    get.setBody(&body);
    std::int64_t delivered = 0;
    get.onData = [&delivered](net::Exchange&, const char*, std::size_t len) {
        delivered += static_cast<std::int64_t>(len);
    };
    owner.endings[&get] = 0;
    owner.endings[&head] = 0;
    {
        auto connection = std::make_unique<net::H2Connection>(
            owner, options, net::SiteOf("https://site.example/", true), 4);
        connection->startWithoutSocket();
        connection->carry(get, get.request().url, true);
        connection->carry(head, head.request().url, true);
        std::size_t output = connection->takeOutput().size();
        for (std::size_t at = 0; at < size; at += piece) {
            connection->feed(data + at, std::min(piece, size - at));
            output += connection->takeOutput().size();
            if (output > kMaxOutput) fatal("the client's output grows without bound");
            platform::processMessages();
        }
        const auto ended = owner.decoded.find(&get);
        const std::int64_t decoded =
            ended != owner.decoded.end() ? ended->second : get.response().decoded;
        if (delivered != decoded) fatal("the pieces delivered are not the bytes decoded");
        connection->close();
        platform::processMessages();
        // Whatever did not end is dropped, as its pool would on the way out.
        connection->drop(get);
        connection->drop(head);
    }
    return 0;
}
