#pragma once

#include <VeltoConnectFoundation/Platform/Clock.h>
#include <VeltoConnectFoundation/Platform/Error.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

/// Code 1: the configuration is of no use; 2: no answer in time.
inline constexpr std::string_view ProxyErrorDomain = "VeltoProxyErrorDomain";

/// One way to a server.
struct VELTO_EXPORT Proxy {
    std::string scheme;      ///< "direct", "http", "https", "socks", …; lower case.
    std::string host;        ///< Without the brackets of an IPv6 address; empty for "direct".
    std::uint16_t port = 0;  ///< 0 when not stated.
    std::string user;
    std::string password;

    /// none when the text is no address of a proxy, such as "http://user:password@host:3128".
    static std::optional<Proxy> fromText(std::string_view text);
    bool isDirect() const noexcept { return scheme == "direct"; }
    std::string description() const;  ///< As the text, but without user and password.
};

/// Asks the system for the proxies of a URL. Any thread.
///
/// The look-up may wait for the network (automatic discovery cannot be cancelled), so it runs on
/// a thread of its own, one at a time; whoever asks waits for a limited time only.
class VELTO_EXPORT ProxyResolver {
public:
    /// The addresses of the proxies of a URL, best first; none when that cannot be told.
    using Lookup = std::function<std::optional<std::vector<std::string>>(const std::string& url)>;

    static ProxyResolver& shared();  ///< Asks the system; never destroyed.
    explicit ProxyResolver(Lookup lookup);
    ~ProxyResolver();  ///< A look-up under way may outlive it.
    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;

    /// Best first. With an error, and where nothing usable is configured, it is "direct" alone.
    std::vector<Proxy> proxiesForURL(std::string_view url,
                                     Seconds limit = Seconds(5),
                                     Error* error = nullptr);

private:
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace velto
