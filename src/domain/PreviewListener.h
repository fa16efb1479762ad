// Listening servers on this computer, links to them, and the preview host under which devices reach them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/Enum.h"
#include "domain/Identifiers.h"
#include "domain/Url.h"

namespace qv::domain {

// A TCP port from 1 to 65535; a port of 0 cannot be made.
class LoopbackPort {
 public:
  static std::optional<LoopbackPort> make(std::int64_t value);
  static std::optional<LoopbackPort> fromRaw(std::uint16_t rawValue) { return make(rawValue); }

  std::uint16_t rawValue() const { return rawValue_; }
  std::string text() const { return std::to_string(rawValue_); }

  friend bool operator==(const LoopbackPort&, const LoopbackPort&) = default;
  friend auto operator<=>(const LoopbackPort&, const LoopbackPort&) = default;

 private:
  explicit LoopbackPort(std::uint16_t rawValue) : rawValue_(rawValue) {}
  std::uint16_t rawValue_;
};

QV_ENUM(ListeningScope, loopback, anyAddress)

// One listening socket as reported to devices.
struct PreviewListener {
  LoopbackPort port;
  ListeningScope scope = ListeningScope::loopback;
  std::optional<std::string> processName;
  std::optional<ProcessID> pid;
  // Whether the server answered an HTTP probe as an HTTP server; absent when unknown.
  std::optional<bool> speaksHTTP;

  friend bool operator==(const PreviewListener&, const PreviewListener&) = default;
};

// A web link that is a page on this computer's loopback interface, or an outside page (typically a
// sign-in page) whose redirect parameter leads back to such a server.
struct LoopbackLink {
  enum class Kind : std::uint8_t { page, callback };
  Kind kind = Kind::page;
  LoopbackPort port;

  static const std::set<std::string, std::less<>>& loopbackHosts();
  static const std::set<std::string, std::less<>>& redirectParameters();

  // The loopback port an http or https URL addresses, or none.
  static std::optional<LoopbackPort> loopbackPort(const Url& url);
  static std::optional<LoopbackLink> classify(const Url& url);
  // The same URL pointed at "localhost" and `port`.
  static Url retarget(const Url& url, LoopbackPort port);

  friend bool operator==(const LoopbackLink&, const LoopbackLink&) = default;
};

// The host under which a device's browser addresses this computer's loopback servers.
namespace PreviewAddress {

inline constexpr std::string_view host = "mac.localhost";

Url url(LoopbackPort port);
// The loopback URL moved to the preview host, or none when it is not a loopback URL.
std::optional<Url> rewrite(const Url& url);
std::optional<LoopbackPort> port(const Url& url);
// "localhost:3000/docs" for a preview-host URL; query and fragment never show.
std::optional<std::string> displayText(const Url& url);

}  // namespace PreviewAddress

// Flow control of preview tunnels.
namespace PreviewFlow {

// What a device may send into a new tunnel before it must wait for credit.
inline constexpr std::int64_t window = 262144;
// The most bytes passed towards the device in one preview-data message.
inline constexpr std::int64_t chunk = 65536;
// A send budget asked for or reached by credit is cut to this.
inline constexpr std::int64_t maximumSendBudget = 4194304;
inline constexpr std::int64_t tunnelsPerConnection = 32;

}  // namespace PreviewFlow

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::LoopbackPort> {
  std::size_t operator()(const qv::domain::LoopbackPort& port) const noexcept { return port.rawValue(); }
};
