// Domain lookup of message numbers and their JSON form.
#include "WireProtocol/MessageType.h"

#include "core/Coder.h"

namespace qv::wire {

MessageRange messageRange(ServiceDomain domain) {
  switch (domain) {
    case ServiceDomain::control: return {0x0001, 0x00FF};
    case ServiceDomain::workspace: return {0x0100, 0x01FF};
    case ServiceDomain::terminal: return {0x0200, 0x02FF};
    // Files and transfers share the 0x03 block; 0x0320...0x03FF belong to no domain.
    case ServiceDomain::files: return {0x0300, 0x030F};
    case ServiceDomain::transfer: return {0x0310, 0x031F};
    case ServiceDomain::search: return {0x0400, 0x04FF};
    case ServiceDomain::git: return {0x0500, 0x05FF};
    case ServiceDomain::processes: return {0x0600, 0x06FF};
    case ServiceDomain::ai: return {0x0700, 0x07FF};
    case ServiceDomain::notifications: return {0x0800, 0x08FF};
    case ServiceDomain::continuousDelivery: return {0x0900, 0x09FF};
    case ServiceDomain::localPreview: return {0x0A00, 0x0AFF};
    case ServiceDomain::databases: return {0x0B00, 0x0BFF};
  }
  return {0, 0};
}

std::optional<ServiceDomain> MessageType::domain() const {
  for (ServiceDomain candidate : qv::allCases<ServiceDomain>())
    if (messageRange(candidate).contains(rawValue)) return candidate;
  return std::nullopt;
}

std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const MessageType& type, const qv::CodingContext&) {
  return qv::Json(type.rawValue);
}

std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json& json, MessageType& type,
                                                 const qv::CodingContext&, qv::CodingPath& path) {
  return qv::coding::decodeInteger(json, type.rawValue, path);
}

}  // namespace qv::wire
