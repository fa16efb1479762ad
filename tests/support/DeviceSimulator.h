// A phone or tablet as the agent sees it, for tests, benchmarks and the device-simulator tool: its own key
// pair, pairing from an invitation text, a pinned QUIC link, the Hello, and typed request, stream and
// event calls over the wire protocol's message router. Every call is awaitable and ends with a value or a
// SimulatorError; waits that may never end take a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/Bytes.h"
#include "domain/CapabilitySet.h"
#include "domain/DeviceLocation.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/MessageRouter.h"
#include "WireProtocol/MessageType.h"
#include "WireProtocol/PairingMessages.h"
#include "WireProtocol/WireCodec.h"
#include "support/Awaiting.h"

namespace qv::transport {
class NetworkLink;
class Channel;
}  // namespace qv::transport

namespace qv::security {
struct TrustedDevice;
}

namespace qv::testing {

struct SimulatorError {
  enum class Kind {
    // The link did not come up: refused in the TLS handshake, unreachable or too slow.
    connectFailed,
    // The agent answered with an error frame; `payload` holds its wire error.
    remote,
    // No answer within the time limit.
    timedOut,
    // The link or the stream ended first.
    closed,
    // An answer that does not read as the expected type.
    malformedAnswer,
    // The frame could not be sent.
    sendFailed,
    // Pairing failed: a bad invitation, symbols that do not match, a refusal or the agent's failure.
    pairingFailed,
    // The identity file cannot be read or written.
    storage,
  };
  Kind kind = Kind::closed;
  std::string description;
  std::optional<contracts::ServiceErrorPayload> payload;

  // The wire code of a remote error; empty for every other kind.
  std::string code() const { return payload ? payload->code : std::string(); }
  std::string text() const;
};

template <class T>
using SimResult = std::expected<T, SimulatorError>;

// What a simulated device keeps between runs: its key pair and where the agent it paired with is.
struct SimulatedDevice {
  std::shared_ptr<const security::SoftwareKeyPair> keys;
  // The agent's signing key, pinned from the invitation.
  qv::Bytes agentKey;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string displayName = "Simulated phone";

  static SimulatedDevice fresh(std::string displayName = "Simulated phone");
  domain::DeviceID id() const;
  wire::DeviceDescriptor descriptor() const;
  // What pairing stores of this device, with these rights, paired now.
  security::TrustedDevice trusted(domain::CapabilitySet rights) const;

  // A JSON file readable by its owner only; the private keys are in it.
  std::expected<void, SimulatorError> save(const std::filesystem::path& file) const;
  static std::expected<SimulatedDevice, SimulatorError> load(const std::filesystem::path& file);
};

struct HelloOptions {
  std::vector<wire::WireProtocolVersion> versions{wire::WireProtocolVersion::from(domain::ProtocolVersion::current)};
  std::vector<std::string> capabilities{"wire.compression"};
  wire::ProtocolLimits limits = wire::ProtocolLimits::agentDefault;
  std::optional<domain::DeviceLocation> location;
  // The delegation's JSON document as its issuer made it.
  std::optional<qv::Bytes> delegation;
};

// The frames of one open stream request. Dropping it cancels the stream at the agent.
class SimulatedStream {
 public:
  ~SimulatedStream();
  SimulatedStream(const SimulatedStream&) = delete;
  SimulatedStream& operator=(const SimulatedStream&) = delete;

  std::uint64_t requestID() const { return requestID_; }
  // The next item; nothing once the stream has ended normally; the agent's error when it ended with one.
  concurrency::Async<SimResult<std::optional<wire::Frame>>> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  template <class T>
  concurrency::Async<SimResult<std::optional<T>>> nextItem(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Asks the agent to end the stream; later items are dropped.
  concurrency::Async<void> cancel();

 private:
  friend class DeviceSimulator;
  struct Inbox;
  SimulatedStream(std::shared_ptr<wire::MessageRouter> router, std::uint64_t requestID, std::shared_ptr<Inbox> inbox,
                  concurrency::TaskHandle pump)
      : router_(std::move(router)), requestID_(requestID), inbox_(std::move(inbox)), pump_(std::move(pump)) {}

  std::shared_ptr<wire::MessageRouter> router_;
  std::uint64_t requestID_;
  std::shared_ptr<Inbox> inbox_;
  concurrency::TaskHandle pump_;
};

class DeviceSimulator : public std::enable_shared_from_this<DeviceSimulator> {
 public:
  static constexpr std::chrono::seconds connectDeadline{10};
  static constexpr std::chrono::seconds requestDeadline{15};
  // A device's confirmation is answered only once the owner has confirmed too.
  static constexpr std::chrono::seconds confirmationDeadline{150};

