// The diagnostic day files and the in-memory store.
#include "Diagnostics/DiagnosticStorage.h"

#include <date/tz.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <set>

#include "core/Text.h"
#include "core/Coder.h"
#include "core/Integers.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::diagnostics {

namespace {

namespace posix = platform::posix;

// A named zone from the time zone database; none for the local zone, which the C library keeps (TZ,
// else /etc/localtime) without reading the whole database, a few milliseconds of every start.
const date::time_zone* resolveZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The calendar date and time of day of `time` in `zone`, or in the local zone when there is none.
date::local_seconds localTime(const date::time_zone* zone, Timestamp time) {
  const auto seconds = date::floor<std::chrono::seconds>(time);
  if (zone != nullptr) return date::make_zoned(zone, seconds).get_local_time();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  if (::localtime_r(&whole, &parts) == nullptr) return date::local_seconds(seconds.time_since_epoch());
  return date::local_seconds(seconds.time_since_epoch() + std::chrono::seconds(parts.tm_gmtoff));
}

std::unexpected<std::error_code> failure(const posix::SystemError& error) {
  return std::unexpected(error.errorCode());
}

// Event times are written as seconds with exactly six decimals, and read back from that text rather
// than through a double, which cannot hold every microsecond of a large time.
constexpr std::string_view timeKey = "occurredAt";

std::string exactSeconds(Timestamp time) {
  const auto micros = microsecondsSince1970(time);
  // Unsigned, so that the most negative time has a magnitude too.
  const auto magnitude = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  auto fraction = std::to_string(magnitude % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return (micros < 0 ? "-" : "") + std::to_string(magnitude / 1'000'000) + "." + fraction;
}

// The time of a seconds number written as digits with at most six decimals; none for any other form
// (an exponent, more decimals), which is then read through the ordinary decoder.
std::optional<Timestamp> fromExactSeconds(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto point = text.find('.');
  const auto whole = text.substr(0, point);
  const auto decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || decimals.size() > 6 || (point != std::string_view::npos && decimals.empty()))
    return std::nullopt;
  auto digits = [](std::string_view part, std::int64_t& value) {
    value = 0;
    if (part.empty()) return true;
    if (part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size();
  };
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  if (!digits(whole, seconds) || !digits(decimals, fraction)) return std::nullopt;
  for (auto scale = decimals.size(); scale < 6; ++scale) fraction *= 10;
  auto micros = checkedMul<std::int64_t>(seconds, 1'000'000);
  if (!micros) return std::nullopt;
  // Negative times subtract, so that the earliest time a timestamp holds is read as well.
  auto total = negative ? checkedSub<std::int64_t>(-*micros, fraction) : checkedAdd<std::int64_t>(*micros, fraction);
  if (!total) return std::nullopt;
  return timestampFromMicroseconds(*total);
}

// One JSON line of an event, with the exact seconds form of its time.
std::optional<std::string> eventLine(const DiagnosticEvent& event) {
  auto json = encode(event, CodingContext::seconds());
  if (!json || !json->is_object()) return std::nullopt;
  std::string line = "{";
  for (const auto& [key, value] : json->items()) {
    auto name = dumpJson(Json(key));
    auto text = key == timeKey ? std::expected<std::string, EncodeError>(exactSeconds(event.occurredAt))
                               : dumpJson(value);
    if (!name || !text) return std::nullopt;
    if (line.size() > 1) line.push_back(',');
    line += *name + ":" + *text;
  }
  return line + "}";
}

// Finds the text of the top-level time in a JSON line, as written, while the line is parsed.
class TimeTextFinder final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> text;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& written) override { return scalar(written); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    isTimeKey_ = depth_ == 1 && name == timeKey;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar(std::optional<std::string> written = std::nullopt) {
    if (isTimeKey_ && depth_ == 1 && written) text = std::move(written);
    isTimeKey_ = false;
    return true;
  }
  bool open() {
    isTimeKey_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool isTimeKey_ = false;
};

std::optional<DiagnosticEvent> decodeEventLine(std::string_view line) {
  auto event = decodeText<DiagnosticEvent>(line, CodingContext::seconds());
  if (!event) return std::nullopt;
  TimeTextFinder finder;
  Json::sax_parse(line, &finder, nlohmann::detail::input_format_t::json, false);
  if (finder.text)
    if (auto exact = fromExactSeconds(*finder.text)) event->occurredAt = *exact;
  return std::move(*event);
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
  return date::format("%Y-%m-%d", date::floor<date::days>(localTime(timeZone_, time)));
}

std::expected<void, std::error_code> FileDiagnosticStorage::append(const DiagnosticEvent& event) {
  std::lock_guard lock(mutex_);
  if (auto made = platform::ensurePrivateDirectory(directory_); !made) return failure(made.error());
  auto json = eventLine(event);
  if (!json) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto day = dayStem(event.occurredAt);
  if (auto appended = platform::appendOrCreateFile(directory_ / (day + ".jsonl"), *json + "\n"); !appended)
    return failure(appended.error());
  std::string text;
  if (!didWriteHeader_ && environment_) {
    didWriteHeader_ = true;
    text = environment_->logHeader();
  }
  text += event.line() + "\n";
  if (auto appended = platform::appendOrCreateFile(directory_ / (day + ".log"), text); !appended)
    return failure(appended.error());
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
    auto local = localTime(timeZone_, clock_.now());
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
  auto contents = posix::readWholeFile(file);
  if (!contents) return events;
  for (const auto line : text::nonEmptyLines(*contents))
    if (auto event = decodeEventLine(line)) events.push_back(std::move(*event));
  return events;
}

}  // namespace qv::diagnostics
