// ICU regular expressions behind the screen readers' patterns.
#include "domain/detail/ScreenPattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "core/Text.h"

namespace qv::domain::detail {

namespace {
std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}
}  // namespace

struct ScreenPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

ScreenPattern::ScreenPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  compiled_->pattern.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(std::string(pattern)), 0, error, status));
  if (U_FAILURE(status) || !compiled_->pattern) std::abort();
}

ScreenPattern::~ScreenPattern() = default;

namespace {
enum class Mode { anywhere, whole, atStart };

std::optional<ScreenPattern::Match> run(const icu::RegexPattern& pattern, std::string_view text, Mode mode) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(qv::text::sanitizeUtf8(text));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
  if (U_FAILURE(status)) return std::nullopt;
  bool found = false;
  if (mode == Mode::anywhere) found = matcher->find(status);
  if (mode == Mode::whole) found = matcher->matches(status);
  if (mode == Mode::atStart) found = matcher->lookingAt(status);
  if (U_FAILURE(status) || !found) return std::nullopt;
  const auto start = matcher->start(status);
  const auto end = matcher->end(status);
  ScreenPattern::Match match{
      utf8(subject.tempSubString(0, start)), utf8(subject.tempSubString(start, end - start)), {}};
  for (std::int32_t group = 1; group <= matcher->groupCount(); ++group)
    match.groups.push_back(utf8(matcher->group(group, status)));
  return match;
}
}  // namespace

std::optional<ScreenPattern::Match> ScreenPattern::find(std::string_view text) const {
  return run(*compiled_->pattern, text, Mode::anywhere);
}

std::optional<ScreenPattern::Match> ScreenPattern::matchWhole(std::string_view text) const {
  return run(*compiled_->pattern, text, Mode::whole);
}

std::optional<ScreenPattern::Match> ScreenPattern::matchAtStart(std::string_view text) const {
  return run(*compiled_->pattern, text, Mode::atStart);
}

}  // namespace qv::domain::detail
