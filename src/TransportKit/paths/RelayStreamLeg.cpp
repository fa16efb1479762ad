// The race, the bind answer and the bound leg, all on one strand per race: the winning socket keeps it.
// Waits run on the boot clock, so a sleep of the computer counts against the deadline.
#include "TransportKit/paths/RelayStreamLeg.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <deque>
#include <mutex>

#include "TransportKit/SuspendClock.h"
#include "core/Error.h"

namespace qv::transport {

namespace {

using tcp = asio::ip::tcp;
using Strand = asio::strand<concurrency::Executor>;
namespace streamFailure = relay_stream_failure;

struct Winner {
  std::shared_ptr<tcp::socket> socket;
  std::size_t entry = 0;
};
// Behind a pointer: g++ 12 misreads the copies of an expected holding the struct itself.
using RaceResult = std::expected<std::shared_ptr<const Winner>, RelayStreamFailure>;

void closeQuietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.close(ignored);
}

// One race: every member belongs to the strand.
class ConnectRace : public std::enable_shared_from_this<ConnectRace> {
 public:
  ConnectRace(Strand strand, std::vector<RelayAddress> entries)
      : strand_(std::move(strand)), entries_(std::move(entries)), resolver_(strand_) {}

  static concurrency::Async<RaceResult> first(const concurrency::Executor& executor,
                                              std::vector<RelayAddress> entries,
                                              std::chrono::nanoseconds stagger,
                                              std::chrono::nanoseconds deadline,
                                              concurrency::CancelToken cancel) {
    auto race = std::make_shared<ConnectRace>(asio::make_strand(executor), std::move(entries));
    asio::co_spawn(race->strand_, launcher(race, stagger, race->timers_.get_token()), asio::detached);
    asio::co_spawn(race->strand_, deadlineTimer(race, deadline, race->timers_.get_token()), asio::detached);
    auto onCancel = [race] { race->post(RaceResult(std::unexpected(streamFailure::Unreachable{}))); };
    std::stop_callback<decltype(onCancel)> hook(cancel, onCancel);
    auto park = [race](concurrency::Waiter<RaceResult> waiter) { race->install(std::move(waiter)); };
    auto here = co_await asio::this_coro::executor;
    RaceResult result = co_await concurrency::suspend<RaceResult>(here, std::move(park));
    race->timers_.request_stop();
    co_return result;
  }

  const Strand& strand() const { return strand_; }

 private:
  static concurrency::Async<void> launcher(std::shared_ptr<ConnectRace> race,
                                           std::chrono::nanoseconds stagger, concurrency::CancelToken stop) {
    for (std::size_t index = 0; index < race->entries_.size(); ++index) {
      if (index > 0) {
        const bool full = co_await sleepCountingSuspend(stagger, stop);
        if (!full) co_return;
      }
      if (!race->launch(index)) co_return;
    }
  }

  static concurrency::Async<void> deadlineTimer(std::shared_ptr<ConnectRace> race,
                                                std::chrono::nanoseconds deadline,
                                                concurrency::CancelToken stop) {
    const bool full = co_await sleepCountingSuspend(deadline, stop);
    if (full) race->decide(RaceResult(std::unexpected(streamFailure::TimedOut{})));
  }

  void post(RaceResult result) {
    asio::post(strand_, [self = shared_from_this(), result = std::move(result)]() mutable {
      self->decide(std::move(result));
    });
  }

  void install(concurrency::Waiter<RaceResult> waiter) {
    asio::post(strand_, [self = shared_from_this(), waiter = std::move(waiter)]() mutable {
      if (self->early) {
        auto result = std::move(*self->early);
        self->early.reset();
        waiter.resume(std::move(result));
      } else {
        self->waiter_ = std::move(waiter);
      }
    });
  }

