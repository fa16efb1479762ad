// Matching a search pattern against one line: literal text by characters, regular expressions by ICU.
#include "domain/ResourceSearch.h"

#include <unicode/unistr.h>
#include <unicode/uregex.h>

#include <algorithm>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

struct SearchPatternMatcher::State {
  bool isCaseSensitive = false;
  // The literal in NFC (lower-cased when case does not matter); empty for a regular expression.
  std::string literal;
  URegularExpression* expression = nullptr;
  icu::UnicodeString subject;

  ~State() {
    if (expression) uregex_close(expression);
  }
};

SearchPatternMatcher::SearchPatternMatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
SearchPatternMatcher::SearchPatternMatcher(SearchPatternMatcher&&) noexcept = default;
SearchPatternMatcher& SearchPatternMatcher::operator=(SearchPatternMatcher&&) noexcept = default;
SearchPatternMatcher::~SearchPatternMatcher() = default;

std::expected<SearchPatternMatcher, SearchError> SearchPatternMatcher::make(const SearchPattern& pattern,
                                                                            bool isCaseSensitive) {
  auto state = std::make_unique<State>();
  state->isCaseSensitive = isCaseSensitive;
  if (auto literal = qv::as<SearchPatternCase::literal>(pattern)) {
    state->literal = qv::text::nfc(isCaseSensitive ? literal->text : qv::text::lower(literal->text));
    return SearchPatternMatcher(std::move(state));
  }
  const auto& source = std::get<SearchPatternCase::regularExpression>(pattern).pattern;
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())));
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  state->expression = uregex_open(unicode.getBuffer(), unicode.length(), isCaseSensitive ? 0 : UREGEX_CASE_INSENSITIVE,
                                  &parseError, &status);
  if (U_FAILURE(status) || !state->expression) {
    const auto length = static_cast<std::int64_t>(qv::text::graphemeCount(source));
    const std::int64_t offset = parseError.offset > 0 ? parseError.offset : 0;
    return std::unexpected(SearchErrorCase::invalidPattern{std::min(offset, length)});
  }
  return SearchPatternMatcher(std::move(state));
}

std::optional<ColumnRange> SearchPatternMatcher::firstMatch(std::string_view line) {
  if (!state_->expression) {
    if (state_->literal.empty()) return std::nullopt;
    const std::string subject = qv::text::nfc(state_->isCaseSensitive ? std::string(line) : qv::text::lower(line));
    const auto boundaries = detail::graphemeBoundaries(subject);
    // A hit must start and end on character boundaries: "e" does not match the start of "é" written
    // as "e" and a combining accent.
    for (std::size_t start = 0; start + 1 < boundaries.size(); ++start) {
      if (subject.compare(boundaries[start], state_->literal.size(), state_->literal) != 0) continue;
      const auto end = std::find(boundaries.begin() + static_cast<std::ptrdiff_t>(start), boundaries.end(),
                                 boundaries[start] + state_->literal.size());
      if (end == boundaries.end()) continue;
      return ColumnRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - boundaries.begin())};
    }
    return std::nullopt;
  }
  state_->subject = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<std::int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  uregex_setText(state_->expression, state_->subject.getBuffer(), state_->subject.length(), &status);
  if (U_FAILURE(status) || !uregex_find(state_->expression, 0, &status) || U_FAILURE(status)) return std::nullopt;
  const auto start = uregex_start(state_->expression, 0, &status);
  const auto end = uregex_end(state_->expression, 0, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return ColumnRange{start, end};
}

}  // namespace qv::domain
