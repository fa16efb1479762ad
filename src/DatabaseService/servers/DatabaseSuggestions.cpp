// Environment-file assignments and connection URLs read into draft server connections.
#include "DatabaseService/servers/DatabaseSuggestions.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/Bytes.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "domain/Url.h"

namespace qv::databases::DatabaseSuggestions {
namespace {

// One percent-decoding step; none for a broken escape or bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '%') {
      out.push_back(text[index]);
      continue;
    }
    if (index + 2 >= text.size()) return std::nullopt;
    const int high = qv::hexDigitValue(text[index + 1]);
    const int low = qv::hexDigitValue(text[index + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    index += 2;
  }
  if (!qv::text::isValidUtf8(out)) return std::nullopt;
  return out;
}

// The user information of a URL as written ("user:password" before the host), if it has any.
std::optional<std::string_view> userInformation(std::string_view url) {
  const auto scheme = url.find(':');
  if (scheme == std::string_view::npos || url.substr(scheme + 1, 2) != "//") return std::nullopt;
  auto authority = url.substr(scheme + 3);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return authority.substr(0, at);
}

std::string systemLoginName() {
  if (const auto* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> assignments(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto rawLine : DatabaseConnectionEntry::lines(text)) {
    auto line = qv::text::trimSpaces(rawLine);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("export ")) line = qv::text::trimSpaces(std::string_view(line).substr(7));
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto key = qv::text::trimSpaces(std::string_view(line).substr(0, equals));
    auto value = qv::text::trimSpaces(std::string_view(line).substr(equals + 1));
    const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
    const auto closing = quoted ? value.find(value.front(), 1) : std::string::npos;
    if (closing != std::string::npos) {
      value = value.substr(1, closing - 1);
    } else if (const auto comment = value.find(" #"); comment != std::string::npos) {
      value = qv::text::trimSpaces(std::string_view(value).substr(0, comment));
    }
    if (key.empty()) continue;
    result.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

std::optional<domain::DatabaseEngine> engine(std::string_view scheme) {
  if (scheme == "postgres" || scheme == "postgresql") return domain::DatabaseEngine::postgresql;
  if (scheme == "mysql" || scheme == "mysql2") return domain::DatabaseEngine::mysql;
  return std::nullopt;
}

std::optional<URLReading> connection(std::string_view text, const std::string& loginName) {
  const auto trimmed = qv::text::trimSpaces(text);
  const auto url = domain::Url::parse(trimmed);
  if (!url || !url->scheme()) return std::nullopt;
  const auto chosen = engine(qv::text::lower(*url->scheme()));
  if (!chosen) return std::nullopt;

  std::string host = url->host().value_or("localhost");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "localhost";
  const auto port =
      url->port() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                        *url->port(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                  : domain::defaultPort(*chosen);
  std::string_view rawPath = url->rawPath();
  while (rawPath.starts_with('/')) rawPath.remove_prefix(1);
  while (rawPath.ends_with('/')) rawPath.remove_suffix(1);
  const std::string databaseName = percentDecoded(rawPath).value_or("");

  std::optional<std::string> user;
  std::optional<qv::SecretBytes> password;
  if (const auto information = userInformation(trimmed)) {
    const auto colon = information->find(':');
    user = percentDecoded(information->substr(0, colon));
    if (colon != std::string_view::npos) {
      if (auto decoded = percentDecoded(information->substr(colon + 1))) {
        password = qv::SecretBytes::fromText(*decoded);
        std::fill(decoded->begin(), decoded->end(), '\0');
      }
    }
  }
  if (!user) user = loginName;

  std::optional<domain::DatabaseEncryption> encryption;
  for (const auto& [name, value] : url->queryItems()) {
    if (name != "sslmode" && name != "ssl-mode" && name != "ssl_mode") continue;
    if (value) encryption = domain::encryptionForSslMode(*value);
    break;
  }
  DatabaseConnectionEntry entry{domain::DatabaseConnectionID{qv::Uuid::random()},
                                databaseName.empty() ? host : databaseName,
                                *chosen,
                                host,
                                port,
                                !databaseName.empty() ? databaseName
                                : !user->empty()      ? *user
                                                      : "postgres",
                                *user,
                                encryption.value_or(domain::suggestedEncryption(host)),
                                std::nullopt,
                                false};
  return URLReading{std::move(entry), std::move(password)};
}

std::optional<URLReading> connection(std::string_view url) {
  return connection(url, systemLoginName());
}

}  // namespace qv::databases::DatabaseSuggestions