  // Shows the symbols (emoji, names) to whoever decides; true confirms them.
  using ConfirmSymbols = std::function<bool(const std::vector<std::string>& emoji, const std::string& names)>;

  struct Options {
    // Every inbound frame is also kept for nextFrame(), for tests that send frames of their own.
    bool keepFrames = false;
    std::chrono::milliseconds deadline = connectDeadline;
    // The largest datagram the device sends; none: what the path allows (64 KiB on loopback). A device
    // behind a relay's stream leg must stay within its 1500 bytes.
    std::optional<std::size_t> maxUdpPayloadSize;
  };

  // Opens the pinned link to the device's agent and its control channel; nothing is sent yet.
  static concurrency::Async<SimResult<std::shared_ptr<DeviceSimulator>>> connect(concurrency::Executor executor,
                                                                                   SimulatedDevice device,
                                                                                   Options options);
  static concurrency::Async<SimResult<std::shared_ptr<DeviceSimulator>>> connect(concurrency::Executor executor,
                                                                                   SimulatedDevice device) {
    return connect(std::move(executor), std::move(device), Options{});
  }
  // The pinned link alone, started and with no channel: a peer that behaves as the test decides. Nothing
  // reads its channels unless the test does.
  static concurrency::Async<SimResult<std::shared_ptr<transport::NetworkLink>>> openLink(
      concurrency::Executor executor, const SimulatedDevice& device,
      std::chrono::milliseconds deadline = connectDeadline, std::optional<std::size_t> maxUdpPayloadSize = std::nullopt);
  // Pairs a fresh device from the invitation text: redeems it, checks the seven symbols against its own
  // and asks `confirm`, then waits for the agent's outcome. The device comes back with the agent pinned.
  static concurrency::Async<SimResult<SimulatedDevice>> pair(concurrency::Executor executor, std::string invitationText,
                                                             ConfirmSymbols confirm,
                                                             std::string displayName = "Simulated phone");
  // The same for a device of the test's making, connected where the device says (a relay leg's port,
  // say) rather than where the invitation points.
  static concurrency::Async<SimResult<SimulatedDevice>> pairAt(concurrency::Executor executor, std::string invitationText,
                                                               ConfirmSymbols confirm, SimulatedDevice device,
                                                               Options options);

  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  const SimulatedDevice& device() const { return device_; }
  // The rights and limits the Welcome gave, once greeted.
  const std::optional<wire::Welcome>& welcome() const { return welcome_; }

  // The handshake: the Welcome, or the agent's refusal (its code in the error's payload), or Incompatible
  // as a remote error with the code "INCOMPATIBLE".
  concurrency::Async<SimResult<wire::Welcome>> hello(HelloOptions options);
  concurrency::Async<SimResult<wire::Welcome>> hello() { return hello(HelloOptions{}); }

  // A request and its response frame.
  concurrency::Async<SimResult<wire::Frame>> requestFrame(wire::MessageType type, qv::Bytes payload,
                                                          std::chrono::milliseconds limit = requestDeadline);
  // By JSON text both ways.
  concurrency::Async<SimResult<std::string>> requestJson(wire::MessageType type, std::string json,
                                                         std::chrono::milliseconds limit = requestDeadline);
  // Typed over the contracts' payload types.
  template <class Response, class Request>
  concurrency::Async<SimResult<Response>> request(wire::MessageType type, const Request& payload,
                                                  std::chrono::milliseconds limit = requestDeadline);

  // Opens a stream request; its items come through the returned stream.
  concurrency::Async<SimResult<std::unique_ptr<SimulatedStream>>> stream(wire::MessageType type, qv::Bytes payload);
  template <class Request>
  concurrency::Async<SimResult<std::unique_ptr<SimulatedStream>>> stream(wire::MessageType type, const Request& payload);

