// Which candidates are probed, and the line and event that tell what the punch did.
#include "AgentCore/reachability/DirectResponder.h"

#include <algorithm>

#include "core/Enum.h"

namespace qv::agent {

using concurrency::Async;
using diagnostics::DiagnosticEvent;
using transport::AddressFamily;
using transport::NetworkCandidate;

std::vector<NetworkCandidate> DirectResponder::candidates(const rendezvous::PeerSignal::DirectOffer& offer) {
  std::vector<NetworkCandidate> converted;
  for (const auto& each : offer.candidates) {
    NetworkCandidate candidate;
    candidate.kind = each.kind == rendezvous::SignalingCandidate::Kind::reflected ? transport::CandidateKind::reflexive
                                                                                  : transport::CandidateKind::local;
    candidate.family = each.address.find(':') != std::string::npos ? AddressFamily::ipv6 : AddressFamily::ipv4;
    candidate.address = each.address;
    candidate.port = each.port;
    converted.push_back(std::move(candidate));
  }
  return converted;
}

Async<DirectPunchOutcome> DirectResponder::answer(rendezvous::PeerSignal::DirectOffer offer, domain::DeviceID from) {
  const std::string& sender = from.rawValue;
  const auto source = co_await parts_.listener();
  if (!source) {
    parts_.log("hole punching: the service is not published, nothing to probe from");
    co_await parts_.record("Direct path: the service is not published, nothing to probe from", {},
                           DiagnosticEvent::Level::warning);
    co_return direct_punch_outcome::Unavailable{};
  }
  auto offered = candidates(offer);
  const auto ofFamily = [](std::vector<NetworkCandidate> list, AddressFamily family) {
    std::erase_if(list, [family](const NetworkCandidate& each) { return each.family != family; });
    return list;
  };
  if (offer.mapping && *offer.mapping == qv::rawValue(transport::AddressMapping::endpointDependent)) {
    offered = ofFamily(std::move(offered), AddressFamily::ipv6);
    if (offered.empty()) {
      parts_.log("hole punching: " + sender + " has an endpoint-dependent mapping");
      co_await parts_.record("Direct path: the device is behind an endpoint-dependent NAT", {},
                             DiagnosticEvent::Level::notable);
      co_return direct_punch_outcome::Refused{transport::PunchRefusal::endpointDependentMapping};
    }
    parts_.log("hole punching: " + sender + " has an endpoint-dependent IPv4 mapping, IPv6 only");
  }
  const auto ipv4 = ofFamily(offered, AddressFamily::ipv4);
  if (!offered.empty() && ipv4.empty()) {
    parts_.log("hole punching: " + sender + " offered IPv6 only, the listener port cannot send IPv6 probes");
    co_await parts_.record(
        "Direct path: IPv6 only \u2014 this computer does not probe it, its network has to let IPv6 in", {},
        DiagnosticEvent::Level::notable);
    co_return direct_punch_outcome::Refused{transport::PunchRefusal::ipv6FromListener};
  }
  const auto mapping = co_await parts_.mapping();
  const auto report = co_await parts_.puncher.punch(parts_.blocking, *source, ipv4, mapping);
  if (report.refusal) {
    const std::string reason(qv::rawValue(*report.refusal));
    parts_.log("hole punching: no probes were sent \u2014 " + reason);
    co_await parts_.record("Direct path: no probes were sent (" + reason + ")", {}, DiagnosticEvent::Level::warning);
    co_return direct_punch_outcome::Refused{*report.refusal};
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(report.elapsed).count();
  std::string line = "hole punching: " + std::to_string(report.sent) + " probes to " + sender + " in " +
                     std::to_string(elapsed) + " ms";
  std::string title = "Direct path: " + std::to_string(report.sent) + " probes sent";
  if (report.firstErrno) {
    line += " \u2014 errno " + std::to_string(*report.firstErrno);
    title += ", errno " + std::to_string(*report.firstErrno);
  }
  parts_.log(line);
  co_await parts_.record(title, {}, report.sent == 0 ? DiagnosticEvent::Level::warning : DiagnosticEvent::Level::notable);
  co_return direct_punch_outcome::Punched{report.sent};
}

}  // namespace qv::agent
