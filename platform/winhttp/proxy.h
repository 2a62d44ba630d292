// Proxy lists, bypass lists and proxy auto-config texts of the WinHTTP layer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::winhttp {

struct ProxyServer {
  std::string host;
  std::uint16_t port = 80;
};

// The proxy of a list ("host:port", "http=h:p;https=h:p", "http://h:p") for
// the scheme, unless the bypass list ("<local>;*.example.com") names the host.
std::optional<ProxyServer> PickProxy(const std::string& list, const std::string& bypass, bool secure,
                                     const std::string& target_host);

// The constant answer of a proxy auto-config script's FindProxyForURL
// ("PROXY h:p; DIRECT"), or nothing when the script computes its answer.
std::optional<std::string> ConstantPacAnswer(const std::string& script);
// The first entry of a PAC answer as a proxy list entry ("h:p"), an empty text
// for DIRECT, nothing when the answer names neither.
std::optional<std::string> FirstPacProxy(const std::string& answer);

}  // namespace platform::winhttp
