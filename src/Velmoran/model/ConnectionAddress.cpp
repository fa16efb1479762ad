// Classifying where a connection came from, by prefix tests on the host's text.
#include "Velmoran/model/ConnectionAddress.h"

#include <cctype>
#include <charconv>

#include "core/Text.h"

namespace qv::app {

std::string remoteAddressText(const std::optional<RemoteEndpoint>& endpoint) {
  if (!endpoint) return "an unknown address";
  if (const auto* hostPort = std::get_if<RemoteEndpointCase::hostPort>(&*endpoint)) return hostPort->host;
  return std::get<RemoteEndpointCase::other>(*endpoint).text;
}

namespace {

// "172." followed by a run of digits from 16 to 31; a run too long to be a number fails.
bool isPrivate172(std::string_view host) {
  if (!host.starts_with("172.")) return false;
  std::string_view rest = host.substr(4);
  std::size_t length = 0;
  while (length < rest.size() && std::isdigit(static_cast<unsigned char>(rest[length]))) ++length;
  if (length == 0) return false;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
  if (error != std::errc()) return false;
  return value >= 16 && value <= 31;
}

}  // namespace

bool isLocalNetworkHost(std::string_view host) {
  if (host.starts_with("192.168.") || host.starts_with("10.") || host.starts_with("169.254.")) return true;
  if (isPrivate172(host)) return true;
  std::string lower = text::lower(host);
  if (lower.starts_with("fe80:") || lower.starts_with("fd") || lower.starts_with("fc") || lower == "::1") return true;
  return host.starts_with("127.");
}

std::string connectionPathText(const std::optional<RemoteEndpoint>& endpoint, const std::set<std::uint16_t>& relayPorts) {
  const auto* hostPort = endpoint ? std::get_if<RemoteEndpointCase::hostPort>(&*endpoint) : nullptr;
  if (!hostPort) return "unknown";
  if (relayPorts.contains(hostPort->port)) return "relay";
  // The first non-empty piece between "%" signs; the whole text when there is none.
  std::string_view host = hostPort->host;
  std::string_view kept = host;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('%', start);
    if (end == std::string_view::npos) end = host.size();
    if (end > start) {
      kept = host.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  return isLocalNetworkHost(kept) ? "local network" : "the internet";
}

}  // namespace qv::app
