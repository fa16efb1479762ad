// g++ 12 at -O2 wrongly finds the router failure's optional text uninitialised where a stream of router
// frames reports its end (AsyncStream::endResult); the warning is off for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "support/DeviceSimulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <charconv>
#include <future>
#include <thread>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Concurrency/Sleep.h"
#include "SecurityKit/ChannelFingerprint.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/TLSIdentity.h"
#include "SecurityKit/TrustStore.h"
#include "TransportKit/CompressingChannel.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/PinnedQuic.h"
#include "TransportKit/quic/QuicListener.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/PayloadCompression.h"
#include "core/Coder.h"
#include "core/Record.h"
#include "support/ContextThreads.h"

namespace qv::testing {

using concurrency::Async;
using concurrency::CancelToken;
using concurrency::Executor;
using Kind = SimulatorError::Kind;

namespace {

SimulatorError failed(Kind kind, std::string description) { return SimulatorError{kind, std::move(description), {}}; }

// One consumer's queue whose next() can give up after a time limit without ending the queue: the limit is
// a tick pushed into the same queue by a timer task, and ticks of earlier waits are skipped.
template <class T>
class TimedInbox {
 public:
  TimedInbox() {
    auto [stream, continuation] = Stream::makeStream();
    stream_.emplace(std::move(stream));
    continuation_.emplace(std::move(continuation));
  }

  void push(T value) { continuation_->yield(Item(std::in_place_index<0>, std::move(value))); }
  void finish() { continuation_->finish(); }

  // The next value, nothing at the end, or false when the limit passed first. One caller at a time.
  Async<std::expected<std::optional<T>, bool>> next(std::chrono::milliseconds limit) {
    // What is already here needs no timer.
    while (auto ready = stream_->tryNext()) {
      if (!*ready) co_return std::optional<T>();
      if (auto* value = std::get_if<0>(&**ready)) co_return std::optional<T>(std::move(*value));
    }
    const std::uint64_t generation = ++generation_;
    auto executor = co_await asio::this_coro::executor;
    auto timer = concurrency::spawn(executor, [continuation = *continuation_, generation, limit](CancelToken token) -> Async<void> {
      if (co_await concurrency::sleepFor(limit, token)) continuation.yield(Item(std::in_place_index<1>, Tick{generation}));
    });
    for (;;) {
      auto item = co_await stream_->next();
      if (!item) {
        timer.cancel();
        co_return std::optional<T>();
      }
      if (const auto* tick = std::get_if<1>(&*item)) {
        if (tick->generation == generation) co_return std::unexpected(false);
        continue;
      }
      timer.cancel();
      co_return std::optional<T>(std::move(std::get<0>(*item)));
    }
  }

 private:
  struct Tick {
    std::uint64_t generation = 0;
  };
  using Item = std::variant<T, Tick>;
  using Stream = concurrency::AsyncStream<Item>;

  std::optional<Stream> stream_;
  std::optional<typename Stream::Continuation> continuation_;
  std::uint64_t generation_ = 0;
};

SimulatorError timedOut(std::chrono::milliseconds limit) {
  return failed(Kind::timedOut, "no answer within " + std::to_string(limit.count()) + " ms");
}

class ChannelSink final : public wire::FrameSink {
 public:
  explicit ChannelSink(std::shared_ptr<transport::Channel> channel) : channel_(std::move(channel)) {}
  Async<std::expected<void, qv::ErrorInfo>> send(wire::Frame frame) override {
    auto channel = channel_;
    auto sent = co_await channel->send(std::move(frame));
    if (sent) co_return std::expected<void, qv::ErrorInfo>();
    co_return std::unexpected(std::visit(
        qv::overloaded{[](const transport::TransportError& error) { return transport::errorInfo(error); },
                       [](const std::string& reason) { return qv::ErrorInfo{"ConnectionFailure", reason, 0, {}}; }},
        sent.error().reason));
  }

