// Suggested server connections: listening servers, environment-file assignments and connection URLs
// read into draft entries.
#include "DatabaseService/servers/DatabaseSuggestions.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "core/Bytes.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "domain/Url.h"
#include "platform/posix/SystemCalls.h"

namespace qv::databases {

std::string DatabaseSuggestion::id() const {
  if (const auto* file = std::get_if<EnvironmentFile>(&origin))
    return "env/" + file->workspace + "/" + file->path + "/" + file->key;
  return "port/" + std::to_string(draft.port);
}

namespace DatabaseSuggestions {
namespace {

namespace posix = platform::posix;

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

}  // namespace

std::string loginName() {
  if (const auto* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "";
}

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
  return connection(url, loginName());
}

std::vector<DatabaseSuggestion> listening(const std::vector<ListeningServer>& servers,
                                          const std::string& loginName) {
  std::vector<DatabaseSuggestion> result;
  std::set<std::int64_t> seen;
  for (const auto& server : servers) {
    std::optional<domain::DatabaseEngine> found;
    for (const auto engine : {domain::DatabaseEngine::postgresql, domain::DatabaseEngine::mysql})
      if (domain::defaultPort(engine) == server.port) found = engine;
    if (!found || !seen.insert(server.port).second) continue;
    const bool postgres = *found == domain::DatabaseEngine::postgresql;
    result.push_back(DatabaseSuggestion{
        DatabaseSuggestion::ListeningPort{server.processName},
        DatabaseConnectionEntry{domain::DatabaseConnectionID{qv::Uuid::random()}, postgres ? "PostgreSQL" : "MySQL",
                                *found, "127.0.0.1", server.port, postgres ? "postgres" : "mysql",
                                postgres ? loginName : "root", domain::DatabaseEncryption::none, std::nullopt,
                                false},
        std::nullopt});
  }
  return result;
}

std::vector<DatabaseSuggestion> listening(const std::vector<ListeningServer>& servers) {
  return listening(servers, loginName());
}

std::vector<std::filesystem::path> searchFolders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders{root};
  auto entries = posix::listDirectory(root);
  if (!entries) return folders;
  // Canonically equivalent names compare equal; otherwise UTF-8 byte order is code point order.
  std::vector<std::pair<std::string, const posix::DirectoryEntry*>> sorted;
  for (const auto& entry : *entries) sorted.emplace_back(qv::text::nfc(entry.name), &entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [key, entry] : sorted) {
    if (!S_ISDIR(entry->status.st_mode)) continue;
    if (std::ranges::find(skippedFolders, entry->name) != std::end(skippedFolders)) continue;
    folders.push_back(root / entry->name);
  }
  return folders;
}

namespace {

// The text of a plain regular file of at most 64 KiB in UTF-8. Opened without following a link and
// without blocking, and checked again once open, so a file swapped after the first look is not read.
std::optional<std::string> environmentText(const std::filesystem::path& file) {
  const auto looked = posix::lstat(file);
  if (!looked || !S_ISREG(looked->st_mode) || static_cast<std::uint64_t>(looked->st_size) > largestEnvironmentFile)
    return std::nullopt;
  const auto descriptor = posix::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!descriptor) return std::nullopt;
  const auto opened = posix::fstat(descriptor->get());
  if (!opened || !S_ISREG(opened->st_mode) || opened->st_ino != looked->st_ino || opened->st_dev != looked->st_dev)
    return std::nullopt;
  std::string text;
  std::array<std::uint8_t, 16384> buffer{};
  while (text.size() <= largestEnvironmentFile) {
    const auto count = posix::read(descriptor->get(), buffer);
    if (!count) return std::nullopt;
    if (*count == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  if (text.size() > largestEnvironmentFile || !qv::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string relativePath(const std::filesystem::path& root, const std::filesystem::path& file) {
  const auto rootPath = root.lexically_normal().string();
  const auto filePath = file.lexically_normal().string();
  if (!filePath.starts_with(rootPath)) return file.filename().string();
  std::string_view rest(filePath);
  rest.remove_prefix(rootPath.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

std::vector<DatabaseSuggestion> environment(const std::vector<WorkspaceRoot>& roots, const std::string& loginName) {
  std::vector<DatabaseSuggestion> result;
  for (const auto& workspace : roots)
    for (const auto& folder : searchFolders(workspace.root))
      for (const auto name : environmentFileNames) {
        const auto file = folder / name;
        auto text = environmentText(file);
        if (!text) continue;
        const auto path = relativePath(workspace.root, file);
        for (auto& [key, value] : assignments(*text)) {
          auto reading = connection(value, loginName);
          if (!reading) continue;
          reading->entry.name = reading->entry.database + " \u00B7 " + workspace.name;
          result.push_back(DatabaseSuggestion{DatabaseSuggestion::EnvironmentFile{workspace.name, path, std::move(key)},
                                              std::move(reading->entry), std::move(reading->password)});
        }
      }
  return result;
}

std::vector<DatabaseSuggestion> environment(const std::vector<WorkspaceRoot>& roots) {
  return environment(roots, loginName());
}

std::vector<DatabaseSuggestion> excludingSaved(std::vector<DatabaseSuggestion> suggestions,
                                               const std::vector<DatabaseConnectionEntry>& saved) {
  const auto matches = [](const DatabaseSuggestion& suggestion, const DatabaseConnectionEntry& entry) {
    const auto& draft = suggestion.draft;
    if (entry.port != draft.port) return false;
    const bool sameHost = qv::text::lower(entry.host) == qv::text::lower(draft.host) ||
                          (domain::DatabaseHost::isLoopbackHost(entry.host) &&
                           domain::DatabaseHost::isLoopbackHost(draft.host));
    if (!sameHost) return false;
    return std::holds_alternative<DatabaseSuggestion::ListeningPort>(suggestion.origin) ||
           entry.database == draft.database;
  };
  std::erase_if(suggestions, [&](const DatabaseSuggestion& suggestion) {
    return std::ranges::any_of(saved, [&](const auto& entry) { return matches(suggestion, entry); });
  });
  return suggestions;
}

}  // namespace DatabaseSuggestions
}  // namespace qv::databases
