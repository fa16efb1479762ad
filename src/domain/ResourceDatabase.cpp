// The few rules of the database model that are more than storage.
#include "domain/ResourceDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "core/Hash.h"
#include "core/Text.h"

namespace qv::domain {

bool isTruncated(const DatabaseValue& value) {
  if (auto text = qv::as<DatabaseValueCase::text>(value)) return text->fullByteCount.has_value();
  if (auto blob = qv::as<DatabaseValueCase::blob>(value))
    return static_cast<std::int64_t>(blob->prefix.size()) < blob->byteCount;
  return false;
}

DatabaseRowsQuery DatabaseRowsQuery::make(std::string table, std::optional<std::string> namespace_,
                                          std::vector<DatabaseFilter> filters, std::optional<DatabaseSort> sort,
                                          std::int64_t offset, std::int64_t limit,
                                          std::optional<std::string> search) {
  std::optional<std::string> trimmed;
  if (search) {
    auto text = qv::text::trimSpacesAndNewlines(*search);
    if (!text.empty()) trimmed = std::move(text);
  }
  return DatabaseRowsQuery{std::move(table), std::move(namespace_), std::move(filters), std::move(sort),
                           offset, limit, std::move(trimmed)};
}

std::size_t DatabaseValueHash::operator()(const DatabaseValue& value) const noexcept {
  std::size_t seed = value.index();
  std::visit(qv::overloaded{
                 [](const DatabaseValueCase::null&) {},
                 [&](const DatabaseValueCase::integer& integer) { qv::hashCombine(seed, std::hash<std::int64_t>{}(integer.value)); },
                 [&](const DatabaseValueCase::real& real) {
                   // -0.0 equals 0.0, so both hash as 0.0.
                   qv::hashCombine(seed, std::hash<double>{}(real.value == 0 ? 0.0 : real.value));
                 },
                 [&](const DatabaseValueCase::text& text) {
                   qv::hashCombine(seed, std::hash<std::string>{}(text.value));
                   qv::hashCombine(seed, text.fullByteCount ? std::hash<std::int64_t>{}(*text.fullByteCount) + 1 : 0);
                 },
                 [&](const DatabaseValueCase::blob& blob) {
                   qv::hashCombine(seed, std::hash<std::string_view>{}(std::string_view(
                                             reinterpret_cast<const char*>(blob.prefix.begin()), blob.prefix.size())));
                   qv::hashCombine(seed, std::hash<std::int64_t>{}(blob.byteCount));
                 },
             },
             value);
  return seed;
}

namespace DatabaseHost {

bool isLoopbackHost(std::string_view host) {
  const auto isEdge = [](char character) { return character == '[' || character == ']' || character == ' '; };
  while (!host.empty() && isEdge(host.front())) host.remove_prefix(1);
  while (!host.empty() && isEdge(host.back())) host.remove_suffix(1);
  std::string lowered(host);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  if (lowered.find('\0') != std::string::npos) return false;
  if (lowered == "localhost" || lowered == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lowered.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, lowered.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

}  // namespace DatabaseHost

DatabaseEncryption suggestedEncryption(std::string_view host) {
  return DatabaseHost::isLoopbackHost(host) ? DatabaseEncryption::none : DatabaseEncryption::verified;
}

std::optional<DatabaseEncryption> encryptionForSslMode(std::string_view mode) {
  const auto lowered = qv::text::lower(mode);
  if (lowered == "disable" || lowered == "disabled") return DatabaseEncryption::none;
  if (lowered == "require" || lowered == "required") return DatabaseEncryption::required;
  if (lowered == "verify-ca" || lowered == "verify_ca" || lowered == "verify-full" || lowered == "verify_identity")
    return DatabaseEncryption::verified;
  return std::nullopt;
}

}  // namespace qv::domain