 private:
  std::shared_ptr<transport::Channel> channel_;
};

std::optional<contracts::ServiceErrorPayload> readErrorPayload(const qv::Bytes& payload) {
  auto decoded = wire::WireCodec().decode<contracts::ServiceErrorPayload>(payload.span());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The identity file's form.
struct StoredDevice {
  qv::Bytes signingKey;
  qv::Bytes agreementKey;
  qv::Bytes agentKey;
  std::string host;
  std::uint16_t port = 0;
  std::string displayName;
};
QV_RECORD(StoredDevice, signingKey, agreementKey, agentKey, host, port, displayName)

}  // namespace

std::string SimulatorError::text() const {
  std::string out;
  switch (kind) {
    case Kind::connectFailed: out = "connect failed"; break;
    case Kind::remote: out = "agent refused"; break;
    case Kind::timedOut: out = "timed out"; break;
    case Kind::closed: out = "closed"; break;
    case Kind::malformedAnswer: out = "malformed answer"; break;
    case Kind::sendFailed: out = "send failed"; break;
    case Kind::pairingFailed: out = "pairing failed"; break;
    case Kind::storage: out = "identity file"; break;
  }
  if (payload) out += " " + payload->code + " (" + payload->domain + ")";
  if (!description.empty()) out += ": " + description;
  return out;
}

SimulatorError simulatorError(const wire::MessageRouterFailure& failure) {
  return std::visit(
      qv::overloaded{
          [](const wire::MessageRouterFailureCase::remote& remote) {
            SimulatorError error = failed(Kind::remote, "");
            error.payload = readErrorPayload(remote.payload);
            if (!error.payload) error.description = std::string(remote.payload.asText());
            return error;
          },
          [](const wire::MessageRouterFailureCase::timedOut&) { return failed(Kind::timedOut, "the request's deadline passed"); },
          [](const wire::MessageRouterFailureCase::closed&) { return failed(Kind::closed, "the link is closed"); },
          [](const wire::MessageRouterFailureCase::cancelled&) { return failed(Kind::closed, "cancelled"); },
          [](const wire::MessageRouterFailureCase::sinkFailed& sink) {
            return failed(Kind::sendFailed, qv::describe(sink.error));
          },
      },
      failure);
}

// ---- SimulatedDevice

SimulatedDevice SimulatedDevice::fresh(std::string displayName) {
  SimulatedDevice device;
  device.keys = security::SoftwareKeyPair::generate();
  device.displayName = std::move(displayName);
  return device;
}

domain::DeviceID SimulatedDevice::id() const { return security::deviceID(keys->signingPublicKey()); }

security::TrustedDevice SimulatedDevice::trusted(domain::CapabilitySet rights) const {
  security::TrustedDevice record;
  record.id = id();
  record.displayName = displayName;
  record.signingPublicKey = keys->signingPublicKey();
  record.agreementPublicKey = keys->agreementPublicKey();
  record.pairedAt = SystemClock::shared().now();
  record.capabilities = rights;
  return record;
}

wire::DeviceDescriptor SimulatedDevice::descriptor() const {
  return wire::DeviceDescriptor{id().rawValue, "iPhone", displayName, "1.0", std::string("Simulator")};
}

std::expected<void, SimulatorError> SimulatedDevice::save(const std::filesystem::path& file) const {
  const auto [signing, agreement] = keys->rawRepresentation();
  StoredDevice stored{qv::Bytes(signing), qv::Bytes(agreement), agentKey, host, port, displayName};
  auto text = qv::encodeText(stored, qv::CodingContext::wire());
  if (!text) return std::unexpected(failed(Kind::storage, "the identity does not encode"));
  const auto temporary = file.string() + ".partial";
  // Created owner-only from its first byte, never through a link, never over a file someone else made: a
  // partial file left by an earlier run is removed and made anew.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int descriptor = ::open(temporary.c_str(), flags, 0600);
  if (descriptor < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
    descriptor = ::open(temporary.c_str(), flags, 0600);
  if (descriptor < 0) return std::unexpected(failed(Kind::storage, "cannot create " + temporary));
  std::string_view remaining = *text;
  while (!remaining.empty()) {
    const ssize_t written = ::write(descriptor, remaining.data(), remaining.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ::close(descriptor);
      ::unlink(temporary.c_str());
      return std::unexpected(failed(Kind::storage, "cannot write " + temporary));
    }
    remaining.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(descriptor) != 0) return std::unexpected(failed(Kind::storage, "cannot write " + temporary));
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return std::unexpected(failed(Kind::storage, "cannot write " + file.string() + ": " + error.message()));
  return {};
}

std::expected<SimulatedDevice, SimulatorError> SimulatedDevice::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(failed(Kind::storage, "cannot read " + file.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto stored = qv::decodeText<StoredDevice>(text.str(), qv::CodingContext::wire());
  if (!stored) return std::unexpected(failed(Kind::storage, file.string() + " is not a device identity"));
  auto keys = security::SoftwareKeyPair::fromRaw(stored->signingKey.span(), stored->agreementKey.span());
  if (!keys) return std::unexpected(failed(Kind::storage, file.string() + " holds unusable keys"));
  SimulatedDevice device;
  device.keys = *keys;
  device.agentKey = stored->agentKey;
  device.host = stored->host;
  device.port = stored->port;
  device.displayName = stored->displayName;
  return device;
}

// ---- SimulatedStream

struct SimulatedStream::Inbox : TimedInbox<SimResult<wire::Frame>> {};

SimulatedStream::~SimulatedStream() { pump_.cancel(); }

Async<SimResult<std::optional<wire::Frame>>> SimulatedStream::next(std::chrono::milliseconds limit) {
  auto inbox = inbox_;
  auto item = co_await inbox->next(limit);
  if (!item) co_return std::unexpected(timedOut(limit));
  if (!*item) co_return std::optional<wire::Frame>();
  if (!**item) co_return std::unexpected(std::move((**item).error()));
  co_return std::optional<wire::Frame>(std::move(***item));
}

Async<void> SimulatedStream::cancel() {
  auto router = router_;
  co_await router->cancel(requestID_);
}

// ---- DeviceSimulator

struct DeviceSimulator::Shared {
  Executor executor;
  std::shared_ptr<transport::NetworkLink> link;
  std::shared_ptr<transport::CompressingChannel> channel;
  std::shared_ptr<wire::MessageRouter> router;
  bool keepFrames = false;
  TimedInbox<wire::Frame> events;
  TimedInbox<wire::Frame> frames;
  TimedInbox<bool> ended;
  std::optional<concurrency::TaskHandle> pump;

  mutable std::mutex mutex;
  bool isClosed = false;
  std::optional<std::string> farewell;
  std::atomic<bool> readingPaused = false;

  // Reads the channel until it ends: events to the event queue (a revocation's farewell remembered),
  // everything else to the router.
  static Async<void> pumpInbound(std::shared_ptr<Shared> shared, CancelToken token) {
    auto inbound = shared->channel->inbound();
    for (;;) {
      while (shared->readingPaused && !token.stop_requested()) {
        if (!co_await concurrency::sleepFor(std::chrono::milliseconds(10), token)) break;
      }
      auto next = co_await inbound.next(token);
      if (!next || !*next) break;
      wire::Frame frame = std::move(**next);
      if (shared->keepFrames) shared->frames.push(frame);
      if (frame.header.kind == wire::MessageKind::event) {
        if (frame.header.messageType == wire::MessageType::accessRevoked.rawValue) {
          std::lock_guard lock(shared->mutex);
          auto event = wire::WireCodec().decode<wire::AccessRevokedEvent>(frame.payload.span());
          shared->farewell = event ? event->code : std::string(frame.payload.asText());
        }
        shared->events.push(std::move(frame));
        continue;
      }
      shared->router->receive(std::move(frame));
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->isClosed = true;
    }
    shared->router->close();
    shared->events.finish();
    shared->frames.finish();
    shared->ended.push(true);
    shared->ended.finish();
  }
};

DeviceSimulator::DeviceSimulator(SimulatedDevice device, std::shared_ptr<Shared> shared)
    : device_(std::move(device)), shared_(std::move(shared)), router_(shared_->router) {}

DeviceSimulator::~DeviceSimulator() {
  if (shared_->pump) shared_->pump->cancel();
  shared_->router->close();
  // The link goes with its last holder, which cancels the connection.
}

Async<SimResult<std::shared_ptr<transport::NetworkLink>>> DeviceSimulator::openLink(
    Executor executor, const SimulatedDevice& device, std::chrono::milliseconds deadline,
    std::optional<std::size_t> maxUdpPayloadSize) {
  auto identity = security::DeviceTLSIdentity::make(*device.keys, device.id().rawValue);
  if (!identity) co_return std::unexpected(failed(Kind::connectFailed, "the device key gives no TLS identity"));
  auto parameters = transport::PinnedQUIC::clientParameters(*identity, device.agentKey, maxUdpPayloadSize);
  if (!parameters) co_return std::unexpected(failed(Kind::connectFailed, "the device identity was refused"));
  auto connection = transport::quic::makeClientConnection(executor, device.host, device.port, std::move(*parameters));
  auto link = transport::NetworkLink::make(executor, connection, domain::DeviceID("agent"), wire::ProtocolLimits::agentDefault,
                                           true, domain::NetworkPath::localNetwork, transport::SendPriorities::standard());
  auto started = co_await link->start(deadline);
  if (!started) {
    const std::string reason = std::visit(
        qv::overloaded{[](const transport::TransportError& error) { return qv::describe(transport::errorInfo(error)); },
                       [](const transport::ConnectionFailure& failure) { return failure.description(); }},
        started.error());
    co_await link->close();
    co_return std::unexpected(failed(Kind::connectFailed, reason));
  }
  co_return link;
}

namespace {

Async<void> floodChannel(std::shared_ptr<transport::Channel> channel, qv::Bytes inflating, bool pings) {
  std::uint64_t id = 1;
  auto send = [&channel, &id](wire::MessageKind kind, wire::FrameFlags flags, const qv::Bytes& payload) {
    return channel->send(wire::Frame::make(kind, flags, id++, wire::MessageType::latencyEcho, payload));
  };
  const qv::Bytes empty;
  for (int round = 0; pings && round < 5; ++round) {
    if (!co_await send(wire::MessageKind::ping, wire::FrameFlags::compressed, inflating)) co_return;
  }
  for (int round = 0; round < 100; ++round) {
    if (!co_await send(wire::MessageKind::request, wire::FrameFlags::compressed, inflating)) co_return;
  }
  for (;;) {
    if (!co_await send(wire::MessageKind::event, wire::FrameFlags(), empty)) co_return;
  }
}

}  // namespace

Async<std::vector<concurrency::TaskHandle>> floodLink(std::shared_ptr<transport::NetworkLink> link,
                                                      int channels) {
  const std::vector<std::uint8_t> plain(wire::PayloadCompression::decompressionLimit, 'q');
  const qv::Bytes inflating = *wire::PayloadCompression::compress(plain);
  auto executor = co_await asio::this_coro::executor;
  std::vector<concurrency::TaskHandle> floods;
  for (int index = 0; index < channels; ++index) {
    auto channel = co_await link->openChannel(transport::ChannelPurpose::interactive);
    if (!channel) break;
    floods.push_back(concurrency::spawn(executor, [channel = *channel, inflating, index](CancelToken) {
      return floodChannel(channel, inflating, index == 0);
    }));
  }
  co_return floods;
}

Async<SimResult<std::shared_ptr<DeviceSimulator>>> DeviceSimulator::connect(Executor executor,
                                                                            SimulatedDevice device,
                                                                            Options options) {
  auto opened = co_await openLink(executor, device, options.deadline, options.maxUdpPayloadSize);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto link = std::move(*opened);
  auto channel = co_await link->openChannel(transport::ChannelPurpose::control);
  if (!channel) {
    co_await link->close();
    co_return std::unexpected(failed(Kind::connectFailed, qv::describe(transport::errorInfo(channel.error()))));
  }
  auto shared = std::make_shared<Shared>();
  shared->executor = executor;
  shared->link = link;
  shared->channel = std::make_shared<transport::CompressingChannel>(*channel);
  shared->router = wire::MessageRouter::make(executor, std::make_shared<ChannelSink>(shared->channel), 256);
  shared->keepFrames = options.keepFrames;
  shared->pump = concurrency::spawn(executor, [shared](CancelToken token) { return Shared::pumpInbound(shared, token); });
  co_return std::make_shared<DeviceSimulator>(std::move(device), std::move(shared));
}

Async<SimResult<wire::Welcome>> DeviceSimulator::hello(HelloOptions options) {
  auto self = shared_from_this();
  wire::Hello hello;
  hello.supportedVersions = std::move(options.versions);
  hello.device = device_.descriptor();
  hello.requestedCapabilities = std::move(options.capabilities);
  hello.limits = options.limits;
  hello.delegation = std::move(options.delegation);
  if (options.location) hello.location = wire::WireDeviceLocation::from(*options.location);
  auto payload = wire::WireCodec().encode(hello);
  if (!payload) co_return std::unexpected(failed(Kind::sendFailed, "the Hello does not encode"));
  auto answer = co_await requestFrame(wire::MessageType::hello, std::move(*payload));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto reply = wire::WireCodec().decodeHandshakeReply(*answer);
  if (!reply) {
    if (std::holds_alternative<domain::ConnectionFailure>(reply.error())) {
      SimulatorError error = failed(Kind::remote, std::string(answer->payload.asText()));
      error.payload = contracts::ServiceErrorPayload{"INCOMPATIBLE", "connection", false, std::nullopt};
      co_return std::unexpected(std::move(error));
    }
    co_return std::unexpected(failed(Kind::malformedAnswer, std::string(answer->payload.asText())));
  }
  welcome_ = *reply;
  co_return std::move(*reply);
}

Async<SimResult<wire::Frame>> DeviceSimulator::requestFrame(wire::MessageType type, qv::Bytes payload,
                                                            std::chrono::milliseconds limit) {
  auto router = router_;
  auto answer = co_await router->request(type, wire::FrameFlags(), std::move(payload), limit);
  if (!answer) co_return std::unexpected(simulatorError(answer.error()));
  co_return std::move(*answer);
}

Async<SimResult<std::string>> DeviceSimulator::requestJson(wire::MessageType type, std::string json,
                                                           std::chrono::milliseconds limit) {
  auto answer = co_await requestFrame(type, qv::Bytes::fromText(json), limit);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::string(answer->payload.asText());
}

Async<SimResult<std::unique_ptr<SimulatedStream>>> DeviceSimulator::stream(wire::MessageType type, qv::Bytes payload) {
  auto router = router_;
  auto subscription = co_await router->stream(type, wire::FrameFlags(), std::move(payload));
  auto inbox = std::make_shared<SimulatedStream::Inbox>();
  auto frames = std::make_shared<wire::MessageRouter::FrameStream>(std::move(subscription.frames));
  auto pump = concurrency::spawn(shared_->executor, [inbox, frames](CancelToken token) -> Async<void> {
    for (;;) {
      auto next = co_await frames->next(token);
      if (!next) {
        inbox->push(std::unexpected(simulatorError(next.error())));
        break;
      }
      if (!*next) break;
      inbox->push(std::move(**next));
    }
    inbox->finish();
  });
  co_return std::unique_ptr<SimulatedStream>(new SimulatedStream(router, subscription.requestID, inbox, pump));
}

void DeviceSimulator::pauseReading() { shared_->readingPaused = true; }
void DeviceSimulator::resumeReading() { shared_->readingPaused = false; }

Async<SimResult<wire::Frame>> DeviceSimulator::nextEvent(std::chrono::milliseconds limit) {
  auto shared = shared_;
  auto event = co_await shared->events.next(limit);
  if (!event) co_return std::unexpected(timedOut(limit));
  if (!*event) co_return std::unexpected(failed(Kind::closed, "the link is closed"));
  co_return std::move(**event);
}

Async<SimResult<wire::Frame>> DeviceSimulator::nextEvent(wire::MessageType type, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto event = co_await nextEvent(std::max(left, std::chrono::milliseconds(0)));
    if (!event || event->header.messageType == type.rawValue) co_return event;
  }
}

Async<SimResult<void>> DeviceSimulator::sendFrame(wire::Frame frame) {
  auto channel = shared_->channel;
  auto sent = co_await channel->send(std::move(frame));
  if (!sent) co_return std::unexpected(failed(Kind::sendFailed, "the channel did not take the frame"));
  co_return SimResult<void>();
}

Async<SimResult<wire::Frame>> DeviceSimulator::nextFrame(std::chrono::milliseconds limit) {
  auto shared = shared_;
  if (!shared->keepFrames) co_return std::unexpected(failed(Kind::closed, "frames are kept only with keepFrames"));
  auto frame = co_await shared->frames.next(limit);
  if (!frame) co_return std::unexpected(timedOut(limit));
  if (!*frame) co_return std::unexpected(failed(Kind::closed, "the link is closed"));
  co_return std::move(**frame);
}

Async<SimResult<std::variant<wire::PairingChallenge, wire::PairingOutcome>>> DeviceSimulator::requestPairing(
    const std::string& invitationText) {
  using Answer = std::variant<wire::PairingChallenge, wire::PairingOutcome>;
  auto self = shared_from_this();
  auto invitation = security::PairingInvitation::decode(invitationText);
  if (!invitation) co_return std::unexpected(failed(Kind::pairingFailed, "the invitation text does not read"));
  wire::PairingRequest request;
  request.invitationID = invitation->identifier();
  request.clientSigningKey = device_.keys->signingPublicKey();
  request.clientAgreementKey = device_.keys->agreementPublicKey();
  request.proof = security::PairingProof::compute(invitation->secret.reveal(), invitation->agentSigningKey.span(),
                                                  request.clientSigningKey.span());
  request.device = device_.descriptor();
  auto payload = wire::WireCodec().encode(request);
  if (!payload) co_return std::unexpected(failed(Kind::sendFailed, "the pairing request does not encode"));
  auto answer = co_await requestFrame(wire::MessageType::pairingRequest, std::move(*payload));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->header.messageType == wire::MessageType::pairingChallenge.rawValue) {
    auto challenge = wire::WireCodec().decode<wire::PairingChallenge>(answer->payload.span());
    if (!challenge) co_return std::unexpected(failed(Kind::malformedAnswer, std::string(answer->payload.asText())));
    co_return Answer(std::move(*challenge));
  }
  auto outcome = wire::WireCodec().decode<wire::PairingOutcome>(answer->payload.span());
  if (!outcome) co_return std::unexpected(failed(Kind::malformedAnswer, std::string(answer->payload.asText())));
  co_return Answer(std::move(*outcome));
}

Async<SimResult<wire::PairingOutcome>> DeviceSimulator::confirmPairing(qv::Bytes fingerprintDigest, bool confirmed) {
  auto self = shared_from_this();
  const wire::PairingConfirmation confirmation{std::move(fingerprintDigest), confirmed};
  co_return co_await request<wire::PairingOutcome>(wire::MessageType::pairingConfirmation, confirmation,
                                                   confirmationDeadline);
}

Async<SimResult<SimulatedDevice>> DeviceSimulator::pair(Executor executor, std::string invitationText,
                                                        ConfirmSymbols confirm, std::string displayName) {
  auto invitation = security::PairingInvitation::decode(invitationText);
  if (!invitation) co_return std::unexpected(failed(Kind::pairingFailed, "the invitation text does not read"));
  SimulatedDevice device = SimulatedDevice::fresh(std::move(displayName));
  device.agentKey = invitation->agentSigningKey;
  // The endpoint is "host:port"; a bracketed IPv6 host is unwrapped.
  const auto colon = invitation->endpoint.rfind(':');
  if (colon == std::string::npos) co_return std::unexpected(failed(Kind::pairingFailed, "the invitation names no port"));
  std::string host = invitation->endpoint.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string portText = invitation->endpoint.substr(colon + 1);
  unsigned port = 0;
  const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (parsed.ec != std::errc() || port == 0 || port > 65535) {
    co_return std::unexpected(failed(Kind::pairingFailed, "the invitation's port does not read"));
  }
  device.host = host;
  device.port = static_cast<std::uint16_t>(port);
  co_return co_await pairAt(std::move(executor), std::move(invitationText), std::move(confirm), std::move(device), Options{});
}

Async<SimResult<SimulatedDevice>> DeviceSimulator::pairAt(Executor executor, std::string invitationText,
                                                          ConfirmSymbols confirm, SimulatedDevice device, Options options) {
  auto invitation = security::PairingInvitation::decode(invitationText);
  if (!invitation) co_return std::unexpected(failed(Kind::pairingFailed, "the invitation text does not read"));
  device.agentKey = invitation->agentSigningKey;
  auto connected = co_await connect(executor, device, options);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto simulator = std::move(*connected);
  auto answer = co_await simulator->requestPairing(invitationText);
  if (!answer) {
    co_await simulator->close();
    co_return std::unexpected(std::move(answer.error()));
  }
  if (const auto* outcome = std::get_if<wire::PairingOutcome>(&*answer)) {
    co_await simulator->close();
    const auto reason = outcome->failure ? std::string(qv::rawValue(*outcome->failure)) : std::string("refused");
    co_return std::unexpected(failed(Kind::pairingFailed, reason));
  }
  const auto& challenge = std::get<wire::PairingChallenge>(*answer);
  // The symbols are ours to compute: an agent (or someone between) showing other symbols is refused.
  const auto own = security::ChannelFingerprint::compute(device.agentKey.span(), device.keys->signingPublicKey().span());
  bool accepted = false;
  if (own.digest == challenge.fingerprintDigest && own.emoji() == challenge.fingerprintSymbols) {
    accepted = confirm(own.emoji(), own.spokenText());
  }
  auto outcome = co_await simulator->confirmPairing(challenge.fingerprintDigest, accepted);
  co_await simulator->close();
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!accepted && own.digest != challenge.fingerprintDigest) {
    co_return std::unexpected(failed(Kind::pairingFailed, "the agent's symbols differ from this device's"));
  }
  if (!outcome->paired) {
    const auto reason = outcome->failure ? std::string(qv::rawValue(*outcome->failure)) : std::string("refused");
    co_return std::unexpected(failed(Kind::pairingFailed, reason));
  }
  co_return device;
}

Async<SimResult<std::optional<std::string>>> DeviceSimulator::closedByAgent(
    std::chrono::milliseconds limit) {
  auto shared = shared_;
  auto ended = co_await shared->ended.next(limit);
  if (!ended) co_return std::unexpected(timedOut(limit));
  std::lock_guard lock(shared->mutex);
  co_return shared->farewell;
}

bool DeviceSimulator::isClosed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->isClosed;
}

