// A strict reader of ISO 8601 date-times with a zone designator.
#include "core/Iso8601.h"

#include <chrono>
#include <cstdint>

namespace qv {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }
  bool take(char wanted) {
    if (position_ < text_.size() && text_[position_] == wanted) {
      ++position_;
      return true;
    }
    return false;
  }
  bool peekDigit() const {
    return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9';
  }
  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int index = 0; index < count; ++index) {
      if (!peekDigit()) return std::nullopt;
      value = value * 10 + (text_[position_++] - '0');
    }
    return value;
  }
  // The fraction after the decimal point, in microseconds: at least one digit, any number of them.
  std::optional<std::int64_t> fraction() {
    if (!peekDigit()) return std::nullopt;
    std::int64_t micros = 0;
    int kept = 0;
    while (peekDigit()) {
      const int digit = text_[position_++] - '0';
      if (kept < 6) {
        micros = micros * 10 + digit;
        ++kept;
      }
    }
    for (; kept < 6; ++kept) micros *= 10;
    return micros;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// The zone designator, as seconds east of GMT.
std::optional<int> zoneOffset(Reader& reader) {
  if (reader.take('Z')) return 0;
  int sign = 0;
  if (reader.take('+'))
    sign = 1;
  else if (reader.take('-'))
    sign = -1;
  else
    return std::nullopt;
  const auto hours = reader.digits(2);
  if (!hours || *hours > 23) return std::nullopt;
  int minutes = 0;
  if (!reader.atEnd()) {
    reader.take(':');
    const auto read = reader.digits(2);
    if (!read || *read > 59) return std::nullopt;
    minutes = *read;
  }
  return sign * (*hours * 3600 + minutes * 60);
}

}  // namespace

std::optional<Timestamp> parseIso8601(std::string_view text, Iso8601Form form) {
  Reader reader(text);
  const bool extended = form != Iso8601Form::basic;
  const auto year = reader.digits(4);
  if (!year || (extended && !reader.take('-'))) return std::nullopt;
  const auto month = reader.digits(2);
  if (!month || (extended && !reader.take('-'))) return std::nullopt;
  const auto day = reader.digits(2);
  if (!day || !reader.take('T')) return std::nullopt;
  const auto hour = reader.digits(2);
  if (!hour || (extended && !reader.take(':'))) return std::nullopt;
  const auto minute = reader.digits(2);
  if (!minute || (extended && !reader.take(':'))) return std::nullopt;
  const auto second = reader.digits(2);
  if (!second) return std::nullopt;
  std::int64_t micros = 0;
  if (form == Iso8601Form::extendedWithFraction) {
    if (!reader.take('.')) return std::nullopt;
    const auto fraction = reader.fraction();
    if (!fraction) return std::nullopt;
    micros = *fraction;
  }
  const auto offset = zoneOffset(reader);
  if (!offset || !reader.atEnd()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto moment = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                      std::chrono::minutes(*minute) + std::chrono::seconds(*second) -
                      std::chrono::seconds(*offset);
  return qv::Timestamp(std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()) +
                       std::chrono::microseconds(micros));
}

}  // namespace qv
