// TLS channels to nodes: a blocking lookup, connect and handshake on a thread of their own, bounded by
// the handshake time-out (a name lookup is not: the caller may leave it behind), then one reader thread
// per channel feeding `inbound`, at most one chunk ahead of its consumer, while sends go through the
// blocking executor. GnuTLS allows one sender and one receiver on a session at the same time.
#include "RendezvousClient/NetworkSignalingTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Concurrency/ContextGate.h"
#include "Concurrency/Sleep.h"
#include "SecurityKit/SelfSignedCertificate.h"
#include "platform/posix/UniqueFd.h"

namespace qv::rendezvous {

concurrency::Async<ChannelResult> SignalingTransport::channel(const domain::RendezvousEndpoint& endpoint) {
  const domain::RendezvousEntryPoint own{endpoint.host, endpoint.port};
  co_return co_await channel(endpoint, own);
}

namespace {

using Clock = std::chrono::steady_clock;
using Failure = SignalingChannelFailure;

constexpr std::size_t largestChunk = 65536;
// TLS 1.3 and nothing older.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

std::unexpected<Failure> failure(Failure::Kind kind, std::string detail) {
  return std::unexpected(Failure{kind, std::move(detail)});
}

bool isAddressLiteral(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

void setTimeouts(int socket, std::chrono::microseconds span) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(span.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(span.count() % 1'000'000);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::chrono::microseconds remaining(Clock::time_point deadline) {
  // At least one microsecond: a zero time-out means "no time-out" to the socket.
  return std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                  std::chrono::microseconds(1));
}

constexpr const char* closedText = "the transport was closed";
// Opens under way at once; a node whose name never resolves must not gather threads without end.
constexpr std::size_t mostOpens = 8;

// What the transport's closing can do to an open under way: mark it abandoned, so it stops before its
// next step, and shut down the socket it is connecting or shaking hands on. The socket is given back
// before it closes, so a descriptor number used again elsewhere is never shut down.
class OpenWatch {
 public:
  // False once abandoned: the caller stops.
  bool admit(int socket) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    socket_ = socket;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    socket_ = -1;
  }
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  int socket_ = -1;
};

// Gives the watched socket back when it leaves scope; declared after the socket, so before it closes.
struct Watched {
  OpenWatch& watch;
  ~Watched() { watch.release(); }
};

// A connected TCP socket to the first address of `host` that answers, with no-delay, before `deadline`.
std::expected<platform::posix::UniqueFd, Failure> connectTcp(const domain::RendezvousEntryPoint& entry,
                                                             Clock::time_point deadline, OpenWatch& watch) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto service = std::to_string(entry.port);
  if (const int status = ::getaddrinfo(entry.host.c_str(), service.c_str(), &hints, &found); status != 0)
    return failure(Failure::Kind::connectFailed, ::gai_strerror(status));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  std::string last = "no address";
  for (const addrinfo* address = found; address; address = address->ai_next) {
    platform::posix::UniqueFd socket(::socket(
        address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol));
    if (!socket.isOpen()) {
      last = std::strerror(errno);
      continue;
    }
    if (!watch.admit(socket.get())) return failure(Failure::Kind::closed, closedText);
    const Watched watched{watch};
    int error = 0;
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = std::strerror(errno);
        continue;
      }
      pollfd wait{socket.get(), POLLOUT, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0)
        return failure(Failure::Kind::closed, "no connection within the time limit");
      socklen_t length = sizeof error;
      ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        last = std::strerror(error);
        continue;
      }
    }
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
  }
  return failure(Failure::Kind::connectFailed, last);
}

// One TLS session and its socket; the session is freed before the socket closes.
class TlsStream {
 public:
  ~TlsStream() {
    if (session_) gnutls_deinit(session_);
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
  }

