// Routes preview requests: the port listing, tunnel openings with their checks, and the device's frames
// into the tunnel it opened. Each tunnel's events are taken one at a time as the device's stream drains,
// so a device that does not read holds the server back through the tunnel's own bound.
#include "AgentCore/preview/PreviewAgentService.h"

#include <algorithm>

#include "AgentCore/RequestFraming.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/LogSubsystem.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "PreviewService/LoopbackTunnel.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/PreviewContracts.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using wire::MessageType;
namespace Event = preview::LoopbackTunnelEventCase;

namespace {

const platform::Logger& previewLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::preview));
  return logger;
}

ServiceFailure previewFailure(std::string_view code) {
  auto payload = contracts::previewErrorPayload(code);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable,
                        std::move(payload.details)};
}

ServiceFailure tooManyTunnels(std::int64_t limit) {
  auto payload = contracts::tooManyTunnelsPayload(limit);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable,
                        std::move(payload.details)};
}

// An item is still sent when its payload does not encode, with an empty payload.
template <class T>
ServiceStreamItem jsonItem(const T& value, MessageType type) {
  auto payload = wire::WireCodec().encode(value);
  return ServiceStreamItem{payload ? std::move(*payload) : qv::Bytes{}, false, type};
}

ServiceStreamItem itemOf(preview::LoopbackTunnelEvent event) {
  if (auto* data = std::get_if<Event::data>(&event))
    return ServiceStreamItem{std::move(data->bytes), true, MessageType::previewTunnelData};
  if (auto* credit = std::get_if<Event::credit>(&event))
    return jsonItem(contracts::PreviewCreditDTO{credit->bytes}, MessageType::previewTunnelWindow);
  return jsonItem(contracts::PreviewHalfCloseDTO{}, MessageType::previewTunnelHalfClose);
}

using Listing = std::expected<std::vector<domain::PreviewListener>, preview::ListeningSocketsFailure>;

Listing readListeners(std::shared_ptr<const preview::ListeningSocketsReading> sockets) { return sockets->listeners(); }

std::set<domain::LoopbackPort> readOwnPorts(std::shared_ptr<const preview::ListeningSocketsReading> sockets) {
  return sockets->ownPorts();
}

void closeInTask(const concurrency::Executor& executor, std::shared_ptr<preview::LoopbackTunnel> tunnel) {
  if (!tunnel) return;
  concurrency::spawn(executor, [tunnel](CancelToken) -> Async<void> { co_await tunnel->close(); });
}

}  // namespace

PreviewAgentService::PreviewAgentService(Parts parts) : parts_(std::move(parts)) {}

domain::CapabilitySet PreviewAgentService::requiredCapability(MessageType) const {
  return agent::requiredCapability(wire::ServiceDomain::localPreview);
}

std::optional<domain::AgentAbility> PreviewAgentService::requiredAbility(MessageType type) const {
  if (type == MessageType::openPreviewTunnel) return domain::AgentAbility::previewLocalPorts;
  return std::nullopt;
}

std::int64_t PreviewAgentService::tunnelCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(tunnels_.size());
}

std::optional<AccessSubject> PreviewAgentService::accessSubject(const ServiceRequest& request) const {
  if (request.messageType != MessageType::openPreviewTunnel) return std::nullopt;
  auto asked = wire::WireCodec().decode<contracts::OpenPreviewTunnelRequest>(request.payload.span());
  if (!asked) return std::nullopt;
  auto detail = "localhost:" + std::to_string(asked->port);
  if (asked->port >= 1 && asked->port <= 65535) {
    std::lock_guard lock(mutex_);
    if (auto found = names_.find(static_cast<std::uint16_t>(asked->port)); found != names_.end())
      detail += " · " + found->second;
  }
  AccessSubject subject;
  subject.detail = std::move(detail);
  return subject;
}