  // The next event frame the agent pushed.
  concurrency::Async<SimResult<wire::Frame>> nextEvent(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Events until one of `type` arrives; the others are dropped.
  concurrency::Async<SimResult<wire::Frame>> nextEvent(wire::MessageType type,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Frames of the test's own making, sent as they are; with `keepFrames`, every inbound frame is also kept
  // for nextFrame().
  concurrency::Async<SimResult<void>> sendFrame(wire::Frame frame);
  concurrency::Async<SimResult<wire::Frame>> nextFrame(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Pairing messages over this connection.
  concurrency::Async<SimResult<std::variant<wire::PairingChallenge, wire::PairingOutcome>>> requestPairing(
      const std::string& invitationText);
  concurrency::Async<SimResult<wire::PairingOutcome>> confirmPairing(qv::Bytes fingerprintDigest, bool confirmed);

  // Waits until the agent closed the link; the code of the farewell the agent sent before closing, if any
  // ("ACCESS_REVOKED" when the device was revoked).
  concurrency::Async<SimResult<std::optional<std::string>>> closedByAgent(
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool isClosed() const;

  // Closes the link; every waiting call ends with `closed`.
  concurrency::Async<void> close();

  // A device that stops reading: no frame is taken off the link until reading resumes, so the link's
  // inbound budget fills, QUIC stops giving the agent credit and the agent's sends wait. A frame already
  // being taken when reading pauses is still handled.
  void pauseReading();
  void resumeReading();

  // The router and channel underneath, for what the calls above do not cover.
  const std::shared_ptr<wire::MessageRouter>& router() const { return router_; }

  struct Shared;
  DeviceSimulator(SimulatedDevice device, std::shared_ptr<Shared> shared);

 private:
  SimulatedDevice device_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<wire::MessageRouter> router_;
  std::optional<wire::Welcome> welcome_;
};

// The device side of a test or benchmark: io threads of its own and the simulators made through it, every
// one closed before the threads stop (a simulator's link must end while its executor still runs).
class SimulatedDevices {
 public:
  explicit SimulatedDevices(int threads = 2);
  ~SimulatedDevices();
  SimulatedDevices(const SimulatedDevices&) = delete;
  SimulatedDevices& operator=(const SimulatedDevices&) = delete;

  concurrency::Executor executor() const;

  // Runs the operation on the device threads and waits; throws when it outlives `limit`.
  template <class T>
  T await(concurrency::Async<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(30));

  SimResult<std::shared_ptr<DeviceSimulator>> connect(const SimulatedDevice& device, DeviceSimulator::Options options = {});
  // Connected and welcomed; throws with the error's text when either fails.
  std::shared_ptr<DeviceSimulator> greeted(const SimulatedDevice& device, HelloOptions hello = {},
                                           DeviceSimulator::Options options = {});
  // Closes every simulator made so far.
  void closeAll();

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<DeviceSimulator>> made_;
};

template <class T>
T SimulatedDevices::await(concurrency::Async<T> operation, std::chrono::milliseconds limit) {
  return awaitOn(executor(), std::move(operation), limit, "the device side did not finish in time");
}

// The wire error inside a remote router failure; a description of any other.
SimulatorError simulatorError(const wire::MessageRouterFailure& failure);

// A hostile peer on `link`, which must be one nobody reads: on each of `channels` channels it sends frames
// whose payloads inflate to the limit (on the first channel a few pings, whose echoes fill the agent's
// sending, then requests on every one) and then a stream of empty records, until its sends fail or its
// task is cancelled. The tasks are running when this returns.
concurrency::Async<std::vector<concurrency::TaskHandle>> floodLink(
    std::shared_ptr<transport::NetworkLink> link, int channels);

template <class Response, class Request>
concurrency::Async<SimResult<Response>> DeviceSimulator::request(wire::MessageType type, const Request& payload,
                                                                 std::chrono::milliseconds limit) {
  auto encoded = wire::WireCodec().encode(payload);
  if (!encoded) co_return std::unexpected(SimulatorError{SimulatorError::Kind::sendFailed, "payload does not encode", {}});
  auto frame = co_await requestFrame(type, std::move(*encoded), limit);
  if (!frame) co_return std::unexpected(std::move(frame.error()));
  auto decoded = wire::WireCodec().decode<Response>(frame->payload.span());
  if (!decoded) {
    co_return std::unexpected(
        SimulatorError{SimulatorError::Kind::malformedAnswer, "answer does not read: " + std::string(frame->payload.asText()), {}});
  }
  co_return std::move(*decoded);
}

template <class Request>
concurrency::Async<SimResult<std::unique_ptr<SimulatedStream>>> DeviceSimulator::stream(wire::MessageType type,
                                                                                      const Request& payload) {
  auto encoded = wire::WireCodec().encode(payload);
  if (!encoded) co_return std::unexpected(SimulatorError{SimulatorError::Kind::sendFailed, "payload does not encode", {}});
  co_return co_await stream(type, std::move(*encoded));
}

template <class T>
concurrency::Async<SimResult<std::optional<T>>> SimulatedStream::nextItem(std::chrono::milliseconds limit) {
  auto frame = co_await next(limit);
  if (!frame) co_return std::unexpected(std::move(frame.error()));
  if (!*frame) co_return std::optional<T>();
  auto decoded = wire::WireCodec().decode<T>((**frame).payload.span());
  if (!decoded) {
    co_return std::unexpected(SimulatorError{SimulatorError::Kind::malformedAnswer,
                                             "item does not read: " + std::string((**frame).payload.asText()), {}});
  }
  co_return std::optional<T>(std::move(*decoded));
}

}  // namespace qv::testing
