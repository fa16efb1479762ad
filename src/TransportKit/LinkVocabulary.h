// What links, channels and frame sinks exchange: channel purposes and identifiers, routes, frame writes,
// the transport's error and the three interfaces Link, Channel and FrameWriting.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "core/Enum.h"
#include "core/Error.h"
#include "core/Variant.h"
#include "domain/ConnectionFailure.h"
#include "domain/Identifiers.h"
#include "TransportKit/paths/NetworkCandidate.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/PayloadCompression.h"

namespace qv::transport {

using concurrency::Async;

// Its position is its number inside a channel identifier.
QV_ENUM(ChannelPurpose, control, interactive, streaming, bulk)

inline constexpr std::array<ChannelPurpose, 4> allChannelPurposes{
    ChannelPurpose::control, ChannelPurpose::interactive, ChannelPurpose::streaming, ChannelPurpose::bulk};

constexpr int ordinal(ChannelPurpose purpose) { return static_cast<int>(purpose); }
constexpr int priority(ChannelPurpose purpose) { return 3 - ordinal(purpose); }
constexpr bool requiresBackpressure(ChannelPurpose purpose) {
  return purpose == ChannelPurpose::streaming || purpose == ChannelPurpose::bulk;
}

// The 64-bit channel identifier: sequence × 8 + purpose × 2 + initiator bit. Each side numbers its own
// channels from 0, so the two sides never choose the same identifier.
namespace ChannelIdentifier {
constexpr std::uint64_t make(std::uint64_t sequence, ChannelPurpose purpose, bool isInitiator) {
  return sequence * 8 + static_cast<std::uint64_t>(ordinal(purpose)) * 2 + (isInitiator ? 1 : 0);
}
constexpr ChannelPurpose purposeOf(std::uint64_t identifier) {
  return static_cast<ChannelPurpose>((identifier >> 1) & 0x3);
}
constexpr bool isInitiator(std::uint64_t identifier) { return (identifier & 1) != 0; }
}  // namespace ChannelIdentifier

struct LinkRoute {
  QV_NESTED_ENUM(Carrier, datagrams, stream)

  std::optional<Carrier> carrier;
  std::optional<AddressFamily> family;

  friend bool operator==(const LinkRoute&, const LinkRoute&) = default;
};

struct FrameWrite {
  wire::Frame frame;
  std::uint64_t channelID = 0;
  friend bool operator==(const FrameWrite&, const FrameWrite&) = default;
};

namespace TransportErrorCase {
QV_UNIT_CASE(closed)
QV_UNIT_CASE(channelClosed)
struct tooManyChannels {
  std::int64_t limit = 0;
  friend bool operator==(const tooManyChannels&, const tooManyChannels&) = default;
};
QV_UNIT_CASE(sendFailed)
struct frameTooLarge {
  std::int64_t size = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const frameTooLarge&, const frameTooLarge&) = default;
};
QV_UNIT_CASE(pathLost)
QV_UNIT_CASE(connectTimedOut)
QV_UNIT_CASE(networkingUnavailable)
}  // namespace TransportErrorCase

using TransportError =
    std::variant<TransportErrorCase::closed, TransportErrorCase::channelClosed, TransportErrorCase::tooManyChannels,
                 TransportErrorCase::sendFailed, TransportErrorCase::frameTooLarge, TransportErrorCase::pathLost,
                 TransportErrorCase::connectTimedOut, TransportErrorCase::networkingUnavailable>;

qv::ErrorInfo errorInfo(const TransportError& error);

// What fails a send: the transport's own error, or the connection's (its description).
struct SendFailure {
  std::variant<TransportError, std::string> reason;
  friend bool operator==(const SendFailure&, const SendFailure&) = default;
};
inline SendFailure failure(TransportError error) { return SendFailure{std::move(error)}; }

using SendResult = std::expected<void, SendFailure>;

// Why a channel's inbound frames ended early: its link closed, or a compressed frame did not inflate.
using InboundFailure = std::variant<TransportError, wire::PayloadCompressionFailure>;

