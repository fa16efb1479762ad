// Set-up, the UDP answer schedule and its fall back to TCP, the splice limit, the idle check and closing;
// the forwarding itself lives in the legs' receive handlers and the stream pump.
#include "AgentCore/reachability/RelaySpliceBridge.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <array>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/Sleep.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using diagnostics::DiagnosticEvent;
using rendezvous::RelayEndpoint;
using rendezvous::RelayTransport;
using transport::RelayToken;
using Level = DiagnosticEvent::Level;
using Details = std::vector<DiagnosticEvent::Detail>;

namespace {

// Diagnostic events go out from a task of their own; nobody waits for them.
void recordDetached(const concurrency::Executor& executor, const RelaySpliceBridge::Record& record, std::string title,
                    Details details, Level level) {
  if (!record) return;
  auto task = [record, title = std::move(title), details = std::move(details),
               level](CancelToken) mutable -> Async<void> { co_await record(std::move(title), std::move(details), level); };
  concurrency::spawn(executor, std::move(task));
}

DiagnosticEvent::Detail detail(std::string name, std::string value) {
  return {std::move(name), std::move(value), false};
}

std::span<const std::uint8_t> view(const qv::Bytes& bytes) { return {bytes.data.data(), bytes.data.size()}; }

std::optional<asio::ip::address> numeric(const std::string& text) {
  std::error_code error;
  auto address = asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

// What forwarding needs to speak for itself: the log, the recorder and the splice's tag.
struct Voice {
  concurrency::Executor executor;
  RelaySpliceBridge::Log log;
  RelaySpliceBridge::Record record;
  std::string tag;

  void firstTraffic() const {
    recordDetached(executor, record, "Relay: data is flowing through the splice", {detail("splice", tag)},
                   Level::notable);
  }
  void pumpFailed(bool towardNode, const std::error_code& error) const {
    log(std::string("relay: pumping «") + (towardNode ? "service → node" : "node → service") + "» failed — " +
        error.message());
  }
};

}  // namespace

std::string relayStreamFailureText(const transport::RelayStreamFailure& failure) {
  namespace failures = transport::relay_stream_failure;
  if (const auto* refused = std::get_if<failures::Refused>(&failure)) {
    static constexpr std::array<const char*, 3> names = {"accepted", "unknownToken", "occupied"};
    const auto index = static_cast<std::size_t>(refused->code);
    return std::string("the node refused the binding (") + (index < names.size() ? names[index] : "unknown") + ")";
  }
  if (std::holds_alternative<failures::Unreachable>(failure)) return "no stream entry accepted the connection";
  if (std::holds_alternative<failures::TimedOut>(failure)) return "the node did not answer in time";
  if (std::holds_alternative<failures::ClosedBeforeAnswer>(failure)) return "the node closed the stream without an answer";
  return "the stream entries cannot be parsed";
}

std::shared_ptr<RelaySpliceBridge> RelaySpliceBridge::make(const concurrency::Executor& executor, Parts parts) {
  if (!parts.now) parts.now = [] { return Clock::now(); };
  if (!parts.sleep) parts.sleep = &concurrency::sleepFor;
  if (!parts.connectStream) {
    parts.connectStream = [executor](std::vector<transport::RelayAddress> entries, RelayToken token) {
      return transport::RelayStreamLeg::connect(executor, std::move(entries), std::move(token));
    };
  }
  if (!parts.log) parts.log = [](std::string) {};
  return concurrency::makeActor<RelaySpliceBridge>(executor, std::move(parts));
}

RelaySpliceBridge::RelaySpliceBridge(concurrency::Badge<RelaySpliceBridge>, const concurrency::Executor& executor,
                                     Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

Async<std::optional<RelayEndpoint>> RelaySpliceBridge::splice(RelayToken token, std::vector<RelayEndpoint> endpoints,
                                                              std::uint16_t servicePort) {
  return onStrand(&RelaySpliceBridge::makeSplice, std::move(token), std::move(endpoints), servicePort);
}

Async<std::vector<std::uint16_t>> RelaySpliceBridge::loopbackPorts() { return onStrand(&RelaySpliceBridge::ports); }

Async<void> RelaySpliceBridge::closeAll() { return onStrand(&RelaySpliceBridge::closeEvery); }

Async<std::size_t> RelaySpliceBridge::count() { return onStrand(&RelaySpliceBridge::spliceCount); }

bool RelaySpliceBridge::isLoopbackPort(std::uint16_t port) const {
  std::lock_guard lock(portsMutex_);
  return ports_.contains(port);
}

void RelaySpliceBridge::event(std::string title, Details details, Level level) const {
  recordDetached(generalExecutor(), parts_.record, std::move(title), std::move(details), level);
}

std::optional<RelayEndpoint> RelaySpliceBridge::makeSplice(RelayToken token, std::vector<RelayEndpoint> endpoints,
                                                           std::uint16_t servicePort) {
  Key key = token.bytes().data;
  if (const auto existing = splices_.find(key); existing != splices_.end()) return existing->second.entry;

  std::optional<RelayEndpoint> datagramEntry;
  std::vector<RelayEndpoint> streamEntries;
  for (const auto& each : endpoints) {
    if (each.transport == RelayTransport::udp && !datagramEntry) datagramEntry = each;
    if (each.transport == RelayTransport::tcp) streamEntries.push_back(each);
  }
  if (servicePort == 0 || (!datagramEntry && streamEntries.empty())) {
    parts_.log("relay: the node entry or the service port is unusable");
    return std::nullopt;
  }
  enforceSpliceLimit();

  auto flow = UdpFlow::connect(asio::make_strand(generalExecutor()),
                               asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), servicePort));
  if (!flow) {
    parts_.log("relay: the way to the service on loopback cannot be opened — " + flow.error().message());
    return std::nullopt;
  }
  Splice made;
  made.toListener = *flow;
  made.sender = std::make_shared<NodeSender>();
  made.traffic = std::make_shared<SpliceTraffic>();
  made.streamEntries = streamEntries;
  made.openedAt = parts_.now();
  made.tag = RelayResponder::spliceTag(token);

