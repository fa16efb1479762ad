// Foreground process queries over /proc/<pid>/cmdline and /proc/<pid>/stat.
#include "TerminalService/ForegroundProcess.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal::ForegroundProcess {

namespace posix = platform::posix;

std::vector<std::string> parseArguments(std::string_view area) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < area.size()) {
    const std::size_t end = std::min(area.find('\0', start), area.size());
    arguments.push_back(qv::text::sanitizeUtf8(area.substr(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

std::vector<std::string> command(std::int32_t processID) {
  if (processID <= 0) return {};
  // A process may end while it is read; that reads as no command, never as an exception.
  const auto area = posix::readWholeFile("/proc/" + std::to_string(processID) + "/cmdline");
  if (!area) return {};
  return parseArguments(*area);
}

std::vector<std::string> commandNames(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (std::size_t index = 0; index < std::min<std::size_t>(2, arguments.size()); ++index) {
    std::string_view argument = arguments[index];
    while (argument.size() > 1 && argument.ends_with('/')) argument.remove_suffix(1);
    const std::size_t slash = argument.rfind('/');
    names.emplace_back(slash == std::string_view::npos || argument.size() == 1 ? argument : argument.substr(slash + 1));
  }
  return names;
}

namespace {

// The process group field of /proc/<pid>/stat; the command name may hold spaces and parentheses,
// so fields are counted after its closing parenthesis.
std::optional<std::int32_t> processGroup(const std::filesystem::path& stat) {
  const auto read = posix::readWholeFile(stat);
  if (!read) return std::nullopt;
  const std::string& line = *read;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After ") ": state, ppid, pgrp.
  std::size_t position = close + 1;
  for (int field = 0; field < 3; ++field) {
    position = line.find_first_not_of(' ', position);
    if (position == std::string::npos) return std::nullopt;
    const std::size_t end = std::min(line.find(' ', position), line.size());
    if (field == 2) {
      std::int32_t group = 0;
      const auto [stop, error] = std::from_chars(line.data() + position, line.data() + end, group);
      if (error != std::errc{} || stop != line.data() + end) return std::nullopt;
      return group;
    }
    position = end;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::int32_t> groupMembers(std::int32_t group, std::int64_t limit) {
  if (group < 0 || limit <= 0) return {};
  std::vector<std::int32_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    std::int32_t id = 0;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (failure != std::errc{} || end != name.data() + name.size() || id <= 0 || id == group) continue;
    if (processGroup(entry.path() / "stat") == group) members.push_back(id);
  }
  std::ranges::sort(members);
  if (static_cast<std::int64_t>(members.size()) > limit) members.resize(static_cast<std::size_t>(limit));
  return members;
}

}  // namespace qv::terminal::ForegroundProcess
