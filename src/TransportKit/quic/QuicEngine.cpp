// The QUIC endpoint (socket, timer, connection table) and its connections over ngtcp2 and GnuTLS.
//
// Everything of one endpoint runs on its strand: the socket, the one timer and every ngtcp2 connection of
// the endpoint. Callbacks of ngtcp2 only record what happened; the effects (delivering bytes, waking
// senders, closing) run after ngtcp2_conn_read_pkt has returned, because ngtcp2 must not be re-entered
// from its own callbacks.
#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/LeanDeque.h"
#include "SecurityKit/PinnedVerification.h"
#include "platform/posix/SystemCalls.h"
#include "TransportKit/PathViability.h"
#include "TransportKit/quic/ConnectionMemory.h"
#include "TransportKit/quic/QuicListener.h"
#include "TransportKit/quic/TlsSetup.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace qv::transport::quic {

namespace {

using concurrency::Async;
using concurrency::Executor;
using concurrency::Waiter;
using Strand = asio::strand<Executor>;

constexpr std::size_t connectionIdLength = 18;

// Set on the thread that is inside ngtcp2_conn_client_new or ngtcp2_conn_server_new.
thread_local bool creatingConnection = false;

struct CreatingConnection {
  CreatingConnection() { creatingConnection = true; }
  ~CreatingConnection() { creatingConnection = false; }
};
constexpr std::size_t maxPacketsPerFlush = 64;
// And at most this many bytes of them (the flush buffer of a connection with large datagrams).
constexpr std::size_t maxBytesPerFlush = 256 * 1024;
constexpr std::size_t receiveBufferSize = 65536;
// The largest UDP payload IPv4 carries. One segmented send is one such datagram to the kernel until
// it is cut up, so a batch must fit it, in at most 64 segments ("message too long" otherwise). It is
// also the datagram sent to a peer on this machine: the loopback interface (MTU 65,536) passes it whole.
constexpr std::size_t largestUdpPayload = 65507;
// What a relayed peer's datagrams may carry: an Ethernet frame less the IPv6 and UDP headers, within the
// 1500 bytes a relay's stream leg takes.
constexpr std::size_t relayedUdpPayload = 1452;
constexpr std::size_t maxSegments = 64;
// A datagram smaller than this cannot be a QUIC packet of ours (hole-punch probes are 8 bytes).
constexpr std::size_t minimumPacketSize = 21;
// Below this a stateless reset would not look like a short-header packet; no reset is sent for it.
constexpr std::size_t minimumResetTrigger = 43;
// The closing period is three times the PTO, and no shorter than this: over a fast path the PTO is a few
// milliseconds, far less than a device's late packets may take to arrive.
constexpr ngtcp2_duration minimumClosingPeriod = 1 * NGTCP2_SECONDS;
// How long a cancelled connection waits for the peer to acknowledge what it was handed before the
// cancel (a refusal, a farewell) before it closes anyway.
constexpr std::chrono::seconds closeLinger{2};
// How long a Retry's token lets its client come back.
constexpr ngtcp2_duration retryTokenLifetime = 10 * NGTCP2_SECONDS;
// A connection that received no datagram larger than a page for this long hands its decryption buffer's
// pages back; while datagrams that large keep coming (a transfer) the buffer stays.
constexpr ngtcp2_duration scratchQuietPeriod = 1 * NGTCP2_SECONDS;
constexpr std::size_t largeDatagram = 4096;
// How long the acknowledgement of a lone stream packet waits for the application's answer to ride along
// with. ngtcp2 would send it alone after an eighth of the round trip, which on a fast path is shorter
// than any answer takes: every request and every answer would cost a second datagram each way. Far
// below the 25 ms the transport parameters allow the peer to expect.
constexpr ngtcp2_duration ackHoldLimit = 1 * NGTCP2_MILLISECONDS;

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string cidKey(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  ngtcp2_addr ngtcp2() const { return ngtcp2_addr{const_cast<sockaddr*>(get()), length}; }
};

// 127.0.0.0/8, ::1 and 127.x written as an IPv4-mapped IPv6 address (the dual-stack listener's form).
bool isLoopback(const Address& address) {
  if (address.storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// A loopback peer that a relay splice stands for.
bool relayedLoopbackPeer(const ListenerConfig& config, const Address& remote) {
  if (!config.isRelayedLoopbackPeer || !isLoopback(remote)) return false;
  const std::uint16_t port = remote.storage.ss_family == AF_INET
                                 ? ntohs(reinterpret_cast<const sockaddr_in*>(&remote.storage)->sin_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in6*>(&remote.storage)->sin6_port);
  return config.isRelayedLoopbackPeer(port);
}

Address addressOf(const ngtcp2_addr& address) {
  Address copy;
  std::memcpy(&copy.storage, address.addr, address.addrlen);
  copy.length = address.addrlen;
  return copy;
}

std::optional<SocketAddress> socketAddressOf(const Address& address) {
  if (address.storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
    return SocketAddress{{bytes, bytes + 4}, ntohs(v4->sin_port)};
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr);
    return SocketAddress{{bytes, bytes + 16}, ntohs(v6->sin6_port)};
  }
  return std::nullopt;
}

ConnectionFailure failureOfClose(const ngtcp2_connection_close_error& error) {
  using Kind = ConnectionFailure::Kind;
  if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE) return {Kind::idleTimeout, 0};
  if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && error.error_code >= NGTCP2_CRYPTO_ERROR &&
      error.error_code <= NGTCP2_CRYPTO_ERROR + 0xff) {
    return {Kind::handshakeRefused, error.error_code - NGTCP2_CRYPTO_ERROR};
  }
  return {Kind::closedByPeer, error.error_code};
}

class Endpoint;
struct SharedStatistics;

// One QUIC connection with its single bidirectional stream.
class Connection final : public LinkConnection, public std::enable_shared_from_this<Connection> {
 public:
  using ReceiveResult = std::expected<qv::Bytes, ConnectionFailure>;
  using SendResult = std::expected<void, ConnectionFailure>;

  Connection(std::shared_ptr<Endpoint> endpoint, bool isServer, std::uint64_t streamWindow, std::uint64_t sendBuffer);
  ~Connection() override;

  // Server side: builds the ngtcp2 connection for a client's first Initial. False refuses it. With
  // `retriedFrom`, the client came back from a Retry with a valid token: its address is validated and
  // `retriedFrom` is the connection ID of its first Initial.
  bool acceptInitial(const ngtcp2_pkt_hd& header, const Address& local, const Address& remote,
                     const ListenerConfig& config, gnutls_certificate_credentials_t credentials,
                     const ngtcp2_cid* retriedFrom);
  // Client side: builds the ngtcp2 connection and sends the first Initial.
  bool connect(const Address& local, const Address& remote, const ClientConfig& config);

  void onDatagram(const Address& local, const Address& remote, std::span<const std::uint8_t> datagram,
                  std::uint8_t ecn);
  ngtcp2_tstamp expiry() const {
    if (closing_) return closingUntil_;
    if (!conn_ || terminated_) return UINT64_MAX;
    // While an acknowledgement is held nothing of ours waits to be sent (a hold needs that), so ngtcp2's
    // deadlines (its acknowledgement delay among them) may wait for the hold's end.
    const ngtcp2_tstamp due = ngtcp2_conn_get_expiry(conn_);
    return ackHeldUntil_ != 0 ? std::max(due, ackHeldUntil_) : due;
  }
  void onExpiry(ngtcp2_tstamp now);
  void flush();
  // After a read batch: what the read calls for goes out now, except the acknowledgement of one lone stream
  // packet, which waits (up to `ackHoldLimit`) for the answer the reader writes.
  void flushAfterRead();
  // Flushes, then lets the endpoint's timer follow the connection's new deadline.
  void flushAndRearm();
  bool isTerminated() const { return terminated_; }
  std::uint64_t bufferedInboundBytes() const { return inboundBytes_; }
  // The endpoint is going away: close with no error.
  void shutDown() { closeLocally(ConnectionFailure{ConnectionFailure::Kind::cancelled, 0}); }
  void abandon() {
    cancelledLocally_ = true;
    terminate(ConnectionFailure{ConnectionFailure::Kind::cancelled, 0}, false);
  }

