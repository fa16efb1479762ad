// Carries one TCP connection between a device and a loopback server with credit-based flow control in
// both directions, half-closes each way, and a clean, overrun or reset end.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "PreviewService/LoopbackConnection.h"
#include "core/Bytes.h"
#include "core/Variant.h"

namespace qv::preview {

namespace LoopbackTunnelEventCase {
// Server bytes: never empty, at most one chunk.
struct data {
  qv::Bytes bytes;
  friend bool operator==(const data&, const data&) = default;
};
// The device may send this many more bytes.
struct credit {
  std::int64_t bytes = 0;
  friend bool operator==(const credit&, const credit&) = default;
};
// The server ended its side; no data follows.
QV_UNIT_CASE(halfClose)
}  // namespace LoopbackTunnelEventCase

using LoopbackTunnelEvent = std::variant<LoopbackTunnelEventCase::data, LoopbackTunnelEventCase::credit,
                                         LoopbackTunnelEventCase::halfClose>;

enum class LoopbackTunnelFault { windowExceeded, reset };

class LoopbackTunnel final : public concurrency::Actor, public std::enable_shared_from_this<LoopbackTunnel> {
 public:
  // The next event; none once the tunnel ended normally, the fault once it ended with one.
  using Next = std::expected<std::optional<LoopbackTunnelEvent>, LoopbackTunnelFault>;

  static constexpr std::int64_t maximumSendBudget = 4 * 1024 * 1024;
  static constexpr std::int64_t standardWindow = 256 * 1024;
  static constexpr std::int64_t standardChunk = 64 * 1024;
  // Server bytes read and not yet taken by the consumer, in chunks: a consumer that does not take holds
  // the server back whatever the device credits.
  static constexpr std::int64_t unreadChunks = 4;

  // Written bytes credited back in one event while data keeps coming: max(1, min(window - chunk, window /
  // 4)).
  static std::int64_t creditThreshold(std::int64_t window, std::int64_t chunk);

  // `sendBudget` is clamped to 0...maximumSendBudget. Nothing runs until start().
  static std::shared_ptr<LoopbackTunnel> make(const concurrency::Executor& executor,
                                              std::shared_ptr<LoopbackStream> stream, std::int64_t sendBudget,
                                              std::int64_t window = standardWindow,
                                              std::int64_t chunk = standardChunk);
  LoopbackTunnel(concurrency::Badge<LoopbackTunnel>, const concurrency::Executor& executor,
                 std::shared_ptr<LoopbackStream> stream, std::int64_t sendBudget, std::int64_t window,
                 std::int64_t chunk);
  ~LoopbackTunnel();

  // Starts the two pumps once.
  concurrency::Async<void> start();
  // Device bytes for the server. More than the window allows ends the tunnel with windowExceeded. Ignored
  // after the device's half-close or the end.
  concurrency::Async<std::expected<void, LoopbackTunnelFault>> deliver(qv::Bytes bytes);
  // Credits below 1 are ignored; the budget stops at maximumSendBudget.
  concurrency::Async<void> credit(std::int64_t bytes);
  // The device half-closed: what is pending is written, then the server is told.
  concurrency::Async<void> finishClient();
  // Ends the tunnel without a fault.
  concurrency::Async<void> close();
  // For the one consumer; waits for the next event.
  concurrency::Async<Next> next();

  concurrency::Async<std::int64_t> pendingBytes();
  concurrency::Async<bool> isClosed();

 private:
  void startOnStrand();
  std::expected<void, LoopbackTunnelFault> deliverOnStrand(qv::Bytes bytes);
  void creditOnStrand(std::int64_t bytes);
  void finishClientOnStrand();
  void closeOnStrand();
  concurrency::Async<Next> nextOnStrand();
  std::int64_t pendingBytesOnStrand() const;
  bool isClosedOnStrand() const { return closed_; }

  static concurrency::Async<void> runReader(std::shared_ptr<LoopbackTunnel> self);
  static concurrency::Async<void> runWriter(std::shared_ptr<LoopbackTunnel> self);
  concurrency::Async<std::int64_t> nextAllowance();
  concurrency::Async<std::optional<qv::Bytes>> nextPending();
  void noteWritten(std::int64_t count);
  void emit(LoopbackTunnelEvent event);
  // Sets closed with how the events end, and releases the connection, the waiters and the pumps.
  void end(std::optional<LoopbackTunnelFault> fault);
  static void wake(std::optional<concurrency::Waiter<void>>& waiter);

  std::shared_ptr<LoopbackStream> stream_;
  const std::int64_t grantedWindow_;
  const std::int64_t chunk_;
  const std::int64_t creditThreshold_;
  std::int64_t outstanding_ = 0;
  std::int64_t uncredited_ = 0;
  std::deque<qv::Bytes> pending_;
  std::int64_t sendBudget_;
  bool clientFinished_ = false;
  bool serverFinished_ = false;
  bool finSent_ = false;
  bool closed_ = false;
  std::optional<LoopbackTunnelFault> fault_;
  std::deque<LoopbackTunnelEvent> outbox_;
  std::int64_t unreadBytes_ = 0;
  std::optional<concurrency::Waiter<void>> budgetWaiter_;
  std::optional<concurrency::Waiter<void>> pendingWaiter_;
  std::optional<concurrency::Waiter<void>> eventWaiter_;
  std::optional<concurrency::TaskHandle> reader_;
  std::optional<concurrency::TaskHandle> writer_;
};

}  // namespace qv::preview
