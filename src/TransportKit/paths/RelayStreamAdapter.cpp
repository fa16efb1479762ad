// The loopback socket, its receive loop and the pump from the leg, all on one strand. Only the first
// local sender is ever served.
#include "TransportKit/paths/RelayStreamAdapter.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <optional>
#include <stop_token>
#include <vector>

namespace qv::transport {

namespace {

using udp = asio::ip::udp;
using Strand = asio::strand<concurrency::Executor>;

class LoopbackAdapter final : public RelayStreamAdapter,
                              public std::enable_shared_from_this<LoopbackAdapter> {
 public:
  LoopbackAdapter(Strand strand, udp::socket socket, std::uint16_t port, std::shared_ptr<RelayStreamLeg> leg)
      : strand_(std::move(strand)),
        socket_(std::move(socket)),
        leg_(std::move(leg)),
        port_(port),
        buffer_(65536) {}

  void start() {
    auto datagrams = leg_->datagrams();
    asio::co_spawn(strand_, pump(shared_from_this(), std::move(datagrams), stop_.get_token()),
                   asio::detached);
    asio::post(strand_, [self = shared_from_this()] { self->receive(); });
  }

  std::uint16_t port() const override { return port_; }
  const std::shared_ptr<RelayStreamLeg>& leg() const override { return leg_; }

  void close() override {
    asio::post(strand_, [self = shared_from_this()] { self->end(); });
  }

 private:
  static concurrency::Async<void> pump(std::shared_ptr<LoopbackAdapter> self,
                                       concurrency::AsyncStream<qv::Bytes> datagrams, std::stop_token stop) {
    while (true) {
      auto datagram = co_await datagrams.next(stop);
      if (!datagram) break;
      self->deliver(std::move(*datagram));
    }
    self->end();
  }

  // A datagram from the leg before any local sender is lost, not kept.
  void deliver(qv::Bytes datagram) {
    if (ended_ || !local_) return;
    auto held = std::make_shared<qv::Bytes>(std::move(datagram));
    socket_.async_send_to(asio::buffer(held->data), *local_, [held](const std::error_code&, std::size_t) {});
  }

  void receive() {
    if (ended_) return;
    socket_.async_receive_from(asio::buffer(buffer_), sender_,
                               [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 self->onDatagram(error, count);
                               });
  }

  void onDatagram(const std::error_code& error, std::size_t count) {
    if (ended_) return;
    if (!error) {
      if (!local_) local_ = sender_;
      if (sender_ == *local_ && count > 0) leg_->send(qv::Bytes(std::span(buffer_.data(), count)));
    }
    // A receive error on a datagram socket is about one datagram (an ICMP report); reading goes on.
    receive();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    std::error_code ignored;
    socket_.close(ignored);
    stop_.request_stop();
    leg_->close();
  }

  Strand strand_;
  udp::socket socket_;
  std::shared_ptr<RelayStreamLeg> leg_;
  const std::uint16_t port_;
  std::vector<std::uint8_t> buffer_;
  udp::endpoint sender_;
  std::optional<udp::endpoint> local_;
  std::stop_source stop_;
  bool ended_ = false;
};

}  // namespace

concurrency::Async<RelayStreamAdapterResult> RelayStreamAdapter::open(const concurrency::Executor& executor,
                                                                      std::shared_ptr<RelayStreamLeg> leg) {
  auto strand = asio::make_strand(executor);
  udp::socket socket(strand);
  std::error_code error;
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), error);
  const auto bound = error ? udp::endpoint() : socket.local_endpoint(error);
  if (error || bound.port() == 0) co_return std::unexpected(RelayStreamAdapterFailure::loopbackUnavailable);
  auto adapter =
      std::make_shared<LoopbackAdapter>(std::move(strand), std::move(socket), bound.port(), std::move(leg));
  adapter->start();
  co_return adapter;
}

}  // namespace qv::transport
