#pragma once
// The proxy a client goes through, as the settings name it: one rule for every client the
// program makes (the crawl engine's, the browser's, the version check's).

#include <string>

namespace vornak::net {

struct ClientOptions;

struct ProxySetting {
    bool use = false; // off: straight to each server, whatever the other fields hold
    std::string host; // a host, or a URL naming host and port
    std::string port; // used when `host` names no port
    std::string username;
    std::string password;
};

// The proxy of a settings record; every record that holds it names its fields alike
// (UseProxy, Proxy, ProxyPort, ProxyUsername, ProxyPassword).
template <class Settings> ProxySetting ProxySettingOf(const Settings& settings) {
    return {settings.UseProxy, settings.Proxy, settings.ProxyPort, settings.ProxyUsername,
            settings.ProxyPassword};
}

// Points `client` at the proxy when `proxy.use`; otherwise empties its four proxy properties,
// so it goes straight to each server.
void UseProxy(ClientOptions& client, const ProxySetting& proxy);

} // namespace vornak::net
