// A relay leg over TCP: a staggered race between a reservation's relay entries, the token bound on the
// first connection that is ready, then length-framed datagrams both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "TransportKit/LinkVocabulary.h"
#include "TransportKit/paths/RelayPacket.h"
#include "core/Bytes.h"

namespace qv::transport {

namespace relay_stream_failure {
// Every entry failed, or the waiting task was cancelled.
struct Unreachable {
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
// The node closed the stream, or sent something other than the answer, before answering.
struct ClosedBeforeAnswer {
  friend bool operator==(const ClosedBeforeAnswer&, const ClosedBeforeAnswer&) = default;
};
struct Refused {
  RelayBindCode code = RelayBindCode::unknownToken;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct MalformedEntry {
  friend bool operator==(const MalformedEntry&, const MalformedEntry&) = default;
};
}  // namespace relay_stream_failure

using RelayStreamFailure = std::variant<relay_stream_failure::Unreachable, relay_stream_failure::TimedOut,
                                        relay_stream_failure::ClosedBeforeAnswer,
                                        relay_stream_failure::Refused, relay_stream_failure::MalformedEntry>;

class RelayStreamLeg;
using RelayStreamResult = std::expected<std::shared_ptr<RelayStreamLeg>, RelayStreamFailure>;

class RelayStreamLeg {
 public:
  static constexpr std::size_t maxDatagram = 1500;
  static constexpr std::chrono::milliseconds defaultStagger{250};
  static constexpr std::chrono::seconds defaultDeadline{4};
  static constexpr std::size_t readSize = 65536;
  // A consumer that falls behind loses the oldest datagrams beyond these.
  static constexpr std::int64_t keptDatagrams = 1024;

  // Entries are tried in order, one more every `stagger`; the deadline covers the race and the answer,
  // on the boot clock. A stop on `token` while waiting gives `Unreachable`.
  static concurrency::Async<RelayStreamResult> connect(const concurrency::Executor& executor,
                                                       std::vector<RelayAddress> entries, RelayToken token,
                                                       std::chrono::nanoseconds stagger = defaultStagger,
                                                       std::chrono::nanoseconds deadline = defaultDeadline,
                                                       concurrency::CancelToken cancel = {});

  virtual ~RelayStreamLeg() = default;

  virtual const RelayAddress& entry() const = 0;
  virtual const RelayToken& token() const = 0;
  // The datagrams received; one consumer, taken once. Ends when the stream ends or the leg is closed.
  virtual concurrency::AsyncStream<qv::Bytes> datagrams() = 0;
  // Never waits. False when the datagram is longer than maxDatagram and was dropped.
  virtual bool send(qv::Bytes datagram) = 0;
  // Closes the connection and ends the datagrams; any number of times, from any thread.
  virtual void close() = 0;
  virtual std::int64_t droppedCount() const = 0;
  virtual LinkRoute route() const = 0;
};

}  // namespace qv::transport