  // LinkConnection. The handlers are called on the strand, so they are set there too.
  void setStateHandler(std::function<void(ConnectionState)> handler) override {
    asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
      self->stateHandler_ = std::move(handler);
    });
  }
  void setViabilityHandler(std::function<void(bool)> handler) override {
    asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
      self->viabilityHandler_ = std::move(handler);
    });
  }
  void start() override;
  void cancel() override;
  Async<ReceiveResult> receive(std::size_t maxBytes) override;
  Async<SendResult> send(qv::Bytes bytes) override;
  std::optional<qv::Bytes> peerPublicKey() const override {
    std::lock_guard lock(facts_);
    return peerKey_;
  }
  std::optional<SocketAddress> remoteAddress() const override {
    std::lock_guard lock(facts_);
    return remote_;
  }
  std::optional<SocketAddress> localAddress() const override {
    std::lock_guard lock(facts_);
    return local_;
  }
  Carrier carrier() const override { return Carrier::datagrams; }

  // GnuTLS verify functions of the listener's and the client's credentials.
  static int verifyServerPeer(gnutls_session_t session);
  static int verifyClientPeer(gnutls_session_t session);

  // Bookkeeping the endpoint needs.
  std::set<std::string>& connectionIds() { return connectionIds_; }
  bool isReadyForApplication() const { return ready_; }
  // The source address whose handshake share this connection takes until its handshake ends.
  std::optional<std::string> handshakeAddress;
  // The device key whose link share this connection takes while it is established.
  std::optional<std::string> linkKey;
  bool isClosing() const { return closing_; }
  // Enters the closing period until `until`: late packets of the peer are answered with the close.
  void keepClosing(ngtcp2_tstamp until) {
    closing_ = true;
    closingUntil_ = until;
  }

 private:
  struct SendChunk {
    // Moved in from the writer: a moved vector keeps its buffer, so ngtcp2 may point into it until acked.
    qv::Bytes data;
    std::uint64_t offset = 0;  // stream offset of the first byte
    std::uint64_t end() const { return offset + data.size(); }
  };

  static Connection* of(void* userData) { return static_cast<Connection*>(userData); }
  static ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref) { return static_cast<Connection*>(ref->user_data)->conn_; }

  ngtcp2_callbacks callbacks() const;
  ngtcp2_settings settings(std::chrono::milliseconds idleTimeout, std::optional<std::size_t> maxUdpPayload,
                           const Address& remote) const;
  bool setUpTls(bool server, gnutls_certificate_credentials_t credentials, const std::vector<std::string>& alpn,
                bool offerResumption = false);

  // ngtcp2 callbacks: record only.
  static int onRecvStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t streamId, std::uint64_t,
                              const std::uint8_t* data, std::size_t length, void* user, void*);
  static int onAckedStreamData(ngtcp2_conn*, std::int64_t streamId, std::uint64_t offset, std::uint64_t length,
                               void* user, void*);
  static int onStreamOpen(ngtcp2_conn*, std::int64_t streamId, void* user);
  static int onHandshakeCompleted(ngtcp2_conn*, void* user);
  static int onHandshakeConfirmed(ngtcp2_conn*, void* user);
  static int onStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user);
  static void onRand(std::uint8_t* destination, std::size_t length, const ngtcp2_rand_ctx*);
  static int onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user);
  static int onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user);
  static int noteSessionTicket(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                               const gnutls_datum_t*);
  static int requireApplicationProtocol(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                                        const gnutls_datum_t*);

  static int onRecvCryptoData(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                              const std::uint8_t* data, std::size_t length, void* user);

  void afterRead();
  // Hands the decryption buffer's pages back; only between reads.
  void releaseScratch();
  // Ends a server connection's TLS session once its handshake is done; only between reads.
  void releaseTls();
  void handleError(int error);
  void sendConnectionClose(const ngtcp2_connection_close_error& error);
  void closeLocally(ConnectionFailure failure);
  void terminate(ConnectionFailure failure, bool graceful);
  void deliverInbound();
  void wakeSenders();
  ReceiveResult takeInbound(std::size_t maxBytes);
  std::uint64_t queuedSendBytes() const { return writtenOffset_ - ackedOffset_; }
  void countInbound(std::int64_t delta);
  void report(ConnectionState state) {
    if (stateHandler_) stateHandler_(std::move(state));
  }

  Async<ReceiveResult> receiveOnStrand(std::size_t maxBytes);
  Async<SendResult> sendOnStrand(qv::Bytes bytes);

  // The endpoint owns its connections; a connection only refers to it, so neither keeps the other alive.
  std::shared_ptr<Endpoint> endpoint() const { return endpointRef_.lock(); }
  std::weak_ptr<Endpoint> endpointRef_;
  Strand strand_;
  Executor general_;
  std::shared_ptr<SharedStatistics> statistics_;
  std::array<std::uint8_t, 32> resetSecret_{};
  const bool isServer_;
  const std::uint64_t streamWindow_;
  const std::uint64_t sendBuffer_;
  ngtcp2_crypto_conn_ref connRef_{};
  // Outlives conn_, whose blocks it holds.
  detail::ConnectionMemory memory_;
  // A datagram larger than a page was decrypted since the buffer's pages were last handed back, at this time.
  bool scratchTouched_ = false;
  ngtcp2_tstamp lastLargeDatagram_ = 0;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  std::unique_ptr<detail::Credentials> ownCredentials_;  // client side
  const ListenerConfig* listener_ = nullptr;             // server side, owned by the endpoint
  qv::Bytes pinnedKey_;
  std::function<void()> onSessionTicket_;
  std::set<std::string> connectionIds_;

  std::function<void(ConnectionState)> stateHandler_;
  std::function<void(bool)> viabilityHandler_;

  mutable std::mutex facts_;
  std::optional<qv::Bytes> peerKey_;
  std::optional<SocketAddress> remote_;
  std::optional<SocketAddress> local_;

  std::int64_t streamId_ = -1;
  bool handshakeDone_ = false;     // set by the callback, acted on after the read
  bool ready_ = false;             // reported ready to the owner
  bool flushPosted_ = false;       // a flush for newly queued bytes waits on the strand
  bool started_ = false;
  bool terminated_ = false;
  bool cancelledLocally_ = false;
  bool statelessReset_ = false;
  bool peerEnded_ = false;
  bool closeWhenAcked_ = false;  // cancelled with bytes still unacknowledged
  bool packetCarriedStream_ = false;  // the packet being read brought stream bytes
  std::size_t streamPacketsInBatch_ = 0;
  ngtcp2_tstamp ackHeldUntil_ = 0;  // 0: no acknowledgement held
  std::unique_ptr<asio::steady_timer> lingerTimer_;
  std::optional<ConnectionFailure> failure_;

  LeanDeque<qv::Bytes> inbound_;
  std::size_t inboundHead_ = 0;  // bytes of inbound_.front() already taken
  std::uint64_t inboundBytes_ = 0;
  std::optional<Waiter<ReceiveResult>> receiver_;
  std::size_t receiverMax_ = 0;

  LeanDeque<SendChunk> sendChunks_;
  std::uint64_t writtenOffset_ = 0;  // stream offset after the last byte handed to us
  std::uint64_t sentOffset_ = 0;     // stream offset after the last byte ngtcp2 has packed
  std::uint64_t ackedOffset_ = 0;
  LeanDeque<Waiter<SendResult>> senders_;


  // The close this side sent, repeated during the closing period (server side).
  std::vector<std::uint8_t> closePacket_;
  Address closeLocal_;
  Address closeRemote_;
  bool closing_ = false;
  ngtcp2_tstamp closingUntil_ = UINT64_MAX;
};

// What the owner of a connection holds: dropping the last copy closes the connection.
class ConnectionHandle final : public LinkConnection {
 public:
  ConnectionHandle(std::shared_ptr<Connection> core, std::shared_ptr<Endpoint> endpoint)
      : core_(std::move(core)), endpoint_(std::move(endpoint)) {}
  ~ConnectionHandle() override { core_->cancel(); }

  void setStateHandler(std::function<void(ConnectionState)> handler) override { core_->setStateHandler(std::move(handler)); }
  void setViabilityHandler(std::function<void(bool)> handler) override { core_->setViabilityHandler(std::move(handler)); }
  void start() override { core_->start(); }
  void cancel() override { core_->cancel(); }
  Async<std::expected<qv::Bytes, ConnectionFailure>> receive(std::size_t maxBytes) override {
    return core_->receive(maxBytes);
  }
  Async<std::expected<void, ConnectionFailure>> send(qv::Bytes bytes) override { return core_->send(std::move(bytes)); }
  std::optional<qv::Bytes> peerPublicKey() const override { return core_->peerPublicKey(); }
  std::optional<SocketAddress> remoteAddress() const override { return core_->remoteAddress(); }
  std::optional<SocketAddress> localAddress() const override { return core_->localAddress(); }
  Carrier carrier() const override { return core_->carrier(); }

 private:
  std::shared_ptr<Connection> core_;
  std::shared_ptr<Endpoint> endpoint_;  // a client's own endpoint; none for the listener's connections
};

// Statistics shared by a listener and its endpoint.
struct SharedStatistics {
  mutable std::mutex mutex;
  ListenerStatistics values;
};

class Endpoint final : public std::enable_shared_from_this<Endpoint> {
 public:
  Endpoint(const Executor& executor, bool isServer)
      : strand(asio::make_strand(executor)), general(executor), socket(strand), timer(strand), isServer(isServer) {}

  Strand strand;
  Executor general;
  asio::ip::udp::socket socket;
  asio::steady_timer timer;
  ngtcp2_tstamp armedFor = UINT64_MAX;  // the deadline the timer waits for; UINT64_MAX: none
  // An acknowledgement was held since the timer last fired: the timer keeps firing every hold limit while
  // holds keep coming, so that each hold ends with a firing already set instead of setting the timer
  // anew (a cancelled wait, whose completion wakes another io thread, for every request and answer).
  bool heldSinceFiring = false;
  const bool isServer;
  bool closed = false;
  bool gso = true;
  bool writeBlocked = false;
  bool dualStack = false;
  std::uint16_t localPort = 0;

  // Server side.
  ListenerConfig config;
  std::array<std::uint8_t, 32> resetSecret{};
  std::unique_ptr<detail::Credentials> credentials;
  std::shared_ptr<SharedStatistics> statistics = std::make_shared<SharedStatistics>();
  std::mutex acceptMutex;
  std::optional<concurrency::AsyncStream<std::shared_ptr<LinkConnection>>::Continuation> accepted;
  bool acceptClosed = false;  // under acceptMutex: `closed` itself belongs to the strand
  std::array<std::uint8_t, 32> retrySecret{};
  std::size_t handshakes = 0;
  std::map<std::string, std::size_t> handshakesByAddress;
  std::map<std::string, std::size_t> linksByKey;
  std::size_t closingCount = 0;
  std::chrono::steady_clock::time_point resetWindowStart{};
  int resetsInWindow = 0;

  std::map<std::string, std::shared_ptr<Connection>> byId;
  std::set<std::shared_ptr<Connection>> connections;
  // The packets a flush writes, of one connection at a time: every connection flushes on the strand and
  // sends before it returns, so one buffer serves them all and an idle connection holds none.
  std::vector<std::uint8_t> packetBuffer;

