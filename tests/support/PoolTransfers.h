#pragma once
// Exchanges for the connection pool's tests, made, started and collected in one place: each
// collects its body, and the order in which they ended is kept.

#include "EventWait.h"
#include "net/Exchange.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vornak::test {

struct PoolTransfers {
    std::vector<std::unique_ptr<net::Exchange>> exchanges;
    std::vector<std::unique_ptr<net::TMemoryStream>> bodies;
    std::vector<std::size_t> doneOrder;

    net::Exchange& add(net::Exchange::Request request) {
        exchanges.push_back(std::make_unique<net::Exchange>(std::move(request)));
        bodies.push_back(std::make_unique<net::TMemoryStream>());
        net::Exchange& exchange = *exchanges.back();
        exchange.setBody(bodies.back().get());
        const std::size_t index = exchanges.size() - 1;
        exchange.onDone = [this, index](net::Exchange&) { doneOrder.push_back(index); };
        return exchange;
    }
    net::Exchange& add(const std::string& url) { return add(net::Exchange::Request{.url = url}); }
    // Every exchange ended (waitUntil's bound).
    bool waitAll() {
        return waitUntil([this] {
            for (const auto& e : exchanges)
                if (!e->done()) return false;
            return true;
        });
    }
    std::string body(std::size_t i) const { return bodies.at(i)->data(); }
    const net::Response& response(std::size_t i) const { return exchanges.at(i)->response(); }
};

} // namespace vornak::test
