// The non-template parts of the JSON coder: parsing, strict output, and the scalar forms.
#include "core/Coder.h"

#include <cmath>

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

}  // namespace coding
}  // namespace qv
