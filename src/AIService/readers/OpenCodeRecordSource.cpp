// Reading OpenCode's database rows written since the last look, as synthetic record lines.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "AIService/readers/OpenCodeRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/records/detail/ReadOnlyDatabase.h"

namespace qv::ai {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// With subagents' sessions; without the session's parent column; without the part's update time.
constexpr std::string_view partQueries[] = {
    "SELECT p.id, p.time_created, p.data, m.data, p.time_updated, p.session_id\n"
    "FROM part p JOIN message m ON m.id = p.message_id\n"
    "WHERE (p.session_id = ?1 OR p.session_id IN (SELECT id FROM session WHERE parent_id = ?1))\n"
    "  AND (p.time_updated > ?2 OR (p.time_updated = ?2 AND p.id > ?3))\n"
    "ORDER BY p.time_updated, p.id\n"
    "LIMIT 500",
    "SELECT p.id, p.time_created, p.data, m.data, p.time_updated, p.session_id\n"
    "FROM part p JOIN message m ON m.id = p.message_id\n"
    "WHERE p.session_id = ?1\n"
    "  AND (p.time_updated > ?2 OR (p.time_updated = ?2 AND p.id > ?3))\n"
    "ORDER BY p.time_updated, p.id\n"
    "LIMIT 500",
    "SELECT p.id, p.time_created, p.data, m.data, p.time_created, p.session_id\n"
    "FROM part p JOIN message m ON m.id = p.message_id\n"
    "WHERE p.session_id = ?1\n"
    "  AND (p.time_created > ?2 OR (p.time_created = ?2 AND p.id > ?3))\n"
    "ORDER BY p.time_created, p.id\n"
    "LIMIT 500",
};

constexpr std::string_view abortQuery =
    "SELECT id, time_updated, data FROM message\n"
    "WHERE session_id = ?1\n"
    "  AND (time_updated > ?2 OR (time_updated = ?2 AND id > ?3))\n"
    "  AND data LIKE '%MessageAbortedError%'\n"
    "ORDER BY time_updated, id\n"
    "LIMIT 100";

struct Cursor {
  std::int64_t time = 0;
  std::string id;
};

struct TimedLine {
  std::int64_t time;
  std::string line;
};

std::string roleOf(const json& message) { return RecordJSON::text(message, "role").value_or(""); }

class OpenCodeRecordSource final : public ConversationRecordSource {
 public:
  OpenCodeRecordSource(fs::path database, std::string session) : database_(std::move(database)), session_(std::move(session)) {}

  RecordLines readNewLines() override {
    auto database = detail::ReadOnlyDatabase::open(database_);
    if (!database) return {};
    std::unique_ptr<detail::ReadOnlyStatement> parts;
    for (auto query : partQueries)
      if ((parts = database->prepare(query))) break;
    if (!parts) return {};
    std::vector<TimedLine> lines;
    if (bind(*parts, readUpTo_)) {
      while (parts->step()) {
        auto id = parts->text(0);
        auto partData = parts->text(2);
        auto messageData = parts->text(3);
        if (!id || !partData || !messageData) continue;
        const auto time = parts->integer(4).value_or(0);
        readUpTo_ = Cursor{time, *id};
        auto part = jsonObject(std::string_view(*partData));
        auto message = jsonObject(std::string_view(*messageData));
        if (!part || !message) continue;
        json line = {{"id", *id}, {"at", parts->integer(1).value_or(0)}, {"role", roleOf(*message)}, {"part", *part}};
        if (auto owner = parts->text(5); owner && *owner != session_) line["owner"] = *owner;
        lines.push_back({time, line.dump(-1, ' ', false, json::error_handler_t::replace)});
      }
    }
    parts.reset();
    if (auto aborts = database->prepare(abortQuery); aborts && bind(*aborts, abortsReadUpTo_)) {
      while (aborts->step()) {
        auto id = aborts->text(0);
        auto data = aborts->text(2);
        if (!id || !data) continue;
        const auto time = aborts->integer(1).value_or(0);
        abortsReadUpTo_ = Cursor{time, *id};
        auto message = jsonObject(std::string_view(*data));
        if (!message) continue;
        json line = {{"id", *id}, {"at", time}, {"role", roleOf(*message)}, {"message", *message}};
        lines.push_back({time, line.dump(-1, ' ', false, json::error_handler_t::replace)});
      }
    }
    std::ranges::stable_sort(lines, {}, &TimedLine::time);
    RecordLines result;
    for (auto& line : lines) result.lines.push_back(std::move(line.line));
    return result;
  }

 private:
  bool bind(detail::ReadOnlyStatement& statement, const Cursor& cursor) const {
    return statement.bindText(1, session_) && statement.bindInteger(2, cursor.time) && statement.bindText(3, cursor.id);
  }

  fs::path database_;
  std::string session_;
  Cursor readUpTo_;
  Cursor abortsReadUpTo_;
};

}  // namespace

std::optional<fs::path> OpenCodeRecord::recordURL(const std::string&, const ConversationProcess& process) const {
  auto database = process.folder("XDG_DATA_HOME", ".local/share") / "opencode/opencode.db";
  std::error_code error;
  if (!fs::exists(database, error)) return std::nullopt;
  return database;
}

std::unique_ptr<ConversationRecordSource> OpenCodeRecord::makeSource(const fs::path& url, const std::string& key) const {
  return std::make_unique<OpenCodeRecordSource>(url, key);
}

}  // namespace qv::ai
