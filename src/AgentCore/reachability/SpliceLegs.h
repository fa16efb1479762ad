// The legs of a relay splice: a connected UDP flow (to the node's datagram entry or to this computer's own
// listener on loopback), the node sender that the loopback side hands datagrams to, and the traffic marks
// both directions leave for the idle check. Datagrams move in the flows' own receive handlers, never
// through the bridge.
#pragma once

#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/paths/RelayStreamLeg.h"

namespace qv::agent {

// A UDP socket connected to one peer. Sends never wait and may come from any thread; receiving runs one
// datagram at a time on the flow's strand.
class UdpFlow : public std::enable_shared_from_this<UdpFlow> {
 public:
  using Strand = asio::strand<concurrency::Executor>;
  // Takes one datagram; false ends the receiving.
  using OnDatagram = std::function<bool(std::span<const std::uint8_t>)>;
  // The error that ended the receiving; not called when the flow was closed.
  using OnEnd = std::function<void(std::error_code)>;

  static std::expected<std::shared_ptr<UdpFlow>, std::error_code> connect(const Strand& strand,
                                                                         const asio::ip::udp::endpoint& to);
  ~UdpFlow();

  // True when the system took the datagram; false when it was dropped (closed, full buffer, error).
  bool send(std::span<const std::uint8_t> datagram);
  // The path's largest datagram (its MTU less the IP and UDP headers), when the system knows it.
  std::optional<std::size_t> maximumDatagramSize() const;
  std::uint16_t localPort() const { return localPort_; }
  const Strand& strand() const { return strand_; }
  void receive(OnDatagram onDatagram, OnEnd onEnd);
  // Any number of times, from any thread.
  void close();

  UdpFlow(const Strand& strand, asio::ip::udp::socket socket, std::uint16_t localPort, bool v6);

 private:
  void receiveNext();

  Strand strand_;
  asio::ip::udp::socket socket_;
  // The socket's descriptor, used for sends and path queries only while the flow is open.
  const int descriptor_;
  const std::uint16_t localPort_;
  const bool v6_;
  // Guards the descriptor against sends from other threads while the strand closes it.
  mutable std::mutex mutex_;
  bool open_ = true;
  std::vector<std::uint8_t> buffer_;
  OnDatagram onDatagram_;
  OnEnd onEnd_;
};

// Where datagrams from the listener go: the node's datagram flow, a stream leg, or nowhere while no node
// leg is usable. Read from the loopback flow's handler, replaced by the bridge.
class NodeSender {
 public:
  using Target = std::variant<std::shared_ptr<UdpFlow>, std::shared_ptr<transport::RelayStreamLeg>>;

  // False when there is no target or the target dropped the datagram.
  bool send(std::span<const std::uint8_t> datagram) const;
  std::optional<std::size_t> maximumDatagramSize() const;
  void setTarget(std::optional<Target> target);

 private:
  std::optional<Target> current() const;

  mutable std::mutex mutex_;
  std::optional<Target> target_;
};

// What the forwarding on both legs tells the bridge's checks and notes, without passing through it.
struct SpliceTraffic {
  // Set by every forwarded datagram; the idle check takes it.
  std::atomic<bool> sawTraffic{false};
  std::atomic<bool> sawAnyTraffic{false};
  std::atomic<bool> notedOversized{false};

  // True for the first forwarded datagram of the splice.
  bool mark() {
    sawTraffic.store(true, std::memory_order_relaxed);
    return !sawAnyTraffic.exchange(true, std::memory_order_acq_rel);
  }
};

}  // namespace qv::agent
