// Reading the manifest body, forgiving damaged list elements, and the zone states in force.
#include "ServiceManifest/ServiceManifest.h"

#include <set>

#include "ServiceManifest/ManifestDate.h"
#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

// A member that is not an array is an empty section; an element that fails is dropped.
template <class T>
std::vector<T> lossySection(const Json& object, std::string_view key) {
  std::vector<T> elements;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return elements;
  DecodePath path;
  for (const auto& element : *found) {
    T value{};
    if (decodeMember(element, value, CodingContext::wire(), path)) elements.push_back(std::move(value));
  }
  return elements;
}

// The first element of each identifier wins, in document order.
template <class T>
void dropLaterDuplicates(std::vector<T>& elements) {
  std::set<std::string> seen;
  std::erase_if(elements, [&](const T& element) { return !seen.insert(element.id).second; });
}

std::map<ManifestPlatform, ProductVersion> minimumVersions(const Json& object) {
  std::map<ManifestPlatform, ProductVersion> versions;
  const auto found = object.find("minimumVersions");
  if (found == object.end() || !found->is_object()) return versions;
  for (auto it = found->begin(); it != found->end(); ++it)
    if (!it->is_string()) return {};
  for (auto it = found->begin(); it != found->end(); ++it) {
    const auto platform = fromRaw<ManifestPlatform>(it.key());
    const auto version = ProductVersion::parse(it->get_ref<const Json::string_t&>());
    if (platform && version) versions.insert_or_assign(*platform, *version);
  }
  return versions;
}

std::optional<ServiceManifest> readBody(const Bytes& body) {
  const auto json = parseJson(std::string_view(reinterpret_cast<const char*>(body.begin()), body.size()));
  if (!json || !json->is_object()) return std::nullopt;
  ServiceManifest manifest;
  DecodePath path;
  if (!detail::readRequired(*json, "version", manifest.version, CodingContext::wire(), path))
    return std::nullopt;
  if (manifest.version < 1 || manifest.version > ServiceManifest::maximumVersion) return std::nullopt;
  if (!detail::readDate(*json, "issuedAt", manifest.issuedAt, path)) return std::nullopt;
  if (const auto refresh = json->find("refreshAfter"); refresh != json->end() && refresh->is_number()) {
    double seconds = 0;
    if (decodeMember(*refresh, seconds, CodingContext::wire(), path)) manifest.refreshAfter = seconds;
  }
  if (const auto contour = json->find("contour"); contour != json->end() && contour->is_string())
    manifest.contour = contour->get_ref<const Json::string_t&>();
  manifest.nodes = lossySection<ManifestNode>(*json, "nodes");
  dropLaterDuplicates(manifest.nodes);
  manifest.advisories = lossySection<Advisory>(*json, "advisories");
  dropLaterDuplicates(manifest.advisories);
  if (manifest.advisories.size() > ServiceManifest::maximumAdvisories)
    manifest.advisories.resize(ServiceManifest::maximumAdvisories);
  manifest.availability = lossySection<AvailabilityRecord>(*json, "availability");
  manifest.features = lossySection<FeatureSwitch>(*json, "features");
  manifest.minimumVersions = minimumVersions(*json);
  manifest.releases = lossySection<ManifestRelease>(*json, "releases");
  return manifest;
}

}  // namespace

std::string reason(const ManifestError& error) {
  return std::visit(
      overloaded{
          [](const ManifestErrorCase::malformedEnvelope&) -> std::string { return "malformed envelope"; },
          [](const ManifestErrorCase::unknownKeyID& value) { return "unknown key id " + value.keyID; },
          [](const ManifestErrorCase::malformedPublisherKey& value) {
            return "malformed publisher key " + value.keyID;
          },
          [](const ManifestErrorCase::invalidSignature&) -> std::string { return "invalid signature"; },
          [](const ManifestErrorCase::malformedBody&) -> std::string { return "malformed body"; },
          [](const ManifestErrorCase::outdatedVersion& value) {
            return "version " + std::to_string(value.found) + " is older than " +
                   std::to_string(value.cached);
          },
          [](const ManifestErrorCase::foreignContour& value) {
            return "issued for contour " + value.contour.value_or("none");
          },
      },
      error);
}

std::expected<ServiceManifest, ManifestError> ServiceManifest::decode(const Bytes& body) {
  auto manifest = readBody(body);
  if (!manifest) return std::unexpected(ManifestErrorCase::malformedBody{});
  return std::move(*manifest);
}

bool ServiceManifest::supersedes(const std::optional<ServiceManifest>& current) const {
  return !current || current->version < version;
}

std::map<ManifestZone, ZoneStatus> ServiceZones::statuses(const ServiceManifest& manifest, Timestamp now) {
  std::map<ManifestZone, ZoneStatus> statuses;
  for (const auto& record : manifest.availability)
    if (now <= record.expiresAt)
      statuses.insert_or_assign(record.zone,
                                ZoneStatus{record.zone, record.state, record.expiresAt, record.advisory});
  return statuses;
}

std::optional<ZoneStatus> ServiceZones::status(ManifestZone zone,
                                               const std::optional<ServiceManifest>& manifest,
                                               Timestamp now) {
  if (!manifest) return std::nullopt;
  const auto statuses = ServiceZones::statuses(*manifest, now);
  const auto found = statuses.find(zone);
  if (found == statuses.end()) return std::nullopt;
  return found->second;
}

std::optional<Advisory> ServiceZones::advisory(const ZoneStatus& status, const ServiceManifest& manifest) {
  if (!status.advisoryID) return std::nullopt;
  for (const auto& advisory : manifest.advisories)
    if (advisory.id == *status.advisoryID) return advisory;
  return std::nullopt;
}

}  // namespace qv::manifest
