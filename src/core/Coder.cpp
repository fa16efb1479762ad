// The non-template parts of the JSON coder: parsing, strict output, the scalar forms and the text writer.
#include "core/Coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qv {

const CodingContext& CodingContext::wire() {
  static const CodingContext context{DateForm::millisecondsSince1970};
  return context;
}

const CodingContext& CodingContext::seconds() {
  static const CodingContext context{DateForm::secondsSince1970};
  return context;
}

const CodingContext& CodingContext::secondsSince2001() {
  static const CodingContext context{DateForm::secondsSince2001};
  return context;
}

std::optional<Json> parseJson(std::string_view text) {
  Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

std::expected<std::string, EncodeError> dumpJson(const Json& json) {
  try {
    return json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(EncodeError{"$", "text is not valid UTF-8"});
  }
}

namespace coding {

namespace {
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double secondsFrom1970To2001 = 978307200;
}  // namespace

const char* typeName(const Json& json) { return json.type_name(); }

DecodeError mismatch(const DecodePath& path, std::string_view expected, const Json& json) {
  return path.decodeError("expected " + std::string(expected) + ", found " + json.type_name());
}

DecodeResult decodeTimestamp(const Json& json, Timestamp& out, const CodingContext& context, const DecodePath& path) {
  if (context.dates == DateForm::millisecondsSince1970) {
    std::int64_t milliseconds = 0;
    QV_TRY_VOID(decodeInteger(json, milliseconds, path));
    const auto time = fromWireMilliseconds(milliseconds);
    if (!time) return std::unexpected(path.decodeError("date out of range"));
    out = *time;
    return {};
  }
  if (!json.is_number()) return std::unexpected(mismatch(path, "number", json));
  const double offset = context.dates == DateForm::secondsSince2001 ? secondsFrom1970To2001 : 0;
  const auto time = fromSecondsSince1970(json.get<double>() + offset);
  if (!time) return std::unexpected(path.decodeError("date out of range"));
  out = *time;
  return {};
}

EncodeResult encodeTimestamp(Timestamp value, const CodingContext& context, const CodingPath&) {
  if (context.dates == DateForm::millisecondsSince1970) return Json(toWireMilliseconds(value));
  if (context.dates == DateForm::secondsSince2001) return Json(toSecondsSince1970(value) - secondsFrom1970To2001);
  return Json(toSecondsSince1970(value));
}

DecodeResult decodeUuid(const Json& json, Uuid& out, const DecodePath& path) {
  if (!json.is_string()) return std::unexpected(mismatch(path, "string", json));
  const auto uuid = Uuid::parse(json.get_ref<const Json::string_t&>());
  if (!uuid) return std::unexpected(path.decodeError("not a UUID"));
  out = *uuid;
  return {};
}

DecodeResult decodeBytes(const Json& json, Bytes& out, const DecodePath& path) {
  if (!json.is_string()) return std::unexpected(mismatch(path, "string", json));
  auto bytes = base64Decode(json.get_ref<const Json::string_t&>());
  if (!bytes) return std::unexpected(path.decodeError("not standard base64"));
  out = std::move(*bytes);
  return {};
}

DecodeResult decodeDouble(const Json& json, double& out, const DecodePath& path) {
  if (!json.is_number()) return std::unexpected(mismatch(path, "number", json));
  out = json.get<double>();
  return {};
}

EncodeResult encodeDouble(double value, const CodingPath& path) {
  if (!std::isfinite(value)) return std::unexpected(path.encodeError("a number that is not finite cannot be written"));
  return Json(value);
}

namespace {

// What a string byte needs: 0 copied as it is, 1 a short escape or \u00XX, 2 the lead byte of a UTF-8
// sequence to check.
constexpr std::array<std::uint8_t, 256> byteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int byte = 0; byte < 0x20; ++byte) classes[byte] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (int byte = 0x80; byte < 0x100; ++byte) classes[byte] = 2;
  return classes;
}();

// The length of the well-formed UTF-8 sequence at `at`, or 0: no overlong forms, surrogates or code
// points past U+10FFFF, as the tree's writer refuses them.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(text[at + offset]); };
  const auto continuation = [&](std::size_t offset) { return (byte(offset) & 0xC0) == 0x80; };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    if (lead == 0xED && byte(1) > 0x9F) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// The offset of the first byte at or after `at` that is not printable ASCII other than '"' and '\\',
// eight bytes at a time.
std::size_t plainUntil(std::string_view text, std::size_t at) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t special = (word & highs) | ((word - 0x20 * ones) & ~word & highs) |
                                  hasZero(word ^ ('"' * ones)) | hasZero(word ^ ('\\' * ones));
    if (special != 0) break;
    at += 8;
  }
  while (at < text.size() && byteClasses[static_cast<unsigned char>(text[at])] == 0) ++at;
  return at;
}

}  // namespace