  static std::expected<std::unique_ptr<TlsStream>, Failure> open(
      const domain::RendezvousEndpoint& endpoint, const domain::RendezvousEntryPoint& entry,
      const NetworkSignalingTransport::Options& options, OpenWatch& watch) {
    const auto deadline = Clock::now() + options.handshakeTimeout;
    auto socket = connectTcp(entry, deadline, watch);
    if (!socket) return std::unexpected(socket.error());
    std::unique_ptr<TlsStream> stream(new TlsStream());
    stream->socket_ = std::move(*socket);
    if (!watch.admit(stream->socket_.get())) return failure(Failure::Kind::closed, closedText);
    const Watched watched{watch};
    stream->fingerprint_ = endpoint.keyFingerprint;
    QV_TRY_VOID(stream->handshake(entry.host, options, deadline));
    return stream;
  }

  // Unblocks the reader and fails later sends; the descriptor stays until the stream is destroyed.
  void shutDown() { ::shutdown(socket_.get(), SHUT_RDWR); }

  std::expected<void, Failure> send(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(sending_);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t sent = gnutls_record_send(session_, bytes.data() + offset, bytes.size() - offset);
      if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
      if (sent < 0) return failure(Failure::Kind::broken, gnutls_strerror(static_cast<int>(sent)));
      offset += static_cast<std::size_t>(sent);
    }
    return {};
  }

  // Some bytes, or none once the connection ended or broke.
  std::optional<qv::Bytes> receive() {
    std::vector<std::uint8_t> buffer(largestChunk);
    while (true) {
      const ssize_t received = gnutls_record_recv(session_, buffer.data(), buffer.size());
      if (received == GNUTLS_E_AGAIN || received == GNUTLS_E_INTERRUPTED) continue;
      if (received <= 0) return std::nullopt;
      buffer.resize(static_cast<std::size_t>(received));
      return qv::Bytes(std::move(buffer));
    }
  }

 private:
  TlsStream() = default;

  // The pinned key decides alone when there is a fingerprint; otherwise GnuTLS checks the chain against
  // the trusted authorities and the host name during the handshake.
  static int verifyPinned(gnutls_session_t session) {
    auto& self = *static_cast<TlsStream*>(gnutls_session_get_ptr(session));
    unsigned int count = 0;
    const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
    std::vector<qv::Bytes> chain;
    for (unsigned int index = 0; index < count; ++index)
      chain.emplace_back(std::span<const std::uint8_t>(certificates[index].data, certificates[index].size));
    return security::ServerPinning::verify(chain, self.fingerprint_->span()) ==
                   security::ServerPinningVerdict::matched
               ? 0
               : -1;
  }

  std::expected<void, Failure> handshake(const std::string& host,
                                         const NetworkSignalingTransport::Options& options,
                                         Clock::time_point deadline) {
    const auto refused = [](int status) {
      return failure(Failure::Kind::tlsRejected, gnutls_strerror(status));
    };
    if (const int status = gnutls_certificate_allocate_credentials(&credentials_); status < 0)
      return refused(status);
    if (!fingerprint_) {
      const int loaded = options.trustFile
                             ? gnutls_certificate_set_x509_trust_file(
                                   credentials_, options.trustFile->c_str(), GNUTLS_X509_FMT_PEM)
                             : gnutls_certificate_set_x509_system_trust(credentials_);
      if (loaded < 0) return refused(loaded);
    }
    // A node that hangs up mid-write is a failed send, never a SIGPIPE for the whole process.
    if (const int status = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL); status < 0)
      return refused(status);
    if (const int status = gnutls_priority_set_direct(session_, priorities, nullptr); status < 0)
      return refused(status);
    if (const int status = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_); status < 0)
      return refused(status);
    if (!isAddressLiteral(host)) gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size());
    gnutls_session_set_ptr(session_, this);
    if (fingerprint_)
      gnutls_session_set_verify_function(session_, &TlsStream::verifyPinned);
    else
      gnutls_session_set_verify_cert(session_, host.c_str(), 0);
    gnutls_transport_set_int(session_, socket_.get());
    int status = 0;
    do {
      setTimeouts(socket_.get(), remaining(deadline));
      status = gnutls_handshake(session_);
      if (status == GNUTLS_E_AGAIN && Clock::now() >= deadline)
        return failure(Failure::Kind::closed, "no TLS handshake within the time limit");
    } while (status < 0 && gnutls_error_is_fatal(status) == 0);
    if (status < 0) return refused(status);
    setTimeouts(socket_.get(), std::chrono::microseconds(0));
    return {};
  }

  platform::posix::UniqueFd socket_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
  std::optional<qv::Bytes> fingerprint_;
  std::mutex sending_;
};

