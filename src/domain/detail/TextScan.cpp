// ICU's character break iterator behind the domain's text scanning.
#include "domain/detail/TextScan.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/CharacterBreaks.h"

namespace qv::domain::detail {

namespace {
// Making a break iterator loads ICU's rules; each thread keeps one.
icu::BreakIterator* characterIterator() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = text::newCharacterBreaks();
  return iterator.get();
}
}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  UErrorCode status = U_ZERO_ERROR;
  auto* iterator = characterIterator();
  UText* utext = iterator ? utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status) : nullptr;
  if (U_SUCCESS(status) && utext) iterator->setText(utext, status);
  if (!iterator || !utext || U_FAILURE(status)) {
    if (utext) utext_close(utext);
    // Without ICU every byte counts as its own character; nothing below relies on more.
    for (std::size_t index = 1; index <= text.size(); ++index) boundaries.push_back(index);
    return boundaries;
  }
  for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next())
    boundaries.push_back(static_cast<std::size_t>(next));
  utext_close(utext);
  if (boundaries.back() != text.size()) boundaries.push_back(text.size());
  return boundaries;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  const auto boundaries = graphemeBoundaries(text);
  std::vector<std::string_view> pieces;
  pieces.reserve(boundaries.size());
  for (std::size_t index = 1; index < boundaries.size(); ++index)
    pieces.push_back(text.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
  return pieces;
}

std::int32_t firstCodePoint(std::string_view text) {
  if (text.empty()) return -1;
  std::int32_t index = 0;
  UChar32 codePoint;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, static_cast<std::int32_t>(text.size()), codePoint);
  return codePoint;
}

bool isWhiteOrNewline(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  if (codePoint < 0) return false;
  return u_isUWhiteSpace(codePoint) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

bool isBlank(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  return codePoint == '\t' || (codePoint >= 0 && u_charType(codePoint) == U_SPACE_SEPARATOR);
}

bool isLetter(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  return codePoint >= 0 && (U_GET_GC_MASK(codePoint) & U_GC_L_MASK) != 0;
}

bool isNumber(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  return codePoint >= 0 && (U_GET_GC_MASK(codePoint) & U_GC_N_MASK) != 0;
}

bool isWhite(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  return codePoint >= 0 && u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE);
}

bool isLetterOrNumber(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  if (codePoint < 0) return false;
  const auto category = U_GET_GC_MASK(codePoint);
  return (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::int32_t index = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (index < length) {
    UChar32 codePoint;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, length, codePoint);
    units += codePoint > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

}  // namespace qv::domain::detail