  // Service → node: whatever the listener sends goes to the sender's current target.
  const Voice voice{generalExecutor(), parts_.log, parts_.record, made.tag};
  auto onDatagram = [voice, sender = made.sender, traffic = made.traffic](std::span<const std::uint8_t> datagram) {
    const auto limit = sender->maximumDatagramSize();
    if (limit && *limit < datagram.size() && !traffic->notedOversized.exchange(true)) {
      voice.log("relay: the service sent " + std::to_string(datagram.size()) + " bytes, the path to the node takes " +
                std::to_string(*limit));
      recordDetached(voice.executor, voice.record, "Relay: a datagram from the service is longer than the path to the node",
                     {detail("splice", voice.tag), detail("datagram", std::to_string(datagram.size()) + " bytes"),
                      detail("path", std::to_string(*limit) + " bytes")},
                     Level::warning);
    }
    if (sender->send(datagram) && traffic->mark()) voice.firstTraffic();
    return true;
  };
  made.toListener->receive(std::move(onDatagram), [voice](std::error_code error) { voice.pumpFailed(true, error); });
  {
    std::lock_guard lock(portsMutex_);
    ports_.insert(made.toListener->localPort());
  }
  splices_.emplace(key, std::move(made));
  armExpiry(key);

  if (datagramEntry && !prefersStream() && datagramEntry->port != 0 && numeric(datagramEntry->address) &&
      openDatagramLeg(key, token, *datagramEntry)) {
    splices_.at(key).entry = *datagramEntry;
    return datagramEntry;
  }
  if (!streamEntries.empty()) {
    splices_.at(key).entry = streamEntries.front();
    switchToStream(key, token, std::nullopt);
    return streamEntries.front();
  }
  close(key);
  return std::nullopt;
}

std::vector<std::uint16_t> RelaySpliceBridge::ports() const {
  std::vector<std::uint16_t> ports;
  for (const auto& [key, splice] : splices_) ports.push_back(splice.toListener->localPort());
  return ports;
}

void RelaySpliceBridge::closeEvery() {
  while (!splices_.empty()) close(splices_.begin()->first);
}

bool RelaySpliceBridge::prefersStream() {
  if (!streamPreferredUntil_) return false;
  if (parts_.now() < *streamPreferredUntil_) return true;
  streamPreferredUntil_.reset();
  return false;
}

void RelaySpliceBridge::enforceSpliceLimit() {
  if (splices_.size() < spliceLimit) return;
  const auto earlier = [](const auto& left, const auto& right) {
    return left.second.openedAt < right.second.openedAt;
  };
  auto chosen = splices_.end();
  for (auto each = splices_.begin(); each != splices_.end(); ++each) {
    if (each->second.traffic->sawAnyTraffic.load()) continue;
    if (chosen == splices_.end() || earlier(*each, *chosen)) chosen = each;
  }
  if (chosen == splices_.end()) chosen = std::ranges::min_element(splices_, earlier);
  parts_.log("relay: the splice limit is reached, the oldest adapter is closed");
  close(chosen->first);
}

void RelaySpliceBridge::armExpiry(const Key& key) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  auto task = [weakBridge = weak_from_this(), sleep = parts_.sleep, key](CancelToken token) -> Async<void> {
    if (!co_await sleep(idleWindow, token)) co_return;
    auto bridge = weakBridge.lock();
    if (!bridge || token.stop_requested()) co_return;
    co_await bridge->onStrand(&RelaySpliceBridge::expire, key);
  };
  found->second.expiry = concurrency::spawn(generalExecutor(), std::move(task));
}