void TextWriter::grow(std::size_t count) {
  out_.resize(std::max({out_.size() * 2, length_ + count, std::size_t{128}}));
  data_ = out_.data();
}

void TextWriter::finish() {
  out_.resize(length_);
  // A short text keeps no large buffer behind it.
  if (out_.capacity() > 2 * length_ + 64) out_.shrink_to_fit();
  data_ = out_.data();
}

void TextWriter::string(std::string_view text) {
  reserve(text.size() + 2);
  data_[length_++] = '"';
  std::size_t run = 0;
  std::size_t at = 0;
  for (;;) {
    at = plainUntil(text, at);
    if (at == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byteClasses[byte] == 2) {
      const std::size_t length = sequenceLength(text, at);
      if (length == 0) {
        fail();
        return;
      }
      at += length;
      continue;
    }
    if (at > run) raw(text.substr(run, at - run));
    switch (byte) {
      case '\b': raw("\\b"); break;
      case '\t': raw("\\t"); break;
      case '\n': raw("\\n"); break;
      case '\f': raw("\\f"); break;
      case '\r': raw("\\r"); break;
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      default: {
        constexpr char digits[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0xF]};
        raw(std::string_view(escaped, sizeof escaped));
      }
    }
    run = ++at;
  }
  // A default view holds no pointer, which memcpy must not see even for no bytes.
  if (run < text.size()) raw(text.substr(run));
  raw('"');
}

void TextWriter::floating(double value) {
  if (!std::isfinite(value)) {
    raw("null");
    return;
  }
  reserve(64);
  length_ = static_cast<std::size_t>(nlohmann::detail::to_chars(data_ + length_, data_ + length_ + 64, value) - data_);
}

void TextWriter::json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: raw("null"); return;
    case Json::value_t::boolean: raw(value.get_ref<const Json::boolean_t&>() ? "true" : "false"); return;
    case Json::value_t::number_integer: integer(value.get_ref<const Json::number_integer_t&>()); return;
    case Json::value_t::number_unsigned: integer(value.get_ref<const Json::number_unsigned_t&>()); return;
    case Json::value_t::number_float: floating(value.get_ref<const Json::number_float_t&>()); return;
    case Json::value_t::string: string(value.get_ref<const Json::string_t&>()); return;
    case Json::value_t::array: {
      raw('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) raw(',');
        first = false;
        json(element);
      }
      raw(']');
      return;
    }
    case Json::value_t::object: {
      raw('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key(), first);
        json(it.value());
      }
      raw('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: fail(); return;
  }
  fail();
}

void writeTimestamp(Timestamp value, const CodingContext& context, TextWriter& out) {
  if (context.dates == DateForm::millisecondsSince1970) return out.integer(toWireMilliseconds(value));
  if (context.dates == DateForm::secondsSince2001) return out.floating(toSecondsSince1970(value) - secondsFrom1970To2001);
  out.floating(toSecondsSince1970(value));
}

}  // namespace coding
}  // namespace qv
