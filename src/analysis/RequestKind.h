#pragma once
// What a crawl request is for. The client carries it in its Tag property from the start of a
// request to the handling of its end, so the end is taken the right way whichever step
// started it.

#include "net/HttpCli.h"

namespace vornak::analysis {

enum class RequestKind : int {
    None = 0,
    SizeProbe = 1, // the HEAD request that asks a picture's length before it is fetched
    Page = 2,      // a page whose links the crawl reads
    Picture = 3,   // a picture or movie that goes to the incoming directory
};

inline void setRequestKind(net::THttpCli& http, RequestKind kind) {
    http.Tag = static_cast<int>(kind);
}

inline RequestKind requestKindOf(const net::THttpCli& http) {
    switch (http.Tag) {
    case static_cast<int>(RequestKind::SizeProbe):
        return RequestKind::SizeProbe;
    case static_cast<int>(RequestKind::Page):
        return RequestKind::Page;
    case static_cast<int>(RequestKind::Picture):
        return RequestKind::Picture;
    default:
        return RequestKind::None;
    }
}

} // namespace vornak::analysis
