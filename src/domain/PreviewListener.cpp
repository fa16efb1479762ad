// Recognising loopback URLs, rewriting them to the preview host and back.
#include "domain/PreviewListener.h"

#include "core/Text.h"

namespace qv::domain {
namespace {

std::optional<std::string> lowerScheme(const Url& url) {
  if (!url.scheme()) return std::nullopt;
  return qv::text::lower(*url.scheme());
}

bool isWebScheme(const std::optional<std::string>& scheme) { return scheme == "http" || scheme == "https"; }

std::uint64_t defaultPort(const std::optional<std::string>& scheme) { return scheme == "https" ? 443 : 80; }

// Steps shared by the loopback and the preview-host tests: a web scheme, an accepted host, and the
// explicit port or the scheme's default.
template <class HostTest>
std::optional<LoopbackPort> webPort(const Url& url, HostTest acceptsHost) {
  const auto scheme = lowerScheme(url);
  if (!isWebScheme(scheme)) return std::nullopt;
  const auto host = url.host();
  if (!host || !acceptsHost(qv::text::lower(*host))) return std::nullopt;
  const std::uint64_t port = url.port().value_or(defaultPort(scheme));
  if (port > 65535) return std::nullopt;
  return LoopbackPort::make(static_cast<std::int64_t>(port));
}

// The URL moved to `host` and `port`, without an explicit port when it is the scheme's default.
Url moved(const Url& url, std::string host, LoopbackPort port) {
  Url result = url;
  result.setHost(std::move(host));
  if (port.rawValue() == defaultPort(lowerScheme(url)))
    result.setPort(std::nullopt);
  else
    result.setPort(port.rawValue());
  return result;
}

}  // namespace

std::optional<LoopbackPort> LoopbackPort::make(std::int64_t value) {
  if (value < 1 || value > 65535) return std::nullopt;
  return LoopbackPort(static_cast<std::uint16_t>(value));
}

const std::set<std::string, std::less<>>& LoopbackLink::loopbackHosts() {
  static const std::set<std::string, std::less<>> hosts{"localhost", "127.0.0.1", "::1", "[::1]", "0.0.0.0"};
  return hosts;
}

const std::set<std::string, std::less<>>& LoopbackLink::redirectParameters() {
  static const std::set<std::string, std::less<>> names{"redirect_uri", "redirect_url", "redirecturi",
                                                        "redirect",     "callback",     "callback_url"};
  return names;
}

std::optional<LoopbackPort> LoopbackLink::loopbackPort(const Url& url) {
  return webPort(url, [](const std::string& host) { return loopbackHosts().contains(host); });
}

std::optional<LoopbackLink> LoopbackLink::classify(const Url& url) {
  if (auto port = loopbackPort(url)) return LoopbackLink{Kind::page, *port};
  if (!isWebScheme(lowerScheme(url))) return std::nullopt;
  for (const auto& [name, value] : url.queryItems()) {
    if (!value || !redirectParameters().contains(qv::text::lower(name))) continue;
    const auto target = Url::parse(*value);
    if (!target) continue;
    if (auto port = loopbackPort(*target)) return LoopbackLink{Kind::callback, *port};
  }
  return std::nullopt;
}

Url LoopbackLink::retarget(const Url& url, LoopbackPort port) {
  Url result = moved(url, "localhost", port);
  if (!result.text()) return url;
  return result;
}

namespace PreviewAddress {

Url url(LoopbackPort port) {
  auto result = Url::parse("http://mac.localhost/");
  result->setPort(port.rawValue() == 80 ? std::nullopt : std::optional<std::uint16_t>(port.rawValue()));
  return *result;
}

std::optional<Url> rewrite(const Url& url) {
  const auto port = LoopbackLink::loopbackPort(url);
  if (!port) return std::nullopt;
  Url result = moved(url, std::string(host), *port);
  if (result.rawPath().empty()) result.setRawPath("/");
  if (!result.text()) return std::nullopt;
  return result;
}

std::optional<LoopbackPort> port(const Url& url) {
  return webPort(url, [](const std::string& candidate) { return candidate == host; });
}

std::optional<std::string> displayText(const Url& url) {
  const auto previewPort = port(url);
  if (!previewPort) return std::nullopt;
  std::string text = "localhost:" + previewPort->text();
  const std::string path = url.path();
  if (path != "/") text += path;
  return text;
}

}  // namespace PreviewAddress
}  // namespace qv::domain