  bool open(const asio::ip::udp::endpoint& local, bool wantPacketInfo, std::error_code& error) {
    dualStack = local.address().is_v6();
    socket.open(local.protocol(), error);
    if (error) return false;
    if (local.address().is_v6()) socket.set_option(asio::ip::v6_only(false), error);
    error.clear();
    // Best effort, each of them: the kernel's defaults still work, with more loss under bursts and
    // without the local address of each datagram.
    const int descriptor = socket.native_handle();
    const int size = 8 * 1024 * 1024;
    [[maybe_unused]] auto receiveBuffer = platform::posix::setSocketOption(descriptor, SOL_SOCKET, SO_RCVBUF, size);
    [[maybe_unused]] auto sendBuffer = platform::posix::setSocketOption(descriptor, SOL_SOCKET, SO_SNDBUF, size);
    // Datagrams of one sender arrive coalesced (up to the receive buffer, each but the last of the
    // announced segment size): one receive instead of one per packet, and a sender's segmented batch
    // over loopback is never cut up on the way.
    [[maybe_unused]] auto coalescing = platform::posix::setSocketOption(descriptor, SOL_UDP, UDP_GRO, 1);
    if (wantPacketInfo) {
      [[maybe_unused]] auto packetInfo =
          local.address().is_v6() ? platform::posix::setSocketOption(descriptor, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1)
                                  : platform::posix::setSocketOption(descriptor, IPPROTO_IP, IP_PKTINFO, 1);
    }
    socket.bind(local, error);
    if (error) return false;
    localPort = socket.local_endpoint().port();
    socket.non_blocking(true, error);
    return !error;
  }

  void countDropped() {
    std::lock_guard lock(statistics->mutex);
    ++statistics->values.droppedDatagrams;
  }