// The bytes a link lets its peer's frames hold in this process, shared by its channels from any thread.
class InboundBudget {
 public:
  virtual ~InboundBudget() = default;
  // At once, past the limit if need be: the link stops reading while the budget is spent instead.
  virtual void add(std::int64_t bytes) = 0;
  virtual void release(std::int64_t bytes) = 0;
  // Waits while the budget is spent (or until the link ends), then takes `bytes` more.
  virtual Async<void> take(std::int64_t bytes) = 0;
};

// A received frame's share of its link's budget: held while the frame waits for its reader and while it
// is handled, given back when the charge is dropped. Frames of a link without a budget carry none.
class FrameCharge {
 public:
  FrameCharge() = default;
  FrameCharge(std::shared_ptr<InboundBudget> budget, std::int64_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  FrameCharge(FrameCharge&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  FrameCharge& operator=(FrameCharge&& other) noexcept;
  FrameCharge(const FrameCharge&) = delete;
  FrameCharge& operator=(const FrameCharge&) = delete;
  ~FrameCharge() { settle(0); }

  std::int64_t bytes() const { return bytes_; }
  // Waits for room in the budget, then holds `bytes` more.
  Async<void> grow(std::int64_t bytes);
  // Holds `bytes` from now on, giving back the rest.
  void settle(std::int64_t bytes);

  // What a frame costs while it is held: its record on the link and its own bookkeeping, and its payload.
  static std::int64_t of(const wire::Frame& frame);

 private:
  std::shared_ptr<InboundBudget> budget_;
  std::int64_t bytes_ = 0;
};

// The frames a peer sent on one channel, in arrival order. Copies read the same frames; one reader at a
// time. next() gives a frame, nothing at the end, or the failure that ended the frames. nextCharged()
// gives the frame with its charge, so a reader that handles frames later keeps them in the budget.
class FrameInbound {
 public:
  struct Charged {
    wire::Frame frame;
    FrameCharge charge;
  };
  using Result = std::expected<std::optional<wire::Frame>, InboundFailure>;
  using ChargedResult = std::expected<std::optional<Charged>, InboundFailure>;

  class Source {
   public:
    virtual ~Source() = default;
    virtual Async<ChargedResult> next(concurrency::CancelToken token) = 0;
  };

  explicit FrameInbound(std::shared_ptr<Source> source) : source_(std::move(source)) {}

  Async<Result> next(concurrency::CancelToken token = {}) const;
  Async<ChargedResult> nextCharged(concurrency::CancelToken token = {}) const {
    return source_->next(std::move(token));
  }

 private:
  static Async<Result> uncharged(std::shared_ptr<Source> source, concurrency::CancelToken token);
  std::shared_ptr<Source> source_;
};

// A frame sink at some level of a link's outgoing chain.
class FrameWriting {
 public:
  virtual ~FrameWriting() = default;
  virtual Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) = 0;
  // The frames in order as one unit; an empty list succeeds at once.
  virtual Async<SendResult> write(std::vector<FrameWrite> writes) = 0;
};

class Channel {
 public:
  virtual ~Channel() = default;
  virtual ChannelPurpose purpose() const = 0;
  virtual FrameInbound inbound() const = 0;
  // Returns once the frame was handed to the link's transport.
  virtual Async<SendResult> send(wire::Frame frame) = 0;
  // The frames in order, each with its outcome, returning once all of them were handed on. A link takes
  // them together, so ready frames share the trip down the chain and the connection's flush; this one
  // sends them one after another.
  virtual Async<std::vector<SendResult>> sendAll(std::vector<wire::Frame> frames);
  // Closes this side only: the inbound frames end, later sends fail, later frames are dropped.
  virtual Async<void> close() = 0;
};

class Link {
 public:
  virtual ~Link() = default;
  virtual domain::DeviceID remoteDevice() const = 0;
  // The routes the link runs on as they become known; one stream per link, taken once.
  virtual concurrency::AsyncStream<domain::NetworkPath> path() = 0;
  virtual wire::ProtocolLimits limits() const = 0;
  virtual Async<std::expected<std::shared_ptr<Channel>, TransportError>> openChannel(ChannelPurpose purpose) = 0;
  virtual Async<void> close() = 0;
  virtual Async<std::optional<std::string>> lossReason() { co_return std::nullopt; }
  virtual Async<LinkRoute> route() { co_return LinkRoute{}; }
};

}  // namespace qv::transport