Async<ServiceOutcome> PreviewAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::listListeningPorts) co_return co_await listListeners();
  if (type == MessageType::openPreviewTunnel) co_return co_await openTunnel(std::move(request));
  if (type == MessageType::previewTunnelData) co_return co_await receiveData(std::move(request));
  if (type == MessageType::previewTunnelWindow) co_return co_await receiveCredit(std::move(request));
  if (type == MessageType::previewTunnelHalfClose) co_return co_await receiveHalfClose(std::move(request));
  co_return ServiceOutcomeCase::unsupported{};
}

Async<ServiceOutcome> PreviewAgentService::listListeners() {
  auto read = co_await parts_.blocking->run(std::bind_front(&readListeners, parts_.sockets));
  if (!read) co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::unavailable));
  if (!*read) {
    previewLog().error("listening sockets are unreadable: %{public}d",
                       {platform::publicValue(std::to_string(read->error().code))});
    co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::unavailable));
  }
  auto prober = parts_.prober;
  auto listeners = co_await prober->probe(std::move(**read));
  std::map<std::uint16_t, std::string> names;
  contracts::PreviewListenersDTO answer;
  for (const auto& listener : listeners) {
    if (listener.processName) names[listener.port.rawValue()] = *listener.processName;
    answer.listeners.push_back(contracts::toDTO(listener));
  }
  {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }
  co_return encodedOutcome(answer);
}

Async<ServiceOutcome> PreviewAgentService::openTunnel(ServiceRequest request) {
  auto asked = wire::WireCodec().decode<contracts::OpenPreviewTunnelRequest>(request.payload.span());
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto port = domain::LoopbackPort::make(asked->port);
  if (!port) co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::invalidPort));
  const Key key{request.session.connection.rawValue, request.requestID};
  auto held = [this, &key] {
    std::lock_guard lock(mutex_);
    std::int64_t count = 0;
    for (const auto& [each, slot] : tunnels_) count += each.connection == key.connection ? 1 : 0;
    return count;
  };
  if (held() >= parts_.limit) co_return failureOutcome(tooManyTunnels(parts_.limit));
  auto own = co_await parts_.blocking->run(std::bind_front(&readOwnPorts, parts_.sockets));
  if (own && own->contains(*port))
    co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::portNotAllowed));
  {
    // Checked again: another opening of this connection may have been counted while the ports were read.
    std::lock_guard lock(mutex_);
    std::int64_t count = 0;
    for (const auto& [each, slot] : tunnels_) count += each.connection == key.connection ? 1 : 0;
    if (count >= parts_.limit) co_return failureOutcome(tooManyTunnels(parts_.limit));
    if (!tunnels_.try_emplace(key, Connecting{}).second)
      co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::previewReset));
  }
  auto [items, sink] = ServiceItemStream::makeStream();
  auto body = [self = shared_from_this(), key, port = *port, budget = asked->window, sink](CancelToken token) {
    return pump(self, key, port, budget, sink, std::move(token));
  };
  auto task = concurrency::spawn(parts_.executor, std::move(body));
  std::weak_ptr<PreviewAgentService> weak = shared_from_this();
  sink.onTermination([task, weak, key](concurrency::StreamTermination) {
    task.cancel();
    if (auto self = weak.lock()) self->removeTunnel(key);
  });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