  void startReading() {
    socket.async_wait(asio::ip::udp::socket::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (error || self->closed) return;
      self->readAvailable();
      self->startReading();
    });
  }

  void readAvailable() {
    std::array<std::uint8_t, receiveBufferSize> buffer;
    std::set<std::shared_ptr<Connection>> touched;
    // At most this many packets before the touched connections answer: acknowledgements keep flowing.
    for (std::size_t count = 0; count < 256;) {
      Address remote;
      Address local;
      iovec vector{buffer.data(), buffer.size()};
      alignas(cmsghdr) std::array<char, 256> control{};
      msghdr message{};
      message.msg_name = &remote.storage;
      message.msg_namelen = sizeof remote.storage;
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      const auto received = platform::posix::receiveMessage(socket.native_handle(), message, MSG_DONTWAIT);
      if (!received) break;
      remote.length = message.msg_namelen;
      local = localAddressOf(message);
      const std::size_t segment = segmentSizeOf(message, *received);
      for (std::size_t offset = 0; offset < *received; offset += segment) {
        const std::size_t length = std::min(segment, *received - offset);
        auto connection = dispatch(local, remote, std::span<const std::uint8_t>(buffer.data() + offset, length));
        if (connection) touched.insert(std::move(connection));
        ++count;
      }
    }
    for (const auto& connection : touched) connection->flushAfterRead();
    rearmTimer();
  }

  // The size of each coalesced datagram in a receive of `received` bytes: the whole receive when the
  // kernel coalesced nothing.
  static std::size_t segmentSizeOf(msghdr& message, std::size_t received) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_UDP && header->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(header), sizeof size);
        if (size > 0) return static_cast<std::size_t>(size);
      }
    }
    return std::max<std::size_t>(received, 1);
  }

  Address localAddressOf(msghdr& message) {
    Address local;
    if (!isServer) {
      asio::ip::udp::endpoint bound = socket.local_endpoint();
      std::memcpy(&local.storage, bound.data(), bound.size());
      local.length = static_cast<socklen_t>(bound.size());
      return local;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&local.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = info.ipi6_addr;
        v6->sin6_port = htons(localPort);
        local.length = sizeof(sockaddr_in6);
      } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&local.storage);
        v4->sin_family = AF_INET;
        v4->sin_addr = info.ipi_addr;
        v4->sin_port = htons(localPort);
        local.length = sizeof(sockaddr_in);
      }
    }
    return local;
  }

  std::shared_ptr<Connection> dispatch(const Address& local, const Address& remote, std::span<const std::uint8_t> data) {
    // Probes and fragments never reach ngtcp2. The fixed bit is not checked here: the peer may clear it
    // (ngtcp2 always offers that), so only packets for no known connection must carry it.
    if (data.size() < minimumPacketSize) {
      countDropped();
      return nullptr;
    }
    ngtcp2_version_cid identifiers{};
    const int decoded = ngtcp2_pkt_decode_version_cid(&identifiers, data.data(), data.size(), connectionIdLength);
    if (decoded != 0) {
      countDropped();
      return nullptr;
    }
    if (!isServer) {
      if (connections.empty()) return nullptr;
      auto connection = *connections.begin();
      connection->onDatagram(local, remote, data, 0);
      return connection;
    }
    auto found = byId.find(cidKey(identifiers.dcid, identifiers.dcidlen));
    if (found != byId.end()) {
      auto connection = found->second;
      connection->onDatagram(local, remote, data, 0);
      return connection;
    }
    // ngtcp2_pkt_decode_version_cid does not look at the fixed bit: junk without it earns no reset.
    if ((data[0] & 0x40) == 0) {
      countDropped();
      return nullptr;
    }
    if ((data[0] & 0x80) == 0) {
      sendStatelessReset(local, remote, identifiers, data.size());
      return nullptr;
    }
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, data.data(), data.size()) != 0) {
      countDropped();
      return nullptr;
    }
    std::optional<ngtcp2_cid> retriedFrom;
    if (header.type == NGTCP2_PKT_INITIAL && header.token.len > 0 &&
        header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
      ngtcp2_cid original;
      if (ngtcp2_crypto_verify_retry_token(&original, header.token.base, header.token.len, retrySecret.data(),
                                           retrySecret.size(), header.version, remote.get(), remote.length,
                                           &header.dcid, retryTokenLifetime, timestamp()) != 0) {
        countDropped();
        return nullptr;
      }
      retriedFrom = original;
    }
    // Half-open connections have their own caps and never take an established connection's place.
    const std::size_t established = connections.size() - handshakes - closingCount;
    if (handshakes >= config.maxHandshakes || established >= config.maxConnections) {
      countDropped();
      return nullptr;
    }
    if (!retriedFrom && handshakes >= config.retryFrom) {
      if (header.type == NGTCP2_PKT_INITIAL) {
        sendRetry(local, remote, header);
      } else {
        countDropped();
      }
      return nullptr;
    }
    const std::string address = addressKeyOf(remote);
    if (handshakesByAddress[address] >= config.maxHandshakesPerAddress) {
      countDropped();
      return nullptr;
    }
    auto connection = std::make_shared<Connection>(shared_from_this(), true, config.streamWindow, config.sendBuffer);
    if (!connection->acceptInitial(header, local, remote, config, credentials->get(),
                                   retriedFrom ? &*retriedFrom : nullptr)) {
      countDropped();
      return nullptr;
    }
    connections.insert(connection);
    ++handshakes;
    ++handshakesByAddress[address];
    connection->handshakeAddress = address;
    connection->onDatagram(local, remote, data, 0);
    return connection;
  }

  // A source's address without its port: the unit of a handshake share.
  static std::string addressKeyOf(const Address& address) {
    if (address.storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
      return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address.storage.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
      return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return {};
  }

  // Asks the client to prove its address: it comes back with the token, and only then costs state.
  void sendRetry(const Address& local, const Address& remote, const ngtcp2_pkt_hd& header) {
    ngtcp2_cid scid;
    scid.datalen = connectionIdLength;
    detail::randomBytes(scid.data, scid.datalen);
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
    const ngtcp2_ssize tokenLength = ngtcp2_crypto_generate_retry_token(
        token.data(), retrySecret.data(), retrySecret.size(), header.version, remote.get(), remote.length,
        &scid, &header.dcid, timestamp());
    if (tokenLength < 0) return;
    std::array<std::uint8_t, 256> packet{};
    const ngtcp2_ssize written =
        ngtcp2_crypto_write_retry(packet.data(), packet.size(), header.version, &header.scid, &scid,
                                  &header.dcid, token.data(), static_cast<std::size_t>(tokenLength));
    if (written <= 0) return;
    {
      std::lock_guard lock(statistics->mutex);
      ++statistics->values.retries;
    }
    sendPackets(local, remote, packet.data(), static_cast<std::size_t>(written),
                static_cast<std::size_t>(written));
  }

  // The handshake is over (ready, refused or lost): its share is given back.
  void endHandshake(Connection& connection) {
    if (!connection.handshakeAddress) return;
    auto found = handshakesByAddress.find(*connection.handshakeAddress);
    if (found != handshakesByAddress.end() && --found->second == 0) handshakesByAddress.erase(found);
    connection.handshakeAddress.reset();
    --handshakes;
  }

  // A handshake became an established connection; false when its key already has its share of links.
  bool establish(Connection& connection, const std::optional<qv::Bytes>& key) {
    endHandshake(connection);
    const std::string keyText =
        key ? std::string(reinterpret_cast<const char*>(key->data.data()), key->size()) : std::string();
    auto& links = linksByKey[keyText];
    if (links >= config.maxLinksPerKey) {
      if (links == 0) linksByKey.erase(keyText);
      return false;
    }
    ++links;
    connection.linkKey = keyText;
    return true;
  }

  void endLink(Connection& connection) {
    if (!connection.linkKey) return;
    auto found = linksByKey.find(*connection.linkKey);
    if (found != linksByKey.end() && --found->second == 0) linksByKey.erase(found);
    connection.linkKey.reset();
  }

  // A connection that sent its close stays for the closing period, so a peer whose packets were already
  // on their way hears the close again instead of a stateless reset. Past the bound it goes at once.
  void enterClosing(const std::shared_ptr<Connection>& connection, ngtcp2_duration period) {
    endHandshake(*connection);
    endLink(*connection);
    if (closed || closingCount >= config.maxClosing) {
      forget(connection);
      return;
    }
    ++closingCount;
    connection->keepClosing(timestamp() + period);
    rearmTimer();
  }

  void sendStatelessReset(const Address& local, const Address& remote, const ngtcp2_version_cid& identifiers,
                          std::size_t triggerSize) {
    if (triggerSize < minimumResetTrigger) {
      countDropped();
      return;
    }
    // At most ten resets a second: a reset answers a forgotten peer, not a flood.
    const auto now = std::chrono::steady_clock::now();
    if (now - resetWindowStart >= std::chrono::seconds(1)) {
      resetWindowStart = now;
      resetsInWindow = 0;
    }
    if (resetsInWindow >= 10) {
      countDropped();
      return;
    }
    ++resetsInWindow;
    ngtcp2_cid cid;
    ngtcp2_cid_init(&cid, identifiers.dcid, identifiers.dcidlen);
    std::array<std::uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token{};
    if (ngtcp2_crypto_generate_stateless_reset_token(token.data(), resetSecret.data(), resetSecret.size(), &cid) != 0) {
      return;
    }
    const std::size_t size = std::min<std::size_t>(triggerSize - 1, 64);
    std::array<std::uint8_t, 64> random{};
    const std::size_t randomLength = size - 1 - NGTCP2_STATELESS_RESET_TOKENLEN;
    detail::randomBytes(random.data(), randomLength);
    std::array<std::uint8_t, 64> packet{};
    const ngtcp2_ssize written = ngtcp2_pkt_write_stateless_reset(packet.data(), packet.size(), token.data(),
                                                                  random.data(), randomLength);
    if (written <= 0) return;
    {
      std::lock_guard lock(statistics->mutex);
      ++statistics->values.statelessResets;
    }
    sendPackets(local, remote, packet.data(), static_cast<std::size_t>(written), static_cast<std::size_t>(written));
  }

  static std::size_t segmentedBatch(std::size_t segment) {
    return std::max(segment, std::min(largestUdpPayload / segment, maxSegments) * segment);
  }

  // Sends `length` bytes of packets of `segment` bytes each (the last may be shorter) from `local`.
  // Returns false when the socket buffer is full; the caller keeps its data and waits for writability.
  bool sendPackets(const Address& local, const Address& remote, const std::uint8_t* data, std::size_t length,
                   std::size_t segment) {
    while (length > 0) {
      const std::size_t batch = std::min(length, gso ? segmentedBatch(segment) : segment);
      iovec vector{const_cast<std::uint8_t*>(data), batch};
      alignas(cmsghdr) std::array<char, 128> control{};
      msghdr message{};
      message.msg_name = const_cast<sockaddr*>(remote.get());
      message.msg_namelen = remote.length;
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      std::size_t controlLength = 0;
      if (isServer && local.length > 0) {
        auto* header = reinterpret_cast<cmsghdr*>(control.data());
        if (local.storage.ss_family == AF_INET6) {
          header->cmsg_level = IPPROTO_IPV6;
          header->cmsg_type = IPV6_PKTINFO;
          header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
          in6_pktinfo info{};
          info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&local.storage)->sin6_addr;
          std::memcpy(CMSG_DATA(header), &info, sizeof info);
          controlLength += CMSG_SPACE(sizeof(in6_pktinfo));
        } else {
          header->cmsg_level = IPPROTO_IP;
          header->cmsg_type = IP_PKTINFO;
          header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
          in_pktinfo info{};
          info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(&local.storage)->sin_addr;
          std::memcpy(CMSG_DATA(header), &info, sizeof info);
          controlLength += CMSG_SPACE(sizeof(in_pktinfo));
        }
      }
      if (gso && batch > segment) {
        auto* header = reinterpret_cast<cmsghdr*>(control.data() + controlLength);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto size = static_cast<std::uint16_t>(segment);
        std::memcpy(CMSG_DATA(header), &size, sizeof size);
        controlLength += CMSG_SPACE(sizeof(std::uint16_t));
      }
      message.msg_control = controlLength ? control.data() : nullptr;
      message.msg_controllen = controlLength;
      if (!isServer) message.msg_name = nullptr, message.msg_namelen = 0;  // the client socket is connected
      const auto sent = platform::posix::sendMessage(socket.native_handle(), message, MSG_DONTWAIT);
      if (!sent) {
        const int code = sent.error().code;
        if (code == EAGAIN || code == EWOULDBLOCK) {
          waitWritable();
          return false;
        }
        if (gso && batch > segment && (code == EIO || code == EINVAL)) {
          gso = false;  // the kernel or device cannot segment: one datagram per call from now on
          continue;
        }
        // Any other failure loses these packets, which QUIC recovers like any loss.
      }
      data += batch;
      length -= batch;
    }
    return true;
  }

  void waitWritable() {
    if (writeBlocked) return;
    writeBlocked = true;
    socket.async_wait(asio::ip::udp::socket::wait_write, [self = shared_from_this()](const std::error_code& error) {
      self->writeBlocked = false;
      if (error || self->closed) return;
      auto connections = self->connections;
      for (const auto& connection : connections) connection->flush();
      self->rearmTimer();
    });
  }

  // When an acknowledgement held from `now` has to go: at the hold limit, or at the timer's next firing
  // if that comes sooner.
  ngtcp2_tstamp ackHoldEnd(ngtcp2_tstamp now) {
    heldSinceFiring = true;
    const ngtcp2_tstamp limit = now + ackHoldLimit;
    return armedFor > now ? std::min(limit, armedFor) : limit;
  }

  // Called after every batch of packets. The timer is set again only for an earlier deadline: a timer
  // that fires before anything is due finds nothing to do and is set for the next deadline, which costs
  // far less than setting it (a system call, and a cancelled wait to run) for every packet. `tickAt`:
  // a firing wanted for held acknowledgements.
  void rearmTimer(ngtcp2_tstamp tickAt = UINT64_MAX) {
    if (closed) return;
    ngtcp2_tstamp earliest = tickAt;
    for (const auto& connection : connections) earliest = std::min(earliest, connection->expiry());
    if (earliest >= armedFor) return;
    armedFor = earliest;
    auto fire = [weak = weak_from_this(), earliest](const std::error_code& error) {
      if (error) return;
      auto self = weak.lock();
      if (!self) return;
      if (self->armedFor == earliest) self->armedFor = UINT64_MAX;
      self->onTimer();
    };
    if (earliest <= timestamp()) {
      // Already due: most often ngtcp2's pacing instant, set a moment after the write that just went out.
      // It runs on the strand once the work in hand is done, as a firing would, without setting the timer
      // for a time that has passed (two system calls and a wake-up of the reactor). A wait already set for
      // a later time stays: when it fires it finds nothing due, unless the next rearm has replaced it.
      asio::defer(strand, [fire = std::move(fire)]() { fire(std::error_code()); });
      return;
    }
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(earliest)));
    timer.async_wait(std::move(fire));
  }

  void onTimer() {
    if (closed) return;
    const ngtcp2_tstamp now = timestamp();
    auto due = connections;
    for (const auto& connection : due) {
      if (connection->expiry() <= now) connection->onExpiry(now);
    }
    rearmTimer(std::exchange(heldSinceFiring, false) ? now + ackHoldLimit : UINT64_MAX);
  }

  void registerId(const std::string& id, const std::shared_ptr<Connection>& connection) {
    byId[id] = connection;
    connection->connectionIds().insert(id);
  }
  void unregisterId(const std::string& id, Connection* connection) {
    auto found = byId.find(id);
    if (found != byId.end() && found->second.get() == connection) byId.erase(found);
    connection->connectionIds().erase(id);
  }

  // Called by a connection that has ended; the ngtcp2 state goes with the last reference, later.
  void forget(const std::shared_ptr<Connection>& connection) {
    endHandshake(*connection);
    endLink(*connection);
    if (connection->isClosing() && connections.contains(connection)) --closingCount;
    for (const auto& id : connection->connectionIds()) {
      auto found = byId.find(id);
      if (found != byId.end() && found->second == connection) byId.erase(found);
    }
    connections.erase(connection);
    if (!isServer && connections.empty()) close();
  }

  // A connection that nobody is there to take is closed rather than left to idle out.
  void yieldAccepted(const std::shared_ptr<Connection>& connection) {
    std::unique_lock lock(acceptMutex);
    if (accepted) {
      std::shared_ptr<LinkConnection> handle = std::make_shared<ConnectionHandle>(connection, nullptr);
      if (config.addressMonitor) handle = watchingLocalAddress(std::move(handle), config.addressMonitor);
      accepted->yield(std::move(handle));
      return;
    }
    lock.unlock();
    connection->cancel();
  }

  // Closes the socket; with `tellPeers` every connection first sends its close.
  // One datagram outside every connection; an IPv4 destination of the dual-stack socket goes as an
  // IPv4-mapped address.
  int sendOutside(const SocketAddress& to, const qv::Bytes& datagram) {
    if (closed) return EBADF;
    Address destination;
    if (dualStack && (to.address.size() == 4 || to.address.size() == 16)) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&destination.storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(to.port);
      if (to.address.size() == 4) {
        v6->sin6_addr.s6_addr[10] = 0xFF;
        v6->sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&v6->sin6_addr.s6_addr[12], to.address.data(), 4);
      } else {
        std::memcpy(&v6->sin6_addr, to.address.data(), 16);
      }
      destination.length = sizeof(sockaddr_in6);
    } else if (!dualStack && to.address.size() == 4) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&destination.storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(to.port);
      std::memcpy(&v4->sin_addr, to.address.data(), 4);
      destination.length = sizeof(sockaddr_in);
    } else {
      return EAFNOSUPPORT;
    }
    iovec vector{const_cast<std::uint8_t*>(datagram.data.data()), datagram.size()};
    msghdr message{};
    message.msg_name = &destination.storage;
    message.msg_namelen = destination.length;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const auto sent = platform::posix::sendMessage(socket.native_handle(), message, MSG_DONTWAIT);
    return sent ? 0 : sent.error().code;
  }

  void close(bool tellPeers = true) {
    if (closed) return;
    closed = true;
    auto open = connections;
    for (const auto& connection : open) {
      if (tellPeers) {
        connection->shutDown();
      } else {
        connection->abandon();
      }
    }
    connections.clear();
    byId.clear();
    handshakes = 0;
    handshakesByAddress.clear();
    linksByKey.clear();
    closingCount = 0;
    timer.cancel();
    std::error_code ignored;
    socket.close(ignored);
    std::lock_guard lock(acceptMutex);
    acceptClosed = true;
    if (accepted) accepted->finish();
    accepted.reset();
  }
};

