#include "net/ProxySetting.h"
#include "net/HttpCli.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornak::net;

namespace {

// A settings record as the settings store and the crawl's program settings name it.
struct Record {
    bool UseProxy = false;
    std::string Proxy = "proxy.lan";
    std::string ProxyPort = "3128";
    std::string ProxyUsername = "me";
    std::string ProxyPassword = "secret";
};

TEST(ProxySetting, ClientGoesThroughTheProxyOnlyWhenItIsOn) {
    THttpCli client;
    Record record;
    record.UseProxy = true;
    UseProxy(client, ProxySettingOf(record));
    EXPECT_EQ(client.Proxy, "proxy.lan");
    EXPECT_EQ(client.ProxyPort, "3128");
    EXPECT_EQ(client.ProxyUsername, "me");
    EXPECT_EQ(client.ProxyPassword, "secret");

    // Turned off, nothing of the proxy stays on the client, its login included.
    record.UseProxy = false;
    UseProxy(client, ProxySettingOf(record));
    EXPECT_EQ(client.Proxy, "");
    EXPECT_EQ(client.ProxyPort, "");
    EXPECT_EQ(client.ProxyUsername, "");
    EXPECT_EQ(client.ProxyPassword, "");
}

} // namespace
