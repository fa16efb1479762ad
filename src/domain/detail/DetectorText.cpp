// Character helpers of the request detector.
#include "domain/detail/DetectorText.h"

#include <algorithm>
#include <optional>

#include "core/Text.h"

namespace qv::domain::detail {

std::string_view firstCharacter(std::string_view text) {
  if (text.empty()) return {};
  const auto boundaries = graphemeBoundaries(text.substr(0, std::min<std::size_t>(text.size(), 64)));
  return text.substr(0, boundaries.size() > 1 ? boundaries[1] : text.size());
}

std::string_view lastCharacter(std::string_view text) {
  const auto characters = graphemes(text);
  return characters.empty() ? std::string_view{} : characters.back();
}

std::string trimmed(std::string_view text) {
  return qv::text::trimSpaces(text);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  for (auto piece : splitKeepingEmpty(text, " "))
    if (!piece.empty()) result.push_back(piece);
  return result;
}

std::int64_t characterCount(std::string_view text) {
  return static_cast<std::int64_t>(graphemes(text).size());
}

std::string_view dropCharacters(std::string_view text, std::size_t count) {
  const auto boundaries = graphemeBoundaries(text);
  if (count + 1 >= boundaries.size()) return text.substr(text.size());
  return text.substr(boundaries[count]);
}

std::optional<std::int64_t> characterOffset(std::string_view text, std::string_view part) {
  const auto found = text.find(part);
  if (found == std::string_view::npos) return std::nullopt;
  return characterCount(text.substr(0, found));
}

bool startsWithAny(std::string_view text, const GlyphSet& glyphs) {
  return glyphs.contains(firstCharacter(text));
}

bool hasLetter(std::string_view text) {
  const auto characters = graphemes(text);
  return std::any_of(characters.begin(), characters.end(), [](std::string_view c) { return isLetter(c); });
}

bool hasDigit(std::string_view text) {
  const auto characters = graphemes(text);
  return std::any_of(characters.begin(), characters.end(), [](std::string_view c) { return isNumber(c); });
}

std::int64_t leadingSpaces(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] == ' ') ++count;
  return static_cast<std::int64_t>(count);
}

std::string stripped(std::string_view text, const GlyphSet& glyphs) {
  const auto characters = graphemes(text);
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && glyphs.contains(characters[first])) ++first;
  while (last > first && glyphs.contains(characters[last - 1])) --last;
  std::string out;
  for (auto index = first; index < last; ++index) out += characters[index];
  return out;
}

const GlyphSet& bulletGlyphs() {
  static const GlyphSet glyphs{"•", "✦", "◆", "⏺", "●", "✻", "✳"};
  return glyphs;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty() || &text != &texts.front()) out += separator;
    out += text;
  }
  return out;
}

}  // namespace qv::domain::detail
