// The /proc reader behind the process table.
#include "platform/processes/ProcessTable.h"

#include <charconv>
#include <string>

namespace qv::platform {

namespace {

std::optional<std::int32_t> parseInt(std::string_view text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcessRecord> parseProcessStat(std::string_view line) {
  auto open = line.find(" (");
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = parseInt(line.substr(0, open));
  if (!pid) return std::nullopt;
  // After ")": state, parent, process group, session, ...
  std::vector<std::string_view> fields;
  auto rest = line.substr(close + 1);
  std::size_t position = 0;
  while (fields.size() < 4) {
    while (position < rest.size() && rest[position] == ' ') ++position;
    if (position >= rest.size()) return std::nullopt;
    auto end = rest.find(' ', position);
    if (end == std::string_view::npos) end = rest.size();
    fields.push_back(rest.substr(position, end - position));
    position = end;
  }
  auto group = parseInt(fields[2]);
  auto session = parseInt(fields[3]);
  if (!group || !session) return std::nullopt;
  return ProcessRecord{*pid, *group, *session};
}

ProcfsProcessTable::ProcfsProcessTable(std::filesystem::path root, uid_t user)
    : root_(std::move(root)), user_(user) {}

std::vector<ProcessRecord> ProcfsProcessTable::currentUserProcesses() const {
  std::vector<ProcessRecord> records;
  std::error_code error;
  std::filesystem::directory_iterator entries(root_, error);
  if (error) return records;
  for (const auto& entry : entries) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto status = posix::stat(entry.path());
    if (!status || status->st_uid != user_) continue;
    // A process may end between the listing and the read; it is then simply left out.
    auto line = posix::readWholeFile(entry.path() / "stat");
    if (!line) continue;
    if (auto record = parseProcessStat(*line)) records.push_back(*record);
  }
  return records;
}

}  // namespace qv::platform
