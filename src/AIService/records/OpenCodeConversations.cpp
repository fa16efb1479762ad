// The OpenCode store: the newest top-level conversation of a folder in the tool's SQLite database,
// read through a read-only connection that never creates or writes the file.
#include <sqlite3.h>

#include <string>
#include <system_error>

#include "AIService/records/ConversationStores.h"
#include "AIService/records/detail/ReadOnlyDatabase.h"

namespace qv::ai {
namespace detail {
const std::set<std::string>& newAndClear();
}

OpenCodeConversations::OpenCodeConversations()
    : FixedConversationStore("opencode", KeyPrecision::byFolder, "--session") {}

const std::set<std::string>& OpenCodeConversations::newConversationCommands() const { return detail::newAndClear(); }

std::filesystem::path OpenCodeConversations::database(const ConversationProcess& process) {
  return process.folder("XDG_DATA_HOME", ".local/share") / "opencode" / "opencode.db";
}

std::optional<std::string> OpenCodeConversations::key(const ConversationProcess& process,
                                                      const platform::ProcessInspecting&) const {
  auto database = detail::ReadOnlyDatabase::open(this->database(process));
  if (!database) return std::nullopt;
  auto statement = database->prepare(
      "SELECT id FROM session\n"
      "WHERE directory = ?1 AND parent_id IS NULL AND time_archived IS NULL\n"
      "ORDER BY time_updated DESC LIMIT 1");
  if (!statement || !statement->bindText(1, process.directory) || !statement->step()) return std::nullopt;
  auto key = statement->text(0);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

}  // namespace qv::ai
