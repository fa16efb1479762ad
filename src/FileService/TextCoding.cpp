// Text decoding and encoding through ICU converters that stop at the first unmappable character.
#include "FileService/TextCoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/Text.h"

namespace qv::files {

using domain::TextEncoding;

namespace {

struct LegacyEncoding {
  const char* converterName;
  // The names ICU's charset detector reports for it.
  const char* detectedName;
  TextEncoding encoding;
};

// In order of preference when several convert without loss.
constexpr std::array<LegacyEncoding, 6> legacyEncodings{{
    {"windows-1251", "windows-1251", TextEncoding::windowsCyrillic},
    {"windows-1252", "windows-1252", TextEncoding::windowsLatin1},
    {"ISO-8859-1", "ISO-8859-1", TextEncoding::isoLatin1},
    {"ISO-8859-2", "ISO-8859-2", TextEncoding::isoLatin2},
    {"macintosh", "", TextEncoding::macOSRoman},
    {"US-ASCII", "", TextEncoding::ascii},
}};

const char* converterName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf16LittleEndian:
      return "UTF-16LE";
    case TextEncoding::utf16BigEndian:
      return "UTF-16BE";
    default:
      break;
  }
  for (const auto& legacy : legacyEncodings)
    if (legacy.encoding == encoding) return legacy.converterName;
  return nullptr;
}

struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter strictConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Converts between two encodings, failing on any byte or character without a mapping.
std::optional<std::string> convert(const char* to, const char* from, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto source = strictConverter(from);
  auto target = strictConverter(to);
  if (!source || !target) return std::nullopt;
  // Each source byte becomes at most one UTF-16 unit; each UTF-16 unit at most 4 target bytes.
  std::string output(bytes.size() * 4 + 8, '\0');
  char* out = output.data();
  const char* in = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(target.get(), source.get(), &out, output.data() + output.size(), &in, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  output.resize(static_cast<std::size_t>(out - output.data()));
  return output;
}

// The detector's ranking among the candidates it knows, best first; candidates it does not rank follow.
std::vector<const LegacyEncoding*> rankedCandidates(std::string_view bytes) {
  std::vector<const LegacyEncoding*> ranked;
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_SUCCESS(status)) {
    ucsdet_setText(detector, bytes.data(), static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX)),
                   &status);
    std::int32_t count = 0;
    const UCharsetMatch** matches = U_SUCCESS(status) ? ucsdet_detectAll(detector, &count, &status) : nullptr;
    for (std::int32_t index = 0; matches != nullptr && U_SUCCESS(status) && index < count; ++index) {
      UErrorCode nameStatus = U_ZERO_ERROR;
      const char* name = ucsdet_getName(matches[index], &nameStatus);
      if (U_FAILURE(nameStatus) || name == nullptr) continue;
      for (const auto& legacy : legacyEncodings)
        if (*legacy.detectedName != '\0' && std::string_view(name) == legacy.detectedName &&
            std::find(ranked.begin(), ranked.end(), &legacy) == ranked.end())
          ranked.push_back(&legacy);
    }
    ucsdet_close(detector);
  }
  for (const auto& legacy : legacyEncodings)
    if (std::find(ranked.begin(), ranked.end(), &legacy) == ranked.end()) ranked.push_back(&legacy);
  return ranked;
}

std::optional<DecodedText> decodeUtf16(std::string_view bytes, TextEncoding encoding) {
  auto text = convert("UTF-8", converterName(encoding), bytes);
  if (!text) return std::nullopt;
  // The mark was decoded with the text: it is U+FEFF, three bytes in UTF-8.
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return DecodedText{std::move(*text), encoding};
}

}  // namespace

std::optional<DecodedText> decodeText(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const auto first = static_cast<unsigned char>(bytes[0]), second = static_cast<unsigned char>(bytes[1]);
    std::optional<DecodedText> decoded;
    if (first == 0xFF && second == 0xFE) decoded = decodeUtf16(bytes, TextEncoding::utf16LittleEndian);
    if (first == 0xFE && second == 0xFF) decoded = decodeUtf16(bytes, TextEncoding::utf16BigEndian);
    if (decoded) return decoded;
  }
  if (bytes.substr(0, 1024).find('\0') != std::string_view::npos) return std::nullopt;
  if (qv::text::isValidUtf8(bytes)) return DecodedText{std::string(bytes), TextEncoding::utf8};
  for (const auto* legacy : rankedCandidates(bytes)) {
    if (auto text = convert("UTF-8", legacy->converterName, bytes)) return DecodedText{std::move(*text), legacy->encoding};
  }
  return std::nullopt;
}

std::optional<std::string> encodeText(std::string_view text, TextEncoding encoding) {
  if (!qv::text::isValidUtf8(text)) return std::nullopt;
  if (encoding == TextEncoding::utf8) return std::string(text);
  const char* name = converterName(encoding);
  if (name == nullptr) return std::nullopt;
  auto bytes = convert(name, "UTF-8", text);
  if (!bytes) return std::nullopt;
  if (encoding == TextEncoding::utf16LittleEndian) bytes->insert(0, "\xFF\xFE");
  if (encoding == TextEncoding::utf16BigEndian) bytes->insert(0, "\xFE\xFF");
  return bytes;
}

}  // namespace qv::files