Connection::Connection(std::shared_ptr<Endpoint> endpoint, bool isServer, std::uint64_t streamWindow,
                       std::uint64_t sendBuffer)
    : endpointRef_(endpoint),
      strand_(endpoint->strand),
      general_(endpoint->general),
      statistics_(endpoint->statistics),
      resetSecret_(endpoint->resetSecret),
      isServer_(isServer),
      streamWindow_(streamWindow),
      sendBuffer_(sendBuffer) {
  connRef_.get_conn = &Connection::connOf;
  connRef_.user_data = this;
}

void Connection::countInbound(std::int64_t delta) {
  if (!isServer_) return;
  std::lock_guard lock(statistics_->mutex);
  statistics_->values.bufferedInboundBytes += static_cast<std::uint64_t>(delta);
}

Connection::~Connection() {
  countInbound(-static_cast<std::int64_t>(inboundBytes_));
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

ngtcp2_callbacks Connection::callbacks() const {
  ngtcp2_callbacks callbacks{};
  if (isServer_) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    callbacks.handshake_completed = &Connection::onHandshakeCompleted;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.handshake_confirmed = &Connection::onHandshakeConfirmed;
    callbacks.recv_stateless_reset = &Connection::onStatelessReset;
  }
  callbacks.recv_crypto_data = &Connection::onRecvCryptoData;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.recv_stream_data = &Connection::onRecvStreamData;
  callbacks.acked_stream_data_offset = &Connection::onAckedStreamData;
  callbacks.stream_open = &Connection::onStreamOpen;
  callbacks.rand = &Connection::onRand;
  callbacks.get_new_connection_id = &Connection::onNewConnectionId;
  callbacks.remove_connection_id = &Connection::onRemoveConnectionId;
  return callbacks;
}

ngtcp2_settings Connection::settings(std::chrono::milliseconds idleTimeout, std::optional<std::size_t> maxUdpPayload,
                                     const Address& remote) const {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  // Rate-based: a short stall of the receiving program (a disk write, a busy thread) reads to CUBIC as
  // loss at the round trips of a local network and halves its window again and again.
  settings.cc_algo = NGTCP2_CC_ALGO_BBR2;
  // Credit grows only as the reader takes bytes; the window never grows past what was configured.
  settings.max_stream_window = streamWindow_;
  settings.max_window = streamWindow_ + streamWindow_ / 2;
  settings.handshake_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(10)).count());
  if (maxUdpPayload) {
    settings.max_tx_udp_payload_size = *maxUdpPayload;
  } else if (isLoopback(remote)) {
    // Both ends are on this machine: the loopback interface carries datagrams of 64 KiB, as TCP's
    // segments there. Packets of an Ethernet frame's size would cost forty times the per-packet work
    // (protection, acknowledgements, system calls) for the same bytes, and there is no path to probe.
    settings.max_tx_udp_payload_size = largestUdpPayload;
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.no_pmtud = 1;
  }
  (void)idleTimeout;
  return settings;
}

bool Connection::setUpTls(bool server, gnutls_certificate_credentials_t credentials,
                          const std::vector<std::string>& alpn, bool offerResumption) {
  // No tickets, no resumption, no early data: a resumed session would skip the certificate decision.
  unsigned int flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
  if (!offerResumption) flags |= GNUTLS_NO_TICKETS | GNUTLS_NO_AUTO_SEND_TICKET;
  if (gnutls_init(&session_, flags) != 0) return false;
  if (!detail::setPriorities(session_)) return false;
  const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(session_)
                                : ngtcp2_crypto_gnutls_configure_client_session(session_);
  if (configured != 0) return false;
  gnutls_session_set_ptr(session_, &connRef_);
  if (gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials) != 0) return false;
  if (server) {
    // Without this call GnuTLS admits a peer that presents no certificate at all.
    gnutls_certificate_server_set_request(session_, GNUTLS_CERT_REQUIRE);
    gnutls_handshake_set_hook_function(session_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                       &Connection::requireApplicationProtocol);
  }
  std::vector<gnutls_datum_t> protocols;
  for (const auto& protocol : alpn) {
    protocols.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(protocol.data())),
                                       static_cast<unsigned int>(protocol.size())});
  }
  if (!protocols.empty() &&
      gnutls_alpn_set_protocols(session_, protocols.data(), static_cast<unsigned>(protocols.size()),
                                GNUTLS_ALPN_MANDATORY) != 0) {
    return false;
  }
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return true;
}

bool Connection::acceptInitial(const ngtcp2_pkt_hd& header, const Address& local, const Address& remote,
                               const ListenerConfig& config, gnutls_certificate_credentials_t credentials,
                               const ngtcp2_cid* retriedFrom) {
  listener_ = &config;
  ngtcp2_cid scid;
  scid.datalen = connectionIdLength;
  detail::randomBytes(scid.data, scid.datalen);
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = 1;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_remote = streamWindow_;
  params.initial_max_data = streamWindow_ + streamWindow_ / 2;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(config.idleTimeout.count()) * NGTCP2_MILLISECONDS;
  params.active_connection_id_limit = 4;
  params.original_dcid = retriedFrom ? *retriedFrom : header.dcid;
  if (retriedFrom) {
    params.retry_scid = header.dcid;
    params.retry_scid_present = 1;
  }
  params.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, resetSecret_.data(),
                                                    resetSecret_.size(), &scid) != 0) {
    return false;
  }
  ngtcp2_path path{local.ngtcp2(), remote.ngtcp2(), nullptr};
  const ngtcp2_callbacks calls = callbacks();
  ngtcp2_settings set = settings(config.idleTimeout, relayedLoopbackPeer(config, remote) ? std::optional(relayedUdpPayload) : std::nullopt, remote);
  // A validated token tells ngtcp2 the address is proven: no amplification limit for this client.
  if (retriedFrom) set.token = header.token;
  CreatingConnection creating;
  if (ngtcp2_conn_server_new(&conn_, &header.scid, &scid, &path, header.version, &calls, &set, &params, memory_.get(),
                             this) != 0) {
    return false;
  }
  if (!setUpTls(true, credentials, {std::string(applicationProtocol)})) return false;
  {
    std::lock_guard lock(facts_);
    remote_ = socketAddressOf(remote);
    local_ = socketAddressOf(local);
  }
  auto self = shared_from_this();
  auto endpoint = this->endpoint();
  endpoint->registerId(cidKey(scid.data, scid.datalen), self);
  endpoint->registerId(cidKey(header.dcid.data, header.dcid.datalen), self);
  return true;
}

bool Connection::connect(const Address& local, const Address& remote, const ClientConfig& config) {
  pinnedKey_ = config.pinnedAgentKey;
  ownCredentials_ = std::make_unique<detail::Credentials>();
  if (config.identity && !ownCredentials_->load(*config.identity, config.presentForeignKey)) return false;
  gnutls_certificate_set_verify_function(ownCredentials_->get(), &Connection::verifyClientPeer);
  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  dcid.datalen = connectionIdLength;
  scid.datalen = connectionIdLength;
  detail::randomBytes(dcid.data, dcid.datalen);
  detail::randomBytes(scid.data, scid.datalen);
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_local = streamWindow_;
  params.initial_max_data = streamWindow_ + streamWindow_ / 2;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(config.idleTimeout.count()) * NGTCP2_MILLISECONDS;
  params.active_connection_id_limit = 4;
  ngtcp2_path path{local.ngtcp2(), remote.ngtcp2(), nullptr};
  const ngtcp2_callbacks calls = callbacks();
  const ngtcp2_settings set = settings(config.idleTimeout, config.maxUdpPayloadSize, remote);
  CreatingConnection creating;
  if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &calls, &set, &params, memory_.get(),
                             this) != 0) {
    return false;
  }
  if (!setUpTls(false, ownCredentials_->get(), config.alpn, config.offerResumption)) return false;
  if (config.onSessionTicket) {
    onSessionTicket_ = config.onSessionTicket;
    gnutls_handshake_set_hook_function(session_, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                       &Connection::noteSessionTicket);
  }
  std::lock_guard lock(facts_);
  remote_ = socketAddressOf(remote);
  local_ = socketAddressOf(local);
  return true;
}

// -- ngtcp2 and GnuTLS callbacks ------------------------------------------------------------------------

int Connection::onRecvStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t streamId, std::uint64_t,
                                 const std::uint8_t* data, std::size_t length, void* user, void*) {
  Connection* self = of(user);
  if (streamId != self->streamId_) return 0;
  if (length > 0) {
    self->packetCarriedStream_ = true;
    self->inbound_.emplace_back(std::span<const std::uint8_t>(data, length));
    self->inboundBytes_ += length;
    self->countInbound(static_cast<std::int64_t>(length));
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) self->peerEnded_ = true;
  return 0;
}

