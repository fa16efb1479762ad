// ICU behind the text helpers.
#include "core/Text.h"
#include "core/LocalizedOrder.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <functional>
#include <memory>
#include <mutex>

namespace qv::text {

bool isAscii(std::string_view text) {
  for (char character : text)
    if (static_cast<unsigned char>(character) >= 0x80) return false;
  return true;
}

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2* nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

// Decodes the code point at `index`, advancing it; ill-formed bytes give a negative value.
UChar32 nextCodePoint(std::string_view text, std::int32_t& index) {
  UChar32 codePoint;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, static_cast<std::int32_t>(text.size()),
          codePoint);
  return codePoint;
}

bool isSpaceOrTab(UChar32 codePoint) {
  return codePoint == '\t' || u_charType(codePoint) == U_SPACE_SEPARATOR;
}

bool isWhiteOrNewline(UChar32 codePoint) {
  return u_isUWhiteSpace(codePoint) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

std::string trimWith(std::string_view text, bool (*trimmed)(UChar32)) {
  std::int32_t index = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = length;
  std::int32_t end = 0;
  while (index < length) {
    const std::int32_t before = index;
    const UChar32 codePoint = nextCodePoint(text, index);
    if (codePoint < 0 || !trimmed(codePoint)) {
      if (start == length) start = before;
      end = index;
    }
  }
  if (start >= end) return {};
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::int32_t index = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (index < length)
    if (nextCodePoint(text, index) < 0) return false;
  return true;
}

std::string sanitizeUtf8(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::int32_t index = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (index < length) {
    const std::int32_t before = index;
    const UChar32 codePoint = nextCodePoint(text, index);
    if (codePoint < 0)
      out.append("\xEF\xBF\xBD");
    else
      out.append(text.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(index - before)));
  }
  return out;
}

std::string nfc(std::string_view text) {
  if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
  const icu::Normalizer2* normalizer = nfcNormalizer();
  if (normalizer == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = toUnicode(text);
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(normalized);
}

bool canonicalEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view text) {
  if (isAscii(text)) return std::hash<std::string_view>{}(text);
  return std::hash<std::string>{}(nfc(text));
}

namespace {

// Runs `body` with a character break iterator set on `text`. Break iterators are costly to make, so
// each thread keeps one.
template <class Body>
auto withCharacterBreaks(const icu::UnicodeString& text, Body body) {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  iterator->setText(text);
  return body(*iterator);
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  if (isAscii(text) && text.find("\r\n") == std::string_view::npos) return text.size();
  const icu::UnicodeString unicode = toUnicode(text);
  return withCharacterBreaks(unicode, [](icu::BreakIterator& breaks) {
    std::size_t count = 0;
    for (std::int32_t position = breaks.first(); breaks.next() != icu::BreakIterator::DONE;) {
      (void)position;
      ++count;
    }
    return count;
  });
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  if (isAscii(text) && text.find("\r\n") == std::string_view::npos)
    return std::string(text.substr(0, std::min(count, text.size())));
  const icu::UnicodeString unicode = toUnicode(text);
  const std::int32_t end = withCharacterBreaks(unicode, [count](icu::BreakIterator& breaks) {
    std::int32_t position = breaks.first();
    for (std::size_t taken = 0; taken < count; ++taken) {
      const std::int32_t next = breaks.next();
      if (next == icu::BreakIterator::DONE) break;
      position = next;
    }
    return position;
  });
  return toUtf8(unicode.tempSubString(0, end));
}

std::string trimSpaces(std::string_view text) {
  return trimWith(text, isSpaceOrTab);
}

std::string trimSpacesAndNewlines(std::string_view text) {
  return trimWith(text, isWhiteOrNewline);
}

bool isBlank(std::string_view text) {
  return trimSpacesAndNewlines(text).empty();
}

std::string lower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& character : out)
      if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return out;
  }
  icu::UnicodeString unicode = toUnicode(text);
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

std::string upper(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& character : out)
      if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    return out;
  }
  icu::UnicodeString unicode = toUnicode(text);
  unicode.toUpper(icu::Locale::getRoot());
  return toUtf8(unicode);
}

namespace {

// A collator of the user's locale at secondary strength (case-insensitive); none when ICU has none.
std::unique_ptr<icu::Collator> makeCollator(bool numeric) {
  UErrorCode status = U_ZERO_ERROR;
  // Under the C or POSIX locale ICU picks en_US_POSIX, whose collation orders every capital before
  // every small letter; the root collation is the sensible order there.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  made->setStrength(icu::Collator::SECONDARY);
  if (numeric) made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return made;
}

std::weak_ordering collate(icu::Collator* collator, std::string_view a, std::string_view b) {
  if (collator) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_SUCCESS(status)) {
      if (result == UCOL_LESS) return std::weak_ordering::less;
      if (result == UCOL_GREATER) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    }
  }
  const std::string left = lower(a), right = lower(b);
  return left < right   ? std::weak_ordering::less
         : left > right ? std::weak_ordering::greater
                        : std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
  // Collators are not safe for concurrent use; each thread keeps its own.
  thread_local const std::unique_ptr<icu::Collator> collator = makeCollator(false);
  return collate(collator.get(), a, b);
}

std::weak_ordering compareLocalizedStandard(std::string_view a, std::string_view b) {
  thread_local const std::unique_ptr<icu::Collator> collator = makeCollator(true);
  return collate(collator.get(), a, b);
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qv::text
