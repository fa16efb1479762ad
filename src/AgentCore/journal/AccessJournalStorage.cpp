// The access journal's day files and the in-memory store.
#include "AgentCore/journal/AccessJournalStorage.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/Coder.h"
#include "AgentCore/journal/FoldedSearch.h"
#include "core/Text.h"
#include "core/Error.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

namespace {

constexpr std::string_view dayFileExtension = ".jsonl";
// How much of a day file's end is read first when looking for its last record.
constexpr off_t tailChunk = 64 * 1024;

namespace posix = platform::posix;

// "yyyy-MM-dd": what the day formatter writes, and so the only names the journal reads as days.
bool isDayName(std::string_view name) {
  if (name.size() != 10) return false;
  for (std::size_t index = 0; index < name.size(); ++index) {
    const bool separator = index == 4 || index == 7;
    if (separator ? name[index] != '-' : (name[index] < '0' || name[index] > '9')) return false;
  }
  return true;
}

std::optional<AccessRecord> decodeLine(std::string_view line) {
  auto record = decodeText<AccessRecord>(line, CodingContext::seconds());
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Calls `take` with each non-empty line of `text`, last line first, until it returns true.
template <class Take>
void linesBackwards(std::string_view text, Take take) {
  std::size_t end = text.size();
  while (end > 0) {
    // The C library's search: a day file is read whole and walked line by line for every query.
    const auto* found = static_cast<const char*>(::memrchr(text.data(), '\n', end));
    const auto newline = found ? static_cast<std::size_t>(found - text.data()) : std::string_view::npos;
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    if (end > start && take(text.substr(start, end - start))) return;
    if (newline == std::string_view::npos) return;
    end = newline;
  }
}

// The sequence of the last decodable line of a day file: its tail first, the whole file only when the
// tail holds no readable record.
std::optional<std::uint64_t> lastSequenceIn(const std::filesystem::path& file) {
  auto descriptor = posix::open(file, O_RDONLY | O_NOFOLLOW);
  if (!descriptor) return std::nullopt;
  auto status = posix::fstat(descriptor->get());
  if (!status) return std::nullopt;
  const off_t size = status->st_size;
  std::optional<std::uint64_t> found;
  for (off_t length = std::min<off_t>(size, tailChunk); length > 0 && !found; length = length == size ? 0 : size) {
    std::string tail(static_cast<std::size_t>(length), '\0');
    // The POSIX layer has no positioned read; this is the one raw call of the day files.
    if (::pread(descriptor->get(), tail.data(), tail.size(), size - length) != static_cast<ssize_t>(length)) break;
    std::string_view text(tail);
    // A line cut by the start of a partial tail is not a line.
    if (length < size) {
      const auto first = text.find('\n');
      text = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    }
    linesBackwards(text, [&](std::string_view line) {
      if (auto record = decodeLine(line)) found = record->sequence;
      return found.has_value();
    });
  }
  return found;
}

// Adds one line with one write. A file whose last line was torn by a crash gets the missing line feed
// first, in the same write, so that the torn line costs only itself. A symbolic link in place of the
// day file is refused.
posix::Result<void> appendLine(const std::filesystem::path& file, std::string line) {
  auto descriptor = QV_TRY(posix::open(file, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600));
  const auto status = QV_TRY(posix::fstat(descriptor.get()));
  char last = '\n';
  if (status.st_size > 0 && ::pread(descriptor.get(), &last, 1, status.st_size - 1) != 1) last = '\n';
  if (last != '\n') line.insert(line.begin(), '\n');
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  const auto written = QV_TRY(posix::write(descriptor.get(), bytes));
  if (written != bytes.size()) return std::unexpected(posix::SystemError{EIO, "write"});
  return descriptor.close();
}

// The query's text, lower-cased, when lines can be passed over without decoding them: ASCII without
// the characters JSON escapes.
std::optional<std::string> searchableText(const AccessQuery& query) {
  if (!query.text || query.text->empty()) return std::nullopt;
  auto lowered = text::lower(*query.text);
  for (unsigned char c : lowered)
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') return std::nullopt;
  return lowered;
}

// False only when no field of the line's record can hold `needle`. A line of ASCII text writes its
// fields unescaped apart from characters the needle does not have, so a field holding the needle puts
// it, in some letter case, into the line; other lines are always decoded.
bool mayHold(std::string_view line, std::string_view needle) {
  const auto found = asciiContainsFolded(line, needle);
  return !found || *found;
}

std::uint64_t fileSize(const std::filesystem::path& file) {
  auto status = posix::stat(file);
  return status ? static_cast<std::uint64_t>(status->st_size) : 0;
}

}  // namespace

FileAccessJournalStorage::FileAccessJournalStorage(std::filesystem::path directory, domain::Calendar calendar,
                                                   const Clock& clock, std::int64_t linesPerDay)
    : directory_(std::move(directory)),
      calendar_(std::move(calendar)),
      clock_(clock),
      linesPerDay_(linesPerDay) {}

std::filesystem::path FileAccessJournalStorage::dayFile(const std::string& day) const {
  return directory_ / (day + std::string(dayFileExtension));
}

std::filesystem::path FileAccessJournalStorage::fileFor(Timestamp occurredAt) const {
  auto day = calendar_.dayName(occurredAt);
  return day ? dayFile(*day) : std::filesystem::path();
}

std::vector<std::string> FileAccessJournalStorage::dayNames() const {
  std::vector<std::string> names;
  auto entries = posix::listDirectory(directory_);
  if (!entries) return names;
  for (auto& entry : *entries) {
    std::string_view name(entry.name);
    if (!name.ends_with(dayFileExtension)) continue;
    name.remove_suffix(dayFileExtension.size());
    if (isDayName(name)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<AccessRecord> FileAccessJournalStorage::readRecords(const std::string& day) const {
  std::vector<AccessRecord> records;
  auto contents = posix::readWholeFile(dayFile(day));
  if (!contents) return records;
  for (const auto line : text::nonEmptyLines(*contents))
    if (auto record = decodeLine(line)) records.push_back(std::move(*record));
  return records;
}

std::expected<void, std::error_code> FileAccessJournalStorage::append(const AccessRecord& record) {
  auto json = encodeText(record, CodingContext::seconds());
  if (!json) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto file = fileFor(record.occurredAt);
  if (file.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::lock_guard lock(mutex_);
  if (auto made = platform::ensurePrivateDirectory(directory_); !made) return std::unexpected(made.error().errorCode());
  auto counted = lineCounts_.find(file);
  if (counted == lineCounts_.end()) {
    // Only the few files still being written are remembered.
    if (lineCounts_.size() >= 8) lineCounts_.clear();
    std::int64_t lines = 0;
    if (auto text = posix::readWholeFile(file)) lines = std::count(text->begin(), text->end(), '\n');
    counted = lineCounts_.emplace(file, lines).first;
  }
  if (counted->second >= linesPerDay_)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (auto added = appendLine(file, *json + "\n"); !added) return std::unexpected(added.error().errorCode());
  ++counted->second;
  return {};
}

std::expected<std::vector<AccessRecord>, std::error_code> FileAccessJournalStorage::records(const AccessQuery& query) {
  std::lock_guard lock(mutex_);
  std::vector<AccessRecord> result;
  if (query.limit <= 0) return result;
  const auto needle = searchableText(query);
  const auto days = dayNames();
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    auto contents = posix::readWholeFile(dayFile(*day));
    if (!contents) continue;
    // Newest line first, decoded only when needed: a short query stops early in the newest day.
    linesBackwards(*contents, [&](std::string_view line) {
      if (needle && !mayHold(line, *needle)) return false;
      auto record = decodeLine(line);
      if (!record || !query.matches(*record)) return false;
      result.push_back(std::move(*record));
      return static_cast<std::int64_t>(result.size()) >= query.limit;
    });
    if (static_cast<std::int64_t>(result.size()) >= query.limit) break;
  }
  return result;
}

std::expected<std::uint64_t, std::error_code> FileAccessJournalStorage::lastSequence() {
  std::lock_guard lock(mutex_);
  std::uint64_t highest = 0;
  for (const auto& day : dayNames())
    if (auto sequence = lastSequenceIn(dayFile(day))) highest = std::max(highest, *sequence);
  return highest;
}

std::expected<void, std::error_code> FileAccessJournalStorage::enforce(const AccessJournalLimits& limits) {
  std::lock_guard lock(mutex_);
  // Files may go below: they are counted afresh when written again.
  lineCounts_.clear();
  auto names = dayNames();
  // Without a cutoff day, nothing is too old.
  const auto cutoff = calendar_.dayName(clock_.now(), std::max<std::int64_t>(limits.days, 0)).value_or("");
  // A deletion that fails is ignored: the day is tried again at the next run.
  std::size_t first = 0;
  while (first < names.size() && names[first] < cutoff) (void)posix::unlink(dayFile(names[first++]));
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(first));

  std::uint64_t total = 0;
  std::vector<std::uint64_t> sizes;
  for (const auto& day : names) total += sizes.emplace_back(fileSize(dayFile(day)));
  const auto bound = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.bytes, 0));
  for (std::size_t oldest = 0; total > bound && names.size() - oldest > 1; ++oldest) {
    total -= sizes[oldest];
    (void)posix::unlink(dayFile(names[oldest]));
  }
  return {};
}

std::expected<void, std::error_code> InMemoryAccessJournalStorage::append(const AccessRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  return {};
}

std::expected<std::vector<AccessRecord>, std::error_code> InMemoryAccessJournalStorage::records(
    const AccessQuery& query) {
  std::lock_guard lock(mutex_);
  std::vector<AccessRecord> result;
  for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
    if (static_cast<std::int64_t>(result.size()) >= query.limit) break;
    if (query.matches(*record)) result.push_back(*record);
  }
  return result;
}

std::expected<std::uint64_t, std::error_code> InMemoryAccessJournalStorage::lastSequence() {
  std::lock_guard lock(mutex_);
  std::uint64_t highest = 0;
  for (const auto& record : records_) highest = std::max(highest, record.sequence);
  return highest;
}

std::expected<void, std::error_code> InMemoryAccessJournalStorage::enforce(const AccessJournalLimits& limits) {
  const auto cutoff = saturatingAdd(clock_.now(),
                                    -std::chrono::hours(24) * std::clamp<std::int64_t>(limits.days, 0, 1'000'000));
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [&](const AccessRecord& record) { return record.occurredAt < cutoff; });
  if (records_.size() > maximumRecords)
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(records_.size() - maximumRecords));
  return {};
}

std::vector<AccessRecord> InMemoryAccessJournalStorage::snapshot() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace qv::agent