  // False once the race is decided: later entries are never started.
  bool launch(std::size_t index) {
    if (decided_) return false;
    auto socket = std::make_shared<tcp::socket>(strand_);
    sockets_.push_back(socket);
    const auto& entry = entries_[index];
    std::error_code error;
    const auto address = asio::ip::make_address(entry.host, error);
    auto connected = [self = shared_from_this(), socket, index](const std::error_code& failed, auto&&...) {
      self->onConnected(socket, index, failed);
    };
    if (!error) {
      socket->async_connect(tcp::endpoint(address, entry.port), std::move(connected));
      return true;
    }
    // A name: resolved here, every address tried in turn.
    resolver_.async_resolve(
        entry.host, std::to_string(entry.port),
        [socket, connected](const std::error_code& failed, tcp::resolver::results_type found) {
          if (failed) return connected(failed);
          asio::async_connect(*socket, found, connected);
        });
    return true;
  }

  void onConnected(const std::shared_ptr<tcp::socket>& socket, std::size_t index,
                   const std::error_code& error) {
    if (error) {
      closeQuietly(*socket);
      if (++failed_ == entries_.size()) decide(RaceResult(std::unexpected(streamFailure::Unreachable{})));
      return;
    }
    std::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    decide(std::make_shared<const Winner>(Winner{socket, index}));
  }

  void decide(RaceResult result) {
    if (decided_) {
      if (result) closeQuietly(*(*result)->socket);  // a late winner
      return;
    }
    decided_ = true;
    timers_.request_stop();
    for (const auto& socket : sockets_)
      if (!result || socket != (*result)->socket) closeQuietly(*socket);
    resolver_.cancel();
    if (waiter_.isArmed()) {
      waiter_.resume(std::move(result));
    } else {
      early = std::move(result);
    }
  }

  Strand strand_;
  std::vector<RelayAddress> entries_;
  tcp::resolver resolver_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::size_t failed_ = 0;
  bool decided_ = false;
  concurrency::Waiter<RaceResult> waiter_;
  std::optional<RaceResult> early;
  std::stop_source timers_;
};

struct Answer {
  RelayBindCode code = RelayBindCode::accepted;
  std::vector<std::uint8_t> rest;
  std::optional<AddressFamily> family;
};

std::optional<AddressFamily> remoteFamily(const tcp::socket& socket) {
  std::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  const auto address = remote.address();
  return address.is_v4() || address.to_v6().is_v4_mapped() ? AddressFamily::ipv4 : AddressFamily::ipv6;
}
using AnswerResult = std::expected<Answer, RelayStreamFailure>;

// Reads until the first complete frame, which must be the answer for `token`; on the socket's strand.
class AnswerWait : public std::enable_shared_from_this<AnswerWait> {
 public:
  AnswerWait(std::shared_ptr<tcp::socket> socket, RelayToken token)
      : socket_(std::move(socket)), token_(std::move(token)), chunk_(RelayStreamLeg::readSize) {}

  static concurrency::Async<AnswerResult> run(std::shared_ptr<tcp::socket> socket, RelayToken token,
                                              std::chrono::nanoseconds left,
                                              concurrency::CancelToken cancel) {
    if (left <= std::chrono::nanoseconds::zero()) co_return std::unexpected(streamFailure::TimedOut{});
    auto wait = std::make_shared<AnswerWait>(std::move(socket), std::move(token));
    const auto strand = wait->socket_->get_executor();
    asio::co_spawn(strand, timer(wait, left, wait->timer_.get_token()), asio::detached);
    auto onCancel = [wait] {
      asio::post(wait->socket_->get_executor(),
                 [wait] { wait->settle(std::unexpected(streamFailure::Unreachable{})); });
    };
    std::stop_callback<decltype(onCancel)> hook(cancel, onCancel);
    auto park = [wait](concurrency::Waiter<AnswerResult> waiter) {
      asio::post(wait->socket_->get_executor(), [wait, waiter = std::move(waiter)]() mutable {
        wait->waiter_ = std::move(waiter);
        wait->read();
      });
    };
    auto here = co_await asio::this_coro::executor;
    AnswerResult result = co_await concurrency::suspend<AnswerResult>(here, std::move(park));
    co_return result;
  }