int Connection::onAckedStreamData(ngtcp2_conn*, std::int64_t streamId, std::uint64_t offset, std::uint64_t length,
                                  void* user, void*) {
  Connection* self = of(user);
  if (streamId != self->streamId_) return 0;
  self->ackedOffset_ = std::max(self->ackedOffset_, offset + length);
  while (!self->sendChunks_.empty() &&
         self->sendChunks_.front().end() <= self->ackedOffset_) {
    self->sendChunks_.pop_front();
  }
  return 0;
}

int Connection::onStreamOpen(ngtcp2_conn*, std::int64_t streamId, void* user) {
  Connection* self = of(user);
  // The peer opens exactly one bidirectional stream per link; the transport parameters allow no more.
  if (self->isServer_ && self->streamId_ < 0) self->streamId_ = streamId;
  return 0;
}

int Connection::onRecvCryptoData(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                                 const std::uint8_t* data, std::size_t length, void* user) {
  // A client sends no TLS message once the handshake is done (QUIC has no TLS key updates and we ask for
  // no post-handshake authentication): one that does breaks the protocol.
  if (!of(user)->session_) return NGTCP2_ERR_PROTO;
  return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, length, user);
}

int Connection::onHandshakeCompleted(ngtcp2_conn*, void* user) {
  of(user)->handshakeDone_ = true;
  return 0;
}

int Connection::onHandshakeConfirmed(ngtcp2_conn*, void* user) {
  of(user)->handshakeDone_ = true;
  return 0;
}

int Connection::onStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user) {
  of(user)->statelessReset_ = true;
  return 0;
}

void Connection::onRand(std::uint8_t* destination, std::size_t length, const ngtcp2_rand_ctx*) {
  detail::randomBytes(destination, length);
  // While a connection is being made, ngtcp2 draws one byte to decide whether this side clears the fixed
  // bit. Ours never do, so a packet of a forgotten connection of ours is always told from junk.
  if (creatingConnection && length == 1) destination[0] &= 0xfe;
}

int Connection::onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user) {
  Connection* self = of(user);
  cid->datalen = length;
  detail::randomBytes(cid->data, length);
  if (self->isServer_) {
    auto& secret = self->resetSecret_;
    if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    if (auto endpoint = self->endpoint()) endpoint->registerId(cidKey(cid->data, cid->datalen), self->shared_from_this());
  } else {
    detail::randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  }
  return 0;
}

int Connection::onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
  Connection* self = of(user);
  auto endpoint = self->endpoint();
  if (self->isServer_ && endpoint) endpoint->unregisterId(cidKey(cid->data, cid->datalen), self);
  return 0;
}

int Connection::noteSessionTicket(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                                  const gnutls_datum_t*) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* self = static_cast<Connection*>(ref->user_data);
  asio::post(self->general_, self->onSessionTicket_);
  return 0;
}

int Connection::requireApplicationProtocol(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                                           const gnutls_datum_t*) {
  // A mandatory ALPN list still admits a ClientHello without the extension; refuse that here, before any
  // certificate is looked at.
  gnutls_datum_t selected{nullptr, 0};
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != applicationProtocol) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

int Connection::verifyServerPeer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Connection* self = static_cast<Connection*>(ref->user_data);
  // Only a P-256 leaf can name a device; anything else is refused before the decision.
  std::optional<qv::Bytes> key = security::PinnedVerification::match(detail::peerChain(session), {}).presentedKey;
  if (!key) return -1;
  const ListenerConfig& config = *self->listener_;
  const bool admitted = config.decide ? config.decide(key->span()) : false;
  {
    std::lock_guard lock(self->statistics_->mutex);
    ++self->statistics_->values.decisions;
    if (admitted) ++self->statistics_->values.admitted;
  }
  if (config.afterDecision) {
    asio::post(self->general_, [followUp = config.afterDecision, key = *key, admitted]() mutable {
      followUp(std::move(key), admitted);
    });
  }
  if (!admitted) return -1;
  std::lock_guard lock(self->facts_);
  self->peerKey_ = std::move(key);
  return 0;
}

int Connection::verifyClientPeer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Connection* self = static_cast<Connection*>(ref->user_data);
  const std::vector<qv::Bytes> chain = detail::peerChain(session);
  if (!security::allowsConnection(security::PinnedVerification::verify(chain, self->pinnedKey_.span()))) return -1;
  std::optional<qv::Bytes> key = security::PinnedVerification::publicKey(chain.front().span());
  std::lock_guard lock(self->facts_);
  self->peerKey_ = std::move(key);
  return 0;
}

// -- reading, writing, closing --------------------------------------------------------------------------

void Connection::onDatagram(const Address& local, const Address& remote, std::span<const std::uint8_t> datagram,
                            std::uint8_t ecn) {
  if (closing_) {
    if (auto endpoint = this->endpoint(); endpoint && !closePacket_.empty())
      endpoint->sendPackets(closeLocal_, closeRemote_, closePacket_.data(), closePacket_.size(),
                            closePacket_.size());
    return;
  }
  if (terminated_ || !conn_) return;
  ngtcp2_path path{local.ngtcp2(), remote.ngtcp2(), nullptr};
  ngtcp2_pkt_info info{ecn};
  const ngtcp2_tstamp now = timestamp();
  if (datagram.size() > largeDatagram) {
    scratchTouched_ = true;
    lastLargeDatagram_ = now;
  }
  packetCarriedStream_ = false;
  const int result = ngtcp2_conn_read_pkt(conn_, &path, &info, datagram.data(), datagram.size(), now);
  if (std::exchange(packetCarriedStream_, false)) ++streamPacketsInBatch_;
  if (result != 0) {
    handleError(result);
    return;
  }
  afterRead();
}

void Connection::releaseScratch() {
  memory_.releaseScratch();
  scratchTouched_ = false;
}

void Connection::releaseTls() {
  if (!session_) return;
  ngtcp2_conn_set_tls_native_handle(conn_, nullptr);
  gnutls_deinit(session_);
  session_ = nullptr;
}

void Connection::afterRead() {
  if (handshakeDone_ && !ready_) {
    ready_ = true;
    // The handshake's datagrams are the largest an idle connection receives (a client pads its first
    // Initial to its datagram size).
    releaseScratch();
    // A server's TLS session (some 15 KiB) has nothing left to do: the peer was verified, the keys and
    // their updates live in ngtcp2, and a server sends no tickets. A client keeps its own for the
    // tickets that come after the handshake.
    if (isServer_) releaseTls();
    if (!isServer_) {
      std::int64_t stream = -1;
      if (ngtcp2_conn_open_bidi_stream(conn_, &stream, nullptr) != 0) {
        closeLocally(ConnectionFailure{ConnectionFailure::Kind::protocol, 0});
        return;
      }
      streamId_ = stream;
      report(ConnectionStateCase::ready{});
      if (viabilityHandler_) viabilityHandler_(true);
    } else if (auto endpoint = this->endpoint()) {
      std::optional<qv::Bytes> key;
      {
        std::lock_guard lock(facts_);
        key = peerKey_;
      }
      if (!endpoint->establish(*this, key)) {
        closeLocally(ConnectionFailure{ConnectionFailure::Kind::protocol, 0});
        return;
      }
      endpoint->yieldAccepted(shared_from_this());
    }
  }
  if (closeWhenAcked_ && queuedSendBytes() == 0) {
    closeLocally(ConnectionFailure{ConnectionFailure::Kind::cancelled, 0});
    return;
  }
  deliverInbound();
  wakeSenders();
}

void Connection::handleError(int error) {
  using Kind = ConnectionFailure::Kind;
  switch (error) {
    case NGTCP2_ERR_DRAINING: {
      if (statelessReset_) {
        terminate({Kind::statelessReset, 0}, false);
        return;
      }
      ngtcp2_connection_close_error close;
      ngtcp2_conn_get_connection_close_error(conn_, &close);
      const bool graceful =
          close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION && close.error_code == 0;
      terminate(failureOfClose(close), graceful);
      return;
    }
    case NGTCP2_ERR_CRYPTO: {
      const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
      ngtcp2_connection_close_error close;
      ngtcp2_connection_close_error_default(&close);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, alert, nullptr, 0);
      sendConnectionClose(close);
      if (isServer_) {
        std::lock_guard lock(statistics_->mutex);
        ++statistics_->values.handshakesRefused;
      }
      terminate({Kind::handshakeRefused, alert}, false);
      return;
    }
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      terminate({Kind::protocol, static_cast<std::uint64_t>(-error)}, false);
      return;
    default: {
      ngtcp2_connection_close_error close;
      ngtcp2_connection_close_error_default(&close);
      ngtcp2_connection_close_error_set_transport_error_liberr(&close, error, nullptr, 0);
      sendConnectionClose(close);
      terminate({Kind::protocol, static_cast<std::uint64_t>(-error)}, false);
      return;
    }
  }
}

void Connection::sendConnectionClose(const ngtcp2_connection_close_error& error) {
  if (!conn_ || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE * 2> packet{};
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize written =
      ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, packet.data(), packet.size(), &error, timestamp());
  auto endpoint = this->endpoint();
  if (written > 0 && endpoint) {
    if (isServer_) {
      closePacket_.assign(packet.data(), packet.data() + written);
      closeLocal_ = addressOf(storage.path.local);
      closeRemote_ = addressOf(storage.path.remote);
    }
    endpoint->sendPackets(addressOf(storage.path.local), addressOf(storage.path.remote), packet.data(),
                           static_cast<std::size_t>(written), static_cast<std::size_t>(written));
  }
}