Async<void> PreviewAgentService::pump(std::shared_ptr<PreviewAgentService> self, Key key, domain::LoopbackPort port,
                                      std::int64_t sendBudget, ServiceItemStream::Continuation sink,
                                      CancelToken token) {
  auto connector = self->parts_.connector;
  auto connected = co_await connector->connect(port);
  if (!connected) {
    sink.finish(previewFailure(contracts::PreviewErrorCode::portNotListening));
    self->removeTunnel(key);
    co_return;
  }
  auto stream = *connected;
  auto tunnel = preview::LoopbackTunnel::make(self->parts_.executor, stream, sendBudget, window, chunk);
  if (token.stop_requested() || !self->setOpen(key, tunnel)) {
    stream->close();
    co_return;
  }
  sink.yield(jsonItem(contracts::PreviewTunnelOpenedDTO{window}, MessageType::openPreviewTunnel));
  co_await tunnel->start();
  for (;;) {
    // A removal of the key closes the tunnel, which ends this wait.
    auto next = co_await tunnel->next();
    if (!next) {
      sink.finish(previewFailure(next.error() == preview::LoopbackTunnelFault::windowExceeded
                                     ? contracts::PreviewErrorCode::previewWindowExceeded
                                     : contracts::PreviewErrorCode::previewReset));
      break;
    }
    if (!*next) {
      self->rememberEnded(key);
      sink.finish();
      break;
    }
    if (std::holds_alternative<concurrency::yield_result::Terminated>(sink.yield(itemOf(std::move(**next))))) break;
    co_await sink.drained(token);
    if (token.stop_requested()) break;
  }
  self->removeTunnel(key);
}

std::shared_ptr<preview::LoopbackTunnel> PreviewAgentService::tunnel(const ServiceRequest& request) const {
  std::lock_guard lock(mutex_);
  auto found = tunnels_.find(Key{request.session.connection.rawValue, request.requestID});
  if (found == tunnels_.end()) return nullptr;
  auto* open = std::get_if<std::shared_ptr<preview::LoopbackTunnel>>(&found->second);
  return open ? *open : nullptr;
}

bool PreviewAgentService::setOpen(const Key& key, std::shared_ptr<preview::LoopbackTunnel> tunnel) {
  std::lock_guard lock(mutex_);
  auto found = tunnels_.find(key);
  if (found == tunnels_.end()) return false;
  found->second = std::move(tunnel);
  return true;
}

void PreviewAgentService::removeTunnel(const Key& key) {
  std::shared_ptr<preview::LoopbackTunnel> open;
  {
    std::lock_guard lock(mutex_);
    auto found = tunnels_.find(key);
    if (found == tunnels_.end()) return;
    if (auto* tunnel = std::get_if<std::shared_ptr<preview::LoopbackTunnel>>(&found->second)) open = *tunnel;
    tunnels_.erase(found);
  }
  closeInTask(parts_.executor, std::move(open));
}

void PreviewAgentService::rememberEnded(const Key& key) {
  std::lock_guard lock(mutex_);
  if (ended_.size() >= endedKept) ended_.pop_front();
  ended_.push_back(key);
}

bool PreviewAgentService::endedCleanly(const Key& key) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(ended_, key) != ended_.end();
}

Async<ServiceOutcome> PreviewAgentService::receiveData(ServiceRequest request) {
  if (!request.isBinary) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto open = tunnel(request);
  if (!open) co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::previewReset));
  auto delivered = co_await open->deliver(std::move(request.payload));
  // The tunnel ends itself with the overrun, which ends the device's stream with its code.
  if (!delivered) previewLog().error("a device overran its preview window");
  co_return ServiceOutcomeCase::accepted{};
}

Async<ServiceOutcome> PreviewAgentService::receiveCredit(ServiceRequest request) {
  auto credit = wire::WireCodec().decode<contracts::PreviewCreditDTO>(request.payload.span());
  if (!credit) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto open = tunnel(request);
  if (!open) {
    // A credit for bytes of a tunnel that has just ended well: nothing is left to send, and nothing broke.
    if (endedCleanly(Key{request.session.connection.rawValue, request.requestID})) co_return ServiceOutcomeCase::accepted{};
    co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::previewReset));
  }
  co_await open->credit(credit->bytes);
  co_return ServiceOutcomeCase::accepted{};
}

Async<ServiceOutcome> PreviewAgentService::receiveHalfClose(ServiceRequest request) {
  auto open = tunnel(request);
  if (!open) co_return failureOutcome(previewFailure(contracts::PreviewErrorCode::previewReset));
  co_await open->finishClient();
  co_return ServiceOutcomeCase::accepted{};
}

}  // namespace qv::agent