void RelaySpliceBridge::expire(Key key) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  if (found->second.traffic->sawTraffic.exchange(false)) {
    armExpiry(key);
    return;
  }
  parts_.log("relay: nobody came to the splice, the adapter is closed");
  event("Relay: nobody came to the splice, the adapter is closed", {detail("splice", found->second.tag)},
        Level::warning);
  close(key);
}

void RelaySpliceBridge::close(const Key& key) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  auto splice = std::move(found->second);
  splices_.erase(found);
  {
    std::lock_guard lock(portsMutex_);
    ports_.erase(splice.toListener->localPort());
  }
  if (splice.expiry) splice.expiry->cancel();
  if (splice.fallback) splice.fallback->cancel();
  splice.sender->setTarget(std::nullopt);
  if (auto* datagram = std::get_if<DatagramLeg>(&splice.node)) datagram->flow->close();
  if (auto* stream = std::get_if<StreamLeg>(&splice.node)) {
    stream->pump.cancel();
    stream->leg->close();
  }
  splice.toListener->close();
}

// Node → service over UDP: the node's answers to the binding are taken here, everything else goes to the
// listener as it is.
bool RelaySpliceBridge::openDatagramLeg(const Key& key, const RelayToken& token, const RelayEndpoint& entry) {
  auto& splice = splices_.at(key);
  auto flow = UdpFlow::connect(splice.toListener->strand(),
                               asio::ip::udp::endpoint(*numeric(entry.address), entry.port));
  if (!flow) {
    parts_.log("relay: the node's datagram entry cannot be reached — " + flow.error().message());
    return false;
  }
  splice.node = DatagramLeg{*flow};
  splice.sender->setTarget(NodeSender::Target(*flow));
  const Voice voice{generalExecutor(), parts_.log, parts_.record, splice.tag};
  auto onDatagram = [voice, weakBridge = weak_from_this(), toListener = splice.toListener,
                     traffic = splice.traffic](std::span<const std::uint8_t> datagram) {
    if (datagram.size() == transport::RelayFraming::packetLength) {
      auto packet = transport::RelayFraming::decode(qv::Bytes(std::vector<std::uint8_t>(datagram.begin(), datagram.end())));
      if (packet) {
        if (auto bridge = weakBridge.lock()) bridge->enqueueOnStrand(&RelaySpliceBridge::handleNodeAnswer, std::move(*packet));
        return true;
      }
    }
    toListener->send(datagram);
    if (traffic->mark()) voice.firstTraffic();
    return true;
  };
  (*flow)->receive(std::move(onDatagram), [voice](std::error_code error) { voice.pumpFailed(false, error); });
  sendBinding(key, token);

  if (!splice.streamEntries.empty()) {
    auto schedule = [weakBridge = weak_from_this(), sleep = parts_.sleep, key, token](CancelToken cancel) -> Async<void> {
      auto previous = std::chrono::milliseconds(0);
      const std::array points = {resendPoints[0], resendPoints[1], datagramDeadline};
      for (const auto point : points) {
        if (!co_await sleep(point - previous, cancel)) co_return;
        previous = point;
        auto bridge = weakBridge.lock();
        if (!bridge || cancel.stop_requested()) co_return;
        co_await bridge->onStrand(&RelaySpliceBridge::fallbackPoint, key, token, point == datagramDeadline);
      }
    };
    splice.fallback = concurrency::spawn(generalExecutor(), std::move(schedule));
  }
  return true;
}

void RelaySpliceBridge::sendBinding(const Key& key, const RelayToken& token) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  const auto* datagram = std::get_if<DatagramLeg>(&found->second.node);
  if (!datagram) return;
  const auto packet = transport::RelayFraming::encode(transport::relay_packet::Bind{token});
  if (datagram->flow->send(view(packet))) {
    parts_.log("relay: this side of the splice is taken by the adapter");
  } else {
    parts_.log("relay: the binding was not sent — " + std::error_code(errno, std::generic_category()).message());
    event("Relay: this side could not send its binding", {}, Level::failure);
  }
}

void RelaySpliceBridge::fallbackPoint(Key key, RelayToken token, bool last) {
  const auto found = splices_.find(key);
  if (found == splices_.end() || found->second.datagramAnswered) return;
  const auto* datagram = std::get_if<DatagramLeg>(&found->second.node);
  if (!datagram) return;
  if (!last) {
    sendBinding(key, token);
    return;
  }
  datagram->flow->close();
  parts_.log("relay: the node did not answer over UDP, the splice goes over TCP");
  switchToStream(key, token, "the node did not answer over UDP");
}

