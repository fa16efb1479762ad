// Parsing git remotes, in the URL form and in the short form scp writes, into review addresses.
#include "CICDKit/reviews/RemoteRepositoryAddress.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "CICDKit/reviews/WholeNumber.h"
#include "core/Hash.h"
#include "core/Text.h"

namespace qv::cicd {

namespace {

struct HostAlias {
  std::string_view alias;
  std::string_view webHost;
};

constexpr std::array<HostAlias, 5> hostAliases{{
    {"ssh.github.com", "github.com"},
    {"www.github.com", "github.com"},
    {"api.github.com", "github.com"},
    {"altssh.gitlab.com", "gitlab.com"},
    {"www.gitlab.com", "gitlab.com"},
}};

std::string_view trimSlashes(std::string_view text) {
  const auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string normalisedPath(std::string_view text) {
  std::string path(trimSlashes(text));
  if (path.size() >= 4 && qv::text::lower(std::string_view(path).substr(path.size() - 4)) == ".git")
    path.erase(path.size() - 4);
  path = std::string(trimSlashes(path));
  const auto pieces = nonEmptyPieces(path, '/');
  // Some short-form remotes write a port number in front of the path.
  const auto slash = path.find('/');
  if (!pieces.empty() && wholeNumber(pieces.front()) && slash != std::string::npos) path.erase(0, slash + 1);
  return path;
}

std::string_view dropUserPart(std::string_view text) {
  const auto at = text.rfind('@');
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

struct HostAndPath {
  std::string host;
  std::string_view pathText;
};

std::optional<HostAndPath> urlForm(std::string_view remote, std::size_t separator) {
  if (qv::text::lower(remote.substr(0, separator)) == "file") return std::nullopt;
  const auto rest = remote.substr(separator + 3);
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const auto pathText = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  const auto hostAndPort = dropUserPart(authority);
  if (hostAndPort.starts_with('[')) {
    const auto close = hostAndPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return HostAndPath{std::string(hostAndPort.substr(1, close - 1)), pathText};
  }
  // Split once at ":" with empty pieces dropped; the first piece is the host, a port after it goes.
  const auto start = hostAndPort.find_first_not_of(':');
  if (start == std::string_view::npos) return HostAndPath{std::string(hostAndPort), pathText};
  const auto host = hostAndPort.substr(start, hostAndPort.find(':', start) - start);
  return HostAndPath{std::string(host), pathText};
}

std::optional<HostAndPath> shortForm(std::string_view remote) {
  const auto colon = remote.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto prefix = remote.substr(0, colon);
  if (prefix.empty() || prefix.find('/') != std::string_view::npos) return std::nullopt;
  const auto host = dropUserPart(prefix);
  // Keeps drive-letter paths out.
  if (host.size() < 2) return std::nullopt;
  return HostAndPath{std::string(host), remote.substr(colon + 1)};
}

}  // namespace

std::string RemoteRepositoryAddress::canonicalHost(std::string_view host) {
  auto lowered = qv::text::lower(host);
  for (const auto& alias : hostAliases)
    if (lowered == alias.alias) return std::string(alias.webHost);
  return lowered;
}

std::optional<RemoteRepositoryAddress> RemoteRepositoryAddress::parse(std::string_view remote,
                                                                      std::optional<std::string_view> resolvedHost) {
  const auto trimmed = qv::text::trimSpacesAndNewlines(remote);
  if (trimmed.empty()) return std::nullopt;
  const auto separator = trimmed.find("://");
  const auto parts = separator == std::string::npos ? shortForm(trimmed) : urlForm(trimmed, separator);
  if (!parts || parts->host.empty()) return std::nullopt;
  auto path = normalisedPath(parts->pathText);
  if (path.find('/') == std::string::npos) return std::nullopt;
  std::string host = parts->host;
  if (resolvedHost) {
    auto resolved = qv::text::trimSpaces(*resolvedHost);
    if (!resolved.empty()) host = std::move(resolved);
  }
  return RemoteRepositoryAddress(canonicalHost(host), std::move(path));
}

std::optional<std::pair<std::string, std::string>> RemoteRepositoryAddress::ownerAndName() const {
  const auto pieces = nonEmptyPieces(path_, '/');
  if (pieces.size() != 2) return std::nullopt;
  return std::pair{std::string(pieces[0]), std::string(pieces[1])};
}

}  // namespace qv::cicd

std::size_t std::hash<qv::cicd::RemoteRepositoryAddress>::operator()(
    const qv::cicd::RemoteRepositoryAddress& address) const noexcept {
  std::size_t seed = std::hash<std::string>{}(address.host());
  qv::hashCombine(seed, std::hash<std::string>{}(address.path()));
  return seed;
}