 private:
  static concurrency::Async<void> timer(std::shared_ptr<AnswerWait> wait, std::chrono::nanoseconds left,
                                        concurrency::CancelToken stop) {
    const bool full = co_await sleepCountingSuspend(left, stop);
    if (full) wait->settle(std::unexpected(streamFailure::TimedOut{}));
  }

  void read() {
    if (done_) return;
    socket_->async_read_some(asio::buffer(chunk_),
                             [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                               self->onRead(error, count);
                             });
  }

  void onRead(const std::error_code& error, std::size_t count) {
    if (done_) return;
    buffer_.insert(buffer_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(count));
    auto copy = buffer_;
    const auto frames = RelayFraming::deframe(copy);
    if (!frames.empty()) {
      const auto packet = RelayFraming::decode(frames.front());
      const auto* answer = packet ? std::get_if<relay_packet::BindResult>(&*packet) : nullptr;
      if (!answer || !(answer->token == token_))
        return settle(std::unexpected(streamFailure::ClosedBeforeAnswer{}));
      // What followed the answer: the frames after the first, and the incomplete tail.
      std::vector<std::uint8_t> rest;
      for (std::size_t index = 1; index < frames.size(); ++index) {
        const auto framed = *RelayFraming::frame(frames[index]);
        rest.insert(rest.end(), framed.data.begin(), framed.data.end());
      }
      rest.insert(rest.end(), copy.begin(), copy.end());
      return settle(Answer{answer->code, std::move(rest), remoteFamily(*socket_)});
    }
    if (error) return settle(std::unexpected(streamFailure::ClosedBeforeAnswer{}));
    read();
  }

  void settle(AnswerResult result) {
    if (done_) return;
    done_ = true;
    timer_.request_stop();
    if (!result) closeQuietly(*socket_);
    if (waiter_.isArmed()) waiter_.resume(std::move(result));
  }

  std::shared_ptr<tcp::socket> socket_;
  RelayToken token_;
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> buffer_;
  concurrency::Waiter<AnswerResult> waiter_;
  std::stop_source timer_;
  bool done_ = false;
};

class StreamLeg final : public RelayStreamLeg, public std::enable_shared_from_this<StreamLeg> {
 public:
  StreamLeg(std::shared_ptr<tcp::socket> socket, RelayAddress entry, RelayToken token, Answer answer)
      : socket_(std::move(socket)),
        entry_(std::move(entry)),
        token_(std::move(token)),
        family_(answer.family),
        pending_(std::move(answer.rest)),
        chunk_(readSize) {
    auto [stream, inbound] = concurrency::AsyncStream<qv::Bytes>::makeStream(
        concurrency::BufferingPolicy::bufferingNewest(keptDatagrams));
    stream_.emplace(std::move(stream));
    inbound_.emplace(std::move(inbound));
  }

  // Datagrams that came with the answer go first; then a read is always outstanding.
  void start() {
    drain();
    asio::post(socket_->get_executor(), [self = shared_from_this()] { self->read(); });
  }

  const RelayAddress& entry() const override { return entry_; }
  const RelayToken& token() const override { return token_; }

  concurrency::AsyncStream<qv::Bytes> datagrams() override {
    std::lock_guard lock(streamMutex_);
    QV_PRECONDITION(stream_);
    auto stream = std::move(*stream_);
    stream_.reset();
    return stream;
  }

  bool send(qv::Bytes datagram) override {
    if (datagram.size() > maxDatagram) {
      dropped_.fetch_add(1);
      return false;
    }
    auto frame = RelayFraming::frame(datagram);
    asio::post(socket_->get_executor(), [self = shared_from_this(), frame = std::move(*frame)]() mutable {
      self->enqueue(std::move(frame));
    });
    return true;
  }

  void close() override {
    asio::post(socket_->get_executor(), [self = shared_from_this()] { self->end(); });
  }

  std::int64_t droppedCount() const override { return dropped_.load(); }

  LinkRoute route() const override { return LinkRoute{LinkRoute::Carrier::stream, family_}; }

