// Saved server connections: address, completeness, summary, endpoint and the PEM reading.
#include "DatabaseService/servers/DatabaseConnectionEntry.h"

#include <fmt/format.h>

#include "core/Text.h"

namespace qv::databases {
namespace {

constexpr std::string_view beginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view endMarker = "-----END CERTIFICATE-----";

// The length of the line break at `text[at]`, 0 when none starts there: LF, CR, CR LF, VT, FF, NEL,
// LINE SEPARATOR, PARAGRAPH SEPARATOR.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  const auto next = [&](std::size_t offset) {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
  };
  if (c == 0xC2 && next(1) == 0x85) return 2;
  if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;
  return 0;
}

}  // namespace

std::vector<std::string_view> DatabaseConnectionEntry::lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto length = lineBreakLength(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (at > start) result.push_back(text.substr(start, at - start));
    at += length;
    start = at;
  }
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

std::string DatabaseConnectionEntry::address() const {
  const bool bracketed = host.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{}/{}", bracketed ? "[" : "", host, bracketed ? "]" : "", port, database);
}

bool DatabaseConnectionEntry::isComplete() const {
  return !qv::text::trimSpaces(name).empty() && !qv::text::trimSpaces(host).empty() && port >= 1 &&
         port <= 65535 && !database.empty() && !user.empty();
}

domain::DatabaseConnectionSummary DatabaseConnectionEntry::summary() const {
  return {id, name, engine, host, port, database, encryption, allowsChanges};
}

ServerEndpoint DatabaseConnectionEntry::endpoint() const {
  return {host, port, encryption,
          rootCertificatePEM ? certificates(*rootCertificatePEM) : std::vector<qv::Bytes>{}};
}

std::vector<qv::Bytes> DatabaseConnectionEntry::certificates(std::string_view pem) {
  std::vector<qv::Bytes> result;
  std::string body;
  bool inside = false;
  for (const auto line : lines(pem)) {
    const auto trimmed = qv::text::trimSpaces(line);
    if (trimmed.starts_with(beginMarker)) {
      body.clear();
      inside = true;
    } else if (trimmed.starts_with(endMarker) && inside) {
      if (auto bytes = qv::base64Decode(body)) result.push_back(std::move(*bytes));
      inside = false;
    } else if (inside) {
      body += trimmed;
    }
  }
  return result;
}

bool DatabaseConnectionEntry::containsCertificates(std::string_view pem) {
  return !certificates(pem).empty();
}

}  // namespace qv::databases