void RelaySpliceBridge::switchToStream(const Key& key, const RelayToken& token, std::optional<std::string> reason) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  auto& splice = found->second;
  splice.node = Connecting{};
  splice.sender->setTarget(std::nullopt);
  std::vector<transport::RelayAddress> entries;
  std::string listed;
  for (const auto& each : splice.streamEntries) {
    entries.push_back({each.address, each.port});
    if (!listed.empty()) listed += ", ";
    listed += "tcp " + each.address + ":" + std::to_string(each.port);
  }
  auto connect = [weakBridge = weak_from_this(), connectStream = parts_.connectStream, record = parts_.record,
                  executor = generalExecutor(), tag = splice.tag, key, token, entries, listed,
                  reason](CancelToken) -> Async<void> {
    if (reason) {
      recordDetached(executor, record, "Relay: " + *reason + ", switching to the stream entry", {detail("splice", tag)},
                     Level::warning);
    }
    auto connected = co_await connectStream(entries, token);
    if (!connected) {
      recordDetached(executor, record, "Relay: the stream entry failed: " + relayStreamFailureText(connected.error()),
                     {detail("splice", tag), detail("entries", listed)}, Level::failure);
      co_return;
    }
    auto bridge = weakBridge.lock();
    if (!bridge) {
      (*connected)->close();
      co_return;
    }
    co_await bridge->onStrand(&RelaySpliceBridge::adoptStreamLeg, std::move(*connected), key, reason.has_value());
  };
  concurrency::spawn(generalExecutor(), std::move(connect));
}

void RelaySpliceBridge::handleNodeAnswer(transport::RelayPacket packet) {
  const auto* result = std::get_if<transport::relay_packet::BindResult>(&packet);
  if (!result) return;
  const auto found = splices_.find(result->token.bytes().data);
  if (found == splices_.end() || found->second.datagramAnswered) return;
  found->second.datagramAnswered = true;
  if (found->second.fallback) found->second.fallback->cancel();
  const bool accepted = result->code == transport::RelayBindCode::accepted;
  const std::string answer = accepted ? "accepted"
                             : result->code == transport::RelayBindCode::occupied ? "occupied"
                                                                                   : "unknownToken";
  event("Relay: the node answered the binding", {detail("splice", found->second.tag), detail("answer", answer)},
        accepted ? Level::notable : Level::warning);
}

// Node → service over TCP: the pump moves the leg's datagrams to the listener until the node ends them.
void RelaySpliceBridge::adoptStreamLeg(std::shared_ptr<transport::RelayStreamLeg> leg, Key key,
                                       bool afterDatagramFailure) {
  const auto found = splices_.find(key);
  if (found == splices_.end() || !std::holds_alternative<Connecting>(found->second.node)) {
    leg->close();
    return;
  }
  auto& splice = found->second;
  if (afterDatagramFailure) streamPreferredUntil_ = parts_.now() + streamPreference;
  const Voice voice{generalExecutor(), parts_.log, parts_.record, splice.tag};
  auto datagrams = std::make_shared<concurrency::AsyncStream<qv::Bytes>>(leg->datagrams());
  auto pump = [weakBridge = weak_from_this(), voice, datagrams, leg, key, toListener = splice.toListener,
               traffic = splice.traffic](CancelToken cancel) -> Async<void> {
    for (;;) {
      auto datagram = co_await datagrams->next(cancel);
      if (!datagram) break;
      toListener->send(view(*datagram));
      if (traffic->mark()) voice.firstTraffic();
    }
    if (cancel.stop_requested()) co_return;
    if (auto bridge = weakBridge.lock()) co_await bridge->onStrand(&RelaySpliceBridge::streamEnded, key, leg);
  };
  auto handle = concurrency::spawn(splice.toListener->strand(), std::move(pump));
  splice.node = StreamLeg{leg, handle};
  splice.sender->setTarget(NodeSender::Target(leg));
  const std::string entry = "tcp " + leg->entry().host + ":" + std::to_string(leg->entry().port);
  parts_.log("relay: this side of the splice is taken over TCP");
  event("Relay: this side of the splice is taken over TCP", {detail("splice", splice.tag), detail("entry", entry)},
        Level::notable);
}

void RelaySpliceBridge::streamEnded(Key key, std::shared_ptr<transport::RelayStreamLeg> leg) {
  const auto found = splices_.find(key);
  if (found == splices_.end()) return;
  const auto* stream = std::get_if<StreamLeg>(&found->second.node);
  if (!stream || stream->leg != leg) return;
  parts_.log("relay: the node closed the stream of the splice");
  close(key);
}

}  // namespace qv::agent