 private:
  void read() {
    if (ended_) return;
    socket_->async_read_some(
        asio::buffer(chunk_), [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          if (count > 0) {
            {
              std::lock_guard lock(self->pendingMutex_);
              self->pending_.insert(self->pending_.end(), self->chunk_.begin(),
                                    self->chunk_.begin() + static_cast<std::ptrdiff_t>(count));
            }
            self->drain();
          }
          if (error) return self->end();
          self->read();
        });
  }

  void drain() {
    std::vector<qv::Bytes> frames;
    {
      std::lock_guard lock(pendingMutex_);
      frames = RelayFraming::deframe(pending_);
    }
    for (auto& frame : frames) {
      const auto packet = RelayFraming::decode(frame);
      const auto* answer = packet ? std::get_if<relay_packet::BindResult>(&*packet) : nullptr;
      if (answer && answer->token == token_) continue;  // a repeated answer
      inbound_->yield(std::move(frame));
    }
  }

  void enqueue(qv::Bytes framed) {
    if (ended_) return;
    writes_.push_back(std::move(framed));
    if (writes_.size() == 1) writeNext();
  }

  void writeNext() {
    if (ended_ || writes_.empty()) return;
    asio::async_write(*socket_, asio::buffer(writes_.front().data),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        // A write in flight keeps its buffer: only its own completion takes it out.
                        self->writes_.pop_front();
                        if (error) return self->end();
                        self->writeNext();
                      });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    closeQuietly(*socket_);
    inbound_->finish();
  }

  std::shared_ptr<tcp::socket> socket_;
  const RelayAddress entry_;
  const RelayToken token_;
  std::optional<AddressFamily> family_;
  std::mutex pendingMutex_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> chunk_;
  std::mutex streamMutex_;
  std::optional<concurrency::AsyncStream<qv::Bytes>> stream_;
  std::optional<concurrency::AsyncStream<qv::Bytes>::Continuation> inbound_;
  std::atomic<std::int64_t> dropped_{0};
  // On the strand.
  std::deque<qv::Bytes> writes_;
  bool ended_ = false;
};

// The bind packet goes out at once; the answer is awaited separately.
void sendStreamBind(const std::shared_ptr<tcp::socket>& socket, const RelayToken& token) {
  auto framed =
      std::make_shared<qv::Bytes>(*RelayFraming::frame(RelayFraming::encode(relay_packet::Bind{token})));
  asio::async_write(*socket, asio::buffer(framed->data), [framed](const std::error_code&, std::size_t) {});
}

}  // namespace

concurrency::Async<RelayStreamResult> RelayStreamLeg::connect(
    const concurrency::Executor& executor, std::vector<RelayAddress> entries, RelayToken token,
    std::chrono::nanoseconds stagger, std::chrono::nanoseconds deadline, concurrency::CancelToken cancel) {
  const auto start = bootClockNow();
  std::vector<RelayAddress> usable;
  for (auto& entry : entries)
    if (entry.port != 0 && !entry.host.empty()) usable.push_back(std::move(entry));
  if (usable.empty()) co_return std::unexpected(streamFailure::MalformedEntry{});
  auto won = co_await ConnectRace::first(executor, usable, stagger, deadline, cancel);
  if (!won) co_return std::unexpected(won.error());
  auto socket = (*won)->socket;
  asio::post(socket->get_executor(), [socket, token] { sendStreamBind(socket, token); });
  const auto left = deadline - (bootClockNow() - start);
  auto answer = co_await AnswerWait::run(socket, token, left, cancel);
  if (!answer || answer->code != RelayBindCode::accepted) {
    asio::post(socket->get_executor(), [socket] { closeQuietly(*socket); });
    if (!answer) co_return std::unexpected(answer.error());
    co_return std::unexpected(streamFailure::Refused{answer->code});
  }
  auto leg = std::make_shared<StreamLeg>(socket, usable[(*won)->entry], token, std::move(*answer));
  leg->start();
  co_return leg;
}

}  // namespace qv::transport
