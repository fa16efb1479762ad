// Connected UDP flows and the node sender of a relay splice.
#include "AgentCore/reachability/SpliceLegs.h"

#include <asio/post.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

namespace qv::agent {

namespace {

constexpr std::size_t ipv4Headers = 20 + 8;
constexpr std::size_t ipv6Headers = 40 + 8;

}  // namespace

UdpFlow::UdpFlow(const Strand& strand, asio::ip::udp::socket socket, std::uint16_t localPort, bool v6)
    : strand_(strand), socket_(std::move(socket)), descriptor_(socket_.native_handle()), localPort_(localPort), v6_(v6), buffer_(65536) {}

UdpFlow::~UdpFlow() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::expected<std::shared_ptr<UdpFlow>, std::error_code> UdpFlow::connect(const Strand& strand,
                                                                         const asio::ip::udp::endpoint& to) {
  asio::ip::udp::socket socket(strand);
  std::error_code error;
  socket.open(to.protocol(), error);
  if (!error) socket.connect(to, error);
  if (!error) socket.non_blocking(true, error);
  const auto local = error ? asio::ip::udp::endpoint() : socket.local_endpoint(error);
  if (error) return std::unexpected(error);
  return std::make_shared<UdpFlow>(strand, std::move(socket), local.port(), to.address().is_v6());
}

bool UdpFlow::send(std::span<const std::uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  return ::send(descriptor_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

std::optional<std::size_t> UdpFlow::maximumDatagramSize() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  int mtu = 0;
  socklen_t length = sizeof mtu;
  const auto found = v6_ ? ::getsockopt(descriptor_, IPPROTO_IPV6, IPV6_MTU, &mtu, &length)
                         : ::getsockopt(descriptor_, IPPROTO_IP, IP_MTU, &mtu, &length);
  const auto headers = v6_ ? ipv6Headers : ipv4Headers;
  if (found != 0 || mtu <= static_cast<int>(headers)) return std::nullopt;
  return static_cast<std::size_t>(mtu) - headers;
}

void UdpFlow::receive(OnDatagram onDatagram, OnEnd onEnd) {
  asio::post(strand_, [self = shared_from_this(), onDatagram = std::move(onDatagram), onEnd = std::move(onEnd)]() mutable {
    self->onDatagram_ = std::move(onDatagram);
    self->onEnd_ = std::move(onEnd);
    self->receiveNext();
  });
}

void UdpFlow::receiveNext() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
  }
  socket_.async_receive(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& error,
                                                                           std::size_t count) {
    {
      std::lock_guard lock(self->mutex_);
      if (!self->open_) return;
    }
    // A refused send comes back as an error of the next receive; it says nothing about later datagrams.
    if (error == asio::error::connection_refused) {
      self->receiveNext();
      return;
    }
    if (error) {
      if (self->onEnd_) self->onEnd_(error);
      return;
    }
    if (count == 0 || self->onDatagram_(std::span(self->buffer_.data(), count))) self->receiveNext();
  });
}

void UdpFlow::close() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
  }
  asio::post(strand_, [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    std::error_code ignored;
    self->socket_.close(ignored);
    self->onDatagram_ = nullptr;
    self->onEnd_ = nullptr;
  });
}

std::optional<NodeSender::Target> NodeSender::current() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void NodeSender::setTarget(std::optional<Target> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

bool NodeSender::send(std::span<const std::uint8_t> datagram) const {
  const auto target = current();
  if (!target) return false;
  if (const auto* flow = std::get_if<std::shared_ptr<UdpFlow>>(&*target)) return (*flow)->send(datagram);
  return std::get<std::shared_ptr<transport::RelayStreamLeg>>(*target)->send(
      qv::Bytes(std::vector<std::uint8_t>(datagram.begin(), datagram.end())));
}

std::optional<std::size_t> NodeSender::maximumDatagramSize() const {
  const auto target = current();
  if (!target) return std::nullopt;
  if (const auto* flow = std::get_if<std::shared_ptr<UdpFlow>>(&*target)) return (*flow)->maximumDatagramSize();
  return transport::RelayStreamLeg::maxDatagram;
}

}  // namespace qv::agent
