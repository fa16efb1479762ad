// Reading percentages, step counts and the kind of work out of a terminal's output.
#include "contracts/WatchProgress.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "contracts/ContractCoding.h"
#include "core/Coder.h"
#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::contracts {
namespace {

// A character is a digit only as a lone ASCII digit: a digit with a combining mark is another character.
bool isDigit(std::string_view character) { return character.size() == 1 && character[0] >= '0' && character[0] <= '9'; }

std::string joined(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t index = from; index < to; ++index) text += characters[index];
  return text;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

}  // namespace

WatchProgress WatchProgress::make(Kind kind, std::optional<std::int64_t> percent, std::optional<std::int64_t> done,
                                  std::optional<std::int64_t> total) {
  if (percent) percent = std::clamp<std::int64_t>(*percent, 0, 100);
  return {kind, percent, done, total};
}

std::optional<std::int64_t> WatchProgress::lastPercent(std::string_view text) {
  const auto characters = domain::detail::graphemes(text);
  std::optional<std::int64_t> found;
  for (std::size_t index = 0; index < characters.size(); ++index) {
    if (characters[index] != "%") continue;
    std::size_t start = index;
    while (start > 0 && (isDigit(characters[start - 1]) || characters[start - 1] == ".")) --start;
    const auto number = joined(characters, start, index);
    // The integer part is the first run of digits between the dots.
    const auto first = number.find_first_not_of('.');
    if (first == std::string::npos) continue;
    const auto value = wholeNumber(std::string_view(number).substr(first, number.find('.', first) - first));
    if (value && *value <= 100) found = *value;
  }
  return found;
}

std::optional<std::pair<std::int64_t, std::int64_t>> WatchProgress::lastCount(std::string_view text) {
  const auto characters = domain::detail::graphemes(text);
  std::optional<std::pair<std::int64_t, std::int64_t>> found;
  for (std::size_t index = 0; index < characters.size(); ++index) {
    if (characters[index] != "/") continue;
    std::size_t start = index;
    while (start > 0 && isDigit(characters[start - 1])) --start;
    std::size_t end = index + 1;
    while (end < characters.size() && isDigit(characters[end])) ++end;
    if (start == index || end == index + 1) continue;
    const auto done = wholeNumber(joined(characters, start, index));
    const auto total = wholeNumber(joined(characters, index + 1, end));
    if (done && total && *total > 0 && *total >= *done) found = std::pair{*done, *total};
  }
  return found;
}

WatchProgress::Kind WatchProgress::classify(std::string_view lowered) {
  if (containsAny(lowered, {"test", "spec", "passed", "failed", "pytest", "jest"})) return Kind::tests;
  if (containsAny(lowered, {"download", "fetch", "clone", "receiving", "pull"})) return Kind::download;
  if (containsAny(lowered, {"install", "resolv", "add packages", "npm i"})) return Kind::install;
  if (containsAny(lowered, {"build", "compil", "link", "swiftc", "cargo", "make", "bundl"})) return Kind::build;
  return Kind::other;
}

std::optional<WatchProgress> WatchProgress::fromOutput(std::string_view output) {
  const auto lowered = qv::text::lower(output);
  const auto percent = lastPercent(lowered);
  const auto count = lastCount(lowered);
  if (!percent && !count) return std::nullopt;
  return make(classify(lowered), percent, count ? std::optional(count->first) : std::nullopt,
              count ? std::optional(count->second) : std::nullopt);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchProgress)