void Connection::onExpiry(ngtcp2_tstamp now) {
  if (closing_) {
    if (now < closingUntil_) return;
    if (auto endpoint = this->endpoint()) endpoint->forget(shared_from_this());
    return;
  }
  if (terminated_ || !conn_) return;
  if (scratchTouched_ && now - lastLargeDatagram_ >= scratchQuietPeriod) releaseScratch();
  const int result = ngtcp2_conn_handle_expiry(conn_, now);
  if (result == NGTCP2_ERR_IDLE_CLOSE) {
    terminate({ConnectionFailure::Kind::idleTimeout, 0}, false);
    return;
  }
  if (result != 0) {
    handleError(result);
    return;
  }
  flush();
}

void Connection::flushAndRearm() {
  flush();
  if (auto endpoint = this->endpoint()) endpoint->rearmTimer();
}

void Connection::flushAfterRead() {
  const std::size_t streamPackets = std::exchange(streamPacketsInBatch_, 0);
  // A second stream packet while one is held is acknowledged at once, as is every batch of several: a
  // sender's window moves on every other packet at the latest. Nothing else of ours may be waiting.
  const bool lone = streamPackets == 1 && ackHeldUntil_ == 0;
  if (lone && ready_ && !terminated_ && !closing_ && !peerEnded_ && !closeWhenAcked_ && conn_ &&
      sentOffset_ == writtenOffset_) {
    auto endpoint = this->endpoint();
    ackHeldUntil_ = endpoint ? endpoint->ackHoldEnd(timestamp()) : timestamp() + ackHoldLimit;
    return;
  }
  flush();
}

void Connection::flush() {
  // Whatever this flush writes carries the held acknowledgement.
  ackHeldUntil_ = 0;
  auto endpoint = this->endpoint();
  if (terminated_ || !conn_ || !endpoint || endpoint->writeBlocked) return;
  const ngtcp2_tstamp now = timestamp();
  const std::size_t packetSize = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  // Before the first round-trip sample ngtcp2 paces as if the round trip were 333 ms; neither its send
  // quantum nor its packet times mean anything yet.
  ngtcp2_conn_stat statistics;
  ngtcp2_conn_get_conn_stat(conn_, &statistics);
  const bool measured = statistics.latest_rtt > 0;
  const std::size_t quantum = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / packetSize);
  const std::size_t packetsPerFlush = std::clamp<std::size_t>(maxBytesPerFlush / packetSize, 1, maxPacketsPerFlush);
  const std::size_t limit = measured ? std::min(packetsPerFlush, quantum) : packetsPerFlush;
  auto& packetBuffer = endpoint->packetBuffer;
  if (packetBuffer.size() < limit * packetSize) packetBuffer.resize(limit * packetSize);
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  std::size_t used = 0;
  std::size_t segment = 0;
  std::size_t packets = 0;
  bool streamBlocked = false;
  auto sendBatch = [&]() -> bool {
    if (used == 0) return true;
    const bool sent = endpoint->sendPackets(addressOf(storage.path.local), addressOf(storage.path.remote),
                                             packetBuffer.data(), used, segment);
    used = 0;
    segment = 0;
    return sent;
  };
  while (packets < limit) {
    std::array<ngtcp2_vec, 16> vectors{};
    std::size_t vectorCount = 0;
    if (streamId_ >= 0 && ready_ && !streamBlocked) {
      for (auto& chunk : sendChunks_) {
        if (vectorCount == vectors.size()) break;
        if (chunk.end() <= sentOffset_) continue;
        const std::uint64_t skip = sentOffset_ > chunk.offset ? sentOffset_ - chunk.offset : 0;
        vectors[vectorCount++] = ngtcp2_vec{chunk.data.data.data() + skip, static_cast<std::size_t>(chunk.data.size() - skip)};
      }
    }
    ngtcp2_ssize accepted = -1;
    const std::int64_t stream = vectorCount > 0 ? streamId_ : -1;
    const ngtcp2_ssize written =
        ngtcp2_conn_writev_stream(conn_, &storage.path, &info, packetBuffer.data() + used, packetSize, &accepted,
                                  NGTCP2_WRITE_STREAM_FLAG_NONE, stream, vectors.data(), vectorCount, now);
    if (written < 0) {
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
          written == NGTCP2_ERR_STREAM_NOT_FOUND) {
        streamBlocked = true;
        continue;
      }
      handleError(static_cast<int>(written));
      return;
    }
    if (accepted > 0) sentOffset_ += static_cast<std::uint64_t>(accepted);
    if (written == 0) break;
    if (segment == 0) segment = static_cast<std::size_t>(written);
    used += static_cast<std::size_t>(written);
    ++packets;
    // Segmentation needs equal sizes; a shorter packet ends the batch.
    if (static_cast<std::size_t>(written) < segment && !sendBatch()) break;
  }
  sendBatch();
  if (measured) ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

void Connection::terminate(ConnectionFailure failure, bool graceful) {
  if (terminated_) return;
  terminated_ = true;
  failure_ = failure;
  if (graceful) peerEnded_ = true;
  auto self = shared_from_this();
  if (auto endpoint = this->endpoint()) {
    if (isServer_ && !closePacket_.empty() && conn_) {
      endpoint->enterClosing(self, std::max<ngtcp2_duration>(3 * ngtcp2_conn_get_pto(conn_), minimumClosingPeriod));
    } else {
      endpoint->forget(self);
    }
  }
  deliverInbound();
  if (receiver_) {
    auto waiter = std::move(*receiver_);
    receiver_.reset();
    waiter.resume(peerEnded_ ? ReceiveResult(qv::Bytes{}) : ReceiveResult(std::unexpect, failure));
  }
  while (!senders_.empty()) {
    auto waiter = std::move(senders_.front());
    senders_.pop_front();
    waiter.resume(SendResult(std::unexpect, failure));
  }
  if (cancelledLocally_) {
    report(ConnectionStateCase::cancelled{});
  } else {
    report(ConnectionStateCase::failed{failure});
  }
  // The ngtcp2 and GnuTLS state goes with the last reference, never inside an ngtcp2 call.
  asio::post(strand_, [self]() {});
}

void Connection::closeLocally(ConnectionFailure failure) {
  if (terminated_) return;
  cancelledLocally_ = true;
  ngtcp2_connection_close_error close;
  ngtcp2_connection_close_error_default(&close);
  ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
  if (conn_) sendConnectionClose(close);
  terminate(failure, false);
}

void Connection::start() {
  asio::post(strand_, [self = shared_from_this()]() {
    if (self->started_) return;
    self->started_ = true;
    if (self->terminated_) {
      self->report(self->cancelledLocally_ ? ConnectionState(ConnectionStateCase::cancelled{})
                                           : ConnectionState(ConnectionStateCase::failed{*self->failure_}));
      return;
    }
    if (self->isServer_) {
      self->report(ConnectionStateCase::ready{});
      if (self->viabilityHandler_) self->viabilityHandler_(true);
      return;
    }
    self->report(ConnectionStateCase::preparing{});
    self->flushAndRearm();
  });
}

void Connection::cancel() {
  asio::post(strand_, [self = shared_from_this()]() {
    // A close right behind a last frame (a refusal, a farewell) would throw the frame away with the
    // connection: on the listening side the close waits until the peer has acknowledged every byte
    // handed over, for at most `closeLinger`. The listener's stop still closes it at once. A client's
    // endpoint lives only as long as its connection, so a client closes at once.
    if (self->isServer_ && !self->terminated_ && self->ready_ && self->conn_ && self->queuedSendBytes() > 0) {
      if (self->closeWhenAcked_) return;
      self->closeWhenAcked_ = true;
      self->cancelledLocally_ = true;
      self->lingerTimer_ = std::make_unique<asio::steady_timer>(self->strand_, closeLinger);
      self->lingerTimer_->async_wait([weak = std::weak_ptr<Connection>(self)](std::error_code) {
        auto held = weak.lock();
        if (!held || held->terminated_) return;
        held->closeLocally(ConnectionFailure{ConnectionFailure::Kind::cancelled, 0});
        if (auto endpoint = held->endpoint()) endpoint->rearmTimer();
      });
      return;
    }
    self->closeLocally(ConnectionFailure{ConnectionFailure::Kind::cancelled, 0});
    if (auto endpoint = self->endpoint()) endpoint->rearmTimer();
  });
}

Connection::ReceiveResult Connection::takeInbound(std::size_t maxBytes) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min<std::uint64_t>(maxBytes, inboundBytes_));
  while (!inbound_.empty() && out.size() < maxBytes) {
    const qv::Bytes& front = inbound_.front();
    const std::size_t take = std::min(maxBytes - out.size(), front.size() - inboundHead_);
    out.insert(out.end(), front.begin() + inboundHead_, front.begin() + inboundHead_ + take);
    inboundHead_ += take;
    if (inboundHead_ == front.size()) {
      inbound_.pop_front();
      inboundHead_ = 0;
    }
  }
  inboundBytes_ -= out.size();
  countInbound(-static_cast<std::int64_t>(out.size()));
  // The peer gets credit for exactly what the reader took: a reader that stops holds the sender back.
  if (!terminated_ && conn_ && streamId_ >= 0 && !out.empty()) {
    ngtcp2_conn_extend_max_stream_offset(conn_, streamId_, out.size());
    ngtcp2_conn_extend_max_offset(conn_, out.size());
    // Inside a read batch the batch's own flush (or the held acknowledgement's) carries the credit, and a
    // held acknowledgement's flush (the answer's, or the hold's end) carries it later as well.
    if (streamPacketsInBatch_ == 0) {
      asio::post(strand_, [self = shared_from_this()]() {
        if (self->ackHeldUntil_ == 0) self->flushAndRearm();
      });
    }
  }
  return qv::Bytes(std::move(out));
}