using Opened = std::expected<std::unique_ptr<TlsStream>, Failure>;

}  // namespace

// An open under way: its thread hands the result to the waiting caller unless the transport's closing
// has already answered the caller, and then drops it.
struct NetworkSignalingTransport::PendingOpen {
  OpenWatch watch;
  // Under the transport's mutex. Gated: the event loop's end waits for the thread's answer rather than
  // let it post into a loop being torn down.
  std::shared_ptr<concurrency::GatedWaiter<Opened>> caller;
};

// What the transport shares with its opening threads, readers and channels.
struct NetworkSignalingTransport::Shared {
  std::mutex mutex;
  bool closed = false;                                        // under mutex
  std::set<std::shared_ptr<PendingOpen>> opening;             // under mutex
  std::vector<std::weak_ptr<SignalingChannel>> channels;      // under mutex
  // Readers running and sends handed to the blocking executor: each can still reach an executor.
  std::atomic<std::int64_t> busy{0};
};

namespace {

class NetworkSignalingChannel final : public SignalingChannel,
                                      public std::enable_shared_from_this<NetworkSignalingChannel> {
 public:
  using Shared = NetworkSignalingTransport::Shared;

  NetworkSignalingChannel(std::unique_ptr<TlsStream> stream, std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                          std::shared_ptr<Shared> shared)
      : stream_(std::move(stream)), blocking_(std::move(blocking)), shared_(std::move(shared)) {
    auto [inbound, continuation] = concurrency::AsyncStream<qv::Bytes>::makeStream();
    inbound_.emplace(std::move(inbound));
    continuation_.emplace(std::move(continuation));
  }

  ~NetworkSignalingChannel() override {
    close();
    if (reader_.joinable()) reader_.join();
  }

  // Registers the channel with its transport and starts its reader, or, once the transport is closed,
  // leaves it closed with no reader.
  void start() {
    auto continuation = std::move(*continuation_);
    continuation_.reset();
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->closed) {
        std::erase_if(shared_->channels, [](const auto& channel) { return channel.expired(); });
        shared_->channels.push_back(weak_from_this());
        ++shared_->busy;
        startReader(std::move(continuation));
        return;
      }
    }
    close();
    continuation.finish();
  }

  concurrency::AsyncStream<qv::Bytes>& inbound() override { return *inbound_; }

  concurrency::Async<std::expected<void, Failure>> send(qv::Bytes bytes) override {
    // Counted before the transport could see it closed, so its closing waits for this send.
    if (!enterSend()) co_return failure(Failure::Kind::closed, closedText);
    auto self = shared_from_this();
    auto job = [self, bytes = std::move(bytes)] { return self->stream_->send(bytes.span()); };
    auto sent = co_await blocking_->run(std::move(job));
    --shared_->busy;
    if (!sent) co_return failure(Failure::Kind::closed, "cancelled");
    co_return *sent;
  }

  bool enterSend() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || closed_) return false;
    ++shared_->busy;
    return true;
  }

  void close() override {
    if (closed_.exchange(true)) return;
    stopReading_.request_stop();
    stream_->shutDown();
  }

 private:
  // The reader holds the stream's producer side, the TLS stream and the shared count, never the channel.
  // Its last step is leaving the count: the transport's closing waits for that.
  void startReader(concurrency::AsyncStream<qv::Bytes>::Continuation continuation) {
    reader_ = std::thread([tls = stream_.get(), continuation = std::move(continuation),
                           executor = blocking_->generalExecutor(), token = stopReading_.get_token(),
                           shared = shared_]() mutable {
      {
        auto feeding = std::move(continuation);
        while (auto chunk = tls->receive()) {
          feeding.yield(std::move(*chunk));
          waitUntilTaken(feeding, executor, token);
        }
        feeding.finish();
      }
      tls->shutDown();
      --shared->busy;
    });
  }

  // A node sending faster than the session decodes would otherwise pile its bytes up here. The wait
  // looks at the stop token now and then, so a closed channel's reader ends even when no executor runs.
  static void waitUntilTaken(const concurrency::AsyncStream<qv::Bytes>::Continuation& continuation,
                             const concurrency::Executor& executor, const std::stop_token& token) {
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    asio::co_spawn(executor, continuation.drained(token), [taken](std::exception_ptr) { taken->set_value(); });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (token.stop_requested()) return;
  }

  std::stop_source stopReading_;
  std::unique_ptr<TlsStream> stream_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::shared_ptr<Shared> shared_;
  std::optional<concurrency::AsyncStream<qv::Bytes>> inbound_;
  std::optional<concurrency::AsyncStream<qv::Bytes>::Continuation> continuation_;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace

NetworkSignalingTransport::NetworkSignalingTransport(
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, Options options)
    : blocking_(std::move(blocking)), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

NetworkSignalingTransport::~NetworkSignalingTransport() = default;

concurrency::Async<ChannelResult> NetworkSignalingTransport::channel(
    const domain::RendezvousEndpoint& endpoint, const domain::RendezvousEntryPoint& entryPoint) {
  auto pending = std::make_shared<PendingOpen>();
  if (auto refused = admit(pending)) co_return std::unexpected(std::move(*refused));
  const auto executor = co_await asio::this_coro::executor;
  auto begin = [executor, shared = shared_, pending, endpoint, entryPoint, options = options_](concurrency::Waiter<Opened> caller) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) {
        caller.resume(Opened(failure(Failure::Kind::closed, closedText)));
        return;
      }
      pending->caller = concurrency::GatedWaiter<Opened>::make(executor, std::move(caller));
    }
    // Detached: a name lookup cannot be interrupted, so a closed transport leaves it behind. The thread
    // answers under the mutex, so once the closing has answered instead it never reaches an executor.
    std::thread([shared, pending, endpoint, entryPoint, options] {
      auto opened = TlsStream::open(endpoint, entryPoint, options, pending->watch);
      std::lock_guard lock(shared->mutex);
      shared->opening.erase(pending);
      if (auto caller = std::exchange(pending->caller, nullptr)) caller->resume(std::move(opened));
    }).detach();
  };
  auto opened = co_await concurrency::suspend<Opened>(executor, std::move(begin));
  if (!opened) co_return std::unexpected(opened.error());
  auto channel = std::make_shared<NetworkSignalingChannel>(std::move(*opened), blocking_, shared_);
  channel->start();
  co_return channel;
}

std::optional<SignalingChannelFailure> NetworkSignalingTransport::admit(const std::shared_ptr<PendingOpen>& pending) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return Failure{Failure::Kind::closed, closedText};
  if (shared_->opening.size() >= mostOpens) return Failure{Failure::Kind::connectFailed, "too many connections are being opened"};
  shared_->opening.insert(pending);
  return std::nullopt;
}

concurrency::Async<void> NetworkSignalingTransport::close() {
  std::vector<std::shared_ptr<SignalingChannel>> open;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    for (const auto& pending : shared_->opening) {
      pending->watch.abandon();
      if (auto caller = std::exchange(pending->caller, nullptr))
        caller->resume(Opened(failure(Failure::Kind::closed, closedText)));
    }
    for (const auto& weak : shared_->channels)
      if (auto held = weak.lock()) open.push_back(std::move(held));
    shared_->channels.clear();
  }
  for (const auto& channel : open) channel->close();
  // A shut-down connection ends its reader and its send at once; the bound only guards against a wait
  // without end.
  constexpr auto step = std::chrono::milliseconds(10);
  for (int round = 0; shared_->busy.load() > 0 && round < 1000; ++round) co_await concurrency::sleepFor(step, {});
}

}  // namespace qv::rendezvous
