// Reading the manifest's node entries.
#include "ServiceManifest/ManifestNode.h"

#include <arpa/inet.h>

#include <utility>

#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::manifest {
namespace {

bool isAddressLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// ["a", "b \"c\""]: how an unusable role list is shown.
std::string bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) out += ", ";
    out += '"';
    for (const char character : names[index]) {
      if (character == '"' || character == '\\') out += '\\';
      out += character;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

domain::RendezvousEndpoint ManifestNode::endpoint() const {
  return {host, port, roles, keyFingerprint, name, region, alternates};
}

DecodeResult decodeValue(const Json& json, ManifestNode& out, const CodingContext& context,
                         DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  ManifestNode node;
  QV_TRY_VOID(detail::readRequired(json, "id", node.id, context, path));
  QV_TRY_VOID(detail::readOptional(json, "name", node.name, context, path));
  QV_TRY_VOID(detail::readOptional(json, "region", node.region, context, path));
  QV_TRY_VOID(detail::readRequired(json, "host", node.host, context, path));
  QV_TRY_VOID(detail::readRequired(json, "port", node.port, context, path));
  QV_TRY_VOID(detail::readRequired(json, "state", node.state, context, path));
  std::optional<std::vector<domain::RendezvousEntryPoint>> alternates;
  QV_TRY_VOID(detail::readOptional(json, "alternates", alternates, context, path));

  std::vector<std::string> roleNames;
  QV_TRY_VOID(detail::readRequired(json, "roles", roleNames, context, path));
  for (const auto& name : roleNames)
    if (const auto role = fromRaw<domain::RendezvousRole>(name)) node.roles.insert(*role);
  if (node.roles.empty())
    return std::unexpected(
        detail::corrupted(path, "roles", "Ни одной знакомой роли: " + bracketed(roleNames)));

  std::optional<std::string> fingerprint;
  QV_TRY_VOID(detail::readOptional(json, "keyFingerprint", fingerprint, context, path));
  if (fingerprint) {
    auto bytes = base64Decode(*fingerprint);
    if (!bytes || std::cmp_not_equal(bytes->size(), domain::RendezvousEndpoint::fingerprintLength))
      return std::unexpected(
          detail::corrupted(path, "keyFingerprint", "Не SHA-256 в Base64: " + *fingerprint));
    node.keyFingerprint = std::move(*bytes);
  }

  if (alternates) {
    if (node.keyFingerprint) {
      node.alternates = std::move(*alternates);
    } else {
      // Without a pinned key, a name elsewhere could hand the node's traffic to a stranger.
      const auto host = text::lower(node.host);
      for (auto& alternate : *alternates)
        if (text::lower(alternate.host) == host || isAddressLiteral(alternate.host))
          node.alternates.push_back(std::move(alternate));
    }
  }
  out = std::move(node);
  return {};
}

}  // namespace qv::manifest