void Connection::deliverInbound() {
  if (!receiver_) return;
  if (inboundBytes_ > 0) {
    auto waiter = std::move(*receiver_);
    receiver_.reset();
    waiter.resume(takeInbound(receiverMax_));
  } else if (peerEnded_) {
    auto waiter = std::move(*receiver_);
    receiver_.reset();
    waiter.resume(ReceiveResult(qv::Bytes{}));
  }
}

void Connection::wakeSenders() {
  while (!senders_.empty() && queuedSendBytes() <= sendBuffer_) {
    auto waiter = std::move(senders_.front());
    senders_.pop_front();
    waiter.resume(SendResult());
  }
}

Async<Connection::ReceiveResult> Connection::receive(std::size_t maxBytes) {
  auto body = [self = shared_from_this(), maxBytes]() -> Async<ReceiveResult> {
    co_return co_await self->receiveOnStrand(maxBytes);
  };
  return asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
}

Async<Connection::ReceiveResult> Connection::receiveOnStrand(std::size_t maxBytes) {
  QV_PRECONDITION(maxBytes >= 1 && !receiver_);
  if (inboundBytes_ > 0) co_return takeInbound(maxBytes);
  if (peerEnded_) co_return qv::Bytes{};
  if (terminated_) co_return ReceiveResult(std::unexpect, *failure_);
  auto executor = co_await asio::this_coro::executor;
  auto park = [this, maxBytes](Waiter<ReceiveResult> waiter) {
    receiver_.emplace(std::move(waiter));
    receiverMax_ = maxBytes;
  };
  ReceiveResult result = co_await concurrency::suspend<ReceiveResult>(executor, std::move(park));
  co_return result;
}

Async<Connection::SendResult> Connection::send(qv::Bytes bytes) {
  auto body = [self = shared_from_this(), bytes = std::move(bytes)]() mutable -> Async<SendResult> {
    co_return co_await self->sendOnStrand(std::move(bytes));
  };
  return asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
}

Async<Connection::SendResult> Connection::sendOnStrand(qv::Bytes bytes) {
  if (terminated_) co_return SendResult(std::unexpect, *failure_);
  if (!ready_) co_return SendResult(std::unexpect, ConnectionFailure{ConnectionFailure::Kind::protocol, 0});
  if (!bytes.empty()) {
    const std::uint64_t offset = writtenOffset_;
    writtenOffset_ += bytes.size();
    sendChunks_.push_back(SendChunk{std::move(bytes), offset});
    // Packets are written after the writer has gone on, so it prepares its next bytes while these are
    // protected and sent; writes queued meanwhile share the one flush. A connection with nothing else in
    // flight (an answer, a request after the last one's answer) has no next bytes to gather: its packet
    // goes at once, carrying any held acknowledgement, without another turn of the strand.
    if (!flushPosted_ && offset == ackedOffset_) {
      flushAndRearm();
    } else if (!flushPosted_) {
      flushPosted_ = true;
      asio::post(strand_, [self = shared_from_this()]() {
        self->flushPosted_ = false;
        self->flushAndRearm();
      });
    }
  }
  if (queuedSendBytes() <= sendBuffer_ || terminated_) {
    if (terminated_) co_return SendResult(std::unexpect, *failure_);
    co_return SendResult();
  }
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](Waiter<SendResult> waiter) { senders_.push_back(std::move(waiter)); };
  SendResult result = co_await concurrency::suspend<SendResult>(executor, std::move(park));
  co_return result;
}

class Listener final : public QuicListener {
 public:
  explicit Listener(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  ~Listener() override { stop(); }

  std::uint16_t port() const override { return endpoint_->localPort; }

  concurrency::AsyncStream<std::shared_ptr<LinkConnection>> connections() override {
    auto [stream, continuation] = concurrency::AsyncStream<std::shared_ptr<LinkConnection>>::makeStream();
    std::lock_guard lock(endpoint_->acceptMutex);
    if (endpoint_->acceptClosed) {
      continuation.finish();
    } else {
      endpoint_->accepted = continuation;
    }
    return std::move(stream);
  }

  void stop() override {
    asio::post(endpoint_->strand, [endpoint = endpoint_]() { endpoint->close(); });
  }

  Async<void> abandon() override {
    auto body = [endpoint = endpoint_]() -> Async<void> {
      endpoint->close(false);
      co_return;
    };
    return asio::co_spawn(endpoint_->strand, std::move(body), asio::use_awaitable);
  }

  ListenerStatistics statistics() const override {
    std::lock_guard lock(endpoint_->statistics->mutex);
    return endpoint_->statistics->values;
  }

  Async<int> sendDatagram(SocketAddress to, qv::Bytes datagram) override {
    auto body = [endpoint = endpoint_, to = std::move(to), datagram = std::move(datagram)]() -> Async<int> {
      co_return endpoint->sendOutside(to, datagram);
    };
    return asio::co_spawn(endpoint_->strand, std::move(body), asio::use_awaitable);
  }

 private:
  std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace

std::expected<std::shared_ptr<QuicListener>, ListenerFailure> QuicListener::make(const Executor& executor,
                                                                                  ListenerConfig config) {
  if (!config.addressMonitor) config.addressMonitor = AddressViabilityMonitor::make(executor);
  auto endpoint = std::make_shared<Endpoint>(executor, true);
  endpoint->credentials = std::make_unique<detail::Credentials>();
  if (!config.identity || !endpoint->credentials->load(*config.identity)) {
    return std::unexpected(ListenerFailure{ListenerFailure::Kind::identityRejected, 0});
  }
  gnutls_certificate_set_verify_function(endpoint->credentials->get(), &Connection::verifyServerPeer);
  if (config.statelessResetSecret) {
    endpoint->resetSecret = *config.statelessResetSecret;
  } else {
    detail::randomBytes(endpoint->resetSecret.data(), endpoint->resetSecret.size());
  }
  detail::randomBytes(endpoint->retrySecret.data(), endpoint->retrySecret.size());
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(config.bindAddress, error);
  if (error) return std::unexpected(ListenerFailure{ListenerFailure::Kind::bindFailed, EINVAL});
  endpoint->config = std::move(config);
  if (!endpoint->open(asio::ip::udp::endpoint(address, endpoint->config.port), true, error)) {
    return std::unexpected(ListenerFailure{ListenerFailure::Kind::bindFailed, error.value()});
  }
  asio::post(endpoint->strand, [endpoint]() { endpoint->startReading(); });
  return std::make_shared<Listener>(std::move(endpoint));
}

namespace {

// A client connection whose set-up failed before any packet: it reports the failure when started.
class FailedConnection final : public LinkConnection {
 public:
  explicit FailedConnection(ConnectionFailure failure) : failure_(failure) {}
  void setStateHandler(std::function<void(ConnectionState)> handler) override { handler_ = std::move(handler); }
  void setViabilityHandler(std::function<void(bool)>) override {}
  void start() override {
    if (handler_) handler_(ConnectionStateCase::failed{failure_});
  }
  void cancel() override {}
  Async<std::expected<qv::Bytes, ConnectionFailure>> receive(std::size_t) override {
    co_return std::unexpected(failure_);
  }
  Async<std::expected<void, ConnectionFailure>> send(qv::Bytes) override { co_return std::unexpected(failure_); }
  std::optional<qv::Bytes> peerPublicKey() const override { return std::nullopt; }
  std::optional<SocketAddress> remoteAddress() const override { return std::nullopt; }
  std::optional<SocketAddress> localAddress() const override { return std::nullopt; }
  Carrier carrier() const override { return Carrier::datagrams; }

 private:
  ConnectionFailure failure_;
  std::function<void(ConnectionState)> handler_;
};

}  // namespace

std::shared_ptr<LinkConnection> makeClientConnection(const Executor& executor, std::string host, std::uint16_t port,
                                                     ClientConfig config) {
  using Kind = ConnectionFailure::Kind;
  std::error_code error;
  const asio::ip::address target = asio::ip::make_address(host, error);
  if (error) return std::make_shared<FailedConnection>(ConnectionFailure{Kind::socket, EINVAL});
  auto endpoint = std::make_shared<Endpoint>(executor, false);
  asio::ip::address local = target.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                           : asio::ip::address(asio::ip::address_v6::any());
  if (!config.localAddress.empty()) local = asio::ip::make_address(config.localAddress, error);
  if (error || !endpoint->open(asio::ip::udp::endpoint(local, 0), false, error)) {
    return std::make_shared<FailedConnection>(ConnectionFailure{Kind::socket, static_cast<std::uint64_t>(error.value())});
  }
  const asio::ip::udp::endpoint remoteEndpoint(target, port);
  endpoint->socket.connect(remoteEndpoint, error);
  if (error) return std::make_shared<FailedConnection>(ConnectionFailure{Kind::socket, static_cast<std::uint64_t>(error.value())});
  Address localAddress;
  const auto bound = endpoint->socket.local_endpoint();
  std::memcpy(&localAddress.storage, bound.data(), bound.size());
  localAddress.length = static_cast<socklen_t>(bound.size());
  Address remoteAddress;
  std::memcpy(&remoteAddress.storage, remoteEndpoint.data(), remoteEndpoint.size());
  remoteAddress.length = static_cast<socklen_t>(remoteEndpoint.size());
  auto connection = std::make_shared<Connection>(endpoint, false, config.streamWindow, config.sendBuffer);
  if (!connection->connect(localAddress, remoteAddress, config)) {
    return std::make_shared<FailedConnection>(ConnectionFailure{Kind::protocol, 0});
  }
  endpoint->connections.insert(connection);
  asio::post(endpoint->strand, [endpoint]() { endpoint->startReading(); });
  std::shared_ptr<LinkConnection> handle = std::make_shared<ConnectionHandle>(std::move(connection), std::move(endpoint));
  if (config.addressMonitor) handle = watchingLocalAddress(std::move(handle), config.addressMonitor);
  return handle;
}

}  // namespace qv::transport::quic
