// Server connections a project already describes: the assignments of an environment file, and draft
// entries read from PostgreSQL and MySQL connection URLs. Text only: no file is opened here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "core/Bytes.h"

namespace qv::databases::DatabaseSuggestions {

// A URL's draft entry, with the password it carried beside it (never inside the entry).
struct URLReading {
  DatabaseConnectionEntry entry;
  std::optional<qv::SecretBytes> password;
};

// "KEY=value" lines in file order, repeated keys included: "export " prefixes, "#" comment lines, quoted
// values and " #" trailing comments are read as shells write them; no escape is interpreted.
std::vector<std::pair<std::string, std::string>> assignments(std::string_view text);

// "postgres"/"postgresql" and "mysql"/"mysql2" (lower case); none for any other scheme.
std::optional<domain::DatabaseEngine> engine(std::string_view scheme);

// A draft entry from a connection URL with a supported scheme, with a fresh id; the user defaults to
// `loginName`, the port to the engine's, the encryption to the ssl mode or else to what the host
// suggests. None for text that is not such a URL.
std::optional<URLReading> connection(std::string_view url, const std::string& loginName);
// The same with the login name of the user this agent runs as.
std::optional<URLReading> connection(std::string_view url);

}  // namespace qv::databases::DatabaseSuggestions