Async<void> DeviceSimulator::close() {
  auto shared = shared_;
  shared->router->close();
  co_await shared->link->close();
  if (shared->pump) co_await shared->pump->join();
}

// ---- SimulatedDevices

struct SimulatedDevices::Threads : ContextThreads {
  using ContextThreads::ContextThreads;
};

SimulatedDevices::SimulatedDevices(int threads) : threads_(std::make_unique<Threads>(threads)) {}

SimulatedDevices::~SimulatedDevices() {
  try {
    closeAll();
  } catch (...) {
    // The threads still stop below.
  }
  threads_->finish(std::chrono::seconds(5));
}

Executor SimulatedDevices::executor() const { return threads_->context().get_executor(); }

SimResult<std::shared_ptr<DeviceSimulator>> SimulatedDevices::connect(const SimulatedDevice& device,
                                                                      DeviceSimulator::Options options) {
  auto connected = await(DeviceSimulator::connect(executor(), device, options));
  if (connected) {
    std::lock_guard lock(mutex_);
    made_.push_back(*connected);
  }
  return connected;
}

std::shared_ptr<DeviceSimulator> SimulatedDevices::greeted(const SimulatedDevice& device, HelloOptions hello,
                                                           DeviceSimulator::Options options) {
  auto connected = connect(device, options);
  if (!connected) throw std::runtime_error(connected.error().text());
  auto welcome = await((*connected)->hello(std::move(hello)));
  if (!welcome) throw std::runtime_error(welcome.error().text());
  return *connected;
}

void SimulatedDevices::closeAll() {
  std::vector<std::shared_ptr<DeviceSimulator>> made;
  {
    std::lock_guard lock(mutex_);
    made = std::exchange(made_, {});
  }
  for (auto& simulator : made) await(simulator->close(), std::chrono::seconds(10));
}

}  // namespace qv::testing
