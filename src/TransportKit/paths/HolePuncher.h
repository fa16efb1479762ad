// Punch packets from the listener's port towards a device's candidates, in rounds, so that the NATs and
// firewalls on the way let the device's own attempts through; and the report of what left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/paths/NetworkCandidate.h"
#include "core/Bytes.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::transport {

namespace quic {
class QuicListener;
}

// Raw values are the case names; the reachability layer logs them as they stand.
QV_ENUM(PunchRefusal, noCandidates, endpointDependentMapping, noRoute, ipv6FromListener)

struct PunchPlan {
  // The pause between the end of one round and the start of the next.
  std::chrono::nanoseconds interval{0};
  std::int64_t rounds = 0;

  static PunchPlan standard() { return PunchPlan{std::chrono::milliseconds(40), 8}; }
  friend bool operator==(const PunchPlan&, const PunchPlan&) = default;
};

struct PunchPacket {
  static constexpr std::size_t length = 8;
  static constexpr std::uint8_t magic[4] = {0x00, 0x52, 0x44, 0x50};
  static constexpr std::uint8_t version = 1;
  static constexpr std::uint8_t kind = 1;

  std::uint16_t sequence = 0;

  qv::Bytes bytes() const;
  // None for anything but exactly one well-formed packet.
  static std::optional<PunchPacket> parse(const qv::Bytes& bytes);
  friend bool operator==(const PunchPacket&, const PunchPacket&) = default;
};

struct PunchReport {
  std::int64_t sent = 0;
  std::int64_t rounds = 0;
  std::vector<NetworkCandidate> targets;
  // Absent once a round found a route.
  std::optional<PunchRefusal> refusal;
  std::chrono::nanoseconds elapsed{0};
  // The first error of socket work, kept only when nothing at all was sent.
  std::optional<std::int32_t> firstErrno;

  bool didSend() const { return sent > 0; }
  friend bool operator==(const PunchReport&, const PunchReport&) = default;
};

// Where punch packets leave from. The listener's own socket: on this system a second socket on the
// listener's port either cannot bind or, once both allow sharing, takes the datagrams meant for the listener.
struct PunchSource {
  std::uint16_t port = 0;
  // Sends one datagram; 0, or the system's error number.
  std::function<concurrency::Async<int>(SocketAddress to, qv::Bytes datagram)> send;

  static PunchSource of(std::shared_ptr<quic::QuicListener> listener);
};

struct PunchRound {
  std::int64_t sent = 0;
  bool routeFound = false;
  std::optional<std::int32_t> firstErrno;
  friend bool operator==(const PunchRound&, const PunchRound&) = default;
};

class HolePuncher {
 public:
  // None for a negative round count.
  static std::optional<HolePuncher> make(PunchPlan plan);
  static HolePuncher standard() { return HolePuncher(PunchPlan::standard()); }
  const PunchPlan& plan() const { return plan_; }

  // Never fails: every problem ends up in the report. A stop on `token` is honoured before each round and
  // during each pause; a round that has started runs to its end.
  concurrency::Async<PunchReport> punch(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                        PunchSource source, std::vector<NetworkCandidate> toward,
                                        AddressMapping mapping, concurrency::CancelToken token = {}) const;
  // One round: a packet carrying `round` to every target the system has a route to from `source`'s port.
  static concurrency::Async<PunchRound> send(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                             std::uint16_t round, const PunchSource& source,
                                             std::vector<NetworkCandidate> targets);

  friend bool operator==(const HolePuncher&, const HolePuncher&) = default;

 private:
  explicit HolePuncher(PunchPlan plan) : plan_(plan) {}
  static concurrency::Async<PunchReport> punchWith(PunchPlan plan,
                                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                   PunchSource source, std::vector<NetworkCandidate> toward,
                                                   AddressMapping mapping, concurrency::CancelToken token);
  PunchPlan plan_;
};

}  // namespace qv::transport
