/*
 * Copies a proxy setting into a client's four proxy options. When `use` is off, a default, empty
 * setting is copied instead, which clears them.
 */
#include "net/ProxySetting.h"

#include "net/ClientOptions.h"

namespace vornak::net {

void UseProxy(ClientOptions& client, const ProxySetting& proxy) {
    const ProxySetting none;
    const ProxySetting& used = proxy.use ? proxy : none;
    client.Proxy = used.host;
    client.ProxyPort = used.port;
    client.ProxyUsername = used.username;
    client.ProxyPassword = used.password;
}

} // namespace vornak::net
