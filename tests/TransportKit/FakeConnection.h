// A scripted connection under a link: the test decides its states, its viability and what arrives, and
// reads what the link sent.
#pragma once

#include <atomic>
#include <mutex>

#include "Concurrency/AsyncStream.h"
#include "TransportKit/LinkConnection.h"

namespace qv::transport::testing {

class FakeConnection final : public LinkConnection {
 public:
  FakeConnection() {
    auto [stream, continuation] = concurrency::AsyncStream<std::expected<qv::Bytes, ConnectionFailure>>::makeStream();
    received_.emplace(std::move(stream));
    feed_.emplace(continuation);
  }

  void setStateHandler(std::function<void(ConnectionState)> handler) override {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setViabilityHandler(std::function<void(bool)> handler) override {
    std::lock_guard lock(mutex_);
    viabilityHandler_ = std::move(handler);
  }
  void start() override {
    std::function<void(ConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      if (readyOnStart) handler = stateHandler_;
    }
    if (handler) handler(ConnectionStateCase::ready{});
  }

  bool readyOnStart = true;
  void cancel() override {
    std::function<void(ConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      handler = stateHandler_;
    }
    feed_->finish();
    if (handler) handler(ConnectionStateCase::cancelled{});
  }

  concurrency::Async<std::expected<qv::Bytes, ConnectionFailure>> receive(std::size_t) override {
    ++receives_;
    auto next = co_await received_->next();
    co_return next.value_or(qv::Bytes{});
  }
  concurrency::Async<std::expected<void, ConnectionFailure>> send(qv::Bytes bytes) override {
    std::lock_guard lock(mutex_);
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    co_return std::expected<void, ConnectionFailure>();
  }
  std::optional<qv::Bytes> peerPublicKey() const override { return std::nullopt; }
  std::optional<SocketAddress> remoteAddress() const override {
    std::lock_guard lock(mutex_);
    return remote_;
  }
  std::optional<SocketAddress> localAddress() const override {
    std::lock_guard lock(mutex_);
    return local_;
  }
  Carrier carrier() const override { return Carrier::datagrams; }

  // Test side.
  void report(ConnectionState state) {
    std::function<void(ConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = stateHandler_;
    }
    handler(std::move(state));
  }
  void reportViability(bool viable) {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = viabilityHandler_;
    }
    handler(viable);
  }
  void deliver(std::vector<std::uint8_t> bytes) { feed_->yield(qv::Bytes(std::move(bytes))); }
  void endStream() { feed_->yield(qv::Bytes{}); }
  void failReceive(ConnectionFailure failure) { feed_->yield(std::unexpected(failure)); }
  void setLocal(SocketAddress address) {
    std::lock_guard lock(mutex_);
    local_ = std::move(address);
  }
  void setRemote(SocketAddress address) {
    std::lock_guard lock(mutex_);
    remote_ = std::move(address);
  }
  std::vector<std::uint8_t> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // How often the link asked for bytes.
  int receives() const { return receives_.load(); }
  bool wasCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> receives_{0};
  std::function<void(ConnectionState)> stateHandler_;
  std::function<void(bool)> viabilityHandler_;
  bool started_ = false;
  bool cancelled_ = false;
  std::optional<SocketAddress> remote_;
  std::optional<SocketAddress> local_;
  std::vector<std::uint8_t> sent_;
  std::optional<concurrency::AsyncStream<std::expected<qv::Bytes, ConnectionFailure>>> received_;
  std::optional<concurrency::AsyncStream<std::expected<qv::Bytes, ConnectionFailure>>::Continuation> feed_;
};

}  // namespace qv::transport::testing
