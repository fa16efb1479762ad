// Validation, entry points and display forms of rendezvous endpoints.
#include "domain/RendezvousEndpoint.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/Text.h"

namespace qv::domain {
namespace {

// A bare address: something left after trimming, and no slash or space inside.
bool isBareAddress(const std::string& trimmed) {
  return trimmed.find('/') == std::string::npos && trimmed.find(' ') == std::string::npos;
}

bool isCapitalLatinPair(const std::string& text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

}  // namespace

std::vector<RendezvousEntryPoint> RendezvousEndpoint::entryPoints() const {
  std::vector<RendezvousEntryPoint> points{{host, port}};
  points.insert(points.end(), alternates.begin(), alternates.end());
  return points;
}

std::string RendezvousEndpoint::displayName() const {
  if (name && !name->empty()) return *name;
  return host;
}

std::optional<std::string> RendezvousEndpoint::regionFlag() const {
  if (!region || qv::text::graphemeCount(*region) != static_cast<std::size_t>(regionLength)) return std::nullopt;
  // Upper-casing may lengthen the text ("ß" becomes "SS"); a flag is exactly two letters.
  const std::string upper = qv::text::upper(*region);
  if (!isCapitalLatinPair(upper)) return std::nullopt;
  std::string flag;
  for (char letter : upper) {
    // A to Z map onto the regional indicator symbols U+1F1E6 to U+1F1FF.
    const char32_t scalar = static_cast<char32_t>(letter) + 127397;
    flag += static_cast<char>(0xF0 | (scalar >> 18));
    flag += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    flag += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    flag += static_cast<char>(0x80 | (scalar & 0x3F));
  }
  return flag;
}

std::optional<RendezvousEndpoint::Defect> RendezvousEndpoint::defect() const {
  const std::string trimmedHost = qv::text::trimSpaces(host);
  if (trimmedHost.empty()) return Defect::emptyHost;
  if (!isBareAddress(trimmedHost)) return Defect::hostIsNotBareAddress;
  if (port == 0) return Defect::zeroPort;
  if (roles.empty()) return Defect::noRoles;
  if (keyFingerprint && keyFingerprint->size() != static_cast<std::size_t>(fingerprintLength))
    return Defect::malformedFingerprint;
  if (name && qv::text::graphemeCount(*name) > static_cast<std::size_t>(maximumNameLength)) return Defect::overlongName;
  if (region && !isCapitalLatinPair(*region)) return Defect::malformedRegion;
  for (const auto& alternate : alternates) {
    const std::string trimmed = qv::text::trimSpaces(alternate.host);
    if (trimmed.empty() || !isBareAddress(trimmed) || alternate.port == 0) return Defect::malformedAlternate;
  }
  // Canonically equal hosts share one NFC form; a set keeps a long list of alternates cheap to check.
  std::set<std::pair<std::string, std::uint16_t>> seen;
  for (const auto& point : entryPoints())
    if (!seen.emplace(qv::text::nfc(point.host), point.port).second) return Defect::duplicateAlternate;
  return std::nullopt;
}

std::string RendezvousEndpoint::text(Defect defect) {
  switch (defect) {
    case Defect::emptyHost: return "the address is empty";
    case Defect::hostIsNotBareAddress: return "a bare node address is needed, without scheme or path";
    case Defect::zeroPort: return "the port is not set";
    case Defect::noRoles: return "choose at least one role";
    case Defect::malformedFingerprint: return fmt::format("the fingerprint is not {} bytes", fingerprintLength);
    case Defect::overlongName: return fmt::format("the name is longer than {} characters", maximumNameLength);
    case Defect::malformedRegion: return "the country code is two Latin letters, SG for example";
    case Defect::malformedAlternate: return "a spare entry point needs an address and a port";
    case Defect::duplicateAlternate: return "a spare entry point repeats another one";
  }
  return {};
}

std::vector<RendezvousEndpoint> RendezvousEndpoints::endpoints(RendezvousRole role) const {
  std::vector<RendezvousEndpoint> serving;
  for (const auto& entry : entries)
    if (entry.serves(role)) serving.push_back(entry);
  return serving;
}

}  // namespace qv::domain
