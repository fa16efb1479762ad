// The escape-sequence walk, the carriage-return reduction and the frame trimming of screen text.
#include "domain/PlainText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <unordered_set>

#include "domain/detail/TextScan.h"

namespace qv::domain::PlainText {

namespace {

constexpr char32_t escape = 0x1B;
constexpr char32_t bell = 0x07;
constexpr std::int32_t endOfText = -1;

// Reads the scalars of a text one by one; an ill-formed byte is read as itself, tagged so that it is
// copied through unchanged.
class ScalarReader {
 public:
  explicit ScalarReader(std::string_view text) : text_(text) {}

  // The next scalar, or endOfText; `bytes` is its encoding in the text.
  std::int32_t next(std::string_view& bytes) {
    if (pushedBack_) {
      pushedBack_ = false;
      bytes = lastBytes_;
      return last_;
    }
    if (offset_ >= text_.size()) return endOfText;
    const auto start = static_cast<std::int32_t>(offset_);
    auto index = start;
    UChar32 scalar;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text_.data()), index,
            static_cast<std::int32_t>(text_.size()), scalar);
    offset_ = static_cast<std::size_t>(index);
    bytes = lastBytes_ =
        text_.substr(static_cast<std::size_t>(start), offset_ - static_cast<std::size_t>(start));
    // An ill-formed sequence is no control character and no escape: it passes as text.
    last_ = scalar < 0 ? 0xFFFD : scalar;
    return last_;
  }
  void pushBack() { pushedBack_ = true; }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  std::int32_t last_ = endOfText;
  std::string_view lastBytes_;
  bool pushedBack_ = false;
};

// Drops scalars up to and including the first for which `ends` holds; false when the text ended first.
template <class Ends>
bool skipThrough(ScalarReader& reader, Ends ends) {
  std::string_view bytes;
  for (auto scalar = reader.next(bytes); scalar != endOfText; scalar = reader.next(bytes))
    if (ends(scalar)) return true;
  return false;
}

// After the ESC that ends a string: a backslash completes the terminator, anything else is text again.
void readTerminator(ScalarReader& reader) {
  std::string_view bytes;
  const auto scalar = reader.next(bytes);
  if (scalar != endOfText && scalar != '\\') reader.pushBack();
}

bool isCharacterWhite(std::string_view character) {
  const auto codePoint = detail::firstCodePoint(character);
  return codePoint >= 0 && u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE);
}

bool isTrimmable(std::string_view character) {
  return isFrameGlyph(character) || isCharacterWhite(character);
}

}  // namespace

bool isFrameGlyph(std::string_view character) {
  static const std::unordered_set<std::int32_t> glyphs{
      0x2502, 0x2503, 0x2506, 0x250A, '|',    0x256D, 0x256E, 0x2570, 0x256F, 0x250C, 0x2510,
      0x2514, 0x2518, 0x2500, 0x2501, 0x2550, '-',    '*',    0x2588, 0x2589, 0x258A, 0x258B,
      0x258C, 0x258D, 0x258E, 0x258F, 0x2590, 0x2580, 0x2584, 0x2579, 0x257B, 0x257A, 0x2578,
      0x276F, 0x203A, '>',    0x25B8, 0x25B6, 0x25CF, 0x25CB, 0x25C6, 0x25C7, 0x2022};
  const auto codePoint = detail::firstCodePoint(character);
  if (codePoint < 0 || static_cast<std::size_t>(U8_LENGTH(codePoint)) != character.size()) return false;
  return glyphs.contains(codePoint);
}

std::string stripEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ScalarReader reader(text);
  std::string_view bytes;
  for (auto scalar = reader.next(bytes); scalar != endOfText; scalar = reader.next(bytes)) {
    if (scalar == '\t' || scalar == '\n' || scalar == '\r') {
      out += bytes;
      continue;
    }
    if (scalar == escape) {
      std::string_view introducer;
      const auto kind = reader.next(introducer);
      if (kind == endOfText) break;
      if (kind == '[') {
        if (!skipThrough(reader, [](std::int32_t s) { return s >= 0x40 && s <= 0x7E; })) break;
      } else if (kind == ']') {
        bool endedByEscape = false;
        const bool ended = skipThrough(reader, [&](std::int32_t s) {
          endedByEscape = s == escape;
          return s == bell || s == escape;
        });
        if (!ended) break;
        if (endedByEscape) readTerminator(reader);
      } else if (kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        if (!skipThrough(reader, [](std::int32_t s) { return s == escape; })) break;
        readTerminator(reader);
      }
      continue;
    }
    if (u_charType(scalar) == U_CONTROL_CHAR) continue;
    out += bytes;
  }
  return out;
}

std::string clean(std::string_view text) {
  const auto stripped = stripEscapes(text);
  std::string joined;
  joined.reserve(stripped.size());
  for (std::size_t index = 0; index < stripped.size(); ++index) {
    if (stripped[index] == '\r' && index + 1 < stripped.size() && stripped[index + 1] == '\n') {
      joined += '\n';
      ++index;
    } else {
      joined += stripped[index];
    }
  }
  // What remains of CR LF here came from CR CR LF: one character that neither breaks a line nor counts
  // as a carriage return.
  auto isLineFeed = [&](std::size_t index) {
    return joined[index] == '\n' && (index == 0 || joined[index - 1] != '\r');
  };
  auto isCarriageReturn = [&](std::size_t index) {
    return joined[index] == '\r' && (index + 1 == joined.size() || joined[index + 1] != '\n');
  };
  std::string out;
  out.reserve(joined.size());
  std::size_t lineStart = 0;
  for (std::size_t index = 0; index <= joined.size(); ++index) {
    if (index < joined.size() && !isLineFeed(index)) continue;
    std::size_t keptFrom = lineStart;
    for (std::size_t at = lineStart; at < index; ++at)
      if (isCarriageReturn(at)) keptFrom = at + 1;
    out.append(joined, keptFrom, index - keptFrom);
    if (index < joined.size()) out += '\n';
    lineStart = index + 1;
  }
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  const auto cleaned = clean(text);
  std::vector<std::string> result;
  for (auto line : detail::splitKeepingEmpty(cleaned, "\n")) {
    const auto trimmed = trimFrame(line);
    if (!trimmed.empty()) result.emplace_back(trimmed);
  }
  return result;
}

std::string_view trimFrame(std::string_view line) {
  const auto characters = detail::graphemes(line);
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && isTrimmable(characters[first])) {
    if (characters[first] == "-") {
      auto after = first;
      while (after < last && characters[after] == "-") ++after;
      if (after < last && !isCharacterWhite(characters[after]) && !isFrameGlyph(characters[after])) break;
    }
    ++first;
  }
  while (last > first && isTrimmable(characters[last - 1])) {
    if (characters[last - 1] == "*") {
      auto before = last;
      while (before > first && characters[before - 1] == "*") --before;
      if (before > first && isCharacterWhite(characters[before - 1])) {
        bool onlyFrame = true;
        for (auto at = before; at > first && onlyFrame; --at) onlyFrame = isTrimmable(characters[at - 1]);
        if (!onlyFrame) break;
      }
    }
    --last;
  }
  if (first == last) return line.substr(0, 0);
  const auto start = static_cast<std::size_t>(characters[first].data() - line.data());
  const auto end =
      static_cast<std::size_t>(characters[last - 1].data() + characters[last - 1].size() - line.data());
  return line.substr(start, end - start);
}

}  // namespace qv::domain::PlainText
