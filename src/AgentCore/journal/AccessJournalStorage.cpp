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
// How much of a day file a query reads at a time: small enough to stay in the processor's cache
// while it is searched, large enough that reading it costs few calls.
constexpr off_t queryChunk = 256 * 1024;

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
    const auto* found = static_cast<const char*>(::memrchr(text.data(), '\n', end));
    const auto newline = found ? static_cast<std::size_t>(found - text.data()) : std::string_view::npos;
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    if (end > start && take(text.substr(start, end - start))) return;
    if (newline == std::string_view::npos) return;
    end = newline;
  }
}

// Reads `descriptor`'s file into `buffer` one block of whole lines at a time, the last block first,
// and calls `visit` with each until it returns true; says whether one did. A block starts `chunk` bytes
// before the end of the one after it, less the partial line it starts with, which the next block reads
// again; a line longer than `chunk` doubles the block. Lines cut at the file's start or end are not cut
// by a block.
template <class Visit>
bool blocksBackwards(int descriptor, off_t chunk, std::string& buffer, Visit visit) {
  auto status = posix::fstat(descriptor);
  if (!status) return false;
  off_t end = status->st_size;
  while (end > 0) {
    const off_t length = std::min(chunk, end);
    const off_t from = end - length;
    buffer.resize(static_cast<std::size_t>(length));
    for (off_t done = 0; done < length;) {
      // The POSIX layer has no positioned read; these are the raw calls of the day files.
      const auto count = ::pread(descriptor, buffer.data() + done, static_cast<std::size_t>(length - done), from + done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      done += count;
    }
    std::string_view block(buffer);
    off_t next = 0;
    if (from > 0) {
      // The block ends with a line feed: one before it is needed for a whole line.
      const auto first = block.find('\n');
      if (first == std::string_view::npos || first + 1 == block.size()) {
        chunk *= 2;
        continue;
      }
      block.remove_prefix(first + 1);
      next = from + static_cast<off_t>(first) + 1;
    }
    if (visit(block)) return true;
    end = next;
  }
  return false;
}

// The sequence of the last decodable line of a day file: its tail first, more of it only when the
// tail holds no readable record.
std::optional<std::uint64_t> lastSequenceIn(const std::filesystem::path& file) {
  auto descriptor = posix::open(file, O_RDONLY | O_NOFOLLOW);
  if (!descriptor) return std::nullopt;
  std::optional<std::uint64_t> found;
  std::string buffer;
  blocksBackwards(descriptor->get(), tailChunk, buffer, [&](std::string_view block) {
    linesBackwards(block, [&](std::string_view line) {
      if (auto record = decodeLine(line)) found = record->sequence;
      return found.has_value();
    });
    return found.has_value();
  });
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

// The search that finds the lines a query's text may be on; none when every line is decoded: no text,
// or one the lines' bytes cannot be searched for.
std::optional<StoredLineSearch> searchFor(const AccessQuery& query) {
  if (!query.text || query.text->empty()) return std::nullopt;
  return StoredLineSearch::make(text::lower(*query.text));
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
  const auto search = searchFor(query);
  // Decodes and matches one line; true once the limit is reached.
  auto take = [&](std::string_view line) {
    auto record = decodeLine(line);
    if (!record || !query.matches(*record)) return false;
    result.push_back(std::move(*record));
    return static_cast<std::int64_t>(result.size()) >= query.limit;
  };
  std::string buffer;
  std::vector<std::string_view> candidates;
  // Newest block of lines first, newest line of each first, so that a short query stops early in the
  // newest day; with a text, only the lines its search leaves are decoded.
  auto visit = [&](std::string_view block) {
    if (!search) {
      bool full = false;
      linesBackwards(block, [&](std::string_view line) { return full = take(line); });
      return full;
    }
    candidates.clear();
    search->candidateLines(block, candidates);
    for (auto line = candidates.rbegin(); line != candidates.rend(); ++line)
      if (take(*line)) return true;
    return false;
  };
  const auto days = dayNames();
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    auto descriptor = posix::open(dayFile(*day), O_RDONLY);
    if (!descriptor) continue;
    if (blocksBackwards(descriptor->get(), queryChunk, buffer, visit)) break;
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
