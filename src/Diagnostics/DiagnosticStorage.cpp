// The diagnostic day files and the in-memory store.
#include "Diagnostics/DiagnosticStorage.h"

#include <date/tz.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <set>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::diagnostics {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

const date::time_zone* resolveZone(std::string_view name) {
  try {
    if (!name.empty()) return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends to the file when it exists; creates it whole when it does not. Any other failure to open
// is reported and leaves the file as it is.
std::error_code appendOrCreate(const std::filesystem::path& file, std::string_view text) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor >= 0) {
      std::error_code result;
      std::size_t written = 0;
      while (written < text.size()) {
        auto count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          result = count < 0 ? lastError() : std::make_error_code(std::errc::io_error);
          break;
        }
        written += static_cast<std::size_t>(count);
      }
      ::close(descriptor);
      return result;
    }
    if (errno != ENOENT) return lastError();
    auto created = platform::createFileAtomically(file, bytesOf(text), 0600);
    // Someone created it between the two steps: append to theirs.
    if (created != std::errc::file_exists) return created;
  }
  return std::make_error_code(std::errc::file_exists);
}

std::uint64_t fileSize(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

std::expected<void, std::error_code> InMemoryDiagnosticStorage::append(const DiagnosticEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  return {};
}

std::expected<std::vector<DiagnosticEvent>, std::error_code> InMemoryDiagnosticStorage::recent(
    std::int64_t limit) {
  std::lock_guard lock(mutex_);
  auto count =
      std::min<std::size_t>(events_.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  return std::vector<DiagnosticEvent>(events_.rbegin(),
                                      events_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

std::expected<void, std::error_code> InMemoryDiagnosticStorage::enforce(std::int64_t days, std::int64_t) {
  auto cutoff =
      saturatingAdd(clock_.now(), -std::chrono::hours(24) * std::clamp<std::int64_t>(days, 0, 1'000'000));
  std::lock_guard lock(mutex_);
  std::erase_if(events_, [&](const DiagnosticEvent& event) { return event.occurredAt < cutoff; });
  if (events_.size() > maximumEvents)
    events_.erase(events_.begin(),
                  events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - maximumEvents));
  return {};
}

std::vector<DiagnosticEvent> InMemoryDiagnosticStorage::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

FileDiagnosticStorage::FileDiagnosticStorage(std::filesystem::path directory,
                                             std::optional<DiagnosticEnvironment> environment,
                                             std::string_view timeZone, const Clock& clock)
    : directory_(std::move(directory)),
      environment_(std::move(environment)),
      timeZone_(resolveZone(timeZone)),
      clock_(clock) {}

std::string FileDiagnosticStorage::dayStem(Timestamp time) const {
  return date::format("%Y-%m-%d", date::make_zoned(timeZone_, date::floor<std::chrono::seconds>(time)));
}

std::expected<void, std::error_code> FileDiagnosticStorage::append(const DiagnosticEvent& event) {
  std::lock_guard lock(mutex_);
  if (auto error = platform::ensurePrivateDirectory(directory_)) return std::unexpected(error);
  auto json = encodeText(event, CodingContext::seconds());
  if (!json) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto day = dayStem(event.occurredAt);
  if (auto error = appendOrCreate(directory_ / (day + ".jsonl"), *json + "\n")) return std::unexpected(error);
  std::string text;
  if (!didWriteHeader_ && environment_) {
    didWriteHeader_ = true;
    text = environment_->logHeader();
  }
  text += event.line() + "\n";
  if (auto error = appendOrCreate(directory_ / (day + ".log"), text)) return std::unexpected(error);
  return {};
}

std::expected<std::vector<DiagnosticEvent>, std::error_code> FileDiagnosticStorage::recent(
    std::int64_t limit) {
  std::lock_guard lock(mutex_);
  std::vector<DiagnosticEvent> result;
  if (limit <= 0) return result;
  auto days = dayNames();
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    auto events = readEvents(directory_ / (*day + ".jsonl"));
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      result.push_back(std::move(*event));
      if (static_cast<std::int64_t>(result.size()) >= limit) return result;
    }
  }
  return result;
}

std::expected<void, std::error_code> FileDiagnosticStorage::enforce(std::int64_t days, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  auto names = dayNames();
  std::string cutoff;
  try {
    auto local =
        date::make_zoned(timeZone_, date::floor<std::chrono::seconds>(clock_.now())).get_local_time();
    auto moved = local - date::days(std::clamp<std::int64_t>(days, 0, 1'000'000));
    cutoff = date::format("%Y-%m-%d", date::floor<date::days>(moved));
  } catch (const std::exception&) {
    cutoff.clear();  // the distant past: nothing is too old
  }
  std::size_t first = 0;
  while (first < names.size() && names[first] < cutoff) removeDay(names[first++]);
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(first));

  std::uint64_t total = 0;
  for (const auto& day : names) total += daySize(day);
  auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
  std::size_t oldest = 0;
  while (total > limit && names.size() - oldest > 1) {
    total -= std::min(total, daySize(names[oldest]));
    removeDay(names[oldest++]);
  }
  return {};
}

std::vector<std::string> FileDiagnosticStorage::dayNames() const {
  std::set<std::string> stems;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory_, error);
  if (error) return {};
  for (const auto& entry : entries)
    if (entry.path().extension() == ".jsonl") stems.insert(entry.path().stem().string());
  return {stems.begin(), stems.end()};
}

void FileDiagnosticStorage::removeDay(std::string_view day) const {
  std::error_code ignored;
  std::filesystem::remove(directory_ / (std::string(day) + ".jsonl"), ignored);
  std::filesystem::remove(directory_ / (std::string(day) + ".log"), ignored);
}

std::uint64_t FileDiagnosticStorage::daySize(std::string_view day) const {
  return fileSize(directory_ / (std::string(day) + ".jsonl")) +
         fileSize(directory_ / (std::string(day) + ".log"));
}

std::vector<DiagnosticEvent> FileDiagnosticStorage::readEvents(const std::filesystem::path& file) const {
  std::vector<DiagnosticEvent> events;
  auto contents = platform::readWholeFile(file);
  if (!contents) return events;
  std::string_view text(*contents);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start)
      if (auto event = decodeText<DiagnosticEvent>(text.substr(start, end - start), CodingContext::seconds()))
        events.push_back(std::move(*event));
    start = end + 1;
  }
  return events;
}

}  // namespace qv::diagnostics
