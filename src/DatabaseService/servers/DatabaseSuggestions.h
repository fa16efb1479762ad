// Server connections the owner may want to save: servers listening on their engine's default port, and
// PostgreSQL and MySQL connection URLs in the environment files of the shared folders, read into drafts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "core/Bytes.h"

namespace qv::databases {

// One proposed connection: where it was found, a complete draft with a fresh id, and the password its
// source carried (only connection URLs carry one).
struct DatabaseSuggestion {
  // A process listens on the engine's default port (the draft's port); its name when known.
  struct ListeningPort {
    std::optional<std::string> processName;
    friend bool operator==(const ListeningPort&, const ListeningPort&) = default;
  };
  // A URL in an environment file: the folder's display name, the file's path below the folder's root
  // ("/"-separated) and the variable that held it.
  struct EnvironmentFile {
    std::string workspace;
    std::string path;
    std::string key;
    friend bool operator==(const EnvironmentFile&, const EnvironmentFile&) = default;
  };
  using Origin = std::variant<ListeningPort, EnvironmentFile>;

  Origin origin;
  DatabaseConnectionEntry draft;
  std::optional<qv::SecretBytes> password;

  // Built from the origin, so it stays the same when the list is computed again: "port/5432",
  // "env/<workspace>/<path>/<key>". Not unique: a key assigned twice in one file repeats it.
  std::string id() const;

  friend bool operator==(const DatabaseSuggestion&, const DatabaseSuggestion&) = default;
};

namespace DatabaseSuggestions {

// A URL's draft entry, with the password it carried beside it (never inside the entry).
struct URLReading {
  DatabaseConnectionEntry entry;
  std::optional<qv::SecretBytes> password;
};

// "KEY=value" lines in file order, repeated keys included: "export " prefixes, "#" comment lines, quoted
// values and " #" trailing comments are read as shells write them; no escape is interpreted.
std::vector<std::pair<std::string, std::string>> assignments(std::string_view text);

// The login name of the user this agent runs as; empty when the system does not tell.
std::string loginName();

// "postgres"/"postgresql" and "mysql"/"mysql2" (lower case); none for any other scheme.
std::optional<domain::DatabaseEngine> engine(std::string_view scheme);

// A draft entry from a connection URL with a supported scheme, with a fresh id; the user defaults to
// `loginName`, the port to the engine's, the encryption to the ssl mode or else to what the host
// suggests. None for text that is not such a URL.
std::optional<URLReading> connection(std::string_view url, const std::string& loginName);
// The same with the login name of the user this agent runs as.
std::optional<URLReading> connection(std::string_view url);

// Read in this order in every searched folder.
inline constexpr std::string_view environmentFileNames[] = {".env", ".env.local", ".env.development",
                                                            ".env.development.local"};
// Folder names never searched (exact, case-sensitive).
inline constexpr std::string_view skippedFolders[] = {".git", "node_modules", ".build", "DerivedData",
                                                      ".venv", "Pods", "vendor"};
// The largest environment file read.
inline constexpr std::uint64_t largestEnvironmentFile = 65'536;

struct ListeningServer {
  std::int64_t port = 0;
  std::optional<std::string> processName;
};

struct WorkspaceRoot {
  std::string name;
  std::filesystem::path root;
};

// One suggestion per engine default port (5432, 3306), the first socket on a port winning, in input
// order; `loginName` is the PostgreSQL draft's user.
std::vector<DatabaseSuggestion> listening(const std::vector<ListeningServer>& servers,
                                          const std::string& loginName);
std::vector<DatabaseSuggestion> listening(const std::vector<ListeningServer>& servers);

// The root first (listable or not), then its direct subfolders sorted by name as Unicode text: no
// symbolic links, none of `skippedFolders`. Never deeper.
std::vector<std::filesystem::path> searchFolders(const std::filesystem::path& root);

// Every supported URL in the environment files of the roots' search folders, in root, folder, file and
// assignment order. Files that are not plain regular files of at most 64 KiB in UTF-8 are skipped;
// nothing fails. URLs without a user take `loginName`.
std::vector<DatabaseSuggestion> environment(const std::vector<WorkspaceRoot>& roots,
                                            const std::string& loginName);
std::vector<DatabaseSuggestion> environment(const std::vector<WorkspaceRoot>& roots);

// The suggestions no saved entry matches, in order: same port, hosts equal ignoring case or both
// loopback, and for environment-file suggestions the same database.
std::vector<DatabaseSuggestion> excludingSaved(std::vector<DatabaseSuggestion> suggestions,
                                               const std::vector<DatabaseConnectionEntry>& saved);

}  // namespace DatabaseSuggestions
}  // namespace qv::databases
