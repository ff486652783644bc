/*
 * Keeps an exchange's request and its carrying pool in step: while m_pool is set, changes to body,
 * cookie or login, cancel and destruction are forwarded to the pool, and finish cuts that link so
 * later calls touch only the exchange.
 */
#include "net/Exchange.h"

#include "net/ConnectionPool.h"

#include <utility>

namespace vornak::net {

Exchange::Exchange(Request request) : m_request(std::move(request)) {}

Exchange::~Exchange() {
    if (m_pool) m_pool->remove(*this);
}

// While carried, m_live points at the answer still being gathered; finish nulls it, so the stored
// final response is read.
const Response& Exchange::response() const {
    return m_live ? *m_live : m_response;
}

void Exchange::setBody(TStream* body) {
    // Setting the same stream again does not notify the pool.
    if (body == m_body) return;
    TStream* const before = m_body;
    m_body = body;
    if (m_pool) m_pool->bodyChanged(*this, before);
}

void Exchange::setCookie(std::string cookie) {
    m_request.cookie = std::move(cookie);
    if (m_pool) m_pool->cookieChanged(*this);
}

void Exchange::setLogin(std::string username, std::string password, Site site) {
    m_request.username = std::move(username);
    m_request.password = std::move(password);
    m_request.credentialSite = std::move(site);
    if (m_pool) m_pool->loginChanged(*this);
}

void Exchange::cancel() {
    if (m_state == State::Done) return;
    // A pooled exchange is ended by the pool's remove; only one held by no pool finishes itself
    // here.
    if (m_pool) {
        m_pool->remove(*this);
        return;
    }
    Response aborted;
    aborted.location = m_request.url;
    aborted.code = 404;
    aborted.reason = "Connection aborted on request";
    aborted.doneError = 3;
    finish(std::move(aborted));
}

void Exchange::setState(State state) {
    m_state = state;
}

void Exchange::finish(Response response) {
    m_response = std::move(response);
    m_live = nullptr;
    m_pool = nullptr;
    m_state = State::Done;
}

} // namespace vornak::net
