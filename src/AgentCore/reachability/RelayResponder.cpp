// Checking a relay offer, ordering its entries and reporting what the splice maker made of it.
#include "AgentCore/reachability/RelayResponder.h"


namespace qv::agent {

using concurrency::Async;
using diagnostics::DiagnosticEvent;
using rendezvous::RelayEndpoint;

RelayResponder::RelayResponder(ListenerPort listenerPort, std::shared_ptr<RelaySplicing> bridge, Log log,
                               Record record)
    : listenerPort_(std::move(listenerPort)),
      bridge_(std::move(bridge)),
      log_(std::move(log)),
      record_(std::move(record)) {}

std::vector<RelayEndpoint> RelayResponder::ordered(const std::vector<RelayEndpoint>& endpoints) {
  std::vector<RelayEndpoint> list;
  for (const auto transport : {rendezvous::RelayTransport::udp, rendezvous::RelayTransport::tcp}) {
    for (const auto& each : endpoints) {
      if (each.transport == transport) list.push_back(each);
    }
  }
  return list;
}

std::string RelayResponder::spliceTag(const transport::RelayToken& token) {
  std::string tag;
  for (std::size_t index = 0; index < 4 && index < token.bytes().data.size(); ++index) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto byte = token.bytes().data[index];
    tag += digits[byte >> 4];
    tag += digits[byte & 0x0F];
  }
  return tag;
}

Async<RelayBindingOutcome> RelayResponder::answer(rendezvous::PeerSignal::RelayOffer offer, domain::DeviceID from) {
  const auto token = transport::RelayToken::make(offer.token);
  if (!token) co_return RelayBindingOutcome{RelayBindingState::rejected, std::nullopt};
  const auto port = co_await listenerPort_();
  if (!port) {
    log_("relay: the service is not published, nothing to bind");
    co_await record_("Relay: the service is not published, nothing to bind", {}, DiagnosticEvent::Level::warning);
    co_return RelayBindingOutcome{RelayBindingState::unavailable, std::nullopt};
  }
  const auto entries = ordered(offer.endpoints);
  if (entries.empty()) {
    log_("relay: the node offered no usable entry");
    co_await record_("Relay: the node offered no usable entry", {}, DiagnosticEvent::Level::warning);
    co_return RelayBindingOutcome{RelayBindingState::unavailable, std::nullopt};
  }
  // When the bridge made no splice nothing is bound, and the event says so rather than claiming a binding.
  const auto entry = co_await bridge_->splice(*token, entries, *port);
  if (!entry) {
    log_("relay: no splice was made for " + from.rawValue);
    co_await record_("Relay: no splice was made for " + from.rawValue, {}, DiagnosticEvent::Level::warning);
    co_return RelayBindingOutcome{RelayBindingState::unavailable, std::nullopt};
  }
  const std::string where = entry->address + ":" + std::to_string(entry->port);
  log_("relay: splice from " + from.rawValue + " taken via " + where);
  std::vector<DiagnosticEvent::Detail> details;
  details.push_back({std::string("splice"), spliceTag(*token), false});
  details.push_back({std::string("entry"), std::string(qv::rawValue(entry->transport)) + " " + where, false});
  details.push_back({std::string("service port"), std::to_string(*port), false});
  co_await record_("Relay: this side of the splice is taken", std::move(details), DiagnosticEvent::Level::notable);
  co_return RelayBindingOutcome{RelayBindingState::bound, std::nullopt};
}

Async<std::vector<std::uint16_t>> RelayResponder::loopbackPorts() { return bridge_->loopbackPorts(); }

Async<void> RelayResponder::closeAll() { return bridge_->closeAll(); }

}  // namespace qv::agent
