// The /proc reader behind the whole process table.
#include "platform/processes/ProcessEnumerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <charconv>

#include "core/Integers.h"
#include "core/Text.h"

namespace qv::platform {

namespace {

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whitespace-separated fields of `text`, the first `count` of them; fewer when the text ends sooner.
std::vector<std::string_view> fields(std::string_view text, std::size_t count) {
  std::vector<std::string_view> result;
  std::size_t position = 0;
  while (result.size() < count) {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
    if (position >= text.size() || text[position] == '\n') break;
    auto end = text.find_first_of(" \t\n", position);
    if (end == std::string_view::npos) end = text.size();
    result.push_back(text.substr(position, end - position));
    position = end;
  }
  return result;
}

// The rest of the first line that starts with `prefix`.
std::optional<std::string_view> lineAfter(std::string_view text, std::string_view prefix) {
  for (auto line : qv::text::nonEmptyLines(text))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

std::optional<std::string> readAt(int directory, const char* name) {
  auto file = posix::openAt(directory, name, O_RDONLY | O_CLOEXEC);
  if (!file) return std::nullopt;
  auto text = posix::readAll(file->get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::int32_t> pidOfEntry(const char* name) {
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  return parseNumber<std::int32_t>(name);
}

}  // namespace

std::optional<ProcessStatFigures> parseStatFigures(std::string_view line) {
  auto open = line.find(" (");
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = parseNumber<std::int32_t>(line.substr(0, open));
  if (!pid || *pid <= 0) return std::nullopt;
  // After ")" the fields count from 3 (state): utime is 14, stime 15, starttime 22, rss 24.
  auto rest = fields(line.substr(close + 1), 22);
  if (rest.size() < 22) return std::nullopt;
  auto user = parseNumber<std::uint64_t>(rest[11]);
  auto system = parseNumber<std::uint64_t>(rest[12]);
  auto start = parseNumber<std::uint64_t>(rest[19]);
  auto resident = parseNumber<std::int64_t>(rest[21]);
  if (!user || !system || !start || !resident) return std::nullopt;
  return ProcessStatFigures{*pid,   qv::text::sanitizeUtf8(line.substr(open + 2, close - open - 2)),
                            *user,  *system,
                            *start, *resident};
}

std::optional<std::uint32_t> parseEffectiveUserID(std::string_view status) {
  // Real, effective, saved, file system.
  auto line = lineAfter(status, "Uid:");
  if (!line) return std::nullopt;
  auto ids = fields(*line, 2);
  if (ids.size() < 2) return std::nullopt;
  return parseNumber<std::uint32_t>(ids[1]);
}

std::optional<std::int64_t> parseBootTime(std::string_view systemStat) {
  auto line = lineAfter(systemStat, "btime ");
  if (!line) return std::nullopt;
  return parseNumber<std::int64_t>(qv::text::trimSpaces(*line));
}

std::optional<std::string> joinCommandLine(std::string_view cmdline) {
  std::string joined;
  std::size_t position = 0;
  while (position < cmdline.size()) {
    auto end = cmdline.find('\0', position);
    if (end == std::string_view::npos) end = cmdline.size();
    if (end > position) {
      if (!joined.empty()) joined += ' ';
      joined += cmdline.substr(position, end - position);
    }
    position = end + 1;
  }
  if (joined.empty()) return std::nullopt;
  return qv::text::sanitizeUtf8(joined);
}

ProcfsProcessEnumerator::ProcfsProcessEnumerator(std::filesystem::path root, uid_t user)
    : root_(std::move(root)),
      user_(user),
      ticksPerSecond_(std::max(1L, ::sysconf(_SC_CLK_TCK))),
      pageSize_(std::max(1L, ::sysconf(_SC_PAGESIZE))) {}

std::uint32_t ProcfsProcessEnumerator::currentUserID() const {
  return user_;
}

std::expected<std::vector<RawProcess>, ProcessEnumerationFailure> ProcfsProcessEnumerator::processes() const {
  auto systemStat = posix::readWholeFile(root_ / "stat");
  if (!systemStat) return std::unexpected(ProcessEnumerationFailure{systemStat.error().code});
  auto bootTime = parseBootTime(*systemStat);
  if (!bootTime) return std::unexpected(ProcessEnumerationFailure{EIO});

  DIR* listing = ::opendir(root_.c_str());
  if (listing == nullptr) return std::unexpected(ProcessEnumerationFailure{errno});
  std::vector<RawProcess> rows;
  const auto bootMicroseconds = qv::saturatingMul(*bootTime, std::int64_t{1000000});
  while (auto* entry = ::readdir(listing)) {
    if (!pidOfEntry(entry->d_name)) continue;
    // Reads through the directory's descriptor all concern one process: if the pid is reused meanwhile
    // they fail instead of mixing two processes.
    int directory = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) continue;
    auto stat = readAt(directory, "stat");
    auto status = stat ? readAt(directory, "status") : std::nullopt;
    ::close(directory);
    if (!stat || !status) continue;
    auto figures = parseStatFigures(*stat);
    auto userID = parseEffectiveUserID(*status);
    if (!figures || !userID) continue;
    auto ticks =
        static_cast<std::int64_t>(std::min<std::uint64_t>(figures->startTicks, INT64_MAX / 1'000'000));
    auto startMicroseconds = qv::saturatingAdd(bootMicroseconds, ticks * 1'000'000 / ticksPerSecond_);
    auto cpuTicks = figures->userTicks + figures->systemTicks;
    rows.push_back(RawProcess{
        .pid = figures->pid,
        .userID = *userID,
        .name = std::move(figures->name),
        .startedAt = qv::timestampFromMicroseconds(startMicroseconds),
        .residentMemory = qv::saturatingMul(figures->residentPages, static_cast<std::int64_t>(pageSize_)),
        .cpuTimeNanoseconds = cpuTicks / static_cast<std::uint64_t>(ticksPerSecond_) * 1'000'000'000ULL +
                              cpuTicks % static_cast<std::uint64_t>(ticksPerSecond_) * 1'000'000'000ULL /
                                  static_cast<std::uint64_t>(ticksPerSecond_),
    });
  }
  ::closedir(listing);
  return rows;
}

std::optional<std::string> ProcfsProcessEnumerator::command(std::int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  auto directory = posix::open(root_ / std::to_string(pid), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) return std::nullopt;
  auto status = readAt(directory->get(), "status");
  if (!status || parseEffectiveUserID(*status) != user_) return std::nullopt;
  auto cmdline = readAt(directory->get(), "cmdline");
  if (!cmdline) return std::nullopt;
  return joinCommandLine(*cmdline);
}

}  // namespace qv::platform
