// Reading live processes of the agent's user from /proc.
#include "platform/processes/ProcessInspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "core/Integers.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"
#include "platform/processes/ProcessEnumerator.h"
#include "platform/processes/ProcessTable.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::int32_t> pidOf(std::string_view name) {
  std::int32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The parent pid: the second field after the command name's closing parenthesis.
std::optional<std::int32_t> parentOf(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return std::nullopt;
  auto rest = stat.substr(close + 2);
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(space + 1);
  std::int32_t parent = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (error != std::errc()) return std::nullopt;
  return parent;
}

std::optional<std::string> readText(const fs::path& file) {
  auto text = posix::readWholeFile(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::vector<std::string> splitNulSeparated(std::string_view area) {
  std::vector<std::string> strings;
  std::size_t position = 0;
  while (position < area.size()) {
    auto end = area.find('\0', position);
    if (end == std::string_view::npos) end = area.size();
    strings.push_back(text::sanitizeUtf8(area.substr(position, end - position)));
    position = end + 1;
  }
  return strings;
}

std::map<std::string, std::string> parseEnvironment(std::string_view area,
                                                    const std::set<std::string>& keys) {
  std::map<std::string, std::string> found;
  for (const auto& entry : splitNulSeparated(area)) {
    if (entry.empty()) break;
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    auto name = entry.substr(0, equals);
    if (keys.contains(name)) found[name] = entry.substr(equals + 1);
  }
  return found;
}

ProcfsProcessInspector::ProcfsProcessInspector(fs::path root, uid_t user)
    : root_(std::move(root)), user_(user), ticksPerSecond_(std::max(1L, ::sysconf(_SC_CLK_TCK))) {}

std::optional<fs::path> ProcfsProcessInspector::ownFolder(std::int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  auto folder = root_ / std::to_string(pid);
  auto status = readText(folder / "status");
  if (!status || parseEffectiveUserID(*status) != user_) return std::nullopt;
  return folder;
}

std::optional<std::string> ProcfsProcessInspector::workingDirectory(std::int32_t pid) const {
  auto folder = ownFolder(pid);
  if (!folder) return std::nullopt;
  auto path = posix::readLink(*folder / "cwd");
  if (!path || path->empty()) return std::nullopt;
  return text::sanitizeUtf8(*path);
}

std::vector<std::string> ProcfsProcessInspector::openFiles(std::int32_t pid) const {
  auto folder = ownFolder(pid);
  if (!folder) return {};
  auto entries = posix::listDirectory(*folder / "fd");
  if (!entries) return {};
  std::vector<std::int32_t> descriptors;
  for (const auto& entry : *entries)
    if (auto number = pidOf(entry.name)) descriptors.push_back(*number);
  std::sort(descriptors.begin(), descriptors.end());
  std::vector<std::string> files;
  for (auto descriptor : descriptors) {
    const auto link = *folder / "fd" / std::to_string(descriptor);
    auto target = posix::stat(link);
    if (!target || !S_ISREG(target->st_mode)) continue;
    auto path = posix::readLink(link);
    if (path && !path->empty()) files.push_back(text::sanitizeUtf8(*path));
  }
  return files;
}

std::map<std::string, std::string> ProcfsProcessInspector::environment(
    std::int32_t pid, const std::set<std::string>& keys) const {
  if (keys.empty()) return {};
  auto folder = ownFolder(pid);
  if (!folder) return {};
  auto area = readText(*folder / "environ");
  if (!area) return {};
  return parseEnvironment(*area, keys);
}

std::vector<std::int32_t> ProcfsProcessInspector::descendants(std::int32_t pid) const {
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  for (const auto& running : processes()) children[running.parent].push_back(running.pid);
  std::vector<std::int32_t> stack{pid};
  std::set<std::int32_t> seen{pid};
  std::vector<std::int32_t> result;
  while (!stack.empty()) {
    const auto next = stack.back();
    stack.pop_back();
    if (result.size() >= descendantBound) break;
    for (auto child : children[next]) {
      if (!seen.insert(child).second) continue;
      result.push_back(child);
      stack.push_back(child);
    }
  }
  return result;
}

std::optional<RunningProcess> ProcfsProcessInspector::readProcess(std::int32_t pid,
                                                                  std::int64_t bootTime) const {
  auto folder = ownFolder(pid);
  if (!folder) return std::nullopt;
  auto stat = readText(*folder / "stat");
  if (!stat) return std::nullopt;
  auto figures = parseStatFigures(*stat);
  auto parent = parentOf(*stat);
  if (!figures || !parent) return std::nullopt;
  const auto ticks =
      static_cast<std::int64_t>(std::min<std::uint64_t>(figures->startTicks, INT64_MAX / 1'000'000));
  const auto start = qv::saturatingAdd(qv::saturatingMul(bootTime, std::int64_t{1'000'000}),
                                       ticks * 1'000'000 / ticksPerSecond_);
  return RunningProcess{pid, *parent, static_cast<std::uint32_t>(user_),
                        qv::timestampFromMicroseconds(start)};
}

std::optional<std::int64_t> ProcfsProcessInspector::bootTime() const {
  auto systemStat = readText(root_ / "stat");
  if (!systemStat) return std::nullopt;
  return parseBootTime(*systemStat);
}

std::optional<RunningProcess> ProcfsProcessInspector::process(std::int32_t pid) const {
  auto boot = bootTime();
  if (!boot) return std::nullopt;
  return readProcess(pid, *boot);
}

std::vector<RunningProcess> ProcfsProcessInspector::processes() const {
  auto boot = bootTime();
  auto entries = posix::listDirectory(root_);
  if (!boot || !entries) return {};
  std::vector<RunningProcess> running;
  for (const auto& entry : *entries)
    if (auto pid = pidOf(entry.name))
      if (auto found = readProcess(*pid, *boot)) running.push_back(*found);
  return running;
}

std::int32_t ProcfsProcessInspector::processGroup(std::int32_t pid) const {
  auto folder = ownFolder(pid);
  if (!folder) return 0;
  auto stat = readText(*folder / "stat");
  if (!stat) return 0;
  auto record = parseProcessStat(*stat);
  return record ? record->processGroup : 0;
}

std::vector<std::string> ProcfsProcessInspector::commandLine(std::int32_t pid) const {
  auto folder = ownFolder(pid);
  if (!folder) return {};
  auto area = readText(*folder / "cmdline");
  if (!area) return {};
  return splitNulSeparated(*area);
}

std::optional<std::string> ProcfsProcessInspector::executablePath(std::int32_t pid) const {
  auto folder = ownFolder(pid);
  if (!folder) return std::nullopt;
  auto path = posix::readLink(*folder / "exe");
  if (!path) return std::nullopt;
  return text::sanitizeUtf8(*path);
}

}  // namespace qv::platform
