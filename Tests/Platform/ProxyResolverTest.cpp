#include <VeltoConnectFoundation/Platform/ProxyResolver.h>

#include <Tests/Support/IsError.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>

namespace {

using velto::Error;
using velto::Proxy;
using velto::ProxyResolver;
using velto::Seconds;
using velto::testing::IsError;
using Answer = std::optional<std::vector<std::string>>;

TEST(ProxyResolver, ReadsAddressesAndHidesTheirSecrets) {
    const struct {
        const char* text;
        bool isProxy;
        Proxy expected;
        const char* description;
    } rows[] = {
        {"http://host:3128", true, {"http", "host", 3128, "", ""}, "http://host:3128"},
        {"http://host:3128/", true, {"http", "host", 3128, "", ""}, "http://host:3128"},
        {"HTTP://joe:p:w@d@host:1", true, {"http", "host", 1, "joe", "p:w@d"}, "http://host:1"},
        {"socks5://[::1]:1080", true, {"socks5", "::1", 1080, "", ""}, "socks5://[::1]:1080"},
        {"http://host", true, {"http", "host", 0, "", ""}, "http://host"},
        {"direct://", true, {"direct", "", 0, "", ""}, "direct://"},
        {"http://:80", false, {}, ""},
        {"http://host:x", false, {}, ""},
        {"http://host:70000", false, {}, ""},
        {"http://[::1", false, {}, ""},
        {"host:80", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto proxy = Proxy::fromText(row.text);
        ASSERT_EQ(proxy.has_value(), row.isProxy);
        if (proxy) {
            EXPECT_EQ(proxy->scheme, row.expected.scheme);
            EXPECT_EQ(proxy->host, row.expected.host);
            EXPECT_EQ(proxy->port, row.expected.port);
            EXPECT_EQ(proxy->user, row.expected.user);
            EXPECT_EQ(proxy->password, row.expected.password);
            EXPECT_EQ(proxy->description(), row.description);
        }
    }
}

TEST(ProxyResolver, KeepsTheOrderAndFallsBackToDirect) {
    Answer answer;
    ProxyResolver resolver([&](const std::string& url) -> Answer {
        if (url.starts_with("throws")) {
            throw std::bad_alloc();
        }
        return answer;
    });
    const auto described = [&](Error* error = nullptr) {
        std::string text;
        for (const Proxy& proxy :
             resolver.proxiesForURL("https://store.invalid/", Seconds(60), error)) {
            text += proxy.description() + " ";
        }
        return text;
    };
    answer = std::vector<std::string>{"http://a:1", "rubbish", "direct://"};
    EXPECT_EQ(described(), "http://a:1 direct:// ");
    answer.emplace();
    EXPECT_EQ(described(), "direct:// ");
    answer = std::nullopt;
    Error error;
    EXPECT_EQ(described(&error), "direct:// ");
    EXPECT_THAT(error, IsError(velto::ProxyErrorDomain, 1));
    error = {};
    EXPECT_TRUE(resolver.proxiesForURL("throws://", Seconds(60), &error)[0].isDirect());
    EXPECT_THAT(error, IsError(velto::ProxyErrorDomain, 1));
}

TEST(ProxyResolver, ALookupThatDoesNotEndIsLeftBehindAndDoesNotRunAgainForWhoHasGone) {
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    const auto lookups = std::make_shared<std::atomic<int>>(0);
    Error first;
    Error second;
    {
        ProxyResolver resolver([opened, lookups](const std::string&) -> Answer {
            ++*lookups;
            opened.wait();
            return std::vector<std::string>{"http://late:1"};
        });
        EXPECT_TRUE(
            resolver.proxiesForURL("https://a.invalid", Seconds(0.02), &first)[0].isDirect());
        EXPECT_TRUE(
            resolver.proxiesForURL("https://b.invalid", Seconds(0.02), &second)[0].isDirect());
        EXPECT_THAT(first, IsError(velto::ProxyErrorDomain, 2));
        EXPECT_THAT(second, IsError(velto::ProxyErrorDomain, 2));
        gate.set_value();
        EXPECT_EQ(resolver.proxiesForURL("https://c.invalid", Seconds(60))[0].host, "late");
    }
    EXPECT_EQ(*lookups, 2);
}

TEST(ProxyResolver, TheSystemsAnswerComesFromTheEnvironmentWhenThatNamesOne) {
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    setenv("https_proxy", "http://joe:canary@proxy.invalid:3128", 1);
    setenv("no_proxy", "inner.invalid", 1);
    const auto outer = ProxyResolver::shared().proxiesForURL("https://store.invalid/", Seconds(60));
    ASSERT_FALSE(outer.empty());
    EXPECT_EQ(outer[0].description(), "http://proxy.invalid:3128");
    EXPECT_EQ(outer[0].password, "canary");
    const auto inner = ProxyResolver::shared().proxiesForURL("https://inner.invalid/", Seconds(60));
    EXPECT_TRUE(inner[0].isDirect());
    unsetenv("https_proxy");
    unsetenv("no_proxy");
}

}  // namespace
