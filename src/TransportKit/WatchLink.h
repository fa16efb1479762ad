// The watch companion's requests for a link to the agent, answered exactly once, and the agent as the
// watch learns it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::transport {

using WatchMessage = std::map<std::string, qv::Bytes>;

namespace WatchLinkKey {
inline constexpr std::string_view subject = "subject";
inline constexpr std::string_view delegation = "delegation";
inline constexpr std::string_view agent = "agent";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view relayRight = "relayRight";
inline constexpr std::string_view revocation = "revoked";
inline constexpr std::string_view ask = "ask";
inline constexpr std::string_view refusal = "refused";
inline constexpr std::string_view late = "late";
}  // namespace WatchLinkKey

// One received message with its one-time reply; safe to answer from any thread.
class WatchLinkRequest {
 public:
  using Answer = std::function<void(WatchMessage)>;

  WatchLinkRequest(WatchMessage body, std::chrono::steady_clock::time_point receivedAt, Answer answer)
      : body_(std::move(body)), receivedAt_(receivedAt), answer_(std::move(answer)) {}

  const WatchMessage& body() const { return body_; }
  std::chrono::steady_clock::time_point receivedAt() const { return receivedAt_; }
  bool isAnswered() const;
  // True when this call delivered the reply; later replies of any kind do nothing.
  bool reply(WatchMessage message);
  void refuse();
  void refuseLate();

 private:
  const WatchMessage body_;
  const std::chrono::steady_clock::time_point receivedAt_;
  Answer answer_;
  mutable std::mutex mutex_;
  bool answered_ = false;
};

enum class WatchLinkFailure { unreachable, notUnderstood, timedOut };

struct WatchAgent {
  domain::DeviceID id;
  std::string displayName;
  qv::Bytes signingPublicKey;
  qv::Bytes agreementPublicKey;
  std::vector<std::string> addresses;
  std::vector<domain::RendezvousEndpoint> rendezvous;

  friend bool operator==(const WatchAgent&, const WatchAgent&) = default;
};
QV_RECORD_FIELDS(WatchAgent, qv::field("id", &WatchAgent::id), qv::field("displayName", &WatchAgent::displayName),
                 qv::field("signingPublicKey", &WatchAgent::signingPublicKey),
                 qv::field("agreementPublicKey", &WatchAgent::agreementPublicKey),
                 qv::field("addresses", &WatchAgent::addresses),
                 qv::field("rendezvous", &WatchAgent::rendezvous, qv::Presence::defaulted))
QV_CHECK_RECORD(WatchAgent, id, displayName, signingPublicKey, agreementPublicKey, addresses, rendezvous)

}  // namespace qv::transport
