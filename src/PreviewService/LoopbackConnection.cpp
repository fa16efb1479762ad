// Loopback connections over asio TCP: each stream owns its socket on a strand, so one receive and one
// send may be outstanding while close() is queued from anywhere.
#include "PreviewService/LoopbackConnection.h"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

#include <algorithm>

#include "Concurrency/Actor.h"

namespace qv::preview {

using concurrency::Async;

namespace {

LoopbackStreamFailure failure(const std::error_code& error) {
  return error == asio::error::operation_aborted ? LoopbackStreamFailure::cancelled
                                                 : LoopbackStreamFailure::reset;
}

class AsioLoopbackStream final : public LoopbackStream,
                                 public concurrency::Actor,
                                 public std::enable_shared_from_this<AsioLoopbackStream> {
 public:
  AsioLoopbackStream(concurrency::Badge<AsioLoopbackStream>, const concurrency::Executor& executor)
      : Actor(executor), socket_(strand()) {}

  Async<bool> open(asio::ip::tcp::endpoint endpoint) {
    return onStrand(&AsioLoopbackStream::openOnStrand, endpoint);
  }
  Result<std::optional<qv::Bytes>> receive(std::int64_t maximum) override {
    return onStrand(&AsioLoopbackStream::receiveOnStrand, maximum);
  }
  Result<void> send(qv::Bytes bytes) override {
    return onStrand(&AsioLoopbackStream::sendOnStrand, std::move(bytes));
  }
  Async<void> finishWriting() override { return onStrand(&AsioLoopbackStream::finishOnStrand); }
  void close() override { enqueueOnStrand(&AsioLoopbackStream::closeOnStrand); }

 private:
  Async<bool> openOnStrand(asio::ip::tcp::endpoint endpoint) {
    std::error_code error;
    co_await socket_.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      std::error_code ignored;
      socket_.close(ignored);
      co_return false;
    }
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return true;
  }

  Async<std::expected<std::optional<qv::Bytes>, LoopbackStreamFailure>> receiveOnStrand(
      std::int64_t maximum) {
    // The reactor is told of the end once; a later read would wait for news that never comes.
    if (hasEnded_) co_return std::optional<qv::Bytes>{};
    // One read buffer for the stream's life: a fresh zero-filled megabyte per read cost more than the
    // bytes it carried. Each chunk handed on is a copy of what arrived.
    if (readBuffer_.empty()) readBuffer_.resize(readBufferSize);
    const auto room = static_cast<std::size_t>(std::clamp<std::int64_t>(maximum, 1, readBufferSize));
    std::error_code error;
    auto count = co_await socket_.async_read_some(asio::buffer(readBuffer_.data(), room),
                                                  asio::redirect_error(asio::use_awaitable, error));
    if (count > 0)
      co_return std::optional(qv::Bytes(std::vector<std::uint8_t>(readBuffer_.begin(),
                                                                   readBuffer_.begin() + static_cast<long>(count))));
    if (error == asio::error::eof) {
      hasEnded_ = true;
      co_return std::optional<qv::Bytes>{};
    }
    if (!error) co_return std::optional(qv::Bytes{});
    co_return std::unexpected(failure(error));
  }

  Async<std::expected<void, LoopbackStreamFailure>> sendOnStrand(qv::Bytes bytes) {
    std::error_code error;
    co_await asio::async_write(socket_, asio::buffer(bytes.data),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(failure(error));
    co_return std::expected<void, LoopbackStreamFailure>{};
  }

  Async<void> finishOnStrand() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_return;
  }

  void closeOnStrand() {
    std::error_code ignored;
    socket_.close(ignored);
  }

  static constexpr std::int64_t readBufferSize = 256 * 1024;

  asio::ip::tcp::socket socket_;
  std::vector<std::uint8_t> readBuffer_;
  bool hasEnded_ = false;
};

class AsioLoopbackConnector final : public LoopbackConnecting {
 public:
  explicit AsioLoopbackConnector(concurrency::Executor executor) : executor_(std::move(executor)) {}

  Async<std::expected<std::shared_ptr<LoopbackStream>, LoopbackConnectFailure>> connect(
      domain::LoopbackPort port) override {
    for (const auto& host : {asio::ip::address(asio::ip::address_v4::loopback()),
                             asio::ip::address(asio::ip::address_v6::loopback())}) {
      auto stream = concurrency::makeActor<AsioLoopbackStream>(executor_);
      if (co_await stream->open(asio::ip::tcp::endpoint(host, port.rawValue())))
        co_return std::shared_ptr<LoopbackStream>(std::move(stream));
    }
    co_return std::unexpected(LoopbackConnectFailure{port});
  }

 private:
  concurrency::Executor executor_;
};

}  // namespace

std::shared_ptr<LoopbackConnecting> makeLoopbackConnector(const concurrency::Executor& executor) {
  return std::make_shared<AsioLoopbackConnector>(executor);
}

}  // namespace qv::preview
